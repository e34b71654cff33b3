// A database file and its log under names other than the one that wrote them:
// after a crash, every name of the file finds its log or the open is refused
// naming the log it needs; a log left beside an old name, or one of another
// file, is never replayed; processes creating one new file at once all get it.
#include "DriverDatabase.hpp"

#include "support/KillHarness.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace qob::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kCrashCommits = 30;

Outcome openNamed(const std::string &path, qob_driver_db **db) {
    return outcomeOf([&](qob_driver_error **error) { return qob_driver_db_open(path.c_str(), db, error); });
}

// Nodes by the label index and by a full scan, as "label/scan".
std::string countsOf(qob_driver_db *db) {
    const Ran byLabel = runOn(db, "MATCH (n:P) RETURN count(n) AS c");
    const Ran byScan = runOn(db, "MATCH (n) RETURN count(n) AS c");
    const auto cell = [](const Ran &ran) { return ran.rows.size() == 1 ? ran.rows[0].at(0) : "?"; };
    return cell(byLabel) + "/" + cell(byScan);
}

std::string counts(int n) { return std::to_string(n) + "/" + std::to_string(n); }

void addNodes(qob_driver_db *db, int n) {
    for (int i = 0; i < n; ++i) {
        std::uint64_t id = 0;
        ASSERT_EQ(qob_driver_db_create_node(db, "P", nullptr, &id, nullptr), 0);
    }
}

// Opens path, expects `expected` nodes, adds `more`, closes.
void openCountAdd(const std::string &path, int expected, int more = 0) {
    SCOPED_TRACE("open " + path);
    qob_driver_db *db = nullptr;
    ASSERT_EQ(openNamed(path, &db), ok());
    EXPECT_EQ(countsOf(db), counts(expected));
    addNodes(db, more);
    EXPECT_EQ(qob_driver_db_close(db, nullptr), 0);
}

// The open of path is refused, naming wanted and saying why.
void expectRefused(const std::string &path, const std::string &wanted, const std::string &why) {
    qob_driver_db *db = nullptr;
    const Outcome refused = openNamed(path, &db);
    EXPECT_EQ(refused.status, QOB_DRIVER_OPEN_FAILED) << refused.message;
    EXPECT_NE(refused.message.find(wanted), std::string::npos) << refused.message;
    EXPECT_NE(refused.message.find(why), std::string::npos) << refused.message;
    EXPECT_EQ(db, nullptr);
}

// y.qob and its log as a process killed after kCrashCommits commits leaves
// them: every commit in the log, none of them in the file yet.
void crashAfterCommits(const std::string &path) {
    const auto child = [&](int reportFd) {
        qob_driver_db *db = nullptr;
        if (qob_driver_db_open(path.c_str(), &db, nullptr) != 0)
            _exit(3);
        for (int i = 0; i < kCrashCommits; ++i) {
            std::uint64_t id = 0;
            if (qob_driver_db_create_node(db, "P", nullptr, &id, nullptr) != 0)
                _exit(4);
        }
        const std::int32_t done = kCrashCommits;
        if (write(reportFd, &done, sizeof done) != sizeof done)
            _exit(5);
        for (;;)
            pause();
    };
    const auto outcome = graph::testing::runAndKill(child, 1, std::chrono::microseconds(0));
    ASSERT_TRUE(outcome.killed) << "exit code " << outcome.exitCode;
    ASSERT_EQ(outcome.reports, 1u);
    ASSERT_TRUE(fs::exists(path + "-wal"));
}

void zeroBytes(const std::string &path, std::uint64_t offset, std::uint64_t count) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    const std::string zeros(count, '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    ASSERT_TRUE(file.good());
}

std::string bytesAt(const std::string &path, std::uint64_t offset, std::uint64_t count) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(count, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(count));
    return bytes;
}

void putBytesAt(const std::string &path, std::uint64_t offset, const std::string &bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good());
}

