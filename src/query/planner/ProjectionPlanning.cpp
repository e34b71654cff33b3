#include <algorithm>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/SameExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/ir/ClauseRecords.hpp"
#include "query/logical/LogicalProjectionOperators.hpp"
#include "query/logical/LogicalScanOperators.hpp"
#include "query/planner/ExpressionWalks.hpp"
#include "query/planner/LogicalPlanBuilder.hpp"
#include "query/planner/PlanBindings.hpp"
#include "query/planner/ProjectionAnalysis.hpp"

namespace graph::query::planner {

using namespace logical;
using expressions::BinaryOperatorType;
using expressions::BinaryOpExpression;
using expressions::Expression;
using expressions::ExpressionType;
using expressions::VariableReferenceExpression;
using Plan = LogicalPlanBuilder::Plan;

namespace {

void checkCounts(const ir::ReturnClause &body) {
    if (body.skip && *body.skip < 0)
        throw std::runtime_error("SKIP requires a non-negative integer, got " + std::to_string(*body.skip));
    if (body.limit && *body.limit < 0)
        throw std::runtime_error("LIMIT requires a non-negative integer, got " + std::to_string(*body.limit));
}

Plan addSkipLimit(const ir::ReturnClause &body, Plan plan) {
    if (body.skip)
        plan = std::make_unique<LogicalSkip>(std::move(plan), *body.skip);
    if (body.limit)
        plan = std::make_unique<LogicalLimit>(std::move(plan), *body.limit);
    return plan;
}

std::vector<SortItem> sortItemsOf(const ir::ReturnClause &body) {
    std::vector<SortItem> items;
    for (const ir::SortItemAST &item : body.orderBy)
        items.emplace_back(item.expression, item.ascending);
    return items;
}

// A sort key over projected rows: every part of it that is a projected
// expression becomes a reference to that column, and alias.key reads a
// projected variable's property; inside lists, maps, comprehensions and the
// like too, where the part reads no name they bind.
ExpressionPtr overColumns(const ExpressionPtr &key, const std::vector<ProjectionItem> &columns) {
    if (!key)
        return key;
    return ExpressionPtr(rewriteOuterReads(key.get(), [&](const Expression &node) -> std::unique_ptr<Expression> {
        for (const ProjectionItem &column : columns)
            if (expressions::sameExpression(column.expression.get(), &node))
                return std::make_unique<VariableReferenceExpression>(column.alias);
        if (node.getType() != ExpressionType::PROPERTY_ACCESS)
            return nullptr;
        const auto &access = static_cast<const VariableReferenceExpression &>(node);
        for (const ProjectionItem &column : columns)
            if (column.expression && column.expression->getType() == ExpressionType::VARIABLE &&
                static_cast<const VariableReferenceExpression &>(*column.expression).getVariableName() ==
                    access.getVariableName())
                return std::make_unique<VariableReferenceExpression>(column.alias, access.getPropertyName());
        return nullptr;
    }));
}

Plan sortOverColumns(const ir::ReturnClause &body, Plan plan, const std::vector<ProjectionItem> &columns) {
    if (body.orderBy.empty())
        return plan;
    std::vector<SortItem> items;
    for (const ir::SortItemAST &item : body.orderBy)
        items.emplace_back(overColumns(item.expression, columns), item.ascending);
    return std::make_unique<LogicalSort>(std::move(plan), std::move(items));
}

std::vector<ProjectionItem> projectionItemsOf(const ir::ReturnClause &body) {
    std::vector<ProjectionItem> items;
    for (const ir::ProjectionItemAST &item : body.items)
        items.emplace_back(item.expression, item.alias);
    return items;
}

bool isHidden(const std::string &name) { return name.empty() || name.rfind("__", 0) == 0; }

// The visible names of plan, each once, sorted: the columns of RETURN *.
std::vector<std::string> starColumns(const Plan &plan) {
    std::set<std::string> names;
    for (const std::string &name : plan->getOutputVariables())
        if (!isHidden(name))
            names.insert(name);
    return {names.begin(), names.end()};
}

// RETURN * answers its columns sorted by name, whatever order the clauses
// bound them in.
Plan inNameOrder(Plan plan) {
    const std::vector<std::string> names = starColumns(plan);
    std::vector<std::string> visible;
    for (const std::string &name : plan->getOutputVariables())
        if (!isHidden(name))
            visible.push_back(name);
    if (visible == names)
        return plan;
    std::vector<ProjectionItem> columns;
    for (const std::string &name : names)
        columns.emplace_back(std::make_shared<VariableReferenceExpression>(name), name);
    return std::make_unique<LogicalProject>(std::move(plan), std::move(columns), false);
}

// The WHERE of a WITH as a test of the incoming rows (of input): each column
// it reads replaced by the column's expression, so that the columns are made
// only for the rows it keeps and none raises on a row it excludes, whatever
// names it reads them by. Null where that changes no answer (no column it
// leaves may fail, nor one it reads under AND or OR): the test then stays
// over the columns, each made once. Null too where the test must run on the
// projected rows: after SKIP or LIMIT; over groups or DISTINCT rows, which
// may join values it tells apart (2 and 2.0); where a column it reads draws
// anew (rand()); and where a column cannot be put in its place (a property
// of a column that is not a name, a name inside a pattern or rebound around
// the read).
ExpressionPtr whereOverIncoming(const ir::WithClause &clause, const LogicalOperator *input) {
    if (clause.star || clause.skip || clause.limit || clause.hasAggregates || clause.distinct || !clause.where)
        return nullptr;
    std::set<std::string> read;
    collectReferencedVariables(clause.where.get(), read);
    const Expression *where = clause.where.get();
    const bool joined = where->getType() == ExpressionType::BINARY_OP &&
                        (static_cast<const BinaryOpExpression *>(where)->getOperator() == BinaryOperatorType::AND ||
                         static_cast<const BinaryOpExpression *>(where)->getOperator() == BinaryOperatorType::OR);
    const auto entity = [input](const std::string &name) { return holdsEntity(input, name); };
    if (std::none_of(clause.items.begin(), clause.items.end(), [&](const ir::ProjectionItemAST &item) {
            return (joined || read.count(item.alias) == 0) && mayFail(item.expression.get(), entity);
        }))
        return nullptr;
    const auto columnOf = [&clause](const std::string &name) -> const ir::ProjectionItemAST * {
        for (const ir::ProjectionItemAST &item : clause.items)
            if (item.alias == name)
                return &item;
        return nullptr;
    };
    for (const std::string &name : read)
        if (const ir::ProjectionItemAST *column = columnOf(name);
            column != nullptr && drawsAnew(column->expression.get()))
            return nullptr;
    // First every read of a column becomes a read of a marked name no
    // statement can write, then each marked name its column's expression:
    // a read that stays marked, or a column still read by its name, could
    // not be replaced.
    const std::string mark = "\x01";
    const auto isMarked = [&mark](const std::string &name) { return name.rfind(mark, 0) == 0; };
    const auto reads = [](const Expression &node) {
        return node.getType() == ExpressionType::VARIABLE || node.getType() == ExpressionType::PROPERTY_ACCESS
                   ? static_cast<const VariableReferenceExpression *>(&node)
                   : nullptr;
    };
    const auto readAs = [](const VariableReferenceExpression &read, const std::string &name) {
        return read.hasProperty() ? std::make_unique<VariableReferenceExpression>(name, read.getPropertyName())
                                  : std::make_unique<VariableReferenceExpression>(name);
    };
    const std::unique_ptr<Expression> marked(
        rewriteOuterReads(clause.where.get(), [&](const Expression &node) -> std::unique_ptr<Expression> {
            const VariableReferenceExpression *read = reads(node);
            if (read == nullptr || columnOf(read->getVariableName()) == nullptr)
                return nullptr;
            return readAs(*read, mark + read->getVariableName());
        }));
    std::unique_ptr<Expression> replaced(
        rewriteOuterReads(marked.get(), [&](const Expression &node) -> std::unique_ptr<Expression> {
            const VariableReferenceExpression *read = reads(node);
            if (read == nullptr || !isMarked(read->getVariableName()))
                return nullptr;
            const Expression *column = columnOf(read->getVariableName().substr(mark.size()))->expression.get();
            if (column == nullptr)
                return nullptr;
            if (!read->hasProperty())
                return column->clone();
            // A property of a name; of any other value it is no such read.
            if (column->getType() != ExpressionType::VARIABLE)
                return nullptr;
            return readAs(*read, static_cast<const VariableReferenceExpression &>(*column).getVariableName());
        }));
    std::set<std::string> unmarked;
    collectReferencedVariables(marked.get(), unmarked);
    std::set<std::string> left;
    collectReferencedVariables(replaced.get(), left);
    const bool allMarked = std::none_of(unmarked.begin(), unmarked.end(),
                                        [&](const std::string &name) { return columnOf(name) != nullptr; });
    const bool allReplaced = std::none_of(left.begin(), left.end(), isMarked);
    return allMarked && allReplaced ? ExpressionPtr(std::move(replaced)) : nullptr;
}

} // namespace

Plan LogicalPlanBuilder::planReturn(const ir::ReturnClause &body, Plan plan) {
    checkCounts(body);
    plan = planBody(body, requireInput(std::move(plan), "RETURN", 0));
    return body.star ? inNameOrder(std::move(plan)) : std::move(plan);
}

Plan LogicalPlanBuilder::planWith(const ir::WithClause &clause, Plan plan) {
    if (!plan)
        throw std::runtime_error(
            "A query cannot start with WITH: start it with UNWIND or RETURN (UNWIND [1] AS x RETURN x), or with a reading clause");
    checkCounts(clause);
    if (!clause.where)
        return planBody(clause, std::move(plan));
    if (ExpressionPtr where = whereOverIncoming(clause, plan.get()))
        return planBody(clause, std::make_unique<LogicalFilter>(std::move(plan), std::move(where)));
    // Without aggregation or DISTINCT the WHERE also reads incoming names the
    // WITH drops: they are carried through the projection (and its ORDER BY,
    // SKIP and LIMIT), filtered on, and dropped after.
    std::vector<std::string> carried;
    if (!clause.star && !clause.hasAggregates && !clause.distinct) {
        std::set<std::string> referenced;
        collectReferencedVariables(clause.where.get(), referenced);
        std::unordered_set<std::string> aliases;
        for (const ir::ProjectionItemAST &item : clause.items)
            aliases.insert(item.alias);
        for (const std::string &name : plan->getOutputVariables())
            if (referenced.count(name) != 0 && aliases.count(name) == 0 &&
                std::find(carried.begin(), carried.end(), name) == carried.end())
                carried.push_back(name);
    }
    if (carried.empty()) {
        plan = planBody(clause, std::move(plan));
        return std::make_unique<LogicalFilter>(std::move(plan), clause.where);
    }
    ir::ReturnClause widened = clause;
    for (const std::string &name : carried) {
        ir::ProjectionItemAST item;
        item.expression = std::make_shared<VariableReferenceExpression>(name);
        item.alias = name;
        widened.items.push_back(std::move(item));
    }
    plan = planBody(widened, std::move(plan));
    plan = std::make_unique<LogicalFilter>(std::move(plan), clause.where);
    std::vector<ProjectionItem> columns;
    for (const ir::ProjectionItemAST &item : clause.items)
        columns.emplace_back(std::make_shared<VariableReferenceExpression>(item.alias), item.alias);
    return std::make_unique<LogicalProject>(std::move(plan), std::move(columns), false);
}

Plan LogicalPlanBuilder::planBody(const ir::ReturnClause &body, Plan plan) {
    if (body.star)
        return planStar(body, std::move(plan));
    if (body.hasAggregates)
        return planAggregation(body, std::move(plan));
    return planProjection(body, std::move(plan));
}

// RETURN * keeps every visible name; DISTINCT projects them so that rows can
// be compared, and the sort then runs over the projected columns.
Plan LogicalPlanBuilder::planStar(const ir::ReturnClause &body, Plan plan) {
    if (body.distinct) {
        std::vector<ProjectionItem> columns;
        for (const std::string &name : starColumns(plan))
            columns.emplace_back(std::make_shared<VariableReferenceExpression>(name), name);
        plan = std::make_unique<LogicalProject>(std::move(plan), std::move(columns), true);
    }
    if (!body.orderBy.empty())
        plan = std::make_unique<LogicalSort>(std::move(plan), sortItemsOf(body));
    return addSkipLimit(body, std::move(plan));
}

// Without DISTINCT the sort runs below the projection, on keys that name the
// incoming rows (the analysis replaced aliases). It runs above when a key
// still needs a column only the projection makes, and always with DISTINCT,
// whose rows are the projected ones.
Plan LogicalPlanBuilder::planProjection(const ir::ReturnClause &body, Plan plan) {
    std::vector<ProjectionItem> columns = projectionItemsOf(body);
    bool sortAbove = body.distinct;
    if (!sortAbove && !body.orderBy.empty()) {
        std::unordered_set<std::string> inputs;
        for (const std::string &name : plan->getOutputVariables())
            inputs.insert(name);
        std::unordered_set<std::string> referenced;
        for (const ir::SortItemAST &item : body.orderBy)
            collectReferencedVariables(item.expression.get(), referenced);
        for (const ProjectionItem &column : columns)
            sortAbove = sortAbove || (referenced.count(column.alias) != 0 && inputs.count(column.alias) == 0);
    }
    if (!sortAbove && !body.orderBy.empty())
        plan = std::make_unique<LogicalSort>(std::move(plan), sortItemsOf(body));
    if (!columns.empty()) {
        std::vector<ProjectionItem> items = projectionItemsOf(body);
        plan = std::make_unique<LogicalProject>(std::move(plan), std::move(items), body.distinct);
    }
    if (sortAbove)
        plan = sortOverColumns(body, std::move(plan), columns);
    return addSkipLimit(body, std::move(plan));
}

// Aggregate computes the grouping keys and aggregate calls; a projection above
// it puts the columns in the written order, under the written aliases, and
// evaluates the items that hold aggregates inside larger expressions.
Plan LogicalPlanBuilder::planAggregation(const ir::ReturnClause &body, Plan plan) {
    uint64_t counter = 0;
    std::vector<ExpressionPtr> keys;
    std::vector<std::string> keyAliases;
    std::vector<AggregateItem> aggregates;
    std::vector<ProjectionItem> columns;
    std::vector<size_t> computedColumns;
    bool computed = false;
    for (const ir::ProjectionItemAST &item : body.items) {
        if (item.isAggregateCall) {
            aggregates.push_back(makeAggregateItem(
                static_cast<const expressions::FunctionCallExpression &>(*item.expression), item.alias));
            columns.emplace_back(std::make_shared<VariableReferenceExpression>(item.alias), item.alias);
        } else if (item.containsAggregate) {
            columns.emplace_back(ExpressionPtr(extractAggregates(item.expression.get(), aggregates, counter)),
                                 item.alias);
            computedColumns.push_back(columns.size() - 1);
            computed = true;
        } else {
            keys.push_back(item.expression);
            keyAliases.push_back(item.alias);
            columns.emplace_back(std::make_shared<VariableReferenceExpression>(item.alias), item.alias);
        }
    }
    // Above the aggregation only the grouping keys are bound: the parts of a
    // computed item that read them (me.num in me.num + count(*)) read the
    // key columns.
    std::vector<ProjectionItem> keyColumns;
    for (size_t i = 0; i < keys.size(); ++i)
        keyColumns.emplace_back(keys[i], keyAliases[i]);
    for (size_t index : computedColumns)
        columns[index].expression = overColumns(columns[index].expression, keyColumns);
    plan = std::make_unique<LogicalAggregate>(std::move(plan), std::move(keys), std::move(aggregates),
                                              std::move(keyAliases));

    std::vector<std::string> written;
    for (const ProjectionItem &column : columns)
        written.push_back(column.alias);
    if (computed || written != plan->getOutputVariables()) {
        std::vector<ProjectionItem> items;
        for (const ProjectionItem &column : columns)
            items.emplace_back(column.expression, column.alias);
        plan = std::make_unique<LogicalProject>(std::move(plan), std::move(items), body.distinct);
    }
    // Keys written as the items' expressions (n.city, count(*)) sort on the
    // aggregated columns.
    std::vector<ProjectionItem> sortColumns = projectionItemsOf(body);
    plan = sortOverColumns(body, std::move(plan), sortColumns);
    return addSkipLimit(body, std::move(plan));
}

} // namespace graph::query::planner
