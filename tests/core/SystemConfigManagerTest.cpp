/*
 * Checks how configuration values are stored, read back and applied to a running database. Values
 * enter either through setConfig, which checks types, or through the fixture's storeRaw, which
 * writes the same system-state map directly and so can plant values setConfig would refuse. A
 * write takes effect while its transaction is still open: the getters, the log level and the
 * compaction switch follow it before the commit. Reopening the file then shows which settings
 * persist and are applied again. Captured stdout serves as evidence of whether a reload ran.
 */
#include "core/SystemConfigManager.hpp"
#include "core/Database.hpp"
#include "core/Logger.hpp"
#include "core/ThreadPool.hpp"
#include "storage/FileStorage.hpp"
#include "storage/state/SystemStateManager.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace graph::config {
namespace {

// Gives each test an open database on a new file. The database sits in an optional because it is
// built in SetUp, once the directory exists, and can be closed and opened again on the same
// object.
class SystemConfigManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        database_.emplace(dir_.file("config.qob"), storage::FileStorage::OpenOrCreate, 10000);
        database_->open();
    }
    // The flag is static and outlives the database, so a test that stored a debug level would
    // otherwise leave it on for the next one.
    void TearDown() override { Logger::debugEnabled = false; }

    // Asks the database each time instead of keeping a reference, so that calls after reopen() use
    // the manager the database holds then.
    SystemConfigManager &config() { return *database_->getConfigManager(); }

    // Writes one field as the given type, bypassing the checks of setConfig,
    // in a transaction of its own; returns what was logged meanwhile.
    std::string storeRaw(const std::string &key, const PropertyValue &value) {
        // The output is collected before the commit, so what storeRaw returns was logged by the
        // write itself. Capturing around the single call also keeps anything printed by the begin
        // or the commit out of the result.
        storage::Transaction txn = database_->beginTransaction();
        ::testing::internal::CaptureStdout();
        // The map passed in has one field, yet fields stored by earlier calls stay; tests that
        // store several keys in turn rely on that.
        database_->getStorage()->getSystemStateManager()->setProperties(SystemConfigManager::kStateKey, {{key, value}},
                                                                        true);
        std::string out = ::testing::internal::GetCapturedStdout();
        txn.commit();
        return out;
    }

    void reopen() {
        database_->close();
        database_->open();
    }

    // Declared before the database, so it is destroyed after it and the directory outlasts the
    // open file.
    testing::TempDir dir_;
    std::optional<Database> database_;
};

TEST_F(SystemConfigManagerTest, FreshDatabaseGivesDefaultsAndLogsNothing) {
    // SetUp has already opened the database outside any capture, so it is closed and opened again
    // to see what an open prints.
    database_->close();
    ::testing::internal::CaptureStdout();
    database_->open();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(config().getQueryTimeoutMs(), 30000);
    EXPECT_EQ(config().getQueryMaxMemoryMb(), 0);
    EXPECT_EQ(config().getQueryMaxVarLengthDepth(), 50);
    EXPECT_EQ(config().getSlowLogThresholdMs(), 1000);
    EXPECT_FALSE(config().isSlowLogEnabled());
    EXPECT_EQ(config().getThreadPoolSize(), 1);
    // Defaults come from the getters and are not written to the file, so the list of stored
    // settings stays empty.
    EXPECT_TRUE(config().listConfig().empty());
    EXPECT_FALSE(Logger::debugEnabled);
}

// Stored values of the wrong type read as the default; a negative pool size as 1.
TEST_F(SystemConfigManagerTest, GettersApplyTheTypingRule) {
    // A DOUBLE is not converted even when it is a whole number: 5000.0 reads as the default 30000,
    // and likewise the STRING "4" below gives a pool size of 1, not 4.
    storeRaw("query.timeout_ms", PropertyValue(5000.0));
    storeRaw("thread.pool.size", PropertyValue("4"));
    // A BOOLEAN setting also takes an INTEGER, where anything but 0 means true, so 7 enables the
    // slow log.
    storeRaw("query.slow_log.enabled", PropertyValue(int64_t{7}));
    storeRaw("query.max_var_length_depth", PropertyValue(int64_t{3}));
    EXPECT_EQ(config().getQueryTimeoutMs(), 30000);
    EXPECT_EQ(config().getThreadPoolSize(), 1);
    EXPECT_TRUE(config().isSlowLogEnabled());
    EXPECT_EQ(config().getQueryMaxVarLengthDepth(), 3);
    storeRaw("thread.pool.size", PropertyValue(int64_t{-4}));
    EXPECT_EQ(config().getThreadPoolSize(), 1);
}