TEST(FileNamesTest, AfterACrashEveryNameFindsTheLogOrIsRefusedNamingIt) {
    graph::testing::TempDir crashed;
    const std::string original = crashed.file("y.qob");
    crashAfterCommits(original);
    if (HasFatalFailure())
        return;

    const struct {
        const char *name;
        // Works in dir, where y.qob and y.qob-wal are the crashed pair.
        std::function<void(const graph::testing::TempDir &dir)> check;
    } cases[] = {
        {"a symbolic link finds the log beside the file it names",
         [](const graph::testing::TempDir &dir) {
             fs::create_symlink(dir.file("y.qob"), dir.file("other.qob"));
             openCountAdd(dir.file("other.qob"), kCrashCommits, 5);
             EXPECT_FALSE(fs::exists(dir.file("other.qob-wal")));
             openCountAdd(dir.file("y.qob"), kCrashCommits + 5);
         }},
        {"a hard link is refused until the first name replayed the log",
         [](const graph::testing::TempDir &dir) {
             fs::create_hard_link(dir.file("y.qob"), dir.file("z.qob"));
             expectRefused(dir.file("z.qob"), dir.file("z.qob-wal"), "needs its write-ahead log");
             EXPECT_FALSE(fs::exists(dir.file("z.qob-wal")));
             openCountAdd(dir.file("y.qob"), kCrashCommits);
             openCountAdd(dir.file("z.qob"), kCrashCommits);
         }},
        {"a moved file is refused until it is back beside its log",
         [](const graph::testing::TempDir &dir) {
             fs::rename(dir.file("y.qob"), dir.file("m.qob"));
             expectRefused(dir.file("m.qob"), dir.file("m.qob-wal"), "needs its write-ahead log");
             fs::rename(dir.file("m.qob"), dir.file("y.qob"));
             openCountAdd(dir.file("y.qob"), kCrashCommits);
         }},
        {"a log left beside the old name is not replayed over the newer file",
         [](const graph::testing::TempDir &dir) {
             // Moved with its log, a copy of which stays behind. It names the
             // identity of the open that wrote it, which the next open
             // replaced: refused and kept, as a byte copy's log would be.
             fs::rename(dir.file("y.qob"), dir.file("m.qob"));
             fs::copy_file(dir.file("y.qob-wal"), dir.file("m.qob-wal"));
             openCountAdd(dir.file("m.qob"), kCrashCommits, 7);
             fs::rename(dir.file("m.qob"), dir.file("y.qob"));
             const auto size = fs::file_size(dir.file("y.qob-wal"));
             expectRefused(dir.file("y.qob"), dir.file("y.qob-wal"), "belongs to another database file");
             EXPECT_EQ(fs::file_size(dir.file("y.qob-wal")), size);
             fs::remove(dir.file("y.qob-wal"));
             openCountAdd(dir.file("y.qob"), kCrashCommits + 7);
         }},
        {"a log of another file is refused and kept",
         [](const graph::testing::TempDir &dir) {
             openCountAdd(dir.file("w.qob"), 0, 2);
             fs::copy_file(dir.file("y.qob-wal"), dir.file("w.qob-wal"));
             const auto size = fs::file_size(dir.file("w.qob-wal"));
             expectRefused(dir.file("w.qob"), dir.file("w.qob-wal"), "belongs to another database file");
             EXPECT_EQ(fs::file_size(dir.file("w.qob-wal")), size);
             fs::remove(dir.file("w.qob-wal"));
             openCountAdd(dir.file("w.qob"), 2);
             openCountAdd(dir.file("y.qob"), kCrashCommits);
         }},
        {"a log written before identities beside a file with one is refused and kept",
         [](const graph::testing::TempDir &dir) {
             zeroBytes(dir.file("y.qob-wal"), 8, 24);
             const auto size = fs::file_size(dir.file("y.qob-wal"));
             expectRefused(dir.file("y.qob"), dir.file("y.qob-wal"), "written before logs named their database file");
             EXPECT_EQ(fs::file_size(dir.file("y.qob-wal")), size);
         }},
        {"a log written before identities is not replayed into a file the open creates",
         [](const graph::testing::TempDir &dir) {
             fs::copy_file(dir.file("y.qob-wal"), dir.file("n.qob-wal"));
             zeroBytes(dir.file("n.qob-wal"), 8, 24);
             expectRefused(dir.file("n.qob"), dir.file("n.qob-wal"), "written before logs named their database file");
             fs::remove(dir.file("n.qob-wal"));
             openCountAdd(dir.file("n.qob"), 0);
         }},
        {"a copy of the file taken before the last open is refused beside the newer log",
         [](const graph::testing::TempDir &dir) {
             // The crashed file copied without its log; the next run replays
             // it, commits more and is killed too; the copy comes back.
             fs::copy_file(dir.file("y.qob"), dir.file("old.qob"));
             crashAfterCommits(dir.file("y.qob"));
             fs::copy_file(dir.file("old.qob"), dir.file("y.qob"), fs::copy_options::overwrite_existing);
             const auto size = fs::file_size(dir.file("y.qob-wal"));
             expectRefused(dir.file("y.qob"), dir.file("y.qob-wal"), "an open of it other than the last");
             EXPECT_EQ(fs::file_size(dir.file("y.qob-wal")), size);
         }},
        {"a file recovered and closed by a version before identities stays refused",
         [](const graph::testing::TempDir &dir) {
             // That version replays and deletes the log and leaves the
             // header's last 16 bytes as the crash left them.
             const std::string crashedTie = bytesAt(dir.file("y.qob"), 112, 16);
             openCountAdd(dir.file("y.qob"), kCrashCommits);
             putBytesAt(dir.file("y.qob"), 112, crashedTie);
             expectRefused(dir.file("y.qob"), dir.file("y.qob-wal"), "which may hold commits not yet in the file");
         }},
        {"a flipped bit in the live flag is reported as damage",
         [](const graph::testing::TempDir &dir) {
             openCountAdd(dir.file("y.qob"), kCrashCommits);
             std::string flags = bytesAt(dir.file("y.qob"), 124, 1);
             flags[0] = static_cast<char>(flags[0] ^ 1);
             putBytesAt(dir.file("y.qob"), 124, flags);
             expectRefused(dir.file("y.qob"), dir.file("y.qob"), "tie to its log (bytes 112..127) fails its check");
         }},
        {"a file and log written before identities open as they did",
         [](const graph::testing::TempDir &dir) {
             // The file header's last 16 bytes and the log header's last 24.
             zeroBytes(dir.file("y.qob"), 112, 16);
             zeroBytes(dir.file("y.qob-wal"), 8, 24);
             openCountAdd(dir.file("y.qob"), kCrashCommits, 1);
             openCountAdd(dir.file("y.qob"), kCrashCommits + 1);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        graph::testing::TempDir dir;
        fs::copy_file(original, dir.file("y.qob"));
        fs::copy_file(original + "-wal", dir.file("y.qob-wal"));
        c.check(dir);
    }
}

// Four processes open one new path at the same moment, each retrying while
// another holds it: every one gets the file, and each one's node is there.
TEST(FileNamesTest, ProcessesCreatingOneFileAtOnceAllOpenIt) {
    constexpr int kProcesses = 4;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        graph::testing::TempDir dir;
        const std::string path = dir.file("new.qob");
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(gate[1]);
                char go = 0;
                // Released together: the parent closes the pipe.
                if (read(gate[0], &go, 1) != 0)
                    _exit(2);
                for (int attempt = 0; attempt < 2000; ++attempt) {
                    qob_driver_db *db = nullptr;
                    qob_driver_error *error = nullptr;
                    if (qob_driver_db_open(path.c_str(), &db, &error) == 0) {
                        std::uint64_t id = 0;
                        const bool created = qob_driver_db_create_node(db, "P", nullptr, &id, nullptr) == 0;
                        const bool closed = qob_driver_db_close(db, nullptr) == 0;
                        _exit(created && closed ? 0 : 3);
                    }
                    const std::string message = error ? qob_driver_error_message(error) : "";
                    qob_driver_error_free(error);
                    // Held by another opener: wait for it, as a host would.
                    if (message.find("in use") == std::string::npos)
                        _exit(4);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                _exit(5);
            }
            children.push_back(child);
        }
        close(gate[0]);
        close(gate[1]);
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        }
        openCountAdd(path, kProcesses);
        for (const auto &entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".creating"), std::string::npos)
                << "temporary left: " << entry.path();
    }
}

} // namespace
} // namespace qob::testing
