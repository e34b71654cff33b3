#include "query/planner/LogicalPlanBuilder.hpp"

#include <stdexcept>

#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/ir/ClauseRecords.hpp"
#include "query/ir/SchemaRecords.hpp"
#include "query/logical/LogicalExplainOperators.hpp"
#include "query/logical/LogicalJoinOperators.hpp"
#include "query/logical/LogicalNestedOperators.hpp"
#include "query/logical/LogicalProjectionOperators.hpp"
#include "query/logical/LogicalScanOperators.hpp"
#include "query/logical/LogicalSchemaOperators.hpp"
#include "query/planner/ProcedureRegistry.hpp"

namespace graph::query::planner {

using namespace logical;
using Plan = LogicalPlanBuilder::Plan;

LogicalPlanBuilder::LogicalPlanBuilder(const ProcedureRegistry *registry) : registry_(registry) {}

LogicalPlanBuilder::~LogicalPlanBuilder() = default;

std::string LogicalPlanBuilder::nextAnonymousName() { return "__anon_" + std::to_string(anonymousCount_++); }

Plan LogicalPlanBuilder::requireInput(Plan plan, const std::string &clauseName, int mode) {
    if (plan)
        return plan;
    if (mode == 0)
        return std::make_unique<LogicalSingleRow>();
    if (mode == 1)
        throw std::runtime_error(clauseName + " clause must follow a MATCH or CREATE clause.");
    throw std::runtime_error("Invalid validation mode for clause: " + clauseName);
}

Plan LogicalPlanBuilder::planUnwind(const ir::UnwindClause &clause, Plan plan) {
    plan = requireInput(std::move(plan), "UNWIND", 0);
    if (clause.literalValues.empty())
        return std::make_unique<LogicalUnwind>(std::move(plan), clause.variable, clause.expression);
    return std::make_unique<LogicalUnwind>(std::move(plan), clause.variable, clause.literalValues);
}

// A CALL after other clauses is combined with every incoming row. Its
// arguments are constants or parameters, so the procedure's rows are the
// same for each row and one call serves them all; a procedure that writes or changes the schema
// would then run once instead of once per row, which is refused.
Plan LogicalPlanBuilder::planCall(const ir::CallClause &clause, Plan plan) {
    const ProcedureEntry *entry = registry_ != nullptr ? registry_->findProcedure(clause.procedure) : nullptr;
    if (entry != nullptr) {
        isWrite = isWrite || entry->isWrite;
        isSchema = isSchema || entry->isSchema;
    }
    if (plan && entry != nullptr && (entry->isWrite || entry->isSchema))
        throw std::runtime_error("CALL " + clause.procedure +
                                 " after other clauses is not supported: the procedure writes data or changes the "
                                 "schema");
    auto procedure = std::make_unique<LogicalCallProcedure>(clause.procedure, clause.arguments);
    procedure->argumentExpressions = clause.argumentExpressions;
    Plan call = std::move(procedure);
    if (!clause.yields.empty()) {
        std::vector<ProjectionItem> items;
        for (const ir::YieldItemAST &item : clause.yields)
            items.emplace_back(std::make_shared<expressions::VariableReferenceExpression>(item.field), item.alias);
        call = std::make_unique<LogicalProject>(std::move(call), std::move(items), false);
    }
    if (plan)
        call = std::make_unique<LogicalJoin>(std::move(plan), std::move(call));
    if (clause.yieldWhere)
        call = std::make_unique<LogicalFilter>(std::move(call), clause.yieldWhere);
    return call;
}

Plan LogicalPlanBuilder::planUnion(Plan left, Plan right, bool all) {
    return std::make_unique<LogicalUnion>(std::move(left), std::move(right), all);
}

Plan LogicalPlanBuilder::planCallSubquery(Plan outer, Plan body, std::vector<std::string> importedVariables,
                                          bool inTransactions, int64_t batchSize, bool returns) {
    std::vector<std::string> returned = returns ? outputsOf(body) : std::vector<std::string>{};
    return std::make_unique<LogicalCallSubquery>(std::move(outer), std::move(body), std::move(importedVariables),
                                                 std::move(returned), inTransactions, batchSize);
}

Plan LogicalPlanBuilder::planForeach(Plan outer, const std::string &variable, ExpressionPtr list, Plan body) {
    isWrite = true;
    return std::make_unique<LogicalForeach>(std::move(outer), variable, std::move(list), std::move(body));
}

Plan LogicalPlanBuilder::planLoadCsv(const ir::LoadCsvClause &clause, Plan plan) {
    isWrite = true;
    return std::make_unique<LogicalLoadCsv>(std::move(plan), clause.url, clause.variable, clause.withHeaders,
                                            clause.fieldTerminator);
}

Plan LogicalPlanBuilder::planExplain(Plan plan) { return std::make_unique<LogicalExplain>(std::move(plan)); }

Plan LogicalPlanBuilder::planProfile(Plan plan, bool rows) {
    return std::make_unique<LogicalProfile>(std::move(plan), rows);
}

Plan LogicalPlanBuilder::planTransactionControl(TransactionCommand command) {
    return std::make_unique<LogicalTransactionControl>(command);
}

Plan LogicalPlanBuilder::planShowIndexes() { return std::make_unique<LogicalShowIndexes>(); }

Plan LogicalPlanBuilder::planShowConstraints() { return std::make_unique<LogicalShowConstraints>(); }

Plan LogicalPlanBuilder::planCreateIndex(const ir::CreateIndexClause &clause) {
    isSchema = true;
    if (clause.properties.size() == 1)
        return std::make_unique<LogicalCreateIndex>(clause.name, clause.label, clause.properties[0]);
    return std::make_unique<LogicalCreateIndex>(clause.name, clause.label, clause.properties);
}

Plan LogicalPlanBuilder::planCreateVectorIndex(const ir::CreateVectorIndexClause &clause) {
    isSchema = true;
    if (clause.dimension <= 0)
        throw std::runtime_error("Vector Index requires a positive 'dimension', got " +
                                 std::to_string(clause.dimension));
    return std::make_unique<LogicalCreateVectorIndex>(clause.name, clause.label, clause.property, clause.dimension,
                                                      clause.metric);
}

Plan LogicalPlanBuilder::planCreateConstraint(const ir::CreateConstraintClause &clause) {
    isSchema = true;
    return std::make_unique<LogicalCreateConstraint>(clause.name, clause.entityType, clause.constraintType,
                                                     clause.label, clause.properties, clause.propertyType);
}

Plan LogicalPlanBuilder::planDropIndex(const ir::DropIndexClause &clause) {
    isSchema = true;
    return std::make_unique<LogicalDropIndex>(clause.name, clause.label, clause.property);
}

Plan LogicalPlanBuilder::planDropConstraint(const ir::DropConstraintClause &clause) {
    isSchema = true;
    return std::make_unique<LogicalDropConstraint>(clause.name, clause.ifExists);
}

} // namespace graph::query::planner
