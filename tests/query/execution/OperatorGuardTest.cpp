/*
 * Checks that operators notice an expired time-out in the middle of their work. Each case builds
 * one operator over sources shaped so that a particular loop carries the load, either many rows in
 * one batch or many batches of one row. It then runs under a guard whose time is already up, and
 * pulling it must end in QueryTimeoutException.
 */
#include "CypherFixture.hpp"

#include "query/QueryExceptions.hpp"
#include "query/execution/operators/AggregateOperator.hpp"
#include "query/execution/operators/CartesianProductOperator.hpp"
#include "query/execution/operators/OptionalMatchOperator.hpp"
#include "query/execution/operators/RowShapingOperators.hpp"
#include "query/execution/operators/SortOperator.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"

#include <chrono>
#include <functional>
#include <thread>

namespace graph::query::testing {
namespace {

using namespace execution::operators;
using execution::PhysicalPlan;

// rows rows bound under name, handed out batchRows at a time.
std::unique_ptr<RowsSource> guardedSource(const std::string &name, size_t rows, size_t batchRows) {
    std::vector<PropertyValue> values;
    for (size_t i = 0; i < rows; ++i)
        values.emplace_back(static_cast<int64_t>(i));
    // The number of batches is rounded up: 1100 rows by 1 give 1100 batches, 2000 by 2000 give
    // one, and no rows give none. batchRows must not be 0, as it is the divisor.
    return std::make_unique<RowsSource>(valueRows(name, values), std::vector<std::string>{name},
                                        std::vector<size_t>((rows + batchRows - 1) / batchRows, batchRows));
}

// Each loop that runs long on data ticks the guard often enough for an
// expired time-out to stop it.
TEST(OperatorGuardTest, AnExpiredTimeoutStopsEveryLongLoop) {
    auto x = std::make_shared<expressions::VariableReferenceExpression>("x");
    struct Case {
        const char *name;
        // A factory, since a plan is a unique_ptr and could not be copied out of the constant
        // table.
        std::function<PhysicalPlan()> make;
    };
    // The sizes keep the other loops short. The product gets one batch per side, yet makes 2 *
    // 1000 = 2000 rows; the optional match has an empty right side, so its 2000 input rows are the
    // work; the unwind turns a single row into 2000.
    const std::vector<Case> cases = {
        {"product, per output row",
         [] {
             return std::make_unique<CartesianProductOperator>(guardedSource("l", 2, 2),
                                                               guardedSource("r", 1000, 1000));
         }},
        {"optional match, per input row",
         [] {
             return std::make_unique<OptionalMatchOperator>(guardedSource("x", 2000, 2000), guardedSource("y", 0, 1),
                                                            std::vector<std::string>{"y"});
         }},
        {"sort, per input batch",
         [x] {
             return std::make_unique<SortOperator>(guardedSource("x", 1100, 1), std::vector<SortKey>{{x, true}},
                                                   nullptr);
         }},
        // One batch in: the keys and the comparisons are the work.
        {"sort, per row and comparison",
         [x] {
             return std::make_unique<SortOperator>(guardedSource("x", 2000, 2000), std::vector<SortKey>{{x, true}},
                                                   nullptr);
         }},
        {"unwind, per output row",
         [] {
             return std::make_unique<UnwindOperator>(guardedSource("x", 1, 1), "u",
                                                     std::vector<PropertyValue>(2000, PropertyValue(int64_t{1})));
         }},
        {"aggregate, per input batch",
         [x] {
             return std::make_unique<AggregateOperator>(guardedSource("x", 1100, 1),
                                                        std::vector<AggregateCall>{{AGG_SUM, x, "s"}},
                                                        std::vector<ProjectItem>{}, nullptr);
         }},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        QueryGuard guard(1, 0);
        // Outlasts the guard's time-out before the operator is even built, so the outcome does not
        // depend on how fast the machine is.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ExecutionContext context;
        context.guard = &guard;
        PhysicalPlan op = tc.make();
        execution::bindExecutionContext(op.get(), &context);
        // Stands outside the expectation: the time-out has to come from next, and an exception
        // thrown here would fail the test.
        op->open();
        // Batches may still come out before the guard is checked, so the loop pulls on. Reaching
        // the end without an exception is the failure.
        EXPECT_THROW(
            {
                while (op->next()) {
                }
            },
            QueryTimeoutException);
    }
}

} // namespace
} // namespace graph::query::testing
