// Literal values and constant folding.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "query/execution/Record.hpp"
#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/CaseExpression.hpp"
#include "query/expressions/EvaluationContext.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/FunctionCallExpression.hpp"
#include "query/expressions/InExpression.hpp"
#include "query/expressions/IsNullExpression.hpp"
#include "query/expressions/ListComprehensionExpression.hpp"
#include "query/expressions/ListLiteralExpression.hpp"
#include "query/expressions/ListSliceExpression.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/MapProjectionExpression.hpp"
#include "query/expressions/UnaryOpExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/ir/AstBuilderInternals.hpp"
#include "query/planner/ProjectionAnalysis.hpp"
#include "query/StackRoom.hpp"
#include "values/NumberText.hpp"
#include "values/Utf8.hpp"

namespace graph::query::ir::detail {

using namespace expressions;
using P = CypherParser;

namespace {

// A 0x hexadecimal or 0o octal integer literal.
bool isHexOrOctal(const std::string &text) {
    // A prefix without digits does not count. A leading zero alone does not mean octal either: 017
    // is read as decimal 17.
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X' || text[1] == 'o' || text[1] == 'O');
}

// The length is checked first so that the iterators stay inside the string. The cast matters
// because isxdigit is undefined for negative char values, which bytes of non-ASCII text can have.
bool isHex4(const std::string &s, size_t at) {
    if (at + 4 > s.size())
        return false;
    return std::all_of(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + 4),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Works as an allow-list: a node type not named here, such as a variable reference or a list
// comprehension, makes the tree non-constant. A null child counts as constant, which covers
// optional parts like a missing slice bound or ELSE.
bool isConstantTree(const Expression *tree) {
    if (tree == nullptr)
        return true;
    requireStackRoom();
    if (dynamic_cast<const LiteralExpression *>(tree) != nullptr ||
        dynamic_cast<const ListLiteralExpression *>(tree) != nullptr)
        return true;
    if (auto *b = dynamic_cast<const BinaryOpExpression *>(tree)) {
        // A chain's left spine is walked in a loop, not by recursion.
        const auto spine = b->leftSpine();
        // The last spine entry is the innermost operation, so its left side is the leftmost
        // operand of the chain. For a + b + c that tests a, and the loop then tests the right
        // sides b and c.
        return isConstantTree(spine.back()->getLeft()) &&
               std::all_of(spine.begin(), spine.end(), [](auto *step) { return isConstantTree(step->getRight()); });
    }
    if (auto *u = dynamic_cast<const UnaryOpExpression *>(tree))
        return isConstantTree(u->getOperand());
    if (auto *n = dynamic_cast<const IsNullExpression *>(tree))
        return isConstantTree(n->getOperand());
    if (auto *in = dynamic_cast<const InExpression *>(tree))
        return isConstantTree(in->getValueExpression()) && isConstantTree(in->getListExpression());
    if (auto *s = dynamic_cast<const ListSliceExpression *>(tree))
        return isConstantTree(s->getListExpression()) && isConstantTree(s->getStartExpression()) &&
               isConstantTree(s->getEndExpression());
    if (auto *c = dynamic_cast<const CaseExpression *>(tree)) {
        if (!isConstantTree(c->getTestExpression()) || !isConstantTree(c->getElseExpression()))
            return false;
        for (const auto &[when, then] : c->getWhenClauses())
            if (!isConstantTree(when.get()) || !isConstantTree(then.get()))
                return false;
        return true;
    }
    if (auto *f = dynamic_cast<const FunctionCallExpression *>(tree)) {
        // An aggregate depends on the rows of its group even when its arguments do not. A count
        // without arguments would otherwise pass the loop below and be folded.
        if (f->isVolatile() || planner::isAggregateFunction(f->getFunctionName()))
            return false;
        for (const auto &argument : f->getArguments())
            if (!isConstantTree(argument.get()))
                return false;
        return true;
    }
    return false;
}

} // namespace

// Reports an integer that does not fit with std::out_of_range, which readNumber turns into the
// message for the user.
PropertyValue readNumberText(const std::string &text);

// Expects the token with its quotes and cuts them off; a text shorter than two characters gives an
// empty string. A backslash at the very end is kept as an ordinary character.
std::string unescapeString(const std::string &tokenText) {
    const std::string body = tokenText.size() >= 2 ? tokenText.substr(1, tokenText.size() - 2) : std::string();
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c != '\\' || i + 1 >= body.size()) {
            out += c;
            continue;
        }
        const char next = body[i + 1];
        switch (next) {
        case '"':
        case '\'':
        case '\\':
            // The escaped character is consumed together with its backslash. Otherwise the second
            // backslash of an escaped pair would start a new escape with whatever follows it.
            out += next;
            ++i;
            continue;
        case 'b':
            out += '\b';
            ++i;
            continue;
        case 'f':
            out += '\f';
            ++i;
            continue;
        case 'n':
            out += '\n';
            ++i;
            continue;
        case 'r':
            out += '\r';
            ++i;
            continue;
        case 't':
            out += '\t';
            ++i;
            continue;
        case 'u':
            if (isHex4(body, i + 2)) {
                uint32_t cp = static_cast<uint32_t>(std::stoul(body.substr(i + 2, 4), nullptr, 16));
                // Leaves i on the last hex digit, and the loop's own increment moves past it. The
                // lookahead for a second escape therefore starts at i + 1.
                i += 5;
                // A high surrogate followed by an escaped low one is one code point.
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < body.size() + 0 && body[i + 1] == '\\' &&
                    body[i + 2] == 'u' && isHex4(body, i + 3)) {
                    const auto low = static_cast<uint32_t>(std::stoul(body.substr(i + 3, 4), nullptr, 16));
                    // If the second escape is not a low surrogate, i stays where it is. The first
                    // escape then becomes the replacement character and the second is decoded on
                    // its own in the next round.
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    }
                }
                if (cp >= 0xD800 && cp <= 0xDFFF)
                    cp = 0xFFFD; // a lone surrogate has no UTF-8 form
                // Text leaves through C strings, which would end at a NUL.
                if (cp == 0)
                    throw std::runtime_error("String literal holds a NUL character (\\u0000)");
                appendUtf8(out, cp);
                continue;
            }
            out += c;
            continue;
        default:
            // An unknown escape keeps its backslash, and the next character is copied in the
            // following round: \d stays \d.
            out += c;
            continue;
        }
    }
    return out;
}

