// A statement runs under the limits as they stand when it starts: one that
// changes them finishes under the old ones, and the next statement of any
// handle runs under the new ones, except a lone settings call of constant
// arguments naming one of the engine's settings, which runs outside them so a
// host can always lift them.
#include "DriverDatabase.hpp"
#include "core/Database.hpp"
#include "core/SystemConfigManager.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace qob::testing {
namespace {

TEST(LimitSettingsTest, AStatementRunsUnderTheLimitsInForceWhenItStarts) {
    DriverDatabase db;
    graph::config::SystemConfigManager &config = *db.engine().getConfigManager();
    // A parameter the statements do not read, but convert under their
    // limits: far more work than 1 ms allows.
    const std::vector<std::string> words(500000, "word");
    std::vector<const char *> texts;
    for (const std::string &word : words)
        texts.push_back(word.c_str());
    const ParamsPtr params = newParams();
    ASSERT_EQ(qob_driver_params_set_int64(params.get(), "none", 0, nullptr), 0);
    ASSERT_EQ(qob_driver_params_set_string_list(params.get(), "unused", texts.data(),
                                                static_cast<std::uint32_t>(texts.size()), nullptr),
              0);

    // The statement that lowers the time-out runs to its end under the old one.
    const Ran lower = db.run("CALL dbms.setConfig('query.timeout_ms', 1)", params.get());
    ASSERT_EQ(lower.outcome, ok()) << lower.outcome.message;
    ASSERT_EQ(config.getQueryTimeoutMs(), 1);

    // A call that computes its value is a statement like any other: it runs
    // under the lowered limit, fails with the time-out, and the limit stays.
    const Ran computed = db.run("CALL dbms.setConfig('query.timeout_ms', 30000 + 0)", params.get());
    EXPECT_EQ(computed.outcome.message.rfind("Query exceeded timeout of 1", 0), 0u) << computed.outcome.message;
    EXPECT_EQ(config.getQueryTimeoutMs(), 1);

    // The reset of constant arguments is not stopped by the limit it lifts,
    // on either road.
    const Ran reset = db.run("CALL dbms.setConfig('query.timeout_ms', 30000);", params.get());
    EXPECT_EQ(reset.outcome, ok()) << reset.outcome.message;
    EXPECT_EQ(config.getQueryTimeoutMs(), 30000);
    ASSERT_EQ(db.run("CALL dbms.setConfig('query.timeout_ms', 1)").outcome, ok());
    qob_driver_txn *txn = nullptr;
    ASSERT_EQ(qob_driver_txn_begin(db.get(), &txn, nullptr), QOB_DRIVER_OK);
    const Ran inTransaction = db.runIn(txn, "call dbms.setConfig('query.timeout_ms', $none)", params.get());
    EXPECT_EQ(inTransaction.outcome, ok()) << inTransaction.outcome.message;
    EXPECT_EQ(qob_driver_txn_commit(txn, nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(qob_driver_txn_close(txn, nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(config.getQueryTimeoutMs(), 0);
}

// Threads that keep half the cores busy until the object goes.
class BusyMachine {
public:
    BusyMachine() {
        const unsigned count = std::max(2u, std::thread::hardware_concurrency() / 2);
        for (unsigned i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                std::uint64_t x = 1;
                while (!stop_.load(std::memory_order_relaxed))
                    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
                sink_.fetch_add(x, std::memory_order_relaxed);
            });
    }
    ~BusyMachine() {
        stop_.store(true);
        for (std::thread &thread : threads_)
            thread.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sink_{0};
    std::vector<std::thread> threads_;
};

// A key given as a parameter lifts a limit as a literal one does, whether or
// not the call's plan is cached, on a machine too busy to parse or convert
// anything within 1 ms; a key of another name given so runs under the limits.
TEST(LimitSettingsTest, AResetWithTheKeyAsAParameterAlwaysLiftsTheLimit) {
    DriverDatabase db;
    graph::config::SystemConfigManager &config = *db.engine().getConfigManager();
    // Converted under the limits by a statement that runs under them: more
    // work than 1 ms allows, and little enough to convert 300 times.
    const std::vector<std::string> words(5000, "word");
    std::vector<const char *> texts;
    for (const std::string &word : words)
        texts.push_back(word.c_str());
    const ParamsPtr params = newParams();
    ASSERT_EQ(qob_driver_params_set_string(params.get(), "key", "query.timeout_ms", nullptr), 0);
    ASSERT_EQ(qob_driver_params_set_string(params.get(), "other", "junk", nullptr), 0);
    ASSERT_EQ(qob_driver_params_set_string_list(params.get(), "unused", texts.data(),
                                                static_cast<std::uint32_t>(texts.size()), nullptr),
              0);

    const BusyMachine busy;
    int failed = 0;
    for (int round = 0; round < 300; ++round) {
        ASSERT_EQ(db.run("CALL dbms.setConfig('query.timeout_ms', 1)").outcome, ok());
        // Even rounds run one text (cached after its first run), odd rounds a
        // text never seen before; every fifth round inside a transaction.
        const std::int64_t lifted = round % 2 == 0 ? 30000 : 30000 + round;
        const std::string text = "CALL dbms.setConfig($key, " + std::to_string(lifted) + ")";
        Ran reset;
        if (round % 5 == 4) {
            qob_driver_txn *txn = nullptr;
            ASSERT_EQ(qob_driver_txn_begin(db.get(), &txn, nullptr), QOB_DRIVER_OK);
            reset = db.runIn(txn, text, params.get());
            EXPECT_EQ(qob_driver_txn_commit(txn, nullptr), QOB_DRIVER_OK);
            EXPECT_EQ(qob_driver_txn_close(txn, nullptr), QOB_DRIVER_OK);
        } else {
            reset = db.run(text, params.get());
        }
        if (reset.outcome != ok() || config.getQueryTimeoutMs() != lifted) {
            ADD_FAILURE() << "round " << round << ": " << reset.outcome.message;
            if (++failed == 5)
                break;
        }
    }

    // Far more than 1 ms of conversion in any build.
    const std::vector<const char *> many(500000, "word");
    ASSERT_EQ(qob_driver_params_set_string_list(params.get(), "unused", many.data(),
                                                static_cast<std::uint32_t>(many.size()), nullptr),
              0);
    ASSERT_EQ(db.run("CALL dbms.setConfig('query.timeout_ms', 1)").outcome, ok());
    const Ran other = db.run("CALL dbms.setConfig($other, 1)", params.get());
    EXPECT_EQ(other.outcome.message.rfind("Query exceeded timeout of 1", 0), 0u) << other.outcome.message;
    EXPECT_EQ(config.getConfig("junk"), std::nullopt);
    EXPECT_EQ(db.run("CALL dbms.setConfig($key, 0)", params.get()).outcome, ok());
    EXPECT_EQ(db.run("CALL dbms.setConfig($other, 1)", params.get()).outcome, ok());
    EXPECT_EQ(config.getConfig("junk"), graph::PropertyValue(std::int64_t{1}));
}

} // namespace
} // namespace qob::testing
