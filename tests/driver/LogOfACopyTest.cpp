// A byte copy of a closed file keeps its identity; both are opened, saved and
// killed with commits in their logs. The copy's log moved beside the original
// is refused, and each file opens at its own committed state beside its own.
// A log whose file is gone is refused without a new file.
#include "DriverDatabase.hpp"
#include "support/BoundedChild.hpp"
#include "support/FileBytes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qob::testing {
namespace log_of_a_copy {
namespace {

using graph::testing::readBytes;

std::vector<std::uint8_t> bytesOf(const std::string &path) {
    return readBytes(path, 0, std::filesystem::file_size(path));
}

std::map<std::string, std::vector<std::uint8_t>> folderBytes(const std::filesystem::path &folder) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = bytesOf(entry.path().string());
    return files;
}

// In a child that ends without closing (as a kill leaves the files): two
// saves, each after a creation, then (with logOnly) two commits that only the
// log holds: a node of its own and a change to a node both files share.
void runAndKill(const std::string &path, const std::string &name, bool logOnly = true) {
    const auto outcome = graph::testing::runBounded(
        [&]() -> std::string {
            qob_driver_db *db = nullptr;
            if (qob_driver_db_open(path.c_str(), &db, nullptr) != QOB_DRIVER_OK)
                return "open failed";
            for (int n = 1; n <= 2; ++n) {
                if (runOn(db, "CREATE (:S {by: '" + name + "', n: " + std::to_string(n) + "})").outcome != ok() ||
                    qob_driver_db_save(db, nullptr) != QOB_DRIVER_OK)
                    return "save " + std::to_string(n) + " failed";
            }
            if (!logOnly)
                return "";
            for (const std::string &statement :
                 {"CREATE (:L {by: '" + name + "'})", "MATCH (k:K {v: 1}) SET k.by = '" + name + "'"})
                if (runOn(db, statement).outcome != ok())
                    return "failed: " + statement;
            return "";
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(outcome.finished) << "signal " << outcome.signal;
    ASSERT_EQ(outcome.report, "") << name;
}

// Who made the nodes and changed the shared one, as an open of path sees it;
// the open's error when it is refused.
std::vector<std::vector<std::string>> stateOf(const std::string &path, std::string &error) {
    qob_driver_db *db = nullptr;
    const Outcome opened = outcomeOf([&](auto e) { return qob_driver_db_open(path.c_str(), &db, e); });
    if (opened.status != QOB_DRIVER_OK) {
        error = opened.message;
        return {};
    }
    const Ran ran = runOn(db, "MATCH (n) RETURN labels(n)[0] AS l, coalesce(n.by, '') AS by, n.n AS n, n.v AS v "
                              "ORDER BY l, by, n, v");
    EXPECT_EQ(ran.outcome, ok());
    EXPECT_EQ(qob_driver_db_close(db, nullptr), QOB_DRIVER_OK);
    return ran.rows;
}

std::vector<std::vector<std::string>> committedState(const std::string &name) {
    return {
        {"K", "", "null", "2"},      {"K", "", "null", "3"},   {"K", name, "null", "1"},
        {"L", name, "null", "null"}, {"S", name, "1", "null"}, {"S", name, "2", "null"},
    };
}

TEST(LogOfACopyTest, ALogMovedFromAByteCopyIsRefusedAndEachFileOpensBesideItsOwn) {
    graph::testing::TempDir dir;
    const std::string a = dir.file("a.qob"), b = dir.file("b.qob");
    qob_driver_db *db = nullptr;
    ASSERT_EQ(qob_driver_db_open(a.c_str(), &db, nullptr), QOB_DRIVER_OK);
    ASSERT_EQ(runOn(db, "CREATE (:K {v: 1}), (:K {v: 2}), (:K {v: 3})").outcome, ok());
    ASSERT_EQ(qob_driver_db_close(db, nullptr), QOB_DRIVER_OK);
    std::filesystem::copy_file(a, b);

    runAndKill(a, "a");
    runAndKill(b, "b");
    // Both logs hold records (a record header's type at offset 32 + 16).
    for (const std::string &log : {a + "-wal", b + "-wal"})
        ASSERT_NE(readBytes(log, 48, 1).at(0), 0) << log;

    // b's log beside a, a's own kept elsewhere.
    graph::testing::TempDir aside;
    std::filesystem::copy_file(a + "-wal", aside.file("a.qob-wal"));
    std::filesystem::remove(a + "-wal");
    std::filesystem::copy_file(b + "-wal", a + "-wal");
    const auto before = folderBytes(dir.path());
    std::string error;
    EXPECT_TRUE(stateOf(a, error).empty()) << "b's log was replayed into a";
    EXPECT_NE(error.find("Write-ahead log " + a + "-wal"), std::string::npos) << error;
    EXPECT_NE(error.find("another database file than " + a), std::string::npos) << error;
    EXPECT_TRUE(folderBytes(dir.path()) == before) << "the refused open changed a file";

    // Each file beside its own log: its own committed state.
    std::filesystem::copy_file(aside.file("a.qob-wal"), a + "-wal", std::filesystem::copy_options::overwrite_existing);
    error.clear();
    EXPECT_EQ(stateOf(b, error), committedState("b")) << error;
    EXPECT_EQ(stateOf(a, error), committedState("a")) << error;
}

// A crashed run's log whose file was deleted holds the only copy of its
// commits: the open is refused naming the log, makes no file, and leaves the
// log byte for byte, however often it is tried; the file put back opens with
// them.
TEST(LogOfACopyTest, ALogWhoseFileIsGoneIsRefusedAndNoFileIsMade) {
    graph::testing::TempDir dir;
    const std::string a = dir.file("a.qob");
    qob_driver_db *db = nullptr;
    ASSERT_EQ(qob_driver_db_open(a.c_str(), &db, nullptr), QOB_DRIVER_OK);
    ASSERT_EQ(runOn(db, "CREATE (:K {v: 1}), (:K {v: 2}), (:K {v: 3})").outcome, ok());
    ASSERT_EQ(qob_driver_db_close(db, nullptr), QOB_DRIVER_OK);
    runAndKill(a, "a");
    ASSERT_NE(readBytes(a + "-wal", 48, 1).at(0), 0) << "the log holds no record";

    graph::testing::TempDir aside;
    std::filesystem::rename(a, aside.file("a.qob"));
    const auto before = folderBytes(dir.path());
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Outcome opened = outcomeOf([&](auto e) { return qob_driver_db_open(a.c_str(), &db, e); });
        EXPECT_EQ(opened.status, QOB_DRIVER_OPEN_FAILED) << opened.message;
        EXPECT_NE(opened.message.find("Write-ahead log " + a + "-wal"), std::string::npos) << opened.message;
        EXPECT_NE(opened.message.find(a + ", which does not exist"), std::string::npos) << opened.message;
        EXPECT_TRUE(folderBytes(dir.path()) == before) << "attempt " << attempt << " changed the folder";
    }

    std::filesystem::rename(aside.file("a.qob"), a);
    std::string error;
    EXPECT_EQ(stateOf(a, error), committedState("a")) << error;
}

// A file moved away from its emptied log after a crash: its old name finds
// that log, which holds no commits but names the moved file. No new file is
// made beside it (whose close would delete it), the open says whose log it is,
// and the log moved beside the file opens it with every commit.
TEST(LogOfACopyTest, AnEmptiedLogOfAMovedFileStopsANewFileUnderItsOldName) {
    graph::testing::TempDir dir;
    const std::string s = dir.file("s.qob"), moved = dir.file("moved.qob");
    runAndKill(s, "s", false);
    ASSERT_TRUE(std::filesystem::exists(s + "-wal"));
    ASSERT_EQ(readBytes(s + "-wal", 48, 1).at(0), 0) << "the log holds a record";
    std::filesystem::rename(s, moved);

    const auto before = folderBytes(dir.path());
    qob_driver_db *db = nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Outcome opened = outcomeOf([&](auto e) { return qob_driver_db_open(s.c_str(), &db, e); });
        EXPECT_EQ(opened.status, QOB_DRIVER_OPEN_FAILED) << opened.message;
        for (const std::string &part : {"Write-ahead log " + s + "-wal belongs to another database file than " + s +
                                            ", which does not exist",
                                        std::string("Move the log beside that file")})
            EXPECT_NE(opened.message.find(part), std::string::npos) << opened.message;
        EXPECT_TRUE(folderBytes(dir.path()) == before) << "attempt " << attempt << " changed the folder";
    }
    std::string error;
    EXPECT_TRUE(stateOf(moved, error).empty());
    EXPECT_NE(error.find("needs its write-ahead log " + moved + "-wal"), std::string::npos) << error;

    std::filesystem::rename(s + "-wal", moved + "-wal");
    EXPECT_EQ(stateOf(moved, error), (std::vector<std::vector<std::string>>{{"S", "s", "1", "null"},
                                                                            {"S", "s", "2", "null"}}))
        << error;
}

} // namespace
} // namespace log_of_a_copy
} // namespace qob::testing