// Float errors are thrown as std::runtime_error with their own message and pass through this
// handler unchanged.
PropertyValue readNumber(const std::string &text) {
    try {
        return readNumberText(text);
    } catch (const std::out_of_range &) {
        throw std::runtime_error("The integer literal " + text + " is out of the range of a 64-bit integer");
    }
}

PropertyValue readNumberText(const std::string &text) {
    // This test has to come before the search for e and E, because a hexadecimal literal such as
    // 0x1E contains an E without being a float.
    if (isHexOrOctal(text)) {
        const int base = (text[1] == 'x' || text[1] == 'X') ? 16 : 8;
        // stoull throws by itself beyond 64 bits. The check after it covers the upper half of the
        // unsigned range: 0xFFFFFFFFFFFFFFFF would otherwise turn into -1.
        const unsigned long long value = std::stoull(text.substr(2), nullptr, base);
        if (value > static_cast<unsigned long long>(INT64_MAX))
            throw std::out_of_range("stoll argument out of range");
        return PropertyValue(static_cast<int64_t>(value));
    }
    if (text.find_first_of(".eE") != std::string::npos) {
        // Every finite double is accepted, subnormals included; a literal
        // beyond the largest double, or too small to differ from zero, is not.
        const DecimalText number = readDecimalText(text);
        if (!number.realFits)
            throw std::runtime_error("The float literal " + text + " is out of the range of a 64-bit float");
        return PropertyValue(number.real);
    }
    return PropertyValue(static_cast<int64_t>(std::stoll(text)));
}

// True for the magnitude 2^63 in decimal, hexadecimal or octal form, for example
// 9223372036854775808 or 0x8000000000000000. Callers ask this before reading the number, since
// readNumber would reject it.
bool isSmallestIntegerMagnitude(const std::string &text) {
    int base = 10;
    std::string digits = text;
    if (isHexOrOctal(text)) {
        base = (text[1] == 'x' || text[1] == 'X') ? 16 : 8;
        digits = text.substr(2);
    } else if (text.find_first_of(".eE") != std::string::npos) {
        return false;
    }
    try {
        size_t used = 0;
        const unsigned long long value = std::stoull(digits, &used, base);
        // used has to reach the end, so text with trailing characters is not accepted as a number.
        return used == digits.size() && value == static_cast<unsigned long long>(INT64_MAX) + 1;
    } catch (const std::logic_error &) {
        return false;
    }
}

