/*
 * Turns a procedure call into a physical operator through the factory registered under its name.
 * With arguments known now, the factory runs during conversion; otherwise a
 * ParameterizedCallOperator receives the factory, the context and the argument expressions.
 */
#include "query/execution/PhysicalPlanConverter.hpp"

#include "query/logical/LogicalSchemaOperators.hpp"
#include "query/planner/ProcedureRegistry.hpp"
#include "query/planner/procedures/ParameterizedCallOperator.hpp"

#include <stdexcept>

namespace graph::query {

execution::PhysicalPlan PhysicalPlanConverter::convertCallProcedure(const logical::LogicalOperator *op) {
    const auto &call = static_cast<const logical::LogicalCallProcedure &>(*op);
    const planner::ProcedureEntry *entry = planner::ProcedureRegistry::instance().findProcedure(call.procedureName);
    // An entry without a factory is reported like an unknown name.
    if (entry == nullptr || !entry->factory)
        throw std::runtime_error("Unknown procedure: " + call.procedureName);
    planner::ProcedureContext context;
    context.dataManager = dataManager_;
    context.indexManager = indexManager_;
    context.projectionManager = projectionManager_;
    // The counts are taken at conversion time.
    context.planCacheHits = static_cast<uint64_t>(planCacheHits_);
    context.planCacheMisses = static_cast<uint64_t>(planCacheMisses_);
    // Keys are found by the operator's address, so they must have been recorded for this same
    // object; otherwise nodeKeys keeps its default.
    if (const auto keys = yieldKeys_.find(op); keys != yieldKeys_.end())
        context.nodeKeys = keys->second;
    if (!call.hasRuntimeArguments())
        return entry->factory(context, call.arguments);
    return std::make_unique<execution::operators::ParameterizedCallOperator>(call.procedureName, entry->factory,
                                                                             std::move(context), entry->columns,
                                                                             call.arguments, call.argumentExpressions);
}

} // namespace graph::query
