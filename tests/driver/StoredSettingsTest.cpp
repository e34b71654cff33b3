// Settings may have any name. Statements read the engine's settings once and
// keep what they read until a setting changes; keys the engine does not use
// live apart from them, so no open, statement or change of a setting reads
// or rewrites them; storing one is charged to the limits of the statement
// that stores it.
#include "DriverDatabase.hpp"
#include "core/Database.hpp"
#include "core/SystemConfigManager.hpp"
#include "storage/FileStorage.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/StateManager.hpp"
#include "storage/state/SystemStateManager.hpp"

#include <algorithm>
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

const graph::storage::StateManager &statesOf(DriverDatabase &db) {
    return *db.engine().getStorage()->getDataManager()->getStateManager();
}

// Bytes of named state that work reads and writes.
struct StateBytes {
    std::uint64_t read = 0;
    std::uint64_t written = 0;
};

template <typename Work>
StateBytes stateBytesOf(DriverDatabase &db, Work &&work) {
    const std::uint64_t read = statesOf(db).mapBytesRead();
    const std::uint64_t written = statesOf(db).mapBytesWritten();
    work();
    return {statesOf(db).mapBytesRead() - read, statesOf(db).mapBytesWritten() - written};
}

// A value that does not compress away, so a read of it shows in any measure.
std::string mixedText(std::size_t length, unsigned seed) {
    std::string text(length, ' ');
    for (char &c : text) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 16) % 26);
    }
    return text;
}

// Well below one stored value of the tests below: the engine's own settings,
// index and constraint lists of an empty database.
constexpr std::uint64_t kEngineStateBytes = 16u << 10;
constexpr std::size_t kValueBytes = 256u << 10;

TEST(StoredSettingsTest, KeysOfOtherNamesAreNeverReadOrRewrittenByTheEngine) {
    DriverDatabase db;
    const ParamsPtr params = newParams();
    ASSERT_EQ(qob_driver_params_set_string(params.get(), "key", "query.timeout_ms", nullptr), 0);
    for (int i = 0; i < 40; ++i) {
        const std::string value = mixedText(kValueBytes, static_cast<unsigned>(i));
        ASSERT_EQ(qob_driver_params_set_string(params.get(), "v", value.c_str(), nullptr), 0);
        // Storing one writes that one, however many are stored.
        const StateBytes stored = stateBytesOf(db, [&] {
            ASSERT_EQ(db.run("CALL dbms.setConfig('junk" + std::to_string(i) + "', $v)", params.get()).outcome,
                      ok());
        });
        EXPECT_LT(stored.read, kEngineStateBytes) << "key " << i;
        EXPECT_LT(stored.written, kValueBytes + kEngineStateBytes) << "key " << i;
    }

    // What an open and the statements after it touch (a new open counts
    // from zero), with a change of each kind of the engine's settings:
    // literal and parameter key, and the log level, applied at once.
    db.reopen();
    recordReadsOfStatements(db);
    for (const char *text : {"CALL dbms.setConfig('query.timeout_ms', 2000)", "CALL dbms.setConfig($key, 3000)",
                             "CALL dbms.setConfig('log.level', 'INFO')", "RETURN 1 AS one"})
        EXPECT_EQ(db.run(text, params.get()).outcome, ok()) << text;
    EXPECT_EQ(configOf(db).getQueryTimeoutMs(), 3000);
    EXPECT_LT(statesOf(db).mapBytesRead(), kEngineStateBytes);
    EXPECT_LT(statesOf(db).mapBytesWritten(), kEngineStateBytes);

    // Each key reads back as stored, alone or listed.
    EXPECT_EQ(configOf(db).getConfig("junk7"), graph::PropertyValue(mixedText(kValueBytes, 7)));
    const StateBytes one = stateBytesOf(db, [&] {
        EXPECT_EQ(db.run("CALL dbms.getConfig('junk3') YIELD value RETURN size(value) AS n").rows,
                  (std::vector<std::vector<std::string>>{{std::to_string(kValueBytes)}}));
    });
    EXPECT_LT(one.read, kValueBytes + kEngineStateBytes) << "a read of one key reads that one";
    EXPECT_EQ(db.run("CALL dbms.listConfig() YIELD key, value WHERE key STARTS WITH 'junk' "
                     "RETURN count(key) AS c, sum(size(value)) AS n")
                  .rows,
              (std::vector<std::vector<std::string>>{{"40", std::to_string(40 * kValueBytes)}}));
}

