// CASE, EXISTS, quantifiers, reduce, comprehensions, shortestPath, map
// projections and function calls.
#include <algorithm>
#include <stdexcept>

#include "query/expressions/CaseExpression.hpp"
#include "query/expressions/ExistsExpression.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/IsNullExpression.hpp"
#include "query/expressions/ListComprehensionExpression.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/MapProjectionExpression.hpp"
#include "query/expressions/PatternComprehensionExpression.hpp"
#include "query/expressions/QuantifierFunctionExpression.hpp"
#include "query/expressions/ReduceExpression.hpp"
#include "query/expressions/ShortestPathExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/ir/AstBuilderInternals.hpp"

namespace graph::query::ir::detail {

using namespace expressions;
using P = CypherParser;

namespace {

// The facts of the one hop an EXISTS or pattern comprehension evaluates.
struct Hop {
    std::string source;
    std::string target;
    std::string type;
    std::string targetLabel;
    int32_t direction = 2;
};

// The expression classes evaluate one hop of one relationship type; a longer
// pattern or a type list is refused instead of being cut short.
Hop readSingleHop(P::PatternElementContext *element, const char *form) {
    while (element->nodePattern() == nullptr && element->patternElement() != nullptr)
        element = element->patternElement();
    Hop hop;
    hop.source = textOf(element->nodePattern()->variable());
    auto chain = element->patternElementChain();
    auto refuse = [&](const std::string &what) {
        throw std::runtime_error(std::string(form) + " supports " + what + ": " + textOf(element));
    };
    if (chain.size() > 1)
        refuse("a pattern of at most one relationship");
    if (chain.empty())
        return hop;
    auto *relationship = chain[0]->relationshipPattern();
    hop.direction = directionCode(relationship);
    // Several types are kept as "T|U" (any of them), several labels as "A:B"
    // (all of them).
    if (auto *detail = relationship->relationshipDetail()) {
        if (detail->rangeLiteral() != nullptr)
            refuse("a relationship of fixed length");
        for (const std::string &type : relTypeNamesOf(detail->relationshipTypes()))
            hop.type += (hop.type.empty() ? "" : "|") + type;
    }
    auto *node = chain[0]->nodePattern();
    hop.target = textOf(node->variable());
    for (const std::string &label : labelNamesOf(node->nodeLabels()))
        hop.targetLabel += (hop.targetLabel.empty() ? "" : ":") + label;
    return hop;
}

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// exists(...) in call syntax: the argument's text read as a pattern.
Tree existsFromText(const std::string &text, Tree where) {
    std::string source;
    std::string type;
    std::string label;
    const size_t open = text.find('(');
    const size_t close = open == std::string::npos ? std::string::npos : text.find(')', open);
    if (close != std::string::npos) {
        const std::string inner = text.substr(open + 1, close - open - 1);
        source = inner.substr(0, inner.find(':'));
    }
    const size_t lb = text.find('[');
    const size_t rb = lb == std::string::npos ? std::string::npos : text.find(']', lb);
    if (rb != std::string::npos) {
        const std::string inner = text.substr(lb + 1, rb - lb - 1);
        const size_t colon = inner.find(':');
        if (colon != std::string::npos)
            type = inner.substr(colon + 1);
        const size_t nodeOpen = text.find('(', rb);
        const size_t nodeClose = nodeOpen == std::string::npos ? std::string::npos : text.find(')', nodeOpen);
        if (nodeClose != std::string::npos) {
            const std::string node = text.substr(nodeOpen + 1, nodeClose - nodeOpen - 1);
            const size_t labelColon = node.find(':');
            if (labelColon != std::string::npos)
                label = node.substr(labelColon + 1);
        }
    }
    const int32_t direction = text.find("->") != std::string::npos ? 0 : text.find("<-") != std::string::npos ? 1 : 2;
    return std::make_unique<ExistsExpression>(text, source, type, label, direction, std::move(where), std::string());
}

} // namespace

Tree buildCase(P::CaseExpressionContext *ctx) {
    auto expressions = ctx->expression();
    const long firstWhen = tokenIndex(ctx, P::K_WHEN);
    size_t whenCount = 0;
    for (auto *child : ctx->children)
        if (auto *t = dynamic_cast<antlr4::tree::TerminalNode *>(child); t && t->getSymbol()->getType() == P::K_WHEN)
            ++whenCount;
    const bool simple = whenCount > 0 && !expressions.empty() &&
                        static_cast<long>(expressions[0]->getStart()->getTokenIndex()) < firstWhen;
    const size_t offset = simple ? 1 : 0;
    auto result =
        simple ? std::make_unique<CaseExpression>(buildExpression(expressions[0])) : std::make_unique<CaseExpression>();
    for (size_t i = 0; i < whenCount; ++i) {
        const size_t condition = 2 * i + offset;
        if (condition + 1 >= expressions.size())
            throw std::runtime_error("Invalid CASE expression: missing THEN expression");
        result->addWhenClause(buildExpression(expressions[condition]), buildExpression(expressions[condition + 1]));
    }
    if (2 * whenCount + offset < expressions.size())
        result->setElseExpression(buildExpression(expressions[2 * whenCount + offset]));
    return result;
}

Tree buildExists(P::ExistsExpressionContext *ctx) {
    if (ctx->patternElement() == nullptr)
        return std::make_unique<ExistsExpression>(std::string(), nullptr);
    Hop hop = readSingleHop(ctx->patternElement(), "EXISTS");
    Tree where = ctx->expression() != nullptr ? buildExpression(ctx->expression()) : nullptr;
    return std::make_unique<ExistsExpression>(textOf(ctx->patternElement()), hop.source, hop.type, hop.targetLabel,
                                              hop.direction, std::move(where), hop.target);
}

Tree buildQuantifier(P::QuantifierExpressionContext *ctx) {
    std::string name;
    if (hasToken(ctx, P::K_ALL))
        name = "all";
    else if (hasToken(ctx, P::K_ANY))
        name = "any";
    else if (hasToken(ctx, P::K_NONE))
        name = "none";
    else if (hasToken(ctx, P::K_SINGLE))
        name = "single";
    else
        throw std::runtime_error("Unknown quantifier function in: " + textOf(ctx));
    return std::make_unique<QuantifierFunctionExpression>(
        name, textOf(ctx->variable()), buildExpression(ctx->expression(0)), buildExpression(ctx->expression(1)));
}

Tree buildReduce(P::ReduceExpressionContext *ctx) {
    return std::make_unique<ReduceExpression>(textOf(ctx->variable(0)), buildExpression(ctx->expression(0)),
                                              textOf(ctx->variable(1)), buildExpression(ctx->expression(1)),
                                              buildExpression(ctx->expression(2)));
}

Tree buildListComprehension(P::ListComprehensionContext *ctx) {
    Tree where = ctx->whereExpression != nullptr ? buildExpression(ctx->whereExpression) : nullptr;
    Tree projection = ctx->projectionExpression != nullptr ? buildExpression(ctx->projectionExpression) : nullptr;
    const int32_t form = (projection != nullptr || where == nullptr) ? 1 : 0;
    return std::make_unique<ListComprehensionExpression>(textOf(ctx->variable()), buildExpression(ctx->expression(0)),
                                                         std::move(where), std::move(projection), form);
}

Tree buildPatternComprehension(P::PatternComprehensionContext *ctx) {
    auto expressions = ctx->expression();
    Tree where;
    Tree projection;
    if (hasToken(ctx, P::K_WHERE) && expressions.size() >= 2) {
        where = buildExpression(expressions[0]);
        projection = buildExpression(expressions[1]);
    } else if (!expressions.empty()) {
        projection = buildExpression(expressions.back());
    }
    Hop hop = readSingleHop(ctx->patternElement(), "A pattern comprehension");
    return std::make_unique<PatternComprehensionExpression>(textOf(ctx->patternElement()), hop.source, hop.target,
                                                            hop.type, hop.targetLabel, hop.direction,
                                                            std::move(projection), std::move(where));
}

Tree buildShortestPath(P::ShortestPathExpressionContext *ctx) {
    const bool all = hasToken(ctx, P::K_ALLSHORTESTPATHS);
    auto *element = ctx->patternElement();
    if (element == nullptr)
        throw std::runtime_error("shortestPath requires a pattern argument");
    while (element->nodePattern() == nullptr && element->patternElement() != nullptr)
        element = element->patternElement();
    std::string start = textOf(element->nodePattern()->variable());
    std::string end;
    std::string type;
    int32_t direction = 2;
    int32_t minHops = 1;
    int32_t maxHops = 15;
    auto chain = element->patternElementChain();
    if (!chain.empty()) {
        auto *last = chain.back();
        direction = directionCode(last->relationshipPattern());
        end = textOf(last->nodePattern()->variable());
        if (auto *detail = last->relationshipPattern()->relationshipDetail()) {
            auto types = relTypeNamesOf(detail->relationshipTypes());
            if (types.size() > 1)
                throw std::runtime_error("shortestPath supports one relationship type: " + textOf(element));
            if (!types.empty())
                type = types[0];
            if (detail->rangeLiteral() != nullptr)
                readRange(detail->rangeLiteral(), minHops, maxHops);
        }
    }
    return std::make_unique<ShortestPathExpression>(start, end, type, direction, minHops, maxHops, all);
}

Tree buildMapProjection(P::MapProjectionContext *ctx) {
    std::vector<MapProjectionItem> items;
    for (auto *element : ctx->mapProjectionElement()) {
        if (hasToken(element, P::MULTIPLY))
            items.emplace_back(MapProjectionItem::ALL_PROPERTIES, std::string(), nullptr);
        else if (hasToken(element, P::COLON))
            items.emplace_back(MapProjectionItem::LITERAL, textOf(element->propertyKeyName()),
                               buildExpression(element->expression()));
        else
            items.emplace_back(MapProjectionItem::PROPERTY, textOf(element->propertyKeyName()), nullptr);
    }
    return std::make_unique<MapProjectionExpression>(textOf(ctx->variable()), std::move(items));
}

Tree buildFunctionInvocation(P::FunctionInvocationContext *ctx) {
    const std::string name = textOf(ctx->functionName());
    const std::string lower = lowerAscii(name);
    auto arguments = ctx->expression();
    if (lower == "exists") {
        if (arguments.empty())
            return std::make_unique<ExistsExpression>(std::string(), nullptr);
        // exists(n.name) asks whether the property is there; only an
        // argument written as a pattern is a pattern test. Its first token
        // tells: reading the whole argument at every level of a nested one
        // would cost the square of its length.
        const antlr4::Token *first = arguments[0]->getStart();
        if (arguments.size() == 1 && (first == nullptr || first->getType() != P::LPAREN))
            return std::make_unique<IsNullExpression>(buildExpression(arguments[0]), true);
        Tree where = arguments.size() > 1 ? buildExpression(arguments[1]) : nullptr;
        return existsFromText(textOf(arguments[0]), std::move(where));
    }
    std::vector<Tree> built;
    for (auto *argument : arguments)
        built.push_back(buildExpression(argument));
    if ((lower == "all" || lower == "any" || lower == "none" || lower == "single") && built.size() >= 2) {
        auto *variable = dynamic_cast<VariableReferenceExpression *>(built[0].get());
        if (variable != nullptr && !variable->hasProperty()) {
            Tree condition = built.size() > 2 ? std::move(built[2]) : std::make_unique<LiteralExpression>(true);
            return std::make_unique<QuantifierFunctionExpression>(lower, variable->getVariableName(),
                                                                  std::move(built[1]), std::move(condition));
        }
    }
    return std::make_unique<FunctionCallExpression>(name, std::move(built), hasToken(ctx, P::K_DISTINCT));
}

} // namespace graph::query::ir::detail
