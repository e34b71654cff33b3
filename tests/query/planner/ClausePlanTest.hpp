#pragma once

#include <functional>
#include <ostream>

#include <gtest/gtest.h>

#include "planner/PlanQuery.hpp"

namespace graph::query::testing {

// A row of the clause tables: the clauses, the plan, the flags ("w", "s",
// "ws" or "-") and the output variables. The rows live in several files.
struct PlanCase {
    const char *name;
    std::function<void(PlanQuery &)> clauses;
    const char *plan;
    const char *flags;
    const char *outputs;
};

inline void PrintTo(const PlanCase &row, std::ostream *out) { *out << row.name; }

class ClausePlanTest : public ::testing::TestWithParam<PlanCase> {};

} // namespace graph::query::testing