// Keys stored apart follow a transaction's commit and rollback and the undo
// of a failed statement, as the settings do.
TEST(StoredSettingsTest, KeysOfOtherNamesFollowRollbacksAndUndos) {
    DriverDatabase db;
    ASSERT_EQ(db.run("CALL dbms.setConfig('before', 1)").outcome, ok());
    using Rows = std::vector<std::vector<std::string>>;
    const std::string list = "CALL dbms.listConfig() YIELD key, value RETURN key, value ORDER BY key";
    for (const bool commit : {false, true}) {
        qob_driver_txn *txn = nullptr;
        ASSERT_EQ(qob_driver_txn_begin(db.get(), &txn, nullptr), QOB_DRIVER_OK);
        ASSERT_EQ(db.runIn(txn, "CALL dbms.setConfig('during', 2)").outcome, ok());
        ASSERT_EQ(db.runIn(txn, "CALL dbms.setConfig('before', 3)").outcome, ok());
        EXPECT_NE(db.runIn(txn, "UNWIND [1, 0] AS d CALL dbms.setConfig('undone', 1 / d) YIELD key RETURN key")
                      .outcome,
                  ok());
        EXPECT_EQ(db.runIn(txn, list).rows, (Rows{{"before", "3"}, {"during", "2"}})) << commit;
        EXPECT_EQ((commit ? qob_driver_txn_commit : qob_driver_txn_rollback)(txn, nullptr), QOB_DRIVER_OK);
        EXPECT_EQ(qob_driver_txn_close(txn, nullptr), QOB_DRIVER_OK);
        const Rows expected = commit ? Rows{{"before", "3"}, {"during", "2"}} : Rows{{"before", "1"}};
        EXPECT_EQ(db.run(list).rows, expected) << commit;
        EXPECT_EQ(db.run("CALL dbms.getConfig('during') YIELD value RETURN value").rows,
                  commit ? Rows{{"2"}} : Rows{})
            << commit;
        db.reopen();
        EXPECT_EQ(db.run(list).rows, expected) << commit;
    }
}

// A file from a build that kept every key in "sys.config" opens with its keys;
// the next setConfig moves those of other names apart, keeping their values.
// A key there wins over its own state: it was written by the older build
// after this build last wrote.
TEST(StoredSettingsTest, SettingsRecordsOfOlderFilesKeepTheirKeys) {
    DriverDatabase db;
    ASSERT_EQ(db.run("CALL dbms.setConfig('shadowed', 'stored by this build')").outcome, ok());
    const std::string large = mixedText(kValueBytes, 1);
    {
        graph::storage::Transaction transaction = db.engine().beginTransaction();
        graph::storage::state::SystemStateManager &older = *db.engine().getStorage()->getSystemStateManager();
        older.setString(graph::config::SystemConfigManager::kStateKey, "old", large);
        older.setInt(graph::config::SystemConfigManager::kStateKey, "count", 12);
        older.setString(graph::config::SystemConfigManager::kStateKey, "shadowed", "stored by an older build");
        older.setInt(graph::config::SystemConfigManager::kStateKey, "query.max_var_length_depth", 9);
        transaction.commit();
    }
    using Rows = std::vector<std::vector<std::string>>;
    Rows listed{{"count", "12"},
                {"old", large},
                {"query.max_var_length_depth", "9"},
                {"shadowed", "stored by an older build"}};
    const std::string list = "CALL dbms.listConfig() YIELD key, value RETURN key, value ORDER BY key";
    for (int pass = 0; pass < 2; ++pass) {
        db.reopen();
        if (pass == 1)
            listed.insert(listed.begin() + 3, {"query.timeout_ms", "30000"});
        EXPECT_EQ(configOf(db).getQueryMaxVarLengthDepth(), 9) << pass;
        EXPECT_EQ(db.run(list).rows, listed) << pass;
        EXPECT_EQ(db.run("CALL dbms.getConfig('shadowed') YIELD value RETURN value").rows,
                  (Rows{{"stored by an older build"}}))
            << pass;
        EXPECT_EQ(configOf(db).getConfig("old"), graph::PropertyValue(large)) << pass;
        if (pass == 0) {
            ASSERT_EQ(db.run("CALL dbms.setConfig('query.timeout_ms', 30000)").outcome, ok());
        }
    }
    // Moved apart: the engine's record holds its own settings alone.
    graph::PropertyMap own = db.engine().getStorage()->getSystemStateManager()->getProperties(
        graph::config::SystemConfigManager::kStateKey);
    EXPECT_EQ(own.size(), 2u);
    EXPECT_TRUE(std::all_of(own.begin(), own.end(), [](const auto &field) {
        return graph::config::SystemConfigManager::findKey(field.first) != nullptr;
    }));
    db.reopen();
    recordReadsOfStatements(db);
    EXPECT_LT(statesOf(db).mapBytesRead(), kEngineStateBytes);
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
