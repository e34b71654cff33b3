// Visits of ExpressionEvaluator that read the stored graph: EXISTS, pattern
// comprehensions and shortestPath. Storage is reached only through GraphReader.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "query/GraphReader.hpp"
#include "query/execution/PatternBinding.hpp"
#include "query/expressions/Coercion.hpp"
#include "query/expressions/ExistsExpression.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/PatternComprehensionExpression.hpp"
#include "query/expressions/ShortestPathExpression.hpp"
#include "query/expressions/ShortestPathSearch.hpp"

namespace graph::query::expressions {

namespace {

// The reader over the context's data manager; without one the expression
// cannot be evaluated and message says so.
GraphReader readerOf(const EvaluationContext &context, const char *message) {
    storage::DataManager *data = context.getDataManager();
    if (data == nullptr)
        throw ExpressionEvaluationException(message);
    return GraphReader(*data);
}

// Splits a list written as one text ("T|U", "A:B"); empty gives none.
std::vector<std::string> splitNames(const std::string &text, char separator) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        const size_t end = text.find(separator, start);
        names.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return names;
}

// relationshipTypes is "T" or "T|U": the edge has one of them.
bool passesTypeTest(const GraphReader &graph, const Edge &edge, const std::string &relationshipTypes) {
    if (relationshipTypes.empty())
        return true;
    const std::string type = graph.tokenName(edge.typeTokenId);
    for (const std::string &name : splitNames(relationshipTypes, '|'))
        if (name == type)
            return true;
    return false;
}

// labels is "A" or "A:B": the node carries every one of them.
bool passesLabelTest(const GraphReader &graph, const Node &node, const std::string &labels) {
    for (const std::string &label : splitNames(labels, ':')) {
        const int64_t token = graph.tokenId(label);
        if (token == 0 || !node.hasLabel(token))
            return false;
    }
    return true;
}

// Calls visit(far) for every one-step neighbour of the source that passes the
// relationship type and label tests and, when boundFar is set, is that node;
// ticks the guard per edge and stops early when visit returns false.
template <typename Visit>
void forEachStep(EvaluationContext &context, const GraphReader &graph, int64_t sourceId, int32_t direction,
                 const std::string &relationshipType, const std::string &targetLabel,
                 std::optional<int64_t> boundFar, Visit visit) {
    for (const Edge &edge : graph.edgesOf(sourceId, direction)) {
        context.checkLimits();
        if (!passesTypeTest(graph, edge, relationshipType))
            continue;
        const int64_t farId = GraphReader::farEnd(edge, sourceId);
        if (boundFar && *boundFar != farId)
            continue;
        Node far = graph.node(farId);
        if (!passesLabelTest(graph, far, targetLabel))
            continue;
        if (!visit(far))
            return;
    }
}

// The node a pattern's far end names when the row already binds it; none
// when the name is new. A far end the row holds as null matches nothing.
struct FarEnd {
    std::optional<int64_t> node;
    bool matchesNothing = false;
};

FarEnd boundFar(const execution::Record &record, const std::string &name) {
    if (name.empty())
        return {};
    if (const Node *node = execution::patternNode(record, name))
        return {node->id, false};
    return {std::nullopt, record.values().contains(name)};
}

PropertyMap entityMap(const char *type, int64_t id, PropertyMap properties) {
    PropertyMap map;
    map.emplace("_type", PropertyValue(type));
    map.emplace("_id", PropertyValue(id));
    // Properties are written over the two entries, "_id" included.
    for (auto &[key, value] : properties)
        map.insert_or_assign(key, std::move(value));
    return map;
}

// Alternating node and relationship maps, the relationships being the very
// edges the search walked.
PropertyValue buildPathValue(const GraphReader &graph, const ShortestPathSearch::Path &path) {
    PropertyList value;
    for (size_t i = 0; i < path.nodes.size(); ++i) {
        value.emplace_back(entityMap("node", path.nodes[i], graph.nodeProperties(path.nodes[i])));
        if (i < path.edges.size())
            value.emplace_back(entityMap("relationship", path.edges[i], graph.edgeProperties(path.edges[i])));
    }
    return value;
}

} // namespace

void ExpressionEvaluator::visit(const ExistsExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    const GraphReader graph =
        readerOf(*context_, "EXISTS pattern expressions require a DataManager in the evaluation context");
    const execution::Record &record = context_->getRecord();
    const Node *source = execution::patternNode(record, expression->getSourceVariable());
    const FarEnd far = boundFar(record, expression->getTargetVariable());
    if (source == nullptr || far.matchesNothing) {
        result_ = false;
        return;
    }
    bool found = false;
    forEachStep(*context_, graph, source->id, expression->getDirection(), expression->getRelationshipType(),
                expression->getTargetLabel(), far.node, [&](Node &target) {
                    if (expression->getWhereExpression() == nullptr) {
                        found = true;
                        return false;
                    }
                    execution::Record scope = record;
                    if (!expression->getTargetVariable().empty()) {
                        // Stored records carry no properties; the WHERE reads them from the bound node.
                        target.setProperties(graph.nodeProperties(target.id));
                        scope.setNode(expression->getTargetVariable(), target);
                    }
                    // The WHERE sees the query parameters and the enclosing local
                    // variables, as every other nested expression does.
                    EvaluationContext inner = context_->withRecord(scope);
                    found = toBoolean(ExpressionEvaluator(inner).evaluate(expression->getWhereExpression()));
                    return !found;
                });
    result_ = found;
}