// The statement settings read in one go agree with the single getters, and
// the kept copy follows every change: a write (committed or still open), a
// rollback, a reopen, a read-only transaction.
TEST_F(SystemConfigManagerTest, QuerySettingsFollowEveryChange) {
    // Compares the combined settings with the single getters field by field, then returns them so
    // that the caller can also check a literal value. Without the literal, two equally stale
    // readings would still agree.
    const auto agrees = [&] {
        const QuerySettings s = config().querySettings();
        EXPECT_EQ(s.timeoutMs, config().getQueryTimeoutMs());
        EXPECT_EQ(s.maxMemoryMb, config().getQueryMaxMemoryMb());
        EXPECT_EQ(s.maxVarLengthDepth, config().getQueryMaxVarLengthDepth());
        EXPECT_EQ(s.loadCsvFolder, config().getLoadCsvFolder());
        EXPECT_EQ(s.slowLogEnabled, config().isSlowLogEnabled());
        EXPECT_EQ(s.slowLogThresholdMs, config().getSlowLogThresholdMs());
        return s;
    };
    EXPECT_EQ(agrees().timeoutMs, 30000);
    storeRaw("query.slow_log.enabled", PropertyValue(int64_t{7}));
    storeRaw("query.max_memory_mb", PropertyValue(int64_t{64}));
    storeRaw("query.load_csv.folder", PropertyValue(""));
    EXPECT_EQ(agrees().maxMemoryMb, 64);
    {
        storage::Transaction txn = database_->beginTransaction();
        config().setConfig("query.timeout_ms", PropertyValue(int64_t{5}));
        EXPECT_EQ(agrees().timeoutMs, 5) << "inside the writing transaction";
        // The value 5 was already visible through the kept copy, so the rollback has to discard
        // that copy even though nothing was committed.
        txn.rollback();
    }
    EXPECT_EQ(agrees().timeoutMs, 30000) << "after the rollback";
    {
        storage::Transaction txn = database_->beginTransaction();
        // Differs from the rolled-back 5, so a leftover of that transaction cannot pass for this
        // commit.
        config().setConfig("query.timeout_ms", PropertyValue(int64_t{6}));
        txn.commit();
    }
    EXPECT_EQ(agrees().timeoutMs, 6);

    {
        storage::Transaction reader = database_->beginReadOnlyTransaction();
        EXPECT_EQ(agrees().timeoutMs, 6) << "read through the snapshot";
        reader.commit();
    }
    // Changed right after the read-only transaction: a copy filled from its snapshot and kept too
    // long would still say 6.
    storeRaw("query.timeout_ms", PropertyValue(int64_t{7}));
    EXPECT_EQ(agrees().timeoutMs, 7);
    reopen();
    EXPECT_EQ(agrees().timeoutMs, 7);
}

