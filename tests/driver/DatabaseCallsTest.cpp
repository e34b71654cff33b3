/*
 * Checks the C driver's database and transaction calls by the status and message each returns. One
 * test runs a table of calls, most of them refused, against a database with a read-only
 * transaction open. Another makes file syncs fail, then follows one database file through a failed
 * save and close, a retry and a reopen. The last opens a path with nothing at it and a file with
 * foreign content. Lambdas take the error out-parameter as e, so that a helper can pair the status
 * with its message.
 */
#include "ChecksTable.hpp"
#include "DriverDatabase.hpp"

#include "storage/platform/NativeFile.hpp"

#include <cstdio>
#include <filesystem>
#include <limits>

namespace qob::testing {
namespace {

// Every row stops at an argument check, in the order the calls make them;
// the handles are real, so a check that ran too late would act on them.
TEST(DatabaseCallsTest, ArgumentChecksRunInOrder) {
    DriverDatabase database;
    qob_driver_db *db = database.get();
    qob_driver_txn *txn = nullptr;
    // Stays open while the whole table runs. The rows that expect status 300 need it, and the row
    // that asks for an active transaction must succeed despite it.
    ASSERT_EQ(qob_driver_txn_begin_read_only(db, &txn, nullptr), QOB_DRIVER_OK);
    qob_driver_db *outDb = nullptr;
    qob_driver_txn *outTxn = nullptr;
    qob_driver_result *outResult = nullptr;
    std::uint64_t id = 0;
    bool flag = false;
    const char *const labels[] = {"A"};
    const Outcome noDb = failed(100, "db must not be null");
    // Rows that show the order make a later argument bad too: with both out_db and path null, the
    // message must name out_db. The range rows sit around the largest signed 64-bit id,
    // 9223372036854775807. One more, 1ull << 63, is refused as out of range, while the limit
    // itself gets through and ends at the open transaction with status 300, not at a missing node.
    runChecks({
        {"open: out_db before path", [](auto e) { return qob_driver_db_open(nullptr, nullptr, e); },
         failed(100, "out_db must not be null")},
        {"open: path", [&](auto e) { return qob_driver_db_open(nullptr, &outDb, e); },
         failed(100, "path must not be null")},
        {"open if exists: out_db", [](auto e) { return qob_driver_db_open_if_exists("x", nullptr, e); },
         failed(100, "out_db must not be null")},
        {"close of nothing", [](auto e) { return qob_driver_db_close(nullptr, e); }, ok()},
        {"save", [](auto e) { return qob_driver_db_save(nullptr, e); }, noDb},
        {"pool size", [](auto e) { return qob_driver_db_set_thread_pool_size(nullptr, 2, e); }, noDb},
        {"active: db first", [](auto e) { return qob_driver_db_has_active_transaction(nullptr, nullptr, e); }, noDb},
        {"active: out_value", [&](auto e) { return qob_driver_db_has_active_transaction(db, nullptr, e); },
         failed(100, "out_value must not be null")},
        {"execute: out_result first",
         [](auto e) { return qob_driver_db_execute(nullptr, nullptr, nullptr, nullptr, e); },
         failed(100, "out_result must not be null")},
        {"execute: db", [&](auto e) { return qob_driver_db_execute(nullptr, "RETURN 1", nullptr, &outResult, e); },
         noDb},
        {"execute: cypher", [&](auto e) { return qob_driver_db_execute(db, nullptr, nullptr, &outResult, e); },
         failed(100, "cypher must not be null")},
        {"create node: label", [&](auto e) { return qob_driver_db_create_node(db, nullptr, nullptr, &id, e); },
         failed(100, "label must not be null")},
        {"create node: out id", [&](auto e) { return qob_driver_db_create_node(db, "L", nullptr, nullptr, e); },
         failed(100, "out_node_id must not be null")},
        {"labels: list", [&](auto e) { return qob_driver_db_create_node_with_labels(db, nullptr, 1, nullptr, &id, e); },
         failed(100, "labels must not be null")},
        {"labels: count", [&](auto e) { return qob_driver_db_create_node_with_labels(db, labels, 0, nullptr, &id, e); },
         failed(100, "label_count must be greater than zero")},
        {"edge: type", [&](auto e) { return qob_driver_db_create_edge(db, 1, 2, nullptr, nullptr, &id, e); },
         failed(100, "edge_type must not be null")},
        {"edge: out id", [&](auto e) { return qob_driver_db_create_edge(db, 1, 2, "T", nullptr, nullptr, e); },
         failed(100, "out_edge_id must not be null")},
        {"edge: source above the signed range",
         [&](auto e) { return qob_driver_db_create_edge(db, UINT64_MAX, 2, "T", nullptr, &id, e); },
         failed(100, "source_id is out of range")},
        {"edge: target above the signed range",
         [&](auto e) { return qob_driver_db_create_edge(db, 1, 1ull << 63, "T", nullptr, &id, e); },
         failed(100, "target_id is out of range")},
        {"edge: largest signed id passes the checks and meets the open transaction",
         [&](auto e) { return qob_driver_db_create_edge(db, INT64_MAX, INT64_MAX, "T", nullptr, &id, e); },
         failed(300, "database has active transactions")},
        {"begin: out_txn before db", [](auto e) { return qob_driver_txn_begin(nullptr, nullptr, e); },
         failed(100, "out_txn must not be null")},
        {"begin read-only: db", [&](auto e) { return qob_driver_txn_begin_read_only(nullptr, &outTxn, e); }, noDb},
        {"txn execute: out_result", [](auto e) { return qob_driver_txn_execute(nullptr, "x", nullptr, nullptr, e); },
         failed(100, "out_result must not be null")},
        {"txn execute: txn", [&](auto e) { return qob_driver_txn_execute(nullptr, "x", nullptr, &outResult, e); },
         failed(100, "txn must not be null")},
        {"txn execute: cypher", [&](auto e) { return qob_driver_txn_execute(txn, nullptr, nullptr, &outResult, e); },
         failed(100, "cypher must not be null")},
        {"commit", [](auto e) { return qob_driver_txn_commit(nullptr, e); }, failed(100, "txn must not be null")},
        {"rollback", [](auto e) { return qob_driver_txn_rollback(nullptr, e); }, failed(100, "txn must not be null")},
        {"close of no transaction", [](auto e) { return qob_driver_txn_close(nullptr, e); }, ok()},
        {"has active: a read-only driver transaction does not count",
         [&](auto e) { return qob_driver_db_has_active_transaction(db, &flag, e); }, ok()},
        {"close: refused while a driver transaction is open", [&](auto e) { return qob_driver_db_close(db, e); },
         failed(300, "database has active transactions")},
    });
    EXPECT_FALSE(flag);
    // Refused calls were given these three, and none may have come back with a handle, which
    // nothing here would close or free.
    EXPECT_EQ(outDb, nullptr);
    EXPECT_EQ(outTxn, nullptr);
    EXPECT_EQ(outResult, nullptr);
    // Succeeds if the refused close, the last row, left the transaction usable.
    EXPECT_EQ(qob_driver_txn_close(txn, nullptr), QOB_DRIVER_OK);
}

// A save or close whose sync fails reports it; the close keeps the log and
// the handle, and succeeds once the disk does.
TEST(DatabaseCallsTest, FailedSaveAndCloseAreReportedAndKeepTheLog) {
    using graph::storage::platform::NativeFile;
    graph::testing::TempDir dir;
    const std::string path = dir.file("fail.qob");
    // A plain handle, since the close itself is under test and the same pointer is used again
    // after it fails.
    qob_driver_db *db = nullptr;
    ASSERT_EQ(qob_driver_db_open(path.c_str(), &db, nullptr), QOB_DRIVER_OK);
    std::uint64_t id = 0;
    // The first commit opens the file's segments and checkpoints; the second
    // leaves the save something to sync.
    ASSERT_EQ(qob_driver_db_create_node(db, "Kept", nullptr, &id, nullptr), QOB_DRIVER_OK);
    ASSERT_EQ(qob_driver_db_create_node(db, "Kept", nullptr, &id, nullptr), QOB_DRIVER_OK);

    // The largest 32-bit value keeps syncs failing through both calls below, and 0 ends it. The
    // outcomes are compared afterwards, so no check runs while syncs still fail.
    NativeFile::failSyncsForTesting(std::numeric_limits<std::uint32_t>::max());
    const Outcome save = outcomeOf([&](auto e) { return qob_driver_db_save(db, e); });
    const Outcome close = outcomeOf([&](auto e) { return qob_driver_db_close(db, e); });
    NativeFile::failSyncsForTesting(0);
    EXPECT_EQ(save.status, QOB_DRIVER_INTERNAL_ERROR) << save.message;
    EXPECT_EQ(close.status, QOB_DRIVER_INTERNAL_ERROR) << close.message;
    // The log sits beside the database as fail.qob-wal. It must outlive a failed close, as it may
    // hold commits that the main file lacks.
    EXPECT_TRUE(std::filesystem::exists(path + "-wal"));

    EXPECT_EQ(outcomeOf([&](auto e) { return qob_driver_db_save(db, e); }), ok());
    EXPECT_EQ(outcomeOf([&](auto e) { return qob_driver_db_close(db, e); }), ok());
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    // With the log gone, the nodes can come from the database file alone. The old handle ended
    // with the successful close, and db receives a new one here.
    ASSERT_EQ(qob_driver_db_open_if_exists(path.c_str(), &db, nullptr), QOB_DRIVER_OK);
    qob_driver_result *result = nullptr;
    ASSERT_EQ(qob_driver_db_execute(db, "MATCH (n:Kept) RETURN n", nullptr, &result, nullptr), QOB_DRIVER_OK);
    // Two creates with the same label make two nodes, so both commits made before the failure must
    // be there.
    EXPECT_EQ(drain(ok(), result).rows.size(), 2u);
    EXPECT_EQ(qob_driver_db_close(db, nullptr), QOB_DRIVER_OK);
}

TEST(DatabaseCallsTest, OpenIfExists) {
    graph::testing::TempDir dir;
    const std::string missing = dir.file("missing.qob");
    qob_driver_db *db = nullptr;
    EXPECT_EQ(outcomeOf([&](auto e) { return qob_driver_db_open_if_exists(missing.c_str(), &db, e); }),
              failed(101, "database path does not exist"));
    // The plain open in the test above creates its file; this call must leave the path empty.
    EXPECT_FALSE(std::filesystem::exists(missing));
    const std::string junk = dir.file("junk.qob");
    std::FILE *file = std::fopen(junk.c_str(), "wb");
    std::fputs("not a database, but long enough to hold a header of one hundred and twenty-eight bytes ........", file);
    // Closing flushes the buffered text, without which the open below could find an empty file.
    std::fclose(file);
    const Outcome opened = outcomeOf([&](auto e) { return qob_driver_db_open_if_exists(junk.c_str(), &db, e); });
    EXPECT_EQ(opened.status, QOB_DRIVER_OPEN_FAILED) << opened.message;
    // Both refused opens were given db, so null here covers the missing path and the junk file.
    EXPECT_EQ(db, nullptr);
}

} // namespace
} // namespace qob::testing
