#include "query/execution/PhysicalPlanConverter.hpp"

#include <stdexcept>

#include "query/execution/operators/ExplainOperator.hpp"
#include "query/execution/operators/LoadCsvOperator.hpp"
#include "query/execution/operators/NodeScanOperator.hpp"
#include "query/execution/operators/ProfileOperator.hpp"
#include "query/execution/operators/TransactionControlOperator.hpp"
#include "query/logical/LogicalExplainOperators.hpp"
#include "query/logical/LogicalNestedOperators.hpp"
#include "query/logical/LogicalScanOperators.hpp"
#include "query/logical/LogicalSchemaOperators.hpp"

namespace graph::query {

using namespace execution;
using namespace execution::operators;

PhysicalPlan PhysicalPlanConverter::convertLoadCsv(const logical::LogicalOperator *op) {
    const auto &load = static_cast<const logical::LogicalLoadCsv &>(*op);
    PhysicalPlan input = load.input ? convert(load.input.get()) : nullptr;
    return std::make_unique<LoadCsvOperator>(std::move(input), load.urlExpression, load.variable, load.withHeaders,
                                             load.fieldTerminator, dataManager_.get());
}

PhysicalPlan PhysicalPlanConverter::convertExplain(const logical::LogicalOperator *op) {
    auto explain = std::make_unique<ExplainOperator>();
    // A node scan's text gains the access path a run would take, decided here
    // as convertNodeScan decides it: "NodeScan(p:Person, index id = $id)".
    // A scan looked up once per incoming row says so instead.
    const auto &child = static_cast<const logical::LogicalExplain &>(*op).child;
    const std::map<const logical::LogicalOperator *, std::string> seeks = seekScans(child.get());
    const auto describe = [this, &seeks](const logical::LogicalOperator &node) {
        std::string text = node.toString();
        if (node.getType() != logical::LogicalOperatorType::NodeScan || text.empty() || text.back() != ')')
            return text;
        const auto &scan = static_cast<const logical::LogicalNodeScan &>(node);
        text.pop_back();
        const auto seek = seeks.find(&node);
        return text + ", " +
               (seek != seeks.end() ? seek->second : describeAccessPath(nodeScanSpecOf(indexManager_.get(), scan))) +
               ")";
    };
    if (child)
        explain->addEntries(child.get(), 0, describe);
    return explain;
}

PhysicalPlan PhysicalPlanConverter::convertProfile(const logical::LogicalOperator *op) {
    // convert refuses an absent child with its null-operator error.
    return std::make_unique<ProfileOperator>(convert(static_cast<const logical::LogicalProfile &>(*op).child.get()));
}

PhysicalPlan PhysicalPlanConverter::convertTransactionControl(const logical::LogicalOperator *op) {
    const logical::TransactionCommand command = static_cast<const logical::LogicalTransactionControl &>(*op).command;
    switch (command) {
    case logical::TransactionCommand::BEGIN:
    case logical::TransactionCommand::COMMIT:
    case logical::TransactionCommand::ROLLBACK:
        return std::make_unique<TransactionControlOperator>(command);
    }
    throw std::runtime_error("PhysicalPlanConverter: unknown transaction command");
}

} // namespace graph::query