// What setConfig refuses is never stored; what it accepts is what the getter reads.
TEST_F(SystemConfigManagerTest, SetConfigChecksTypesOfKnownKeys) {
    // The rows run in order on one database, and accepted values stay for later rows. The refused
    // rows for a key come before its accepted one.
    const struct {
        const char *name;
        const char *key;
        PropertyValue value;
        const char *error; // null: accepted
    } rows[] = {
        {"null is refused", "query.timeout_ms", PropertyValue(),
         "Config value for 'query.timeout_ms' must not be null"},
        {"null for an unknown key too", "my.key", PropertyValue(), "Config value for 'my.key' must not be null"},
        {"double for an integer key", "query.timeout_ms", PropertyValue(5000.0),
         "Config value for 'query.timeout_ms' must be INTEGER, got DOUBLE"},
        {"string for a boolean key", "query.slow_log.enabled", PropertyValue("true"),
         "Config value for 'query.slow_log.enabled' must be BOOLEAN, got STRING"},
        {"integer for the log level", "log.level", PropertyValue(int64_t{1}),
         "Config value for 'log.level' must be STRING, got INTEGER"},
        {"a list", "my.key", PropertyValue(PropertyList{}),
         "Cannot use LIST, MAP, or temporal types as a config value"},
        {"integer for an integer key", "query.timeout_ms", PropertyValue(int64_t{5000}), nullptr},
        {"integer for a boolean key", "storage.compaction.enabled", PropertyValue(int64_t{0}), nullptr},
        {"any scalar for an unknown key", "my.key", PropertyValue(2.5), nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Taken before the attempt, because a refused value must leave whatever was there, which
        // may be nothing at all.
        const std::optional<PropertyValue> before = config().getConfig(row.key);
        storage::Transaction txn = database_->beginTransaction();
        if (row.error) {
            try {
                config().setConfig(row.key, row.value);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error &error) {
                EXPECT_STREQ(error.what(), row.error);
            }
            // Commits although setConfig threw, so a value written before the check failed would
            // become permanent and show up in the comparison below.
            txn.commit();
            EXPECT_EQ(config().getConfig(row.key), before);
        } else {
            config().setConfig(row.key, row.value);
            txn.commit();
            EXPECT_EQ(config().getConfig(row.key), row.value);
        }
    }
    EXPECT_EQ(config().getQueryTimeoutMs(), 5000);
    reopen();
    EXPECT_EQ(config().getQueryTimeoutMs(), 5000);
    // Three keys had an accepted row: query.timeout_ms, storage.compaction.enabled and my.key. The
    // log level was only ever refused, so it must not be listed.
    EXPECT_EQ(config().listConfig().size(), 3u);
}

TEST_F(SystemConfigManagerTest, LogLevelAndCompactionApplyOnChange) {
    // Lower case is accepted, and the log line reports the level as DEBUG.
    std::string out = storeRaw("log.level", PropertyValue("debug"));
    EXPECT_TRUE(Logger::debugEnabled);
    EXPECT_NE(out.find("System configuration change detected. Reloading..."), std::string::npos) << out;
    EXPECT_NE(out.find("Configuration loaded: Log level set to DEBUG"), std::string::npos) << out;
    // The trailing space is not trimmed, so this is not the debug level and the flag goes off
    // again.
    storeRaw("log.level", PropertyValue("DEBUG "));
    EXPECT_FALSE(Logger::debugEnabled);

    out = storeRaw("storage.compaction.enabled", PropertyValue(true));
    EXPECT_NE(out.find("Configuration applied: Storage Compaction is now ENABLED"), std::string::npos) << out;
    EXPECT_TRUE(database_->getStorage()->isCompactionEnabled());
    EXPECT_EQ(storeRaw("storage.compaction.enabled", PropertyValue(true)), "") << "an unchanged value is no write";
    // INTEGER 0 counts as false here, so it is a real change from the stored true and triggers a
    // reload.
    out = storeRaw("storage.compaction.enabled", PropertyValue(int64_t{0}));
    EXPECT_NE(out.find("Storage Compaction is now DISABLED"), std::string::npos) << out;

    storage::Transaction txn = database_->beginTransaction();
    ::testing::internal::CaptureStdout();
    // A write to another state key must not reload the configuration, hence the empty output.
    database_->getStorage()->getSystemStateManager()->setInt("sys.other", "x", 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    txn.commit();

    // Applied again at open, from the file.
    storeRaw("storage.compaction.enabled", PropertyValue(true));
    // The last stored value is true, after the 0 above had switched compaction off, so the open
    // has to take it from the file.
    reopen();
    EXPECT_TRUE(database_->getStorage()->isCompactionEnabled());
}

// The pool is sized from the configuration when the first query or
// transaction needs it; a size set before that lasts only until then.
TEST_F(SystemConfigManagerTest, ThreadPoolSizeFromConfiguration) {
    storeRaw("thread.pool.size", PropertyValue(int64_t{3}));
    // storeRaw has already begun a transaction on this database, so the pool's first use is over.
    // Reopening makes the next query or transaction the first one again.
    reopen();
    database_->setThreadPoolSize(4);
    ASSERT_EQ(database_->getThreadPool()->getThreadCount(), 4u);
    // The first use after the open: the configured 3 replaces the 4 set by hand.
    database_->getQueryEngine();
    EXPECT_EQ(database_->getThreadPool()->getThreadCount(), 3u);
    // From here on a size set by hand stays. The transaction below is no longer the first use, so
    // the pool keeps 2 threads instead of returning to 3.
    database_->setThreadPoolSize(2);
    database_->beginReadOnlyTransaction().commit();
    EXPECT_EQ(database_->getThreadPool()->getThreadCount(), 2u);
}

} // namespace
} // namespace graph::config
