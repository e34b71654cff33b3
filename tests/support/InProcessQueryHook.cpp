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
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace graph::testing {

namespace {

using query::logical::LogicalOperator;
using query::logical::LogicalOperatorType;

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

// The operators of a statement made only of CREATE patterns, the first to run
// first; empty for any other plan.
std::vector<const LogicalOperator *> createOnly(const LogicalOperator *root) {
    std::vector<const LogicalOperator *> chain;
    for (const LogicalOperator *op = root; op != nullptr && op->getType() != LogicalOperatorType::SingleRow;) {
        if (op->getType() != LogicalOperatorType::CreateNode && op->getType() != LogicalOperatorType::CreateEdge)
            return {};
        chain.push_back(op);
        const auto children = op->getChildren();
        op = children.empty() ? nullptr : children.front();
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// The property map a create operator writes; null values are left out.
PropertyMap createdProperties(const PropertyMap &literals, const query::logical::PropertyExpressions &expressions,
                              const query::logical::ExpressionPtr &map, const query::execution::Record &row,
                              storage::DataManager &data, const query::expressions::ParameterMap &parameters) {
    PropertyMap out = literals;
    for (const auto &[key, expression] : expressions)
        out.insert_or_assign(key, query::expressions::evaluateExpression(expression.get(), row, &data, &parameters));
    if (map) {
        const PropertyValue value = query::expressions::evaluateExpression(map.get(), row, &data, &parameters);
        if (value.getType() != PropertyType::MAP)
            throw std::runtime_error("the properties of CREATE must be a map");
        for (const auto &[key, element] : value.asMap())
            out.insert_or_assign(key, element);
    }
    std::erase_if(out, [](const auto &entry) { return entry.second.isNull(); });
    return out;
}

// Until the converter builds write operators, a statement made only of CREATE
// patterns is applied here, so the files build their graphs with CREATE
// today; the operators take over once the converter knows them.
void applyCreates(const std::vector<const LogicalOperator *> &chain, storage::DataManager &data,
                  const query::expressions::ParameterMap &parameters) {
    query::execution::Record row;
    for (const LogicalOperator *op : chain) {
        if (op->getType() == LogicalOperatorType::CreateNode) {
            const auto &create = static_cast<const query::logical::LogicalCreateNode &>(*op);
            if (row.nodes().contains(create.variable))
                continue;
            const PropertyMap properties = createdProperties(create.literalProperties, create.propertyExpressions,
                                                             create.propertyMapExpression, row, data, parameters);
            Node node(0, 0);
            for (const std::string &label : create.labels)
                node.addLabel(data.getOrCreateTokenId(label));
            node.setProperties(properties);
            data.addNode(node);
            data.addNodeProperties(node.id, properties);
            row.setNode(create.variable, node);
            continue;
        }
        const auto &create = static_cast<const query::logical::LogicalCreateEdge &>(*op);
        const PropertyMap properties = createdProperties(create.properties, create.propertyExpressions,
                                                         create.propertyMapExpression, row, data, parameters);
        const auto source = row.getNode(create.sourceVariable);
        const auto target = row.getNode(create.targetVariable);
        if (!source || !target)
            throw std::runtime_error("CREATE: relationship end not bound");
        Edge edge(0, source->id, target->id, data.getOrCreateTokenId(create.edgeType));
        edge.setProperties(properties);
        data.addEdge(edge);
        if (!properties.empty())
            data.addEdgeProperties(edge.id, properties);
        row.setEdge(create.variable, edge);
    }
}

} // namespace

InProcessQueryHook::InProcessQueryHook(const std::string &path)
    : database_(path, TestDatabase::Options{.log = true, .indexes = true}),
      parser_(std::make_unique<parser::cypher::CypherParserImpl>()),
      projections_(std::make_shared<query::algorithm::GraphProjectionManager>()) {
    database_.open();
}

InProcessQueryHook::~InProcessQueryHook() = default;

void InProcessQueryHook::reopen() {
    database_.reopen();
    projections_ = std::make_shared<query::algorithm::GraphProjectionManager>();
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

        query::execution::PhysicalPlan root;
        try {
            query::PhysicalPlanConverter converter(database_.storage->getDataManager(), database_.indexes, nullptr,
                                                   projections_, 0, 0);
            root = converter.convert(plan.root.get());
        } catch (const std::runtime_error &) {
            const auto chain = createOnly(plan.root.get());
            if (chain.empty())
                throw;
            applyCreates(chain, database_.data(), context.parameters);
            transaction.commit();
            return outcome;
        }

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
