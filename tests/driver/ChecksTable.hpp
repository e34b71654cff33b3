#pragma once

#include "DriverTestSupport.hpp"

#include <functional>
#include <vector>

namespace qob::testing {

using Call = std::function<int(qob_driver_error **)>;

// One call with its arguments and what it must report.
struct CheckCase {
    const char *name;
    Call call;
    Outcome expected;
};

// Each row runs twice: with an error slot that still holds an earlier,
// unfreed error, and with no slot at all, which must give the same status.
inline void runChecks(const std::vector<CheckCase> &cases) {
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomeOf(c.call), c.expected);
        EXPECT_EQ(c.call(nullptr), c.expected.status);
    }
}

} // namespace qob::testing
