// A program the host starts while a database is open inherits none of the
// library's descriptors: the file, its log, its journal and its lock are all
// close-on-exec, so the program can neither read nor write the database.
#include "DriverDatabase.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace qob::testing {
namespace {

// Forks, execs `ls -l` over the new program's own descriptor table, and
// returns what it printed: one line per descriptor with the file it names.
std::string descriptorsOfAStartedProgram() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return "pipe2 failed";
    const pid_t child = fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        // Only async-signal-safe calls: the parent has other threads.
        if (dup2(out[1], STDOUT_FILENO) < 0)
            _exit(126);
        char *const argv[] = {const_cast<char *>("ls"), const_cast<char *>("-l"), const_cast<char *>("/proc/self/fd/"),
                              nullptr};
        execv("/bin/ls", argv);
        _exit(127);
    }
    close(out[1]);
    std::string listing;
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        listing.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "ls failed: " + listing;
    return listing;
}

TEST(ChildProgramTest, InheritsNoDescriptorOfTheDatabase) {
    DriverDatabase database;
    const std::string folder =
        std::filesystem::canonical(std::filesystem::path(database.path()).parent_path()).string();
    auto expectNoneOfTheDatabase = [&](const char *when) {
        const std::string listing = descriptorsOfAStartedProgram();
        ASSERT_NE(listing.find("/proc/"), std::string::npos) << when << ": " << listing;
        EXPECT_EQ(listing.find(folder), std::string::npos) << when << ":\n" << listing;
    };
    expectNoneOfTheDatabase("just opened");

    ASSERT_EQ(database.run("CALL dbms.setConfig('storage.compaction.enabled', true)").outcome, ok());
    ASSERT_EQ(database.run("UNWIND range(1, 20000) AS i CREATE (:P {i: i, text: 'some text to fill slots'})").outcome,
              ok());
    ASSERT_EQ(qob_driver_db_save(database.get(), nullptr), QOB_DRIVER_OK);
    ASSERT_EQ(database.run("MATCH (p:P) WHERE p.i > 1000 DELETE p").outcome, ok());

    // Programs started while the compacting save runs, and once it is done.
    std::atomic<bool> saved{false};
    int saveStatus = -1;
    std::thread save([&] {
        saveStatus = qob_driver_db_save(database.get(), nullptr);
        saved = true;
    });
    do
        expectNoneOfTheDatabase("during a compacting save");
    while (!saved);
    save.join();
    ASSERT_EQ(saveStatus, QOB_DRIVER_OK);
    expectNoneOfTheDatabase("after a compacting save");

    qob_driver_txn *txn = nullptr;
    ASSERT_EQ(qob_driver_txn_begin(database.get(), &txn, nullptr), QOB_DRIVER_OK);
    ASSERT_EQ(database.runIn(txn, "CREATE (:Q {v: 1})").outcome, ok());
    expectNoneOfTheDatabase("with a transaction open");
    ASSERT_EQ(qob_driver_txn_commit(txn, nullptr), QOB_DRIVER_OK);
    ASSERT_EQ(qob_driver_txn_close(txn, nullptr), QOB_DRIVER_OK);
    expectNoneOfTheDatabase("after a commit");
}

} // namespace
} // namespace qob::testing
