// The example host, run on a path whose last process was killed after a
// commit: it opens what is there (the open replays the commit from the log),
// works with it and deletes nothing, run after run.
#include "DriverDatabase.hpp"
#include "support/BoundedChild.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qob::testing {
namespace {

#ifdef QOB_EXAMPLE_HOST

struct HostRun {
    int exitCode = -1;
    std::string output; // standard output and error together
};

// Runs the example host on path and returns how it ended and what it printed.
HostRun runExampleHost(const std::string &path) {
    HostRun run;
    int out[2];
    if (pipe(out) != 0)
        return run;
    const pid_t child = fork();
    if (child < 0)
        return run;
    if (child == 0) {
        // Only async-signal-safe calls: the parent has other threads.
        if (dup2(out[1], STDOUT_FILENO) < 0 || dup2(out[1], STDERR_FILENO) < 0)
            _exit(126);
        close(out[0]);
        close(out[1]);
        char *const argv[] = {const_cast<char *>(QOB_EXAMPLE_HOST), const_cast<char *>(path.c_str()), nullptr};
        execv(QOB_EXAMPLE_HOST, argv);
        _exit(127);
    }
    close(out[1]);
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// What an open of path sees: the killed process's node and the example's people.
std::vector<std::vector<std::string>> contentOf(const std::string &path) {
    qob_driver_db *db = nullptr;
    const Outcome opened = outcomeOf([&](auto e) { return qob_driver_db_open(path.c_str(), &db, e); });
    if (opened.status != QOB_DRIVER_OK)
        return {{"open refused", opened.message}};
    const Ran ran = runOn(db, "MATCH (n) RETURN labels(n)[0] AS l, coalesce(n.name, n.by) AS who, n.age AS age "
                              "ORDER BY l, who");
    EXPECT_EQ(ran.outcome, ok());
    EXPECT_EQ(qob_driver_db_close(db, nullptr), QOB_DRIVER_OK);
    return ran.rows;
}

TEST(ExampleHostTest, WorksWithTheCommitsOfAKilledProcessRunAfterRun) {
    graph::testing::TempDir dir;
    const std::string path = (dir.path() / "crash.qob").string();
    // A host saves a node, commits another and ends without closing, as a
    // kill leaves the files: the second commit is in the log alone.
    const auto killed = graph::testing::runBounded(
        [&]() -> std::string {
            qob_driver_db *db = nullptr;
            if (qob_driver_db_open(path.c_str(), &db, nullptr) != QOB_DRIVER_OK)
                return "open failed";
            if (runOn(db, "CREATE (:Kept {by: 'saved'})").outcome != ok() ||
                qob_driver_db_save(db, nullptr) != QOB_DRIVER_OK)
                return "save failed";
            return runOn(db, "CREATE (:Kept {by: 'killed host'})").outcome == ok() ? "" : "commit failed";
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(killed.finished) << "signal " << killed.signal;
    ASSERT_EQ(killed.report, "");

    for (const std::string age : {"37", "38"}) {
        SCOPED_TRACE("the run that leaves Ada " + age);
        const HostRun run = runExampleHost(path);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("failed"), std::string::npos) << run.output;
        ASSERT_TRUE(std::filesystem::exists(path));
        const std::vector<std::vector<std::string>> expected = {{"Kept", "killed host", "null"},
                                                                {"Kept", "saved", "null"},
                                                                {"Person", "Ada", age},
                                                                {"Person", "Ben", "29"},
                                                                {"Person", "Cleo", "41"}};
        EXPECT_EQ(contentOf(path), expected);
    }
}

#else

TEST(ExampleHostTest, WorksWithTheCommitsOfAKilledProcessRunAfterRun) {
    GTEST_SKIP() << "built without the example host";
}

#endif

} // namespace
} // namespace qob::testing
