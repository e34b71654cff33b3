// What the library prints on standard output along clean paths: a WARN line
// means damage, so none may appear; routine steps print once at most.
#include "DriverDatabase.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qob::testing {
namespace {

std::size_t occurrences(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A rolled-back creation on a new file, closed; then a large delete saved
// with compaction on a few times, closed and reopened twice.
TEST(LogLinesTest, CleanPathsPrintNoWarningAndNoRepeatedLines) {
    DriverDatabase database;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(database.run("BEGIN").outcome, ok());
    EXPECT_EQ(database.run("CREATE (:P {k: 1})-[:R]->(:P {k: 2, text: 'x'})").outcome, ok());
    EXPECT_EQ(database.run("ROLLBACK").outcome, ok());
    database.reopen();
    const std::string afterRollback = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(occurrences(afterRollback, "[WARN]"), 0u) << afterRollback;
    EXPECT_EQ(database.run("MATCH (n) RETURN count(n)").rows, (std::vector<std::vector<std::string>>{{"0"}}));

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(database.run("CALL dbms.setConfig('storage.compaction.enabled', true)").outcome, ok());
    EXPECT_EQ(database.run("UNWIND range(1, 3000) AS i CREATE (:N {k: i, text: toString(i) + '" + std::string(300, 't') + "'})")
                  .outcome,
              ok());
    for (int save = 0; save < 4; ++save) {
        if (save == 1) {
            EXPECT_EQ(database.run("MATCH (n:N) WHERE n.k % 10 <> 0 DELETE n").outcome, ok());
        }
        EXPECT_EQ(qob_driver_db_save(database.get(), nullptr), QOB_DRIVER_OK);
    }
    database.reopen();
    database.reopen();
    const std::string afterCompaction = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(occurrences(afterCompaction, "[WARN]"), 0u) << afterCompaction;
    EXPECT_EQ(occurrences(afterCompaction, "Resetting ALL caches"), 0u) << afterCompaction;
    EXPECT_EQ(occurrences(afterCompaction, "segments that no chain reached"), 0u) << afterCompaction;
    EXPECT_EQ(database.run("MATCH (n:N) RETURN count(n)").rows, (std::vector<std::vector<std::string>>{{"300"}}));
}

// At DEBUG, saving deletions (of entities and of setting records, saved or
// not) prints no double free: each identifier is freed once.
TEST(LogLinesTest, DebugLinesOfSavedDeletionsReportNoDoubleFree) {
    DriverDatabase database;
    ASSERT_EQ(database.run("CALL dbms.setConfig('log.level', 'DEBUG')").outcome, ok());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(database.run("CREATE (:A {x: 1})-[:R {w: 1}]->(:A {x: 2})").outcome, ok());
    EXPECT_EQ(database.run("CALL dbms.setConfig('query.load_csv.folder', '" + std::string(300, 'd') + "')").outcome,
              ok());
    EXPECT_EQ(qob_driver_db_save(database.get(), nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(database.run("MATCH (a:A {x: 1}) DETACH DELETE a").outcome, ok());
    EXPECT_EQ(database.run("CALL dbms.setConfig('query.load_csv.folder', 'b')").outcome, ok());
    EXPECT_EQ(database.run("CREATE (:B)").outcome, ok());
    EXPECT_EQ(database.run("MATCH (b:B) DELETE b").outcome, ok());
    EXPECT_EQ(qob_driver_db_save(database.get(), nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(database.run("CALL dbms.setConfig('log.level', 'INFO')").outcome, ok());
    const std::string lines = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("[DEBUG]"), std::string::npos) << "the debug lines were on";
    EXPECT_EQ(occurrences(lines, "Double Free"), 0u) << lines;
    EXPECT_EQ(database.run("MATCH (n) RETURN count(n)").rows, (std::vector<std::vector<std::string>>{{"1"}}));
}

// Opening in a folder that does not exist says why, in the system's words.
TEST(LogLinesTest, OpenInAMissingFolderGivesTheSystemsReason) {
    const std::string path = "/nonexistent-folder-for-qob-tests/db.qob";
    qob_driver_db *db = nullptr;
    const Outcome outcome = outcomeOf([&](qob_driver_error **error) { return qob_driver_db_open(path.c_str(), &db, error); });
    EXPECT_EQ(db, nullptr);
    EXPECT_NE(outcome.status, QOB_DRIVER_OK);
    EXPECT_NE(outcome.message.find(path), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.message.find("No such file or directory"), std::string::npos) << outcome.message;
}

} // namespace
} // namespace qob::testing
