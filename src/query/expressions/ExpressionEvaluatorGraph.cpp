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
#include "query/expressions/PathElement.hpp"
#include "query/expressions/PatternComprehensionExpression.hpp"
#include "query/expressions/PatternMatcher.hpp"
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

// Alternating node and relationship elements, the relationships being the
// very edges the search walked.
PropertyValue buildPathValue(const ShortestPathSearch::Path &path) {
    PropertyList value;
    for (size_t i = 0; i < path.nodes.size(); ++i) {
        value.emplace_back(PathElement::node(path.nodes[i]));
        if (i < path.edges.size())
            value.emplace_back(PathElement::relationship(path.edges[i]));
    }
    return value;
}

// The node an end of shortestPath names, taken as a pattern takes it (0 for
// null); a local variable of that name hides the row's binding.
int64_t endNodeId(const EvaluationContext &context, const std::string &name) {
    if (!context.isLocal(name))
        return execution::patternNodeId(context.getRecord(), name);
    execution::Record local;
    if (std::optional<PropertyValue> value = context.getVariable(name))
        local.setValue(name, std::move(*value));
    else
        local.setValue(name, PropertyValue());
    return execution::patternNodeId(local, name);
}

} // namespace

void ExpressionEvaluator::visit(const ExistsExpression *expression) {
    if (expression == nullptr) {
        result_ = PropertyValue();
        return;
    }
    const GraphReader graph =
        readerOf(*context_, "EXISTS pattern expressions require a DataManager in the evaluation context");
    bool found = false;
    PatternMatcher(*context_, graph, expression->getPattern()).forEachMatch([&](const execution::Record &scope) {
        if (expression->getWhereExpression() == nullptr) {
            found = true;
            return false;
        }
        // The WHERE sees the query parameters and the enclosing local
        // variables, as every other nested expression does.
        EvaluationContext inner = context_->withRecord(scope);
        found = ExpressionEvaluator(inner).holds(expression->getWhereExpression());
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
    PropertyList output;
    PatternMatcher(*context_, graph, expression->getPattern()).forEachMatch([&](const execution::Record &scope) {
        EvaluationContext inner = context_->withRecord(scope);
        ExpressionEvaluator evaluator(inner);
        if (expression->getWhereExpression() != nullptr) {
            const PropertyValue condition = evaluator.condition(expression->getWhereExpression());
            if (condition.getType() != PropertyType::BOOLEAN || !condition.asBool())
                return true;
        }
        output.push_back(expression->getProjectionExpression() != nullptr
                             ? evaluator.evaluate(expression->getProjectionExpression())
                             : PropertyValue());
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
    const int64_t start = endNodeId(*context_, expression->getStartVariable());
    const int64_t end = endNodeId(*context_, expression->getEndVariable());
    if (start == 0 || end == 0) {
        result_ = PropertyValue();
        return;
    }
    // A path that leaves its start and comes back is not searched for: only
    // the path of no edges joins a node to itself, and a lower bound of 1
    // rules that out.
    if (start == end && expression->getMinHops() > 0) {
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
    const auto followed = [&](const Edge &edge) {
        return typeNames.empty() || std::find(types.begin(), types.end(), edge.typeTokenId) != types.end();
    };
    const auto expand = [&](const std::vector<int64_t> &nodes, bool backward) {
        std::vector<std::vector<Edge>> edges = graph.edgesOf(nodes, backward ? reverse : direction);
        std::vector<std::vector<ShortestPathSearch::Step>> far(edges.size());
        for (size_t i = 0; i < edges.size() && i < nodes.size(); ++i) {
            far[i].reserve(edges[i].size());
            for (const Edge &edge : edges[i])
                if (followed(edge))
                    far[i].push_back({edge.id, GraphReader::farEnd(edge, nodes[i])});
        }
        return far;
    };
    const auto tick = [this] { context_->checkLimits(); };
    const std::vector<ShortestPathSearch::Path> paths = ShortestPathSearch::find(
        start, end, expression->isAllPaths(), expression->getMaxHops(), expand, tick);
    if (paths.empty()) {
        result_ = PropertyValue();
        return;
    }
    if (!expression->isAllPaths()) {
        result_ = buildPathValue(paths.front());
        return;
    }
    PropertyList all;
    all.reserve(paths.size());
    for (const ShortestPathSearch::Path &path : paths)
        all.push_back(buildPathValue(path));
    result_ = std::move(all);
}

} // namespace graph::query::expressions
