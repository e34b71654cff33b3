// CASE, EXISTS, quantifiers, reduce, comprehensions, shortestPath, map
// projections and function calls.
#include <algorithm>
#include <stdexcept>

#include "query/expressions/CaseExpression.hpp"
#include "query/expressions/ExistsExpression.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/FunctionRegistry.hpp"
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
#include "query/planner/ProjectionAnalysis.hpp"

namespace graph::query::ir::detail {

using namespace expressions;
using P = CypherParser;

namespace {

// A property map as one expression giving a map: the literal (folded when
// constant) or the parameter; null when none is written.
Tree propertiesExpression(P::PropertiesContext *ctx) {
    // A null tree means that no map was written, which differs from an empty map {}: that one goes
    // on to buildMapLiteral.
    if (ctx == nullptr)
        return nullptr;
    // As in MATCH, a whole map from a parameter is refused.
    if (ctx->parameter() != nullptr)
        throw std::runtime_error("A pattern expression cannot take a parameter map as properties (" +
                                 textOf(ctx->parameter()) + "): write its keys, as in {key: " +
                                 textOf(ctx->parameter()) + ".key}");
    return buildMapLiteral(ctx->mapLiteral());
}

// Used for the start node and for the far node of each hop. The braces fill the spec in order:
// variable, labels, property map.
PatternNodeSpec readNode(P::NodePatternContext *ctx) {
    return {textOf(ctx->variable()), labelNamesOf(ctx->nodeLabels()), propertiesExpression(ctx->properties())};
}

// Every element of the pattern, as MATCH reads it.
ExpressionPattern readPattern(P::PatternElementContext *element, const char *form) {
    // Outer parentheses are peeled off first, so the text kept for messages is that of the inner
    // element.
    while (element->nodePattern() == nullptr && element->patternElement() != nullptr)
        element = element->patternElement();
    ExpressionPattern pattern;
    pattern.text = textOf(element);
    // The start node goes in before the loop, and each step then adds one relationship and one
    // node. So nodes is one longer than relationships, and relationship i joins nodes i and i + 1.
    pattern.nodes.push_back(readNode(element->nodePattern()));
    for (auto *step : element->patternElementChain()) {
        auto *relationship = step->relationshipPattern();
        PatternRelationshipSpec spec;
        spec.direction = directionCode(relationship);
        // A bare arrow has no detail; the spec then keeps its own defaults apart from the
        // direction.
        if (auto *detail = relationship->relationshipDetail()) {
            spec.variable = textOf(detail->variable());
            spec.types = relTypeNamesOf(detail->relationshipTypes());
            spec.properties = propertiesExpression(detail->properties());
            if (detail->rangeLiteral() != nullptr) {
                spec.variableLength = true;
                readRange(detail->rangeLiteral(), spec.minHops, spec.maxHops);
            }
        }
        // [*1..3] passes and [r*1..3] is refused. The form text comes from the caller, so the
        // message names the construct the user wrote.
        if (spec.variableLength && !spec.variable.empty())
            throw std::runtime_error(std::string(form) + " cannot name a variable-length relationship (`" +
                                     spec.variable + "`); leave it unnamed or write the pattern in a MATCH: " +
                                     pattern.text);
        // Compares with the relationships already stored, before this one joins them. Unnamed ones
        // are skipped, or two bare arrows would clash on their empty names; (a)-[r]->(b)-[r]->(c)
        // is refused.
        for (const PatternRelationshipSpec &earlier : pattern.relationships)
            if (!spec.variable.empty() && earlier.variable == spec.variable)
                throw std::runtime_error("Relationship variable `" + spec.variable +
                                         "` is used twice in one pattern");
        pattern.relationships.push_back(std::move(spec));
        pattern.nodes.push_back(readNode(step->nodePattern()));
    }
    return pattern;
}

// Used for comparing names. The lambda takes an unsigned char because tolower is undefined for
// negative values, which a plain char can hold for bytes outside ASCII.
std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

// The parser gives all expressions of a CASE as one flat list: the subject if there is one, the
// WHEN and THEN pairs, then the ELSE value. Everything below works out positions in that list.
// CASE x WHEN 1 THEN 'a' ELSE 'b' END has four entries: subject 0, pair 1 and 2, ELSE 3.
Tree buildCase(P::CaseExpressionContext *ctx) {
    auto expressions = ctx->expression();
    const long firstWhen = tokenIndex(ctx, P::K_WHEN);
    size_t whenCount = 0;
    // Looks at direct children only, so the WHENs of a CASE nested inside an expression are not
    // counted.
    for (auto *child : ctx->children)
        if (auto *t = dynamic_cast<antlr4::tree::TerminalNode *>(child); t && t->getSymbol()->getType() == P::K_WHEN)
            ++whenCount;
    // An expression that starts before the first WHEN token is the subject. In the form without a
    // subject, the first expression is a condition and starts after it.
    const bool simple = whenCount > 0 && !expressions.empty() &&
                        static_cast<long>(expressions[0]->getStart()->getTokenIndex()) < firstWhen;
    const size_t offset = simple ? 1 : 0;
    auto result =
        simple ? std::make_unique<CaseExpression>(buildExpression(expressions[0])) : std::make_unique<CaseExpression>();
    for (size_t i = 0; i < whenCount; ++i) {
        const size_t condition = 2 * i + offset;
        // Each pair needs both of its entries, so the index of the THEN value is tested before
        // either is read.
        if (condition + 1 >= expressions.size())
            throw std::runtime_error("Invalid CASE expression: missing THEN expression");
        result->addWhenClause(buildExpression(expressions[condition]), buildExpression(expressions[condition + 1]));
    }
    // An entry left after the pairs is the ELSE value. Two WHENs without a subject use entries 0
    // to 3, so a fifth entry is the ELSE and four entries mean there is none.
    if (2 * whenCount + offset < expressions.size())
        result->setElseExpression(buildExpression(expressions[2 * whenCount + offset]));
    return result;
}

Tree buildExists(P::ExistsExpressionContext *ctx) {
    // Tested first because readPattern uses the element at once, without a null check.
    if (ctx->patternElement() == nullptr)
        throw std::runtime_error("EXISTS needs a pattern or a property: " + textOf(ctx));
    ExpressionPattern pattern = readPattern(ctx->patternElement(), "EXISTS");
    // An absent WHERE is passed on as a null tree.
    Tree where = ctx->expression() != nullptr ? buildExpression(ctx->expression()) : nullptr;
    return std::make_unique<ExistsExpression>(std::move(pattern), std::move(where));
}

// The keyword token picks the name, so the name is lower case however the query spells it. The
// first expression is the list and the second the condition, the same order
// buildFunctionInvocation uses for the call form.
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
    // Parts are told apart by position alone. In reduce(acc = 0, x IN xs | acc + x), variable 0 is
    // acc with expression 0 as its start value, variable 1 is x with expression 1 as its list, and
    // expression 2 is the step.
    return std::make_unique<ReduceExpression>(textOf(ctx->variable(0)), buildExpression(ctx->expression(0)),
                                              textOf(ctx->variable(1)), buildExpression(ctx->expression(1)),
                                              buildExpression(ctx->expression(2)));
}

Tree buildListComprehension(P::ListComprehensionContext *ctx) {
    Tree where = ctx->whereExpression != nullptr ? buildExpression(ctx->whereExpression) : nullptr;
    Tree projection = ctx->projectionExpression != nullptr ? buildExpression(ctx->projectionExpression) : nullptr;
    // The form is 0 only for a filter without a projection, as in [x IN xs WHERE x > 1]. With a
    // projection, or with neither part, it is 1.
    const int32_t form = (projection != nullptr || where == nullptr) ? 1 : 0;
    // The WHERE and projection were taken by their grammar labels; the list has expression index 0
    // because it is written first.
    return std::make_unique<ListComprehensionExpression>(textOf(ctx->variable()), buildExpression(ctx->expression(0)),
                                                         std::move(where), std::move(projection), form);
}

Tree buildPatternComprehension(P::PatternComprehensionContext *ctx) {
    auto expressions = ctx->expression();
    Tree where;
    Tree projection;
    // The WHERE token decides what the first expression means: with it and two expressions, the
    // first filters and the second projects; otherwise the last one is the projection. Note that
    // the constructor takes the projection before the filter.
    if (hasToken(ctx, P::K_WHERE) && expressions.size() >= 2) {
        where = buildExpression(expressions[0]);
        projection = buildExpression(expressions[1]);
    } else if (!expressions.empty()) {
        projection = buildExpression(expressions.back());
    }
    return std::make_unique<PatternComprehensionExpression>(
        readPattern(ctx->patternElement(), "A pattern comprehension"), std::move(projection), std::move(where));
}

// The search runs between two nodes the row binds, over one relationship
// pattern whose types, direction and length bounds it honours. What it could
// not honour (conditions on the end nodes or the edges, a lower bound above
// one) is refused, never dropped.
Tree buildShortestPath(P::ShortestPathExpressionContext *ctx) {
    const bool all = hasToken(ctx, P::K_ALLSHORTESTPATHS);
    const char *form = all ? "allShortestPaths" : "shortestPath";
    auto *element = ctx->patternElement();
    if (element == nullptr)
        throw std::runtime_error("shortestPath requires a pattern argument");
    while (element->nodePattern() == nullptr && element->patternElement() != nullptr)
        element = element->patternElement();
    // Always throws, so code after a call to it runs only when the condition was not met. The
    // message names the form as written and quotes the pattern without its outer parentheses.
    const auto refuse = [&](const std::string &what) {
        throw std::runtime_error(std::string(form) + " " + what + ": " + textOf(element));
    };
    auto chain = element->patternElementChain();
    // After this test the chain holds at most one step, so back() below is the only one.
    if (chain.size() > 1)
        refuse("takes a pattern of one relationship");
    // Returns the node's variable name. (a:Person) and (a {id: 1}) are refused here, because the
    // expression built below receives just the names and would lose the conditions.
    const auto plainNode = [&](P::NodePatternContext *node) {
        if (node->nodeLabels() != nullptr || node->properties() != nullptr)
            refuse("takes its end nodes as bound variables only; test their labels and properties in WHERE");
        return textOf(node->variable());
    };
    std::string start = plainNode(element->nodePattern());
    std::string end;
    std::string type;
    int32_t direction = 2;
    // Without a range the relationship is one hop long, as in MATCH.
    int32_t minHops = 1;
    int32_t maxHops = 1;
    if (!chain.empty()) {
        auto *last = chain.back();
        direction = directionCode(last->relationshipPattern());
        end = plainNode(last->nodePattern());
        if (auto *detail = last->relationshipPattern()->relationshipDetail()) {
            if (detail->properties() != nullptr)
                refuse("does not test relationship properties; filter the path with all(r IN relationships(p) "
                       "WHERE ...)");
            // The types travel as one string: [:A|B] gives A|B, and no type gives an empty string.
            for (const std::string &name : relTypeNamesOf(detail->relationshipTypes()))
                type += (type.empty() ? "" : "|") + name;
            // Overwrites the one-hop default: [*] gives 1 to the maximum and [*..5] gives 1 to 5.
            if (detail->rangeLiteral() != nullptr)
                readRange(detail->rangeLiteral(), minHops, maxHops);
        }
    }
    // Has to follow readRange, which sets the bound. An exact length is caught as well: [*3] sets
    // both bounds to 3 and is refused, while [*0..4] and [*1..4] pass.
    if (minHops > 1)
        refuse("takes a lower bound of 0 or 1 only");
    return std::make_unique<ShortestPathExpression>(start, end, type, direction, minHops, maxHops, all);
}

// The tokens of each element tell its kind: * takes all properties, a colon marks key: expression,
// and what remains is .key. For p {.*, .name, age: x} that gives three items in written order, and
// only age carries an expression.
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

namespace {

// Whether an argument is written as a literal other than null: a number, a
// text, a boolean, or a list or map literal (whatever its elements).
bool writtenLiteral(P::ExpressionContext *ctx) {
    // The helper gives null when the argument is more than a single atom; 1 + 2 is therefore not a
    // written literal and is left to the constant test in checkCallAsWritten. A list such as [n]
    // counts here although its element varies by row.
    P::AtomContext *atom = soleAtomOf(ctx);
    if (atom == nullptr)
        return false;
    return atom->listLiteral() != nullptr || (atom->literal() != nullptr && !hasToken(atom->literal(), P::K_NULL));
}

// Raises now what the call's text alone makes fail on every row, so that no
// data, plan or other side of AND/OR can hide it: a number of arguments the
// function does not take (aggregates included), and an entity function given
// a literal, a constant other than null or a property, none of which is ever a
// node or relationship. Unknown names are the semantic checks' to answer.
void checkCallAsWritten(const FunctionCallExpression &call, const std::vector<P::ExpressionContext *> &written) {
    const std::string &name = call.getFunctionName();
    const auto &arguments = call.getArguments();
    // Aggregates are handled before the registry is asked, with a signature made on the spot: two
    // arguments for the two percentile functions and one for the others. The name is lowered for
    // that comparison, while the message keeps the written spelling.
    if (planner::isAggregateFunction(name)) {
        const std::string lower = lowerAscii(name);
        const int64_t taken = lower == "percentiledisc" || lower == "percentilecont" ? 2 : 1;
        if (std::string error =
                argumentCountError(name, FunctionSignature{name, taken, taken, false}, arguments.size());
            !error.empty())
            throw std::runtime_error(error);
        return;
    }
    const ScalarFunction *function = FunctionRegistry::getInstance().lookup(name);
    if (function == nullptr)
        return;
    if (std::string error = argumentCountError(name, function->getSignature(), arguments.size()); !error.empty())
        throw std::runtime_error(error);
    // Reading arguments[0] relies on the count check above having run, and on an entity function's
    // signature asking for at least one argument.
    if (dynamic_cast<const EntityIntrospectionFunction *>(function) == nullptr || !arguments[0])
        return;
    const Expression &argument = *arguments[0];
    // Empty when the argument is not constant. A constant null passes the test below, so such a
    // call is left to be evaluated.
    const std::optional<PropertyValue> constant = foldTree(&argument);
    // Three tests because each catches what the others may miss: n.name is a property access that
    // varies by row, [n] is a literal that need not fold, and 1 + 2 is no literal but a constant.
    if (argument.getType() == ExpressionType::PROPERTY_ACCESS || writtenLiteral(written[0]) ||
        (constant && !constant->isNull()))
        throw std::runtime_error(entityArgumentError(name));
}

} // namespace

// Tries three readings in turn: exists(value) becomes a null test, a quantifier name with fitting
// arguments becomes a quantifier, and anything else is an ordinary call. The lowered name serves
// the comparisons; the call keeps the name as written.
Tree buildFunctionInvocation(P::FunctionInvocationContext *ctx) {
    const std::string name = textOf(ctx->functionName());
    const std::string lower = lowerAscii(name);
    auto arguments = ctx->expression();
    if (lower == "exists") {
        // A pattern argument parses as the EXISTS form; here exists(n.name)
        // asks whether the value is there.
        if (arguments.size() != 1)
            throw std::runtime_error("exists() takes one pattern or one property, as in exists((a)-->(b)) or "
                                     "exists(n.name): " +
                                     textOf(ctx));
        // The flag true asks for the negated test, IS NOT NULL, so exists(n.name) holds when the
        // value is present.
        return std::make_unique<IsNullExpression>(buildExpression(arguments[0]), true);
    }
    std::vector<Tree> built;
    // Built in written order, so index i here matches arguments[i]; checkCallAsWritten pairs the
    // two lists that way.
    for (auto *argument : arguments)
        built.push_back(buildExpression(argument));
    // The call form with commas, as in any(x, xs, x > 1). With two arguments the condition
    // defaults to true.
    if ((lower == "all" || lower == "any" || lower == "none" || lower == "single") && built.size() >= 2) {
        auto *variable = dynamic_cast<VariableReferenceExpression *>(built[0].get());
        // The first argument must be a bare variable, since it names the element being tested. If
        // it is not, as in any(n.x, xs), control falls through to the ordinary call with the list
        // still whole, because nothing is moved out before this test.
        if (variable != nullptr && !variable->hasProperty()) {
            Tree condition = built.size() > 2 ? std::move(built[2]) : std::make_unique<LiteralExpression>(true);
            return std::make_unique<QuantifierFunctionExpression>(lower, variable->getVariableName(),
                                                                  std::move(built[1]), std::move(condition));
        }
    }
    auto call = std::make_unique<FunctionCallExpression>(name, std::move(built), hasToken(ctx, P::K_DISTINCT));
    // Runs after construction because the built arguments have moved into the call and are read
    // back from it. If it throws, the unique pointer releases the call.
    checkCallAsWritten(*call, arguments);
    return call;
}

} // namespace graph::query::ir::detail
