/*
 * Builds the operators that group, sort, multiply, optionally match or unite rows. Each conversion
 * first converts its inputs, left before right, and then moves the finished plans into the new
 * operator. The right side of an optional match goes through convertWithInjector, which lends
 * convert a RecordInjectorOperator by way of the shared member pendingInjector_ and puts the
 * previous one back afterwards.
 */
#include "query/execution/PhysicalPlanConverter.hpp"

#include "query/execution/operators/AggregateOperator.hpp"
#include "query/execution/operators/CartesianProductOperator.hpp"
#include "query/execution/operators/OptionalMatchOperator.hpp"
#include "query/execution/operators/RecordInjectorOperator.hpp"
#include "query/execution/operators/SortOperator.hpp"
#include "query/execution/operators/UnionOperator.hpp"
#include "query/logical/LogicalJoinOperators.hpp"
#include "query/logical/LogicalProjectionOperators.hpp"

#include <array>
#include <stdexcept>

namespace graph::query {

using namespace execution;
using namespace execution::operators;

// The position in the table is the returned code: "count" gives 0 and "collect" gives 5.
// Reordering the names would change the codes handed to AggregateOperator. The comparison is
// case-sensitive, so "COUNT" throws.
int32_t PhysicalPlanConverter::aggregateFunctionFromName(const std::string &name) {
    static const std::array<const char *, 10> names = {
        "count", "sum", "avg", "min", "max", "collect", "stdev", "stdevp", "percentiledisc", "percentilecont"};
    for (size_t i = 0; i < names.size(); ++i)
        if (name == names[i])
            return static_cast<int32_t>(i);
    throw std::runtime_error("PhysicalPlanConverter: unknown aggregate function: " + name);
}

// Whether the fresh injector was used shows in what convert leaves behind. If the member is null,
// a conversion below took it, and injector points to it without owning it. If it is still there,
// injector becomes null and the unused object is destroyed when outer is moved back.
PhysicalPlan PhysicalPlanConverter::convertWithInjector(const logical::LogicalOperator *op,
                                                        RecordInjectorOperator *&injector) {
    // A plan nested in this one may be converted while ours is pending.
    std::unique_ptr<RecordInjectorOperator> outer = std::move(pendingInjector_);
    pendingInjector_ = std::make_unique<RecordInjectorOperator>();
    // The address is kept now because the member may be empty after convert.
    RecordInjectorOperator *fresh = pendingInjector_.get();
    PhysicalPlan plan;
    try {
        plan = convert(op);
    } catch (...) {
        // Without this, a failed conversion would leave its injector pending for whatever is
        // converted next.
        pendingInjector_ = std::move(outer);
        throw;
    }
    // Must come before the restore, after which the member no longer tells whether ours was taken.
    injector = pendingInjector_ ? nullptr : fresh;
    pendingInjector_ = std::move(outer);
    return plan;
}

PhysicalPlan PhysicalPlanConverter::convertAggregate(const logical::LogicalOperator *op) {
    const auto &aggregate = static_cast<const logical::LogicalAggregate &>(*op);
    PhysicalPlan input = convert(aggregate.child.get());
    std::vector<AggregateCall> calls;
    calls.reserve(aggregate.aggregates.size());
    for (const logical::AggregateItem &item : aggregate.aggregates)
        calls.push_back(AggregateCall{aggregateFunctionFromName(item.functionName), item.argument, item.alias,
                                      item.distinct, item.secondArgument});
    std::vector<ProjectItem> groups;
    groups.reserve(aggregate.groupBy.size());
    for (size_t i = 0; i < aggregate.groupBy.size(); ++i) {
        const logical::ExpressionPtr &key = aggregate.groupBy[i];
        // Aliases may be fewer than the keys. With two keys and the one alias "city", the second
        // group is named by its expression's text; a null key without an alias keeps an empty
        // name.
        std::string name = i < aggregate.groupByAliases.size() ? aggregate.groupByAliases[i] : std::string();
        if (name.empty() && key)
            name = key->toString();
        groups.push_back(ProjectItem{key, std::move(name)});
    }
    return std::make_unique<AggregateOperator>(std::move(input), std::move(calls), std::move(groups),
                                               dataManager_.get());
}

PhysicalPlan PhysicalPlanConverter::convertSort(const logical::LogicalOperator *op) {
    const auto &sort = static_cast<const logical::LogicalSort &>(*op);
    PhysicalPlan input = convert(sort.child.get());
    std::vector<SortKey> keys;
    keys.reserve(sort.sortItems.size());
    for (const logical::SortItem &item : sort.sortItems)
        keys.push_back(SortKey{item.expression, item.ascending});
    return std::make_unique<SortOperator>(std::move(input), std::move(keys), dataManager_.get());
}

// Only the two inputs are passed on, so a condition over the pairs belongs in a Filter above, the
// shape convertIndexSeekJoin looks for.
PhysicalPlan PhysicalPlanConverter::convertJoin(const logical::LogicalOperator *op) {
    const auto &join = static_cast<const logical::LogicalJoin &>(*op);
    PhysicalPlan left = convert(join.left.get());
    PhysicalPlan right = convert(join.right.get());
    return std::make_unique<CartesianProductOperator>(std::move(left), std::move(right));
}

PhysicalPlan PhysicalPlanConverter::convertOptionalMatch(const logical::LogicalOperator *op) {
    const auto &optional = static_cast<const logical::LogicalOptionalMatch &>(*op);
    // Converted outside convertWithInjector, so that the left side cannot take the injector meant
    // for the right.
    PhysicalPlan input = convert(optional.left.get());
    RecordInjectorOperator *injector = nullptr;
    PhysicalPlan side = convertWithInjector(optional.right.get(), injector);
    return std::make_unique<OptionalMatchOperator>(std::move(input), std::move(side), optional.requiredVars, injector);
}

PhysicalPlan PhysicalPlanConverter::convertUnion(const logical::LogicalOperator *op) {
    const auto &merged = static_cast<const logical::LogicalUnion &>(*op);
    PhysicalPlan left = convert(merged.left.get());
    PhysicalPlan right = convert(merged.right.get());
    return std::make_unique<UnionOperator>(std::move(left), std::move(right), merged.all);
}

} // namespace graph::query
