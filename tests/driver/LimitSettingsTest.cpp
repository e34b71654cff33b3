// A statement runs under the limits as they stand when it starts: one that
// changes them finishes under the old ones, and the next statement of any
// handle runs under the new ones, except a lone settings call of constant
// arguments, which runs outside them so a host can always lift them.
#include "DriverDatabase.hpp"
#include "core/Database.hpp"
#include "core/SystemConfigManager.hpp"

#include <string>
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

} // namespace
} // namespace qob::testing
