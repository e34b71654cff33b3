// Node, relationship and pattern-element records, and SET items.
#include <limits>
#include <stdexcept>

#include "query/expressions/ParameterExpression.hpp"
#include "query/ir/AstBuilderInternals.hpp"

namespace graph::query::ir::detail {

using P = CypherParser;

namespace {

// Reads one hop bound through the shared number reader. The value stays in 64 bits until the range
// test has passed, so a bound of 2147483648 raises the error instead of wrapping to a negative hop
// count in the cast.
int32_t readInt32(const std::string &text) {
    const PropertyValue value = readNumber(text);
    const int64_t v = value.asInteger();
    if (v < INT32_MIN || v > INT32_MAX)
        throw std::runtime_error("The hop bound " + text + " is out of range (at most 2147483647)");
    return static_cast<int32_t>(v);
}

// Calls add(key, constant) or addExpression(key, expression) per entry.
template <typename AddConstant, typename AddExpression>
void readProperties(P::PropertiesContext *ctx, ExpressionPtr &parameter, AddConstant addConstant,
                    AddExpression addExpression) {
    // With no property map written, neither callback runs and the parameter stays null, so the
    // record keeps its defaults.
    if (ctx == nullptr)
        return;
    if (ctx->parameter() != nullptr) {
        // substr(1) drops the leading dollar sign, so $props is stored under the name props. The
        // keys are unknown until the query runs, so no entry is reported through the callbacks.
        parameter = std::make_shared<expressions::ParameterExpression>(textOf(ctx->parameter()).substr(1));
        return;
    }
    auto *map = ctx->mapLiteral();
    auto keys = map->propertyKeyName();
    auto values = map->expression();
    // Keys and values come as two parallel lists paired by index; the shorter one ends the loop.
    for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
        Tree tree = buildExpression(values[i]);
        // A tree that folds is reduced to its value and dropped at the end of the pass. Otherwise
        // the unique tree is handed over to a shared pointer, because copies of the record share
        // their expressions.
        if (auto constant = foldTree(tree.get()))
            addConstant(textOf(keys[i]), std::move(*constant));
        else
            addExpression(textOf(keys[i]), ExpressionPtr(std::move(tree)));
    }
}

} // namespace

// Accepts null, so callers can hand over an optional label context unchecked and get an empty
// list. Names keep their written order, and repeated ones stay.
std::vector<std::string> labelNamesOf(P::NodeLabelsContext *ctx) {
    std::vector<std::string> names;
    if (ctx != nullptr)
        for (auto *label : ctx->nodeLabel())
            names.push_back(textOf(label->labelName()));
    return names;
}

// Gives the types of [:A|B] as A, B in written order; a null context gives an empty list, which
// stands for no type written.
std::vector<std::string> relTypeNamesOf(P::RelationshipTypesContext *ctx) {
    std::vector<std::string> names;
    if (ctx != nullptr)
        for (auto *type : ctx->relTypeName())
            names.push_back(textOf(type));
    return names;
}

// Keeps only the last step: n.address.city gives city. A caller that must not lose the earlier
// steps has to count the keys itself, as extractSetItems does. Without any key the text of the
// atom is returned, and a null context gives an empty string.
std::string lastPropertyKeyOf(P::PropertyExpressionContext *ctx) {
    if (ctx == nullptr)
        return {};
    auto keys = ctx->propertyKeyName();
    return keys.empty() ? textOf(ctx->atom()) : textOf(keys.back());
}

// Codes the arrow heads as 0 for out, 1 for in and 2 for either way. Equal flags mean both heads
// or none, so <--> and -- both give 2. buildRelationshipPattern turns the code into a word; the
// expression patterns keep the number.
int32_t directionCode(P::RelationshipPatternContext *ctx) {
    const bool in = hasToken(ctx, P::LT);
    const bool out = hasToken(ctx, P::GT);
    return in == out ? 2 : (in ? 1 : 0);
}

void readRange(P::RangeLiteralContext *ctx, int32_t &minHops, int32_t &maxHops) {
    // Without an upper bound the walk is limited only by the depth setting,
    // which fails the query when it cuts the walk short.
    minHops = 1;
    // These defaults cover whatever bound is left out: * gives 1 to the maximum, *2.. gives 2 to
    // the maximum, and *..5 gives 1 to 5.
    maxHops = std::numeric_limits<int32_t>::max();
    auto bounds = ctx->integerLiteral();
    const long range = tokenIndex(ctx, P::RANGE);
    // A negative index means there is no range token, so a lone number is an exact length: *3 sets
    // both bounds to 3.
    if (range < 0) {
        if (!bounds.empty())
            minHops = maxHops = readInt32(textOf(bounds[0]));
        return;
    }
    for (auto *bound : bounds) {
        const int32_t value = readInt32(textOf(bound));
        // The bound's place relative to the range token decides which end it sets. The list alone
        // cannot tell, since 2.. and ..5 both hold a single number.
        if (static_cast<long>(bound->getStart()->getTokenIndex()) < range)
            minHops = value;
        else
            maxHops = value;
    }
}

