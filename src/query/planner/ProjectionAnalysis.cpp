/*
 * Prepares the items and sort keys of a RETURN or WITH for planning. One part recognises aggregate
 * calls, by lower-cased name, and turns them into aggregate items, either directly or by pulling
 * them out of a larger expression. The other sets the aggregate flags and then, where the sort can
 * run below the projection, replaces aliases in ORDER BY with what they stand for. The flags come
 * first because they decide whether sort keys are touched at all. Rewritten expressions are built
 * from clones, so the items keep their own trees.
 */
#include "query/planner/ProjectionAnalysis.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/ListSliceExpression.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/ir/ClauseRecords.hpp"
#include "query/logical/LogicalProjectionOperators.hpp"
#include "query/planner/ExpressionWalks.hpp"

namespace graph::query::planner {

using namespace expressions;

namespace {

std::string lowerCase(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char may hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::unique_ptr<Expression> cloneOrNullRaw(const Expression *expression) {
    return expression != nullptr ? expression->clone() : nullptr;
}

// Goes by the type tag because m and m.key share one class; only the former passes. Null is
// accepted, so a failed alias lookup can be handed straight in.
const VariableReferenceExpression *asBareVariable(const Expression *expression) {
    if (expression == nullptr || expression->getType() != ExpressionType::VARIABLE)
        return nullptr;
    return static_cast<const VariableReferenceExpression *>(expression);
}

// The sort key with alias references replaced by the aliased expression, or
// null when it does not name an alias in a form that can be replaced.
std::shared_ptr<Expression> substituteAlias(const Expression &key,
                                            const std::unordered_map<std::string, const Expression *> &aliases) {
    auto aliased = [&](const std::string &name) -> const Expression * {
        const auto it = aliases.find(name);
        return it == aliases.end() ? nullptr : it->second;
    };
    if (const VariableReferenceExpression *variable = asBareVariable(&key)) {
        if (const Expression *target = aliased(variable->getVariableName()))
            return target->clone();
        return nullptr;
    }
    // With n AS m, the key m.age becomes n.age. With n.address AS m there is no variable to read
    // the property from, so the key is left alone and planProjection, finding m missing from its
    // input, sorts above the projection.
    if (key.getType() == ExpressionType::PROPERTY_ACCESS) {
        const auto &access = static_cast<const VariableReferenceExpression &>(key);
        if (const VariableReferenceExpression *target = asBareVariable(aliased(access.getVariableName())))
            return std::make_shared<VariableReferenceExpression>(target->getVariableName(), access.getPropertyName());
        return nullptr;
    }
    // With n.tags AS m, m[0] becomes n.tags[0]. Unlike a property read, the target may be any
    // expression, but the list itself must be a bare name.
    if (key.getType() == ExpressionType::LIST_SLICE) {
        const auto &slice = static_cast<const ListSliceExpression &>(key);
        const VariableReferenceExpression *list = asBareVariable(slice.getListExpression());
        const Expression *target = list != nullptr ? aliased(list->getVariableName()) : nullptr;
        if (target == nullptr)
            return nullptr;
        // A key access holds its key as a string literal in the start expression, which the cast
        // relies on; it is rebuilt through keyAccess so that it remains one.
        if (slice.isKeyAccess())
            return ListSliceExpression::keyAccess(
                target->clone(), static_cast<const LiteralExpression &>(*slice.getStartExpression()).getStringValue());
        return std::make_shared<ListSliceExpression>(target->clone(), cloneOrNullRaw(slice.getStartExpression()),
                                                     cloneOrNullRaw(slice.getEndExpression()), slice.isRange());
    }
    return nullptr;
}

} // namespace

const std::vector<std::string> &aggregateFunctionNames() {
    static const std::vector<std::string> names = {
        "count", "sum", "avg", "min", "max", "collect", "stdev", "stdevp", "percentiledisc", "percentilecont"};
    return names;
}

// The comparison is exact after lower-casing, so COUNT matches count, and a name added to the list
// with a capital would never match.
bool isAggregateFunction(const std::string &name) {
    const std::vector<std::string> &names = aggregateFunctionNames();
    return std::find(names.begin(), names.end(), lowerCase(name)) != names.end();
}

logical::AggregateItem makeAggregateItem(const FunctionCallExpression &call, std::string alias) {
    const std::string name = lowerCase(call.getFunctionName());
    const auto &arguments = call.getArguments();
    std::shared_ptr<Expression> argument;
    if (!arguments.empty() && arguments[0])
        argument = arguments[0]->clone();
    std::shared_ptr<Expression> percentile;
    // A second argument to any other function is ignored, and a percentile call lacking one yields
    // a null percentile here rather than an error.
    if ((name == "percentiledisc" || name == "percentilecont") && arguments.size() >= 2 && arguments[1])
        percentile = arguments[1]->clone();
    return logical::AggregateItem(name, std::move(argument), std::move(alias), call.isDistinct(),
                                  std::move(percentile));
}

// The caller owns counter and shares it across the items of one body, which keeps the generated
// names distinct. Starting from 0, an item with two calls takes __agg_0 and __agg_1, and the next
// item continues at __agg_2.
std::unique_ptr<Expression> extractAggregates(const Expression *expression,
                                              std::vector<logical::AggregateItem> &aggregates, uint64_t &counter) {
    return rewriteExpression(expression, [&](const Expression &node) -> std::unique_ptr<Expression> {
        if (node.getType() != ExpressionType::FUNCTION_CALL)
            return nullptr;
        const auto &call = static_cast<const FunctionCallExpression &>(node);
        if (!isAggregateFunction(call.getFunctionName()))
            return nullptr;
        std::string alias = "__agg_" + std::to_string(counter++);
        // Copies alias into the item; the reference built next moves from it, so the order of
        // these two statements matters.
        aggregates.push_back(makeAggregateItem(call, alias));
        return std::make_unique<VariableReferenceExpression>(std::move(alias));
    });
}

void analyzeProjectionItems(ir::ReturnClause &body) {
    body.hasAggregates = false;
    for (ir::ProjectionItemAST &item : body.items) {
        item.containsAggregate = containsAggregate(item.expression.get());
        if (!item.containsAggregate)
            continue;
        body.hasAggregates = true;
        const Expression *expression = item.expression.get();
        // True only when the whole item is the call: count(*) qualifies, count(*) + 1 does not.
        // planAggregation names the aggregate after the item in the first case and extracts the
        // calls in the second.
        item.isAggregateCall =
            expression->getType() == ExpressionType::FUNCTION_CALL &&
            isAggregateFunction(static_cast<const FunctionCallExpression *>(expression)->getFunctionName());
    }
    // After DISTINCT the sort runs above the projection, where the aliases
    // are bound: a key reads them there, in an index or a list as well.
    if (body.hasAggregates || body.distinct)
        return;
    // Holds borrowed pointers into body.items, which stay good because the loop below replaces
    // only sort expressions. If two items share an alias, the later one wins.
    std::unordered_map<std::string, const Expression *> aliases;
    for (const ir::ProjectionItemAST &item : body.items)
        aliases[item.alias] = item.expression.get();
    // An alias shadows the incoming variable of the same name anywhere in a key.
    for (ir::SortItemAST &sortItem : body.orderBy) {
        if (!sortItem.expression)
            continue;
        // A key replaced as a whole is not walked again. With b AS a and a AS b, ORDER BY a must
        // become b; a second pass would turn it back into a.
        if (auto substituted = substituteAlias(*sortItem.expression, aliases)) {
            sortItem.expression = std::move(substituted);
            continue;
        }
        // Reaches aliases inside a larger key: with n.age AS m, m + 1 becomes n.age + 1.
        sortItem.expression = rewriteExpression(sortItem.expression.get(),
                                                [&](const Expression &node) -> std::unique_ptr<Expression> {
                                                    // The clone is needed because substituteAlias
                                                    // returns a shared pointer, whose object cannot be
                                                    // released into the unique pointer the walk expects.
                                                    if (auto substituted = substituteAlias(node, aliases))
                                                        return substituted->clone();
                                                    return nullptr;
                                                });
    }
}

} // namespace graph::query::planner
