// The settings record holds keys of any name. Statements read it once and
// keep what they read until a setting changes, so keys the engine does not
// use cost later statements nothing; storing one is charged to the limits of
// the statement that stores it.
#include "DriverDatabase.hpp"
#include "core/Database.hpp"
#include "core/SystemConfigManager.hpp"

#include <cstdint>
#include <string>

namespace qob::testing {
namespace {

graph::config::SystemConfigManager &configOf(DriverDatabase &db) { return *db.engine().getConfigManager(); }

// Reads of the stored settings while a mix of statements runs: reads, writes,
// failed statements (each undone) and a transaction. A first statement reads
// them, live and through a read-only snapshot, to keep.
std::uint64_t recordReadsOfStatements(DriverDatabase &db) {
    EXPECT_EQ(db.run("RETURN 1 AS one").outcome, ok());
    const std::uint64_t before = configOf(db).recordReads();
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(db.run("RETURN 1 AS one").outcome, ok());
        EXPECT_EQ(db.run("CREATE (:N {round: " + std::to_string(round) + "})").outcome, ok());
        EXPECT_NE(db.run("UNWIND [1, 0] AS d CREATE (:N {q: 1 / d})").outcome, ok());
        EXPECT_EQ(db.run("MATCH (n:N) RETURN count(n) AS c").outcome, ok());
        qob_driver_txn *txn = nullptr;
        EXPECT_EQ(qob_driver_txn_begin(db.get(), &txn, nullptr), QOB_DRIVER_OK);
        EXPECT_EQ(db.runIn(txn, "CREATE (:N {txn: true})").outcome, ok());
        EXPECT_EQ(qob_driver_txn_commit(txn, nullptr), QOB_DRIVER_OK);
        EXPECT_EQ(qob_driver_txn_close(txn, nullptr), QOB_DRIVER_OK);
    }
    return configOf(db).recordReads() - before;
}

TEST(StoredSettingsTest, KeysTheEngineDoesNotUseCostLaterStatementsNothing) {
    DriverDatabase db;
    const ParamsPtr params = newParams();
    ASSERT_EQ(qob_driver_params_set_string(params.get(), "s", std::string(10000, 'j').c_str(), nullptr), 0);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(db.run("CALL dbms.setConfig('junk" + std::to_string(i) + "', $s)", params.get()).outcome, ok());

    EXPECT_EQ(recordReadsOfStatements(db), 0u);
    db.reopen();
    EXPECT_LE(configOf(db).recordReads(), 1u) << "the open";
    EXPECT_EQ(recordReadsOfStatements(db), 0u) << "after a reopen";
    EXPECT_EQ(db.run("CALL dbms.listConfig() YIELD key RETURN count(key) AS c").rows,
              (std::vector<std::vector<std::string>>{{"100"}}));
}

// What a statement reads is the settings as they stand: kept reads follow a
// change, the undo of a statement and the rollback of a transaction.
TEST(StoredSettingsTest, KeptSettingsFollowChangesAndUndos) {
    DriverDatabase db;
    ASSERT_EQ(db.run("CALL dbms.setConfig('query.max_var_length_depth', 7)").outcome, ok());
    EXPECT_EQ(configOf(db).getQueryMaxVarLengthDepth(), 7);

    qob_driver_txn *txn = nullptr;
    ASSERT_EQ(qob_driver_txn_begin(db.get(), &txn, nullptr), QOB_DRIVER_OK);
    ASSERT_EQ(db.runIn(txn, "CALL dbms.setConfig('query.max_var_length_depth', 8)").outcome, ok());
    EXPECT_EQ(configOf(db).getQueryMaxVarLengthDepth(), 8) << "inside the writing transaction";
    EXPECT_NE(db.runIn(txn, "UNWIND [1, 0] AS d CREATE (:N {q: 1 / d})").outcome, ok());
    EXPECT_EQ(configOf(db).getQueryMaxVarLengthDepth(), 8) << "an undone statement keeps the one before";
    EXPECT_EQ(qob_driver_txn_rollback(txn, nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(qob_driver_txn_close(txn, nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(configOf(db).getQueryMaxVarLengthDepth(), 7) << "after the rollback";

    // A statement that sets a key and then fails takes the key back.
    ASSERT_EQ(db.run("UNWIND [8, 0] AS d CALL dbms.setConfig('query.max_var_length_depth', d) YIELD key "
                     "CREATE (:N {q: 1 / d})")
                  .outcome.code,
              QOB_DRIVER_EXECUTION_ERROR);
    EXPECT_EQ(configOf(db).getQueryMaxVarLengthDepth(), 7) << "after the failed statement";
    db.reopen();
    EXPECT_EQ(configOf(db).getQueryMaxVarLengthDepth(), 7);
}

// Storing a key of another name is a statement like any other: under a memory
// limit, a value past it is refused and nothing is stored. The engine's own
// settings can still be set, outside the limits, to lift them.
TEST(StoredSettingsTest, StoringAKeyIsChargedToTheStatementsLimits) {
    DriverDatabase db;
    ASSERT_EQ(db.run("CALL dbms.setConfig('query.max_memory_mb', 1)").outcome, ok());
    const ParamsPtr params = newParams();
    const std::string large(4u << 20, 'j');
    ASSERT_EQ(qob_driver_params_set_string(params.get(), "s", large.c_str(), nullptr), 0);
    for (const char *text :
         {"CALL dbms.setConfig('junk', $s)", "CALL dbms.setConfig('junk', $s) YIELD key RETURN key"}) {
        const Ran stored = db.run(text, params.get());
        EXPECT_EQ(stored.outcome.message.rfind("Query exceeded memory limit of 1", 0), 0u)
            << text << ": " << stored.outcome.message;
    }
    EXPECT_EQ(configOf(db).getConfig("junk"), std::nullopt);
    EXPECT_EQ(db.run("CALL dbms.setConfig('query.max_memory_mb', 0)").outcome, ok());
    EXPECT_EQ(db.run("CALL dbms.setConfig('junk', $s)", params.get()).outcome, ok());
}

} // namespace
} // namespace qob::testing
