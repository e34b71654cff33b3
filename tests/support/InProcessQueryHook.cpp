#include "support/InProcessQueryHook.hpp"

#include "support/QueryValueText.hpp"

#include "parser/cypher/CypherParserImpl.hpp"
#include "query/ExecutionContext.hpp"
#include "query/GraphReader.hpp"
#include "query/algorithm/GraphProjectionManager.hpp"
#include "query/execution/PhysicalOperator.hpp"
#include "query/execution/PhysicalPlanConverter.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/logical/LogicalCreateMergeOperators.hpp"
#include "query/optimizer/QueryPlanner.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"

#include <stdexcept>

namespace graph::testing {

namespace {

std::string cellOf(const query::execution::Record &row, const std::string &column, const query::GraphReader &reader) {
    if (const auto node = row.nodes().find(column); node != row.nodes().end()) {
        std::vector<std::string> labels;
        for (const int64_t label : node->second.getLabels())
            labels.push_back(reader.tokenName(label));
        return nodeText(std::move(labels), reader.nodeProperties(node->second.id));
    }
    if (const auto edge = row.edges().find(column); edge != row.edges().end())
        return edgeText(reader.tokenName(edge->second.typeTokenId), reader.edgeProperties(edge->second.id));
    if (const auto value = row.values().find(column); value != row.values().end())
        return valueText(value->second);
    return "null";
}

} // namespace

InProcessQueryHook::InProcessQueryHook(const std::string &path)
    : database_(path, TestDatabase::Options{.log = true, .indexes = true}),
      parser_(std::make_unique<parser::cypher::CypherParserImpl>()),
      projections_(std::make_shared<query::algorithm::GraphProjectionManager>()) {
    database_.open();
    plan();
}

InProcessQueryHook::~InProcessQueryHook() = default;

void InProcessQueryHook::plan() {
    planner_ = std::make_unique<query::QueryPlanner>(database_.storage->getDataManager(), database_.indexes, nullptr,
                                                     projections_);
    parser_->setRewrite(&query::QueryPlanner::rewrite, planner_.get());
}

void InProcessQueryHook::reopen() {
    database_.reopen();
    projections_ = std::make_shared<query::algorithm::GraphProjectionManager>();
    plan();
}

QueryOutcome InProcessQueryHook::run(const std::string &statement, const QueryParameters &parameters) {
    QueryOutcome outcome;
    try {
        const query::PreparedPlan plan = parser_->parseToLogicalPlan(statement);
        if (plan.root == nullptr)
            return outcome;
        const bool writes = plan.hasWrites || plan.hasSchemaChanges;
        storage::Transaction transaction =
            writes ? database_.transactions->beginTransaction() : database_.transactions->beginReadOnlyTransaction();
        query::ExecutionContext context;
        context.parameters.insert(parameters.begin(), parameters.end());
        if (!writes)
            context.transactionMode = query::ExecutionContext::TRANSACTION_MODE_READ_ONLY;

        query::PhysicalPlanConverter converter(database_.storage->getDataManager(), database_.indexes, nullptr,
                                               projections_, 0, 0);
        const query::execution::PhysicalPlan root = converter.convert(plan.root.get());

        query::execution::bindExecutionContext(root.get(), &context);
        outcome.columns = root->getOutputVariables();
        const query::GraphReader reader(database_.data(), database_.indexes.get());
        root->open();
        while (auto batch = root->next()) {
            for (const query::execution::Record &row : *batch) {
                std::vector<std::string> cells;
                cells.reserve(outcome.columns.size());
                for (const std::string &column : outcome.columns)
                    cells.push_back(cellOf(row, column, reader));
                outcome.rows.push_back(std::move(cells));
            }
        }
        root->close();
        transaction.commit();
    } catch (const std::exception &e) {
        // The transaction, if any, rolled back as its handle went.
        outcome.columns.clear();
        outcome.rows.clear();
        outcome.error = e.what();
    }
    return outcome;
}

} // namespace graph::testing