void ExpressionEvaluator::visit(const PatternComprehensionExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    const GraphReader graph =
        readerOf(*context_, "Pattern comprehensions require DataManager access for graph traversal");
    const execution::Record &record = context_->getRecord();
    const std::string &target = expression->getTargetVariable();
    const Node *source = execution::patternNode(record, expression->getSourceVariable());
    const FarEnd end = boundFar(record, target);
    if (source == nullptr || end.matchesNothing) {
        result_ = PropertyList();
        return;
    }
    PropertyList output;
    // The target binds in a copy of the row, as a MATCH binds it, so that its
    // properties read as they would there.
    forEachStep(*context_, graph, source->id, expression->getDirection(), expression->getRelationshipType(),
                expression->getTargetLabel(), end.node, [&](Node &far) {
                    execution::Record scope = record;
                    if (!target.empty()) {
                        far.setProperties(graph.nodeProperties(far.id));
                        scope.setNode(target, far);
                    }
                    EvaluationContext inner = context_->withRecord(scope);
                    ExpressionEvaluator evaluator(inner);
                    bool keep = true;
                    if (expression->getWhereExpression() != nullptr) {
                        const PropertyValue condition = evaluator.evaluate(expression->getWhereExpression());
                        keep = condition.getType() == PropertyType::BOOLEAN && condition.asBool();
                    }
                    if (keep)
                        output.push_back(expression->getProjectionExpression() != nullptr
                                             ? evaluator.evaluate(expression->getProjectionExpression())
                                             : PropertyValue(far.id));
                    return true;
                });
    result_ = std::move(output);
}

void ExpressionEvaluator::visit(const ShortestPathExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    const GraphReader graph = readerOf(*context_, "shortestPath requires a DataManager in the evaluation context");
    const Node *start = execution::patternNode(context_->getRecord(), expression->getStartVariable());
    const Node *end = execution::patternNode(context_->getRecord(), expression->getEndVariable());
    if (start == nullptr || end == nullptr) {
        result_ = PropertyValue();
        return;
    }
    // A path that leaves its start and comes back is not searched for: only
    // the path of no edges joins a node to itself, and a lower bound of 1
    // rules that out.
    if (start->id == end->id && expression->getMinHops() > 0) {
        const std::string &from = expression->getStartVariable();
        const std::string &to = expression->getEndVariable();
        throw ExpressionEvaluationException(
            std::string(expression->isAllPaths() ? "allShortestPaths" : "shortestPath") +
            " from a node to itself needs a lower bound of 0 ([*0..]), as paths that return to their start are not "
            "searched" +
            (from == to ? std::string() : "; leave such rows out with WHERE " + from + " <> " + to));
    }
    // The type names resolve once; a name without a token matches no edge.
    std::vector<int64_t> types;
    const std::string &typeNames = expression->getRelationshipType();
    for (const std::string &name : splitNames(typeNames, '|'))
        types.push_back(graph.tokenId(name));
    const int32_t direction = expression->getDirection();
    const int32_t reverse = direction == GraphReader::OUTGOING   ? GraphReader::INCOMING
                            : direction == GraphReader::INCOMING ? GraphReader::OUTGOING
                                                                 : GraphReader::BOTH;
    const auto expand = [&](const std::vector<int64_t> &nodes, bool backward) {
        std::vector<std::vector<Edge>> edges = graph.edgesOf(nodes, backward ? reverse : direction);
        std::vector<std::vector<ShortestPathSearch::Step>> far(edges.size());
        for (size_t i = 0; i < edges.size() && i < nodes.size(); ++i) {
            far[i].reserve(edges[i].size());
            for (const Edge &edge : edges[i])
                if (typeNames.empty() || std::find(types.begin(), types.end(), edge.typeTokenId) != types.end())
                    far[i].push_back({edge.id, GraphReader::farEnd(edge, nodes[i])});
        }
        return far;
    };
    const auto tick = [this] { context_->checkLimits(); };
    const std::vector<ShortestPathSearch::Path> paths = ShortestPathSearch::find(
        start->id, end->id, expression->isAllPaths(), expression->getMaxHops(), expand, tick);
    if (paths.empty()) {
        result_ = PropertyValue();
        return;
    }
    if (!expression->isAllPaths()) {
        result_ = buildPathValue(graph, paths.front());
        return;
    }
    PropertyList all;
    all.reserve(paths.size());
    for (const ShortestPathSearch::Path &path : paths)
        all.push_back(buildPathValue(graph, path));
    result_ = std::move(all);
}

} // namespace graph::query::expressions