// Yields a null value both for a missing context and for a literal that matches none of the tested
// kinds, such as null itself.
PropertyValue readLiteral(P::LiteralContext *ctx) {
    if (ctx == nullptr)
        return {};
    if (auto *token = ctx->getToken(P::StringLiteral, 0))
        return PropertyValue(unescapeString(token->getText()));
    if (ctx->numberLiteral() != nullptr)
        return readNumber(textOf(ctx->numberLiteral()));
    if (ctx->booleanLiteral() != nullptr)
        return PropertyValue(hasToken(ctx->booleanLiteral(), P::K_TRUE));
    if (auto *map = ctx->mapLiteral()) {
        PropertyMap values;
        auto keys = map->propertyKeyName();
        auto expressions = map->expression();
        // Keys and values are paired by position, and a repeated key keeps its last value. A value
        // that cannot be folded is stored as null, so a map with per-row values needs
        // buildMapLiteral instead.
        for (size_t i = 0; i < keys.size() && i < expressions.size(); ++i)
            values.insert_or_assign(textOf(keys[i]),
                                    foldTree(buildExpression(expressions[i]).get()).value_or(PropertyValue()));
        return PropertyValue(std::move(values));
    }
    return {};
}

// nullopt means the tree is not constant or its evaluation failed, while a null result is a real
// value. The tree is only borrowed, and the result may outlive it.
std::optional<PropertyValue> foldTree(const Expression *tree) {
    if (tree == nullptr)
        return PropertyValue();
    if (!isConstantTree(tree))
        return std::nullopt;
    if (auto *literal = dynamic_cast<const LiteralExpression *>(tree)) {
        if (literal->isBoolean())
            return PropertyValue(literal->getBooleanValue());
        if (literal->isInteger())
            return PropertyValue(literal->getIntegerValue());
        if (literal->isDouble())
            return PropertyValue(literal->getDoubleValue());
        if (literal->isString())
            return PropertyValue(literal->getStringValue());
        return PropertyValue();
    }
    try {
        // An empty record is enough, because isConstantTree has already ruled out anything that
        // reads a variable.
        execution::Record record;
        EvaluationContext context(record);
        ExpressionEvaluator evaluator(context);
        return evaluator.evaluate(tree);
    } catch (const std::exception &) {
        // Left to run time, where the error reaches the user with its row.
        return std::nullopt;
    }
}

// [a, b] whose elements need a row: [i IN [0, 1] | CASE i WHEN 0 THEN a WHEN 1 THEN b END].
Tree buildListLiteral(P::ListLiteralContext *ctx) {
    std::vector<Tree> elements;
    PropertyList constant;
    bool allConstant = true;
    for (auto *expression : ctx->expression()) {
        Tree element = buildExpression(expression);
        // After the first element that does not fold, folding stops but building goes on. The
        // trees are kept from the start because a later element can still force the per-row form.
        if (allConstant) {
            if (auto value = foldTree(element.get()))
                constant.push_back(std::move(*value));
            else
                allConstant = false;
        }
        elements.push_back(std::move(element));
    }
    // This also covers [], which becomes a constant empty list.
    if (allConstant)
        return std::make_unique<ListLiteralExpression>(PropertyValue(std::move(constant)));
    // A name query text cannot write (__ is refused there), so no element
    // can read or shadow it.
    const std::string index = "__list_index";
    PropertyList positions;
    auto selector = std::make_unique<CaseExpression>(std::make_unique<VariableReferenceExpression>(index));
    // For [n.a, 5] the positions are [0, 1], and the selector returns n.a for 0 and 5 for 1. The
    // comprehension thus produces the elements in written order.
    for (size_t i = 0; i < elements.size(); ++i) {
        positions.emplace_back(static_cast<int64_t>(i));
        selector->addWhenClause(std::make_unique<LiteralExpression>(static_cast<int64_t>(i)), std::move(elements[i]));
    }
    return std::make_unique<ListComprehensionExpression>(
        index, std::make_unique<ListLiteralExpression>(PropertyValue(std::move(positions))), nullptr,
        std::move(selector), 1);
}

