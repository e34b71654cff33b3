#include "DriverDatabase.hpp"

#include "core/SystemConfigManager.hpp"
#include "storage/FileStorage.hpp"
#include "storage/data/DataManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qob::testing {
namespace {

bool hasActive(qob_driver_db *db) {
    bool active = false;
    EXPECT_EQ(qob_driver_db_has_active_transaction(db, &active, nullptr), QOB_DRIVER_OK);
    return active;
}

// Transaction statements on the database road, one database through the
// whole table: each row's effect is the next row's starting point.
TEST(StatementRoadTest, TransactionStatements) {
    struct Step {
        const char *name;
        const char *text;
        int code;               // 0 for success
        const char *textPrefix; // the answer on success, the error message's start on failure
        bool activeAfter;
    };
    const Step steps[] = {
        {"begin in lower case opens", "begin", 0, "Transaction started", true},
        {"a second BEGIN is refused", "  BEGIN", 300,
         "Nested transactions are not supported: transaction already active", true},
        {"text after COMMIT is refused and nothing commits", "COMMIT; MATCH (n) RETURN n", 201,
         "COMMIT must stand alone (at most one semicolon may follow); found: MATCH (n) RETURN n", true},
        {"two semicolons are more than one", "COMMIT;;", 201, "COMMIT must stand alone", true},
        {"ROLLBACK with blanks and a semicolon", " \t ROLLBACK ;\n", 0, "Transaction rolled back", false},
        {"COMMIT without BEGIN", "COMMIT", 300, "No active transaction to commit", false},
        {"ROLLBACK without BEGIN", "rollback;", 300, "No active transaction to rollback", false},
        {"BEGIN followed by another word is refused and opens nothing", "BEGIN WORK", 201,
         "BEGIN must stand alone (at most one semicolon may follow); found: WORK", false},
        {"BEGIN TRANSACTION opens", "BEGIN TRANSACTION", 0, "Transaction started", true},
        {"a word after TRANSACTION is refused", "COMMIT TRANSACTION now", 201,
         "COMMIT must stand alone (at most one semicolon may follow); found: now", true},
        {"COMMIT TRANSACTION commits", "commit transaction;", 0, "Transaction committed", false},
        {"BEGINS is not BEGIN", "BEGINS", 201, "Syntax Error", false},
        {"COMMIT.x is not COMMIT", "COMMIT.x", 201, "Syntax Error", false},
        {"BEGIN again", "BEGIN;", 0, "Transaction started", true},
        {"ROLLBACK TRANSACTION rolls back", "ROLLBACK  TRANSACTION", 0, "Transaction rolled back", false},
        {"BEGIN once more", "BEGIN", 0, "Transaction started", true},
        {"COMMIT in mixed case", "Commit", 0, "Transaction committed", false},
    };
    DriverDatabase database;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const Ran ran = database.run(step.text);
        EXPECT_EQ(ran.outcome.status, step.code);
        if (step.code == 0) {
            ASSERT_EQ(ran.columns, std::vector<std::string>{"result"});
            ASSERT_EQ(ran.rows.size(), 1u);
            EXPECT_EQ(ran.rows[0][0], step.textPrefix);
        } else {
            EXPECT_EQ(ran.outcome.message.rfind(step.textPrefix, 0), 0u) << ran.outcome.message;
        }
        EXPECT_EQ(hasActive(database.get()), step.activeAfter);
    }
}

