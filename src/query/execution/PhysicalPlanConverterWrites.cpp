// PhysicalPlanConverter: the write operators and the schema statements.
#include "query/execution/PhysicalPlanConverter.hpp"

#include "query/execution/operators/ConstraintOperators.hpp"
#include "query/execution/operators/CreateEdgeOperator.hpp"
#include "query/execution/operators/CreateNodeOperator.hpp"
#include "query/execution/operators/DeleteOperator.hpp"
#include "query/execution/operators/IndexOperators.hpp"
#include "query/execution/operators/MergeEdgeOperator.hpp"
#include "query/execution/operators/MergeNodeOperator.hpp"
#include "query/execution/operators/MergePatternOperator.hpp"
#include "query/execution/operators/RemoveOperator.hpp"
#include "query/execution/operators/SetOperator.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/logical/LogicalCreateMergeOperators.hpp"
#include "query/logical/LogicalMergePattern.hpp"
#include "query/logical/LogicalSchemaOperators.hpp"
#include "query/logical/LogicalTraversalOperators.hpp"
#include "query/logical/LogicalUpdateOperators.hpp"

#include <stdexcept>

namespace graph::query {

using namespace execution;
using namespace execution::operators;
using logical::LogicalOperatorType;

namespace {

// The cast is unchecked, so T has to be the class that belongs to op->getType(). Every caller
// stands inside the matching case of a switch on that type; a wrong pairing is undefined
// behaviour, not an exception.
template <typename T>
const T &writeOperatorAs(const logical::LogicalOperator *op) {
    return static_cast<const T &>(*op);
}

// Gathers the sources of a pattern's properties into the one struct that the create and merge
// operators take. The arguments are copied, so the logical plan is left unchanged. The MERGE cases
// pass {} for map, so theirs comes only from literals and expressions.
PatternProperties patternProperties(const PropertyMap &literals, const logical::PropertyExpressions &expressions,
                                    const logical::ExpressionPtr &map) {
    PatternProperties properties;
    properties.literals = literals;
    properties.expressions.insert(expressions.begin(), expressions.end());
    properties.map = map;
    return properties;
}

// Rebuilds the items field by field because MERGE has its own item type, while the operators take
// SetItem. Order is kept, and an absent ON CREATE or ON MATCH list simply gives an empty vector.
std::vector<logical::SetItem> setItemsOf(const std::vector<logical::MergeSetItem> &items) {
    std::vector<logical::SetItem> converted;
    converted.reserve(items.size());
    for (const logical::MergeSetItem &item : items)
        converted.emplace_back(item.kind, item.variable, item.propertyKey, item.value);
    return converted;
}

// Makes a schema statement fail while it is converted, before its operator exists, when the
// manager it needs is null. The result is the caller's own shared_ptr by reference, so it is valid
// only as long as that pointer. With what = "index manager" the message reads
// "PhysicalPlanConverter: no index manager for a schema statement".
template <typename Manager>
const std::shared_ptr<Manager> &requireManager(const std::shared_ptr<Manager> &manager, const char *what) {
    if (!manager)
        throw std::runtime_error(std::string("PhysicalPlanConverter: no ") + what + " for a schema statement");
    return manager;
}

// The node and edge variables of the path pattern named name that the same
// query part matches below op (no projection between), or none.
std::vector<std::string> pathPatternVariables(const logical::LogicalOperator *op, const std::string &name) {
    // The search calls itself once per plan level, so this comes first on each entry, before going
    // deeper.
    requireStackRoom();
    if (op == nullptr)
        return {};
    switch (op->getType()) {
    case LogicalOperatorType::NamedPath: {
        const auto &path = writeOperatorAs<logical::LogicalNamedPath>(op);
        // A path of another name does not end the search: break leads to the loop over the
        // children. Looking for q in a plan with path p above path q therefore passes p and finds
        // q.
        if (path.pathVariable != name)
            break;
        // Nodes come first and edges after them, not in the order of the path: node variables a, b
        // and edge variable r give a, b, r.
        std::vector<std::string> names = path.nodeVariables;
        names.insert(names.end(), path.edgeVariables.begin(), path.edgeVariables.end());
        return names;
    }
    // Below these operators the same name may stand for something else, so the search stops
    // instead of returning variables from another scope.
    case LogicalOperatorType::Project:
    case LogicalOperatorType::Aggregate:
    case LogicalOperatorType::Union:
    case LogicalOperatorType::CallSubquery:
        return {};
    default:
        break;
    }
    // Depth first, and the first child with a non-empty answer wins. An empty vector means "not
    // found", so it cannot be told apart from a path without variables.
    for (const logical::LogicalOperator *child : op->getChildren())
        if (std::vector<std::string> names = pathPatternVariables(child, name); !names.empty())
            return names;
    return {};
}

} // namespace

// These are the same types that convertWrite has a case for; a new write operator has to be added
// to both switches. Schema statements give false, as convertSchema handles them.
bool PhysicalPlanConverter::isGraphWrite(logical::LogicalOperatorType type) {
    switch (type) {
    case LogicalOperatorType::CreateNode:
    case LogicalOperatorType::CreateEdge:
    case LogicalOperatorType::Set:
    case LogicalOperatorType::Delete:
    case LogicalOperatorType::Remove:
    case LogicalOperatorType::MergeNode:
    case LogicalOperatorType::MergeEdge:
    case LogicalOperatorType::MergePattern:
        return true;
    default:
        return false;
    }
}

// Converts the input first, then builds the write operator over it. The two groups attach it
// differently: CREATE and MERGE operators are built without a child and receive it through
// setChild at the end, while SET, REMOVE and DELETE take it in their constructor and return from
// inside the switch.
PhysicalPlan PhysicalPlanConverter::convertWrite(const logical::LogicalOperator *op) {
    // Only CREATE and MERGE may start a statement; the rest must have an input.
    const bool hasInput = !op->getChildren().empty();
    PhysicalPlan input = hasInput ? convertInput(op) : nullptr;
    PhysicalPlan top;
    switch (op->getType()) {
    case LogicalOperatorType::CreateNode: {
        const auto &create = writeOperatorAs<logical::LogicalCreateNode>(op);
        top = std::make_unique<CreateNodeOperator>(
            dataManager_, create.variable, create.labels,
            patternProperties(create.literalProperties, create.propertyExpressions, create.propertyMapExpression));
        break;
    }
    case LogicalOperatorType::CreateEdge: {
        const auto &create = writeOperatorAs<logical::LogicalCreateEdge>(op);
        // The two end points are passed as variable names, not as nodes, in the order source,
        // target.
        top = std::make_unique<CreateEdgeOperator>(
            dataManager_, create.variable, create.edgeType,
            patternProperties(create.properties, create.propertyExpressions, create.propertyMapExpression),
            create.sourceVariable, create.targetVariable);
        break;
    }
    case LogicalOperatorType::MergeNode: {
        const auto &merge = writeOperatorAs<logical::LogicalMergeNode>(op);
        // indexManager_ is passed on without requireManager, so unlike in a schema statement a
        // missing one does not stop the conversion. The two item lists have the same type:
        // swapping ON CREATE and ON MATCH would still compile.
        top = std::make_unique<MergeNodeOperator>(dataManager_, indexManager_, merge.variable, merge.labels,
                                                  patternProperties(merge.properties, merge.propertyExpressions, {}),
                                                  setItemsOf(merge.onCreate), setItemsOf(merge.onMatch));
        break;
    }
    case LogicalOperatorType::MergeEdge: {
        const auto &merge = writeOperatorAs<logical::LogicalMergeEdge>(op);
        top = std::make_unique<MergeEdgeOperator>(
            dataManager_, merge.sourceVariable, merge.edgeVariable, merge.targetVariable, merge.edgeType,
            patternProperties(merge.properties, merge.propertyExpressions, {}), merge.direction,
            setItemsOf(merge.onCreate), setItemsOf(merge.onMatch));
        break;
    }
    case LogicalOperatorType::MergePattern: {
        const auto &merge = writeOperatorAs<logical::LogicalMergePattern>(op);
        // The parts are copied into two separate lists, each in the pattern's order. Since they
        // are copies, moving them into the operator leaves merge intact for the patternVariables()
        // and patternText() calls in the same expression.
        std::vector<MergePatternOperator::NodePart> nodes;
        for (const logical::MergePatternNode &node : merge.nodes)
            nodes.push_back(
                {node.variable, node.labels, patternProperties(node.properties, node.propertyExpressions, {})});
        std::vector<MergePatternOperator::EdgePart> edges;
        for (const logical::MergePatternEdge &edge : merge.edges)
            edges.push_back({edge.variable, edge.edgeType, edge.direction,
                             patternProperties(edge.properties, edge.propertyExpressions, {})});
        top = std::make_unique<MergePatternOperator>(dataManager_, indexManager_, std::move(nodes), std::move(edges),
                                                     setItemsOf(merge.onCreate), setItemsOf(merge.onMatch),
                                                     merge.patternVariables(), merge.patternText());
        break;
    }
    case LogicalOperatorType::Set:
        // input is null here if the operator has no child, because the conversion above was
        // skipped. SET cannot start a statement, so the missing input is left to convertInput
        // instead of being handed on as null.
        if (!input)
            input = convertInput(op);
        return std::make_unique<SetOperator>(dataManager_, std::move(input),
                                             writeOperatorAs<logical::LogicalSet>(op).items);
    case LogicalOperatorType::Remove:
        if (!input)
            input = convertInput(op);
        return std::make_unique<RemoveOperator>(dataManager_, std::move(input),
                                                writeOperatorAs<logical::LogicalRemove>(op).items);
    case LogicalOperatorType::Delete: {
        if (!input)
            input = convertInput(op);
        const auto &remove = writeOperatorAs<logical::LogicalDelete>(op);
        // Runs parallel to remove.targets: one entry per target, empty when the target is not a
        // named path. For DELETE n, p with p = (a)-[r]->(b) it becomes {}, {a, b, r}. Skipping an
        // entry would shift every later path to the wrong target.
        std::vector<std::vector<std::string>> paths;
        for (const logical::ExpressionPtr &target : remove.targets) {
            // Only a bare variable can name a path. A property access such as n.x, or any other
            // expression, gets the empty entry; the cast also gives null for a null target.
            const auto *variable = dynamic_cast<const expressions::VariableReferenceExpression *>(target.get());
            paths.push_back(variable != nullptr && !variable->hasProperty()
                                ? pathPatternVariables(op, variable->getVariableName())
                                : std::vector<std::string>{});
        }
        return std::make_unique<DeleteOperator>(dataManager_, std::move(input), remove.variables, remove.targets,
                                                std::move(paths), remove.detach);
    }
    default:
        // A logic_error, because arriving here means the caller sent a type for which isGraphWrite
        // is false, not that the query is wrong.
        throw std::logic_error("PhysicalPlanConverter::convertWrite: not a write operator");
    }
    // Without an input the CREATE or MERGE operator stays a leaf and starts the statement.
    if (input)
        top->setChild(std::move(input));
    return top;
}

// Schema operators are leaves: no input is converted, and any children of op are ignored. Index
// statements need indexManager_ and constraint statements constraintManager_, each checked before
// the operator is built.
PhysicalPlan PhysicalPlanConverter::convertSchema(const logical::LogicalOperator *op) {
    switch (op->getType()) {
    case LogicalOperatorType::CreateIndex: {
        const auto &create = writeOperatorAs<logical::LogicalCreateIndex>(op);
        return std::make_unique<CreateIndexOperator>(requireManager(indexManager_, "index manager"), create.indexName,
                                                     create.label, create.properties);
    }
    case LogicalOperatorType::DropIndex: {
        const auto &drop = writeOperatorAs<logical::LogicalDropIndex>(op);
        const auto &indexes = requireManager(indexManager_, "index manager");
        // A name takes precedence: if it is set, label and property are ignored. Only an unnamed
        // drop identifies the index by label and property.
        if (!drop.indexName.empty())
            return std::make_unique<DropIndexOperator>(indexes, drop.indexName);
        return std::make_unique<DropIndexOperator>(indexes, drop.label, drop.property);
    }
    case LogicalOperatorType::ShowIndexes:
        return std::make_unique<ShowIndexesOperator>(requireManager(indexManager_, "index manager"));
    case LogicalOperatorType::CreateVectorIndex: {
        const auto &create = writeOperatorAs<logical::LogicalCreateVectorIndex>(op);
        return std::make_unique<CreateVectorIndexOperator>(requireManager(indexManager_, "index manager"),
                                                           create.indexName, create.label, create.property,
                                                           create.dimension, create.metric);
    }
    case LogicalOperatorType::CreateConstraint: {
        const auto &create = writeOperatorAs<logical::LogicalCreateConstraint>(op);
        return std::make_unique<CreateConstraintOperator>(
            requireManager(constraintManager_, "constraint manager"), create.constraintName, create.entityType,
            create.constraintKind, create.label, create.properties, create.propertyType);
    }
    case LogicalOperatorType::DropConstraint: {
        const auto &drop = writeOperatorAs<logical::LogicalDropConstraint>(op);
        // ifExists is only passed along; whether the constraint exists is not looked up during
        // conversion.
        return std::make_unique<DropConstraintOperator>(requireManager(constraintManager_, "constraint manager"),
                                                        drop.constraintName, drop.ifExists);
    }
    case LogicalOperatorType::ShowConstraints:
        return std::make_unique<ShowConstraintsOperator>(requireManager(constraintManager_, "constraint manager"));
    default:
        throw std::logic_error("PhysicalPlanConverter::convertSchema: not a schema operator");
    }
}

} // namespace graph::query