// {k: v}: a constant map when every value folds, else a map of per-row entries.
Tree buildMapLiteral(P::MapLiteralContext *ctx) {
    auto keys = ctx->propertyKeyName();
    auto expressions = ctx->expression();
    std::vector<MapProjectionItem> items;
    PropertyMap constant;
    bool allConstant = true;
    for (size_t i = 0; i < keys.size() && i < expressions.size(); ++i) {
        Tree value = buildExpression(expressions[i]);
        if (allConstant) {
            if (auto folded = foldTree(value.get()))
                constant.insert_or_assign(textOf(keys[i]), std::move(*folded));
            else
                allConstant = false;
        }
        // The item is added even when the value folded, since a later value may not fold and the
        // map then needs every entry as an expression.
        items.emplace_back(MapProjectionItem::LITERAL, textOf(keys[i]), std::move(value));
    }
    if (allConstant)
        return constantExpression(PropertyValue(std::move(constant)));
    return std::make_unique<MapProjectionExpression>(std::string(), std::move(items));
}

// Accepts a literal with at most a sign and gives nullopt for anything else. A literal null is a
// value here, so callers must test the optional and not the value inside it.
std::optional<PropertyValue> plainLiteralValue(P::ExpressionContext *ctx) {
    auto *unary = soleUnaryOf(ctx);
    if (unary == nullptr || !unary->accessor().empty() || unary->atom()->literal() == nullptr)
        return std::nullopt;
    auto *literal = unary->atom()->literal();
    const bool negative = hasToken(unary, P::MINUS);
    // A sign before a string, boolean, null or map is not a plain literal; the expression builder
    // keeps it as an operation.
    if ((negative || hasToken(unary, P::PLUS)) && literal->numberLiteral() == nullptr)
        return std::nullopt;
    if (literal->mapLiteral() != nullptr) {
        // A map with a per-row value is built as a map projection, which isConstantTree does not
        // accept. The result is then nullopt, and the enclosing list is not treated as plain.
        auto folded = foldTree(buildMapLiteral(literal->mapLiteral()).get());
        return folded;
    }
    // The smallest integer's magnitude alone is out of range, as in buildUnary.
    if (negative && literal->numberLiteral() != nullptr && isSmallestIntegerMagnitude(textOf(literal->numberLiteral())))
        return PropertyValue(std::numeric_limits<int64_t>::min());
    PropertyValue value = readLiteral(literal);
    if (negative) {
        // The negation is done on unsigned numbers, where wrapping is defined: for 5 it gives 2^64
        // - 5, which converts to -5.
        if (value.getType() == PropertyType::INTEGER)
            value = PropertyValue(static_cast<int64_t>(0 - static_cast<uint64_t>(value.asInteger())));
        else
            value = PropertyValue(-value.asDouble());
    }
    return value;
}

} // namespace graph::query::ir::detail

namespace graph::query::ir {

using detail::Tree;

// A void pointer carries no type, so the cast cannot detect a wrong context. The caller must pass
// the type the declaration names.
Tree CypherASTBuilder::buildExpression(void *expression) {
    return detail::buildExpression(static_cast<CypherParser::ExpressionContext *>(expression));
}

std::optional<PropertyValue> CypherASTBuilder::foldConstant(void *expression) {
    // Handled before building, because buildExpression throws on null. Errors raised while the
    // tree is built still reach the caller; foldTree absorbs those of evaluation.
    if (expression == nullptr)
        return PropertyValue();
    Tree tree = buildExpression(expression);
    return detail::foldTree(tree.get());
}

PropertyValue CypherASTBuilder::evaluateConstantExpression(void *expression) {
    // A constant null and an expression that is not constant look the same in this result;
    // foldConstant tells them apart.
    return foldConstant(expression).value_or(PropertyValue());
}

std::vector<PropertyValue> CypherASTBuilder::readLiteralList(void *expression) {
    auto *atom = detail::soleAtomOf(static_cast<CypherParser::ExpressionContext *>(expression));
    if (atom == nullptr || atom->listLiteral() == nullptr)
        return {};
    std::vector<PropertyValue> values;
    for (auto *element : atom->listLiteral()->expression()) {
        auto value = detail::plainLiteralValue(element);
        // One element that is not plain discards the values read so far: [1, -2] gives both
        // values, [1, x] gives none.
        if (!value)
            return {};
        values.push_back(std::move(*value));
    }
    return values;
}

PropertyValue CypherASTBuilder::readLiteral(void *literal) {
    return detail::readLiteral(static_cast<CypherParser::LiteralContext *>(literal));
}

} // namespace graph::query::ir