// Writes made while a Cypher BEGIN is open belong to it: ROLLBACK discards
// them, COMMIT keeps them across a reopen. Close and direct creation are
// refused meanwhile.
TEST(StatementRoadTest, ExplicitTransactionOwnsTheWritesMadeWhileItIsOpen) {
    DriverDatabase database;
    auto addNode = [&] {
        graph::Node node(0, 0);
        database.engine().getStorage()->getDataManager()->addNode(node);
        return node.id;
    };
    auto count = [&] { return database.run("MATCH (n) RETURN n").rows.size(); };

    ASSERT_EQ(database.run("BEGIN").outcome, ok());
    addNode();
    std::uint64_t id = 0;
    EXPECT_EQ(outcomeOf([&](auto e) { return qob_driver_db_create_node(database.get(), "L", nullptr, &id, e); }),
              failed(300, "database has active transactions"));
    EXPECT_EQ(outcomeOf([&](auto e) { return qob_driver_db_close(database.get(), e); }),
              failed(300, "database has active transactions"));
    EXPECT_EQ(count(), 1u) << "a statement during BEGIN reads the transaction's own writes";
    ASSERT_EQ(database.run("ROLLBACK").outcome, ok());
    EXPECT_EQ(count(), 0u);

    ASSERT_EQ(database.run("BEGIN").outcome, ok());
    addNode();
    ASSERT_EQ(database.run("COMMIT").outcome, ok());
    database.reopen();
    EXPECT_EQ(count(), 1u);
}

// With a reader holding the database on another thread, a read runs at once
// (its implicit transaction is read-only) while a write waits for the reader
// to finish (its implicit transaction is read-write).
TEST(StatementRoadTest, ImplicitTransactionFollowsThePlan) {
    DriverDatabase database;
    // The reader's own handle: a handle refuses writes while its own
    // read-only transaction is open.
    qob_driver_db *readerHandle = nullptr;
    ASSERT_EQ(qob_driver_db_open(database.path().c_str(), &readerHandle, nullptr), QOB_DRIVER_OK);
    std::atomic<bool> readerIn{false}, release{false}, readerClosing{false};
    std::thread reader([&] {
        qob_driver_txn *txn = nullptr;
        ASSERT_EQ(qob_driver_txn_begin_read_only(readerHandle, &txn, nullptr), QOB_DRIVER_OK);
        readerIn = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        readerClosing = true;
        EXPECT_EQ(qob_driver_txn_close(txn, nullptr), QOB_DRIVER_OK);
    });
    while (!readerIn)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The reader holds on until released below: a read that waited for it
    // would fail on the begin time-out.
    EXPECT_EQ(database.run("MATCH (n) RETURN n").outcome, ok());

    release = true;
    database.run("CREATE (:X)"); // whatever it answers, it began a read-write transaction
    EXPECT_TRUE(readerClosing.load()) << "the write ran beside the reader";
    reader.join();
    EXPECT_EQ(qob_driver_db_close(readerHandle, nullptr), QOB_DRIVER_OK);
}

