/*
 * Turns short clause texts into the clause records that the logical plan builder takes, and keeps
 * the growing plan between calls. Each clause method parses its text with DslReader, fills a
 * record, moves the current plan into the builder and stores the plan it gets back, so the order
 * of calls is the order of clauses. The methods return the query itself, which lets tests chain
 * them. Subqueries, FOREACH and UNION set the current plan aside, let a callback build another one
 * through the same object and then combine the two. The results are read with text(), outputs()
 * and flags().
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "logical/PlanText.hpp"
#include "planner/QueryDsl.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/ir/SchemaRecords.hpp"
#include "query/logical/LogicalOperator.hpp"
#include "query/planner/LogicalPlanBuilder.hpp"
#include "query/planner/ProcedureRegistry.hpp"
#include "query/planner/ProjectionAnalysis.hpp"

namespace graph::query::testing {

// The parts of RETURN and WITH besides the items.
struct Projection {
    // One or more "expression [DESC]" items separated by commas; when empty, the record gets no
    // sort items.
    std::string orderBy;
    // Unset means that the clause has no SKIP, which the record keeps apart from a SKIP of 0.
    std::optional<int64_t> skip;
    std::optional<int64_t> limit;
    bool distinct = false;
};

// Drives one builder the way the front end does: one call per clause, the
// plan handed along, projection records analysed before planning.
class PlanQuery {
public:
    // The builder gets the shared registry instance, so a CALL is planned against the procedures
    // registered there and not against a list made for tests.
    PlanQuery() : builder(&planner::ProcedureRegistry::instance()) {}

    PlanQuery &match(const std::string &pattern, const std::string &where = "", bool optional = false) {
        ir::MatchClause clause;
        clause.patterns = DslReader(pattern).patternParts();
        if (!where.empty())
            clause.where = DslReader(where).expression();
        clause.optional = optional;
        // The plan is moved into the builder and replaced by the result, so the member is empty
        // while the builder runs. On the first clause it is empty anyway, which the builder takes
        // as a query without input.
        plan = builder.planMatch(clause, std::move(plan));
        return *this;
    }
    PlanQuery &optionalMatch(const std::string &pattern, const std::string &where = "") {
        return match(pattern, where, true);
    }

    // A list literal of constants travels as values, anything else as an
    // expression (as the front end does).
    PlanQuery &unwind(const std::string &list, const std::string &variable) {
        ir::UnwindClause clause;
        clause.variable = variable;
        clause.expression = DslReader(list).expression();
        if (clause.expression->getType() == expressions::ExpressionType::LIST_LITERAL) {
            const auto &literal = static_cast<const expressions::ListLiteralExpression &>(*clause.expression);
            // The values must be stored before the expression is dropped below, because literal
            // refers into that expression.
            clause.literalValues = literal.getListValue().asList();
            // "[1, 2, 3]" leaves three values and no expression. An empty list keeps its
            // expression, as the record would otherwise hold neither values nor an expression.
            if (!clause.literalValues.empty())
                clause.expression = nullptr;
        }
        plan = builder.planUnwind(clause, std::move(plan));
        return *this;
    }

    PlanQuery &ret(const std::string &items, const Projection &projection = {}) {
        ir::ReturnClause body = projectionBody(items, projection);
        plan = builder.planReturn(body, std::move(plan));
        return *this;
    }

    PlanQuery &with(const std::string &items, const Projection &projection = {}, const std::string &where = "") {
        ir::WithClause clause;
        // Assigns just the part that WithClause shares with ReturnClause; the WHERE is WITH's own
        // and is filled in separately.
        static_cast<ir::ReturnClause &>(clause) = projectionBody(items, projection);
        if (!where.empty())
            clause.where = DslReader(where).expression();
        plan = builder.planWith(clause, std::move(plan));
        return *this;
    }

    PlanQuery &create(const std::string &pattern) {
        ir::CreateClause clause;
        clause.patterns = DslReader(pattern).patternParts();
        plan = builder.planCreate(clause, std::move(plan));
        return *this;
    }

    PlanQuery &merge(const std::string &pattern, const std::string &onCreate = "", const std::string &onMatch = "") {
        ir::MergeClause clause;
        // MERGE takes a single pattern, so the text must contain at least one part and further
        // parts are not used.
        clause.pattern = DslReader(pattern).patternParts().front();
        clause.onCreate = setItems(onCreate);
        clause.onMatch = setItems(onMatch);
        plan = builder.planMerge(clause, std::move(plan));
        return *this;
    }

    PlanQuery &set(const std::string &items) {
        plan = builder.planSet(setItems(items), std::move(plan));
        return *this;
    }

    // "n.key" or "n:A:B" items separated by commas.
    PlanQuery &remove(const std::string &items) {
        std::vector<ir::RemoveItemAST> records;
        DslReader reader(items);
        // At least one item is read before a comma is looked for, so the text may not be empty.
        do {
            ir::RemoveItemAST item;
            item.variable = reader.identifier();
            if (reader.accept(".")) {
                item.name = reader.identifier();
            } else {
                item.kind = 1;
                // Collects the whole chain: "n:A:B" gives the labels A and B, and name then
                // repeats the first one, A. An item without a dot therefore needs at least one
                // label.
                while (reader.accept(":"))
                    item.labels.push_back(reader.identifier());
                item.name = item.labels.front();
            }
            records.push_back(std::move(item));
        } while (reader.accept(","));
        plan = builder.planRemove(records, std::move(plan));
        return *this;
    }

    PlanQuery &remove(std::vector<ir::RemoveItemAST> items) {
        plan = builder.planRemove(items, std::move(plan));
        return *this;
    }

    // targets: variable names.
    PlanQuery &del(std::vector<std::string> targets, bool detach = false) {
        ir::DeleteClause clause{std::move(targets), {}, detach};
        // Walks clause.targets and not the parameter, which has been moved from. The expressions
        // end up in the same order as the names, one for each.
        for (const std::string &name : clause.targets)
            clause.expressions.push_back(std::make_shared<expressions::VariableReferenceExpression>(name));
        plan = builder.planDelete(clause, std::move(plan));
        return *this;
    }

    // yields: "field [AS alias]" items separated by commas.
    PlanQuery &call(const std::string &procedure, const std::string &yields = "",
                    std::vector<PropertyValue> arguments = {}) {
        ir::CallClause clause;
        clause.procedure = procedure;
        clause.arguments = std::move(arguments);
        if (!yields.empty()) {
            DslReader reader(yields);
            do {
                ir::YieldItemAST item;
                // The alias starts out equal to the field and is replaced if AS follows, so "node,
                // score AS s" gives the aliases node and s.
                item.field = item.alias = reader.identifier();
                if (reader.acceptWord("AS"))
                    item.alias = reader.identifier();
                clause.yields.push_back(item);
            } while (reader.accept(","));
        }
        plan = builder.planCall(clause, std::move(plan));
        return *this;
    }

    // The plan so far is set aside while the body is built over a single row.
    template <typename Body>
    PlanQuery &callSubquery(Body body, std::vector<std::string> imported, bool inTransactions = false,
                            int64_t batchSize = 0) {
        logical::LogicalPlan outer = std::move(plan);
        plan = builder.requireInput(nullptr, "CALL", 0);
        // The body works on this same object and builder, so its clauses extend the single-row
        // plan and flags() reads the builder they used. Since outer is a local, such calls can be
        // nested.
        body(*this);
        logical::LogicalPlan inner = std::move(plan);
        plan = builder.planCallSubquery(std::move(outer), std::move(inner), std::move(imported), inTransactions,
                                        batchSize);
        return *this;
    }

    template <typename Body>
    PlanQuery &forEach(const std::string &variable, const std::string &list, Body body) {
        // Works like callSubquery: the outer plan waits in a local while the body grows from a
        // single row, and planForeach then joins the two with the list expression.
        logical::LogicalPlan outer = std::move(plan);
        plan = builder.requireInput(nullptr, "FOREACH", 0);
        body(*this);
        logical::LogicalPlan inner = std::move(plan);
        plan = builder.planForeach(std::move(outer), variable, DslReader(list).expression(), std::move(inner));
        return *this;
    }

    PlanQuery &loadCsv(const std::string &url, const std::string &variable, bool withHeaders = false) {
        ir::LoadCsvClause clause;
        clause.url = DslReader(url).expression();
        clause.variable = variable;
        clause.withHeaders = withHeaders;
        plan = builder.planLoadCsv(clause, std::move(plan));
        return *this;
    }

    // Plans the next UNION branch from an empty plan and joins it.
    template <typename Branch>
    PlanQuery &unionWith(bool all, Branch branch) {
        logical::LogicalPlan left = std::move(plan);
        branch(*this);
        // By now plan holds what the branch built, since moving the left side out had left it
        // empty. The left plan is passed first to keep the branches in written order.
        plan = builder.planUnion(std::move(left), std::move(plan), all);
        return *this;
    }

    std::string text() const { return planText(plan); }
    std::string outputs() const { return plan ? joined(plan->getOutputVariables()) : ""; }
    // "w" writes, "s" changes the schema, "ws" both, "-" neither.
    std::string flags() const {
        std::string text = std::string(builder.isWrite ? "w" : "") + (builder.isSchema ? "s" : "");
        return text.empty() ? "-" : text;
    }

    planner::LogicalPlanBuilder builder;
    logical::LogicalPlan plan;

private:
    static ir::ReturnClause projectionBody(const std::string &items, const Projection &projection) {
        ir::ReturnClause body;
        if (items == "*") {
            body.star = true;
        } else {
            for (auto &[expression, alias] : DslReader(items).aliasedItems())
                body.items.push_back(ir::ProjectionItemAST{expression, alias, false, false});
        }
        if (!projection.orderBy.empty()) {
            DslReader reader(projection.orderBy);
            do {
                ir::SortItemAST item;
                item.expression = reader.expression();
                // acceptWord consumes the word when it is there, so "a.x DESC, b.y" gives a
                // descending item and then an ascending one.
                item.ascending = !reader.acceptWord("DESC");
                body.orderBy.push_back(item);
            } while (reader.accept(","));
        }
        body.skip = projection.skip;
        body.limit = projection.limit;
        body.distinct = projection.distinct;
        // Runs last because it works on the record itself and needs the items to be in place;
        // planning comes after it for RETURN and WITH alike.
        planner::analyzeProjectionItems(body);
        return body;
    }

    // "n.k = expr", "n:A:B", "n += expr", "n = expr" separated by commas.
    static std::vector<ir::SetItemAST> setItems(const std::string &text) {
        std::vector<ir::SetItemAST> items;
        // Lets merge() pass on a missing ON CREATE or ON MATCH; the loop below would try to read
        // an item even from an empty text.
        if (text.empty())
            return items;
        DslReader reader(text);
        do {
            ir::SetItemAST item;
            item.variable = reader.identifier();
            // The mark after the variable picks the form: "n.k = 1" keeps the default kind,
            // "n:A:B" is kind 1, "n += $m" is kind 2 and "n = $m" is kind 3.
            if (reader.accept(".")) {
                item.property = reader.identifier();
                reader.accept("=");
                item.value = reader.expression();
            } else if (reader.accept(":")) {
                item.kind = 1;
                do
                    item.labels.push_back(reader.identifier());
                while (reader.accept(":"));
                // A label item has no property key, so this field holds the first label, just as
                // name does in remove().
                item.property = item.labels.front();
            } else if (reader.accept("+=")) {
                item.kind = 2;
                item.value = reader.expression();
            } else {
                reader.accept("=");
                item.kind = 3;
                item.value = reader.expression();
            }
            items.push_back(std::move(item));
        } while (reader.accept(","));
        return items;
    }
};

} // namespace graph::query::testing
