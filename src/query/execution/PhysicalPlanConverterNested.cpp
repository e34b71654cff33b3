/*
 * Builds the FOREACH and CALL subquery operators, which pair an outer input with an inner plan.
 * The input goes through convert, the inner plan through convertWithInjector, and the operator
 * receives that plan together with a pointer to its injector. A missing input or inner plan
 * becomes a null plan instead of reaching convert, which throws on null.
 */
#include "query/execution/PhysicalPlanConverter.hpp"

#include "query/execution/operators/CallSubqueryOperator.hpp"
#include "query/execution/operators/ForeachOperator.hpp"
#include "query/execution/operators/RecordInjectorOperator.hpp"
#include "query/logical/LogicalNestedOperators.hpp"

namespace graph::query {

using namespace execution;
using namespace execution::operators;

PhysicalPlan PhysicalPlanConverter::convertForeach(const logical::LogicalOperator *op) {
    const auto &foreach = static_cast<const logical::LogicalForeach &>(*op);
    // Converted before the body and outside its injector's scope, so the input cannot take that
    // injector.
    PhysicalPlan input = foreach.input ? convert(foreach.input.get()) : nullptr;
    RecordInjectorOperator *injector = nullptr;
    PhysicalPlan body = foreach.body ? convertWithInjector(foreach.body.get(), injector) : nullptr;
    return std::make_unique<ForeachOperator>(std::move(input), foreach.variable, foreach.listExpression,
                                             std::move(body), injector, dataManager_.get());
}

PhysicalPlan PhysicalPlanConverter::convertCallSubquery(const logical::LogicalOperator *op) {
    const auto &call = static_cast<const logical::LogicalCallSubquery &>(*op);
    PhysicalPlan input = call.input ? convert(call.input.get()) : nullptr;
    // Without imported names the injected row is empty, so an uncorrelated
    // subquery runs the same as over its own single row.
    RecordInjectorOperator *injector = nullptr;
    // The injector stays null if there is no subquery or if its conversion took none.
    PhysicalPlan subquery = call.subquery ? convertWithInjector(call.subquery.get(), injector) : nullptr;
    return std::make_unique<CallSubqueryOperator>(std::move(input), std::move(subquery), call.importedVariables,
                                                  call.returnedVariables, injector, call.inTransactions,
                                                  call.batchSize);
}

} // namespace graph::query