NodePatternAST buildNodePattern(P::NodePatternContext *ctx) {
    NodePatternAST node;
    node.variable = textOf(ctx->variable());
    node.labels = labelNamesOf(ctx->nodeLabels());
    // Taken from the context and not from the entries, so that (n {}) can be told from (n)
    // although both leave the properties empty.
    node.hasPropertyMap = ctx->properties() != nullptr;
    readProperties(
        ctx->properties(), node.propertiesParameter,
        [&](std::string key, PropertyValue value) { node.properties.emplace_back(std::move(key), std::move(value)); },
        [&](std::string key, ExpressionPtr e) { node.propertyExpressions[key] = std::move(e); });
    return node;
}

RelationshipPatternAST buildRelationshipPattern(P::RelationshipPatternContext *ctx) {
    RelationshipPatternAST relationship;
    const int32_t direction = directionCode(ctx);
    relationship.direction = direction == 0 ? "out" : direction == 1 ? "in" : "both";
    auto *detail = ctx->relationshipDetail();
    // A bare arrow such as --> has no bracket part. Only its direction is set, and the default of
    // exactly one hop stands.
    if (detail == nullptr)
        return relationship;
    relationship.variable = textOf(detail->variable());
    relationship.types = relTypeNamesOf(detail->relationshipTypes());
    if (!relationship.types.empty())
        relationship.type = relationship.types[0];
    // Unlike a node's list, the constants here go into a map, so of two constants under one key
    // the later one stays.
    readProperties(
        detail->properties(), relationship.propertiesParameter,
        [&](std::string key, PropertyValue value) { relationship.properties[key] = std::move(value); },
        [&](std::string key, ExpressionPtr e) { relationship.propertyExpressions[key] = std::move(e); });
    // The flag is what marks a range: [*1..1] and [] have the same bounds, but only the first is
    // variable-length.
    if (detail->rangeLiteral() != nullptr) {
        relationship.isVariableLength = true;
        readRange(detail->rangeLiteral(), relationship.minHops, relationship.maxHops);
    }
    return relationship;
}

PatternElementAST buildPatternElement(P::PatternElementContext *ctx) {
    // ((a)-->(b)) is the same element as (a)-->(b).
    while (ctx->nodePattern() == nullptr && ctx->patternElement() != nullptr)
        ctx = ctx->patternElement();
    PatternElementAST element;
    element.node = buildNodePattern(ctx->nodePattern());
    // Each step adds the relationship and the node it leads to, so (a)-->(b)-->(c) gives start
    // node a and a chain of two segments ending in b and c.
    for (auto *step : ctx->patternElementChain())
        element.chain.push_back(
            {buildRelationshipPattern(step->relationshipPattern()), buildNodePattern(step->nodePattern())});
    return element;
}

// Turns each SET item into one record, in written order. A property item keeps the record's
// default kind; labels are kind 1, += is kind 2 and a plain = on a variable is kind 3.
std::vector<SetItemAST> extractSetItems(P::SetStatementContext *ctx) {
    std::vector<SetItemAST> items;
    for (auto *item : ctx->setItem()) {
        if (auto *property = item->propertyExpression()) {
            // lastPropertyKeyOf would reduce n.a.b to b, so more than one key is refused before it
            // is called. The atom must be a variable because its text becomes the variable name.
            if (property->propertyKeyName().size() != 1 || property->atom()->variable() == nullptr)
                throw std::runtime_error("SET supports one property step on a variable: " + textOf(property));
            SetItemAST set;
            set.variable = textOf(property->atom());
            set.property = lastPropertyKeyOf(property);
            set.value = ExpressionPtr(buildExpression(item->expression()));
            items.push_back(std::move(set));
        } else if (item->nodeLabels() != nullptr) {
            SetItemAST set;
            set.kind = 1;
            set.variable = textOf(item->variable());
            set.labels = labelNamesOf(item->nodeLabels());
            // For SET n:A:B the list holds A and B while property holds just A. front() needs a
            // non-empty list, so this relies on the label context having at least one label.
            set.property = set.labels.front();
            items.push_back(std::move(set));
        } else if (hasToken(item, P::PLUS)) {
            // A literal map too is one value: evaluated whole, then merged.
            SetItemAST set;
            set.kind = 2;
            set.variable = textOf(item->variable());
            set.value = ExpressionPtr(buildExpression(item->expression()));
            items.push_back(std::move(set));
        } else {
            SetItemAST set;
            set.kind = 3;
            set.variable = textOf(item->variable());
            set.value = ExpressionPtr(buildExpression(item->expression()));
            items.push_back(std::move(set));
        }
    }
    return items;
}

} // namespace graph::query::ir::detail

namespace graph::query::ir {

// The pointer arrives untyped and the cast checks nothing: the caller must pass a
// PatternElementContext.
PatternElementAST CypherASTBuilder::buildPatternElement(void *patternElement) {
    return detail::buildPatternElement(static_cast<CypherParser::PatternElementContext *>(patternElement));
}

} // namespace graph::query::ir
