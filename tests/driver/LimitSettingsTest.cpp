// A statement runs under the limits as they stand when it starts: one that
// changes them finishes under the old ones, and the next statement of any
// handle, a host's reset of the limits included, runs under the new ones.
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
    ASSERT_EQ(qob_driver_params_set_string_list(params.get(), "unused", texts.data(),
                                                static_cast<std::uint32_t>(texts.size()), nullptr),
              0);

    // The statement that lowers the time-out runs to its end under the old one.
    const Ran lower = db.run("CALL dbms.setConfig('query.timeout_ms', 1)", params.get());
    ASSERT_EQ(lower.outcome, ok()) << lower.outcome.message;
    ASSERT_EQ(config.getQueryTimeoutMs(), 1);

    // A reset after it runs under the lowered limit: one that takes longer
    // fails with the time-out, and the lowered limit stays.
    const Ran reset = db.run("CALL dbms.setConfig('query.timeout_ms', 30000)", params.get());
    EXPECT_EQ(reset.outcome.message.rfind("Query exceeded timeout of 1", 0), 0u) << reset.outcome.message;
    EXPECT_EQ(config.getQueryTimeoutMs(), 1);
}

} // namespace
} // namespace qob::testing