// The transaction road: the engine's refusal of writes in a read-only
// transaction is 301, a syntax error 201; the transaction stays usable.
TEST(StatementRoadTest, ReadOnlyDriverTransaction) {
    DriverDatabase database;
    qob_driver_txn *txn = nullptr;
    ASSERT_EQ(qob_driver_txn_begin_read_only(database.get(), &txn, nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(database.runIn(txn, "CREATE (n:X)").outcome,
              failed(301, "Read-only transaction cannot execute write queries"));
    EXPECT_EQ(database.runIn(txn, "MATCH (").outcome.status, 201);
    EXPECT_EQ(database.runIn(txn, "RETURN $x AS x", nullptr).outcome, failed(201, "Missing query parameter: $x"));
    const Ran ran = database.runIn(txn, "RETURN 1 AS x");
    EXPECT_EQ(ran.outcome, ok());
    EXPECT_EQ(ran.rows, (std::vector<std::vector<std::string>>{{"1"}}));
    EXPECT_EQ(qob_driver_txn_commit(txn, nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(database.runIn(txn, "RETURN 1").outcome, failed(300, "transaction is already finalized"));
    EXPECT_EQ(qob_driver_txn_close(txn, nullptr), QOB_DRIVER_OK);
}

// Inside a driver transaction, transaction statements are refused: the host
// ends it through the transaction calls, so "Transaction committed" can never
// be answered while nothing was committed, and the writes stay undecided.
TEST(StatementRoadTest, TransactionStatementsInsideADriverTransaction) {
    DriverDatabase database;
    qob_driver_txn *txn = nullptr;
    ASSERT_EQ(qob_driver_txn_begin(database.get(), &txn, nullptr), QOB_DRIVER_OK);
    ASSERT_EQ(database.runIn(txn, "CREATE (:X)").outcome, ok());
    for (const char *text : {"COMMIT", "ROLLBACK", "BEGIN"}) {
        SCOPED_TRACE(text);
        const Ran ran = database.runIn(txn, text);
        EXPECT_NE(ran.outcome.status, 0);
        EXPECT_EQ(ran.outcome.message,
                  std::string(text) + " cannot run here: no transaction is under this statement's control");
    }
    EXPECT_EQ(qob_driver_txn_rollback(txn, nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(qob_driver_txn_close(txn, nullptr), QOB_DRIVER_OK);
    const Ran count = database.run("MATCH (n:X) RETURN count(n) AS c");
    EXPECT_EQ(count.rows, (std::vector<std::vector<std::string>>{{"0"}}));
}

TEST(StatementRoadTest, ErrorCodeFromMessage) {
    const struct {
        const char *message;
        int code;
    } rows[] = {
        {"Read-only transaction cannot execute write queries", 301},
        {"xx Read-only transaction cannot execute write queries (Transaction)", 301},
        {"Transaction begin timed out: another transaction is active", 300},
        {"Cannot commit: transaction is not active", 300},
        {"Syntax Error at line 1:6 - no viable alternative", 201},
        {"TRANSACTION in capitals is not a match", 201},
    };
    for (const auto &row : rows)
        EXPECT_EQ(errorCodeFromMessage(row.message), row.code) << row.message;
}

TEST(StatementRoadTest, ParametersReachTheStatement) {
    DriverDatabase database;
    ParamsPtr params = newParams();
    ASSERT_EQ(qob_driver_params_set_int64(params.get(), "n", 41, nullptr), QOB_DRIVER_OK);
    ASSERT_EQ(qob_driver_params_set_string(params.get(), "s", "x", nullptr), QOB_DRIVER_OK);
    const Ran ran = database.run("RETURN $n + 1 AS n, $s AS s", params.get());
    EXPECT_EQ(ran.outcome, ok());
    EXPECT_EQ(ran.columns, (std::vector<std::string>{"n", "s"}));
    EXPECT_EQ(ran.rows, (std::vector<std::vector<std::string>>{{"42", "x"}}));
    EXPECT_EQ(database.run("RETURN $n AS n").outcome, failed(201, "Missing query parameter: $n"))
        << "a NULL params pointer is no parameters";
}

// The slow-query line: database road only, strictly above the threshold.
TEST(StatementRoadTest, SlowQueryLineOnTheDatabaseRoadOnly) {
    DriverDatabase database;
    {
        graph::storage::Transaction txn = database.engine().beginTransaction();
        auto *config = database.engine().getConfigManager();
        config->setConfig("query.slow_log.enabled", graph::PropertyValue(true));
        config->setConfig("query.slow_log.threshold_ms", graph::PropertyValue(int64_t{0}));
        txn.commit();
    }
    const std::string slow = "UNWIND range(1, 20000) AS x WITH x WHERE x < 0 RETURN x";

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(database.run(slow).outcome, ok());
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Slow query ("), std::string::npos) << out;
    EXPECT_NE(out.find("ms): " + slow), std::string::npos) << out;

    qob_driver_txn *txn = nullptr;
    ASSERT_EQ(qob_driver_txn_begin_read_only(database.get(), &txn, nullptr), QOB_DRIVER_OK);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(database.runIn(txn, slow).outcome, ok());
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Slow query"), std::string::npos) << out;
    EXPECT_EQ(qob_driver_txn_close(txn, nullptr), QOB_DRIVER_OK);
}

} // namespace
} // namespace qob::testing
