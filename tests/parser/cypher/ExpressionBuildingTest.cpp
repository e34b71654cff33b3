/*
 * Parses RETURN <expression>, takes the expression's context from the parse tree and passes it to
 * CypherASTBuilder. One table checks the value that constant folding gives, another the text of
 * the built tree; both go through build, which does the two jobs for each row. The remaining tests
 * call the builder directly, for expressions it must refuse and for lists it reads as plain
 * literals.
 */
#include <gtest/gtest.h>

#include "cypher/grammar/CypherTestSupport.hpp"
#include "query/expressions/Expression.hpp"
#include "query/ir/CypherASTBuilder.hpp"

namespace {

using graph::PropertyValue;
using graph::query::ir::CypherASTBuilder;
using graph::testing::findFirst;
using graph::testing::ParsedCypher;

struct Built {
    std::string text;
    // Empty when the expression is not constant. That differs from a constant whose value is null.
    std::optional<PropertyValue> folded;
};

// Builds the expression of RETURN <expression>.
Built build(const std::string &expression) {
    ParsedCypher parsed("RETURN " + expression);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(parsed.ok()) << expression;
    // The first expression found must be the whole RETURN item and not an operand, or 1 + 2 * 3
    // could not give 7.
    auto *ctx = findFirst<CypherParser::ExpressionContext>(parsed.tree());
    auto tree = CypherASTBuilder::buildExpression(ctx);
    // Folding reads the parse context, not the built tree. As both run here, a folding row also
    // fails if its tree cannot be built.
    return {tree->toString(), CypherASTBuilder::foldConstant(ctx)};
}

// Keeps the two cases apart in the tables: a folded null prints as null, a missing value as the
// marker.
std::string show(const std::optional<PropertyValue> &value) {
    return value ? graph::valueToString(*value) : std::string("<not constant>");
}

struct FoldCase {
    const char *name;
    const char *expression;
    const char *value; // valueToString of the folded value
};

class FoldTable : public ::testing::TestWithParam<FoldCase> {};

// Rows on precedence are chosen so that a wrong grouping changes the result. 10 - 4 - 3 is 3 from
// the left but 9 from the right; 2 ^ 3 ^ 2 is 2 ^ 9 = 512 from the right but 64 from the left; -2
// ^ 2 is 4 because the sign belongs to the operand. 1 + 7 % 4 * 2 goes 7 % 4 = 3, 3 * 2 = 6, 1 + 6
// = 7.
TEST_P(FoldTable, FoldsToValue) {
    const FoldCase &c = GetParam();
    EXPECT_EQ(show(build(c.expression).folded), c.value) << c.expression;
}

// A comparison chain holds when each neighbouring pair does: 1 < 3 < 2 is false because 3 < 2 is.
// Two surrogate escapes join into one character of four UTF-8 bytes, while an unknown escape keeps
// its backslash. rand(), randomUUID(), timestamp() and date() must stay unfolded, since folding
// would freeze one value into the plan. Variables, parameters and aggregates have no value before
// the run.
INSTANTIATE_TEST_SUITE_P(
    Expressions, FoldTable,
    ::testing::Values(
        FoldCase{"ProductBeforeSum", "1 + 2 * 3", "7"}, FoldCase{"SumThenProduct", "2 * 3 + 1", "7"},
        FoldCase{"SubtractionLeftAssociative", "10 - 4 - 3", "3"},
        FoldCase{"DivisionBeforeSubtraction", "10 - 4 / 2", "8"}, FoldCase{"ModuloBindsTight", "1 + 7 % 4 * 2", "7"},
        FoldCase{"MixedChain", "2 * 3 - 8 / 4 + 1", "5"}, FoldCase{"PowerRightAssociative", "2 ^ 3 ^ 2", "512.0"},
        FoldCase{"SignOnPowerOperand", "-2 ^ 2", "4.0"}, FoldCase{"ComparisonChainTrue", "1 < 2 < 3", "true"},
        FoldCase{"ComparisonChainFalse", "3 > 2 > 1 > 1", "false"},
        FoldCase{"ChainNotBooleanCompare", "1 < 3 < 2", "false"},
        FoldCase{"BetweenInclusive", "5 BETWEEN 1 AND 5", "true"}, FoldCase{"InLiteralList", "2 IN [1, 2, 3]", "true"},
        FoldCase{"InBindsTighterThanEquals", "2 IN [1, 2] = true", "true"},
        FoldCase{"StartsWith", "'abc' STARTS WITH 'ab'", "true"},
        FoldCase{"OrAndPrecedence", "true OR false AND false", "true"},
        FoldCase{"NotOverComparison", "NOT 1 = 2", "true"}, FoldCase{"IsNullWholeChain", "1 = 2 IS NULL", "false"},
        FoldCase{"Hex", "0x1F", "31"}, FoldCase{"Octal", "0o17", "15"},
        FoldCase{"DoubleForms", "[.5, 1e3]", "[0.5, 1000.0]"}, FoldCase{"NegativeLiteral", "-5", "-5"},
        FoldCase{"EscapeQuote", "'it\\'s'", "it's"}, FoldCase{"EscapeAscii", "'\\u0041'", "A"},
        FoldCase{"EscapeTwoByte", "'caf\\u00e9'", "caf\xC3\xA9"},
        FoldCase{"EscapeThreeByte", "'\\u20AC'", "\xE2\x82\xAC"},
        FoldCase{"EscapeSurrogatePair", "'\\uD83D\\uDE00'", "\xF0\x9F\x98\x80"},
        FoldCase{"UnknownEscapeKept", "'a\\Nb'", "a\\Nb"}, FoldCase{"FunctionFolds", "toUpper('a')", "A"},
        FoldCase{"IndexIntoLiteral", "[1, 2, 3][1]", "2"}, FoldCase{"KeyChainOfLiteral", "{a: {b: [7]}}.a.b[0]", "7"},
        FoldCase{"SliceOfLiteral", "[1, 2, 3][1..]", "[2, 3]"},
        FoldCase{"CaseSimple", "CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", "b"},
        FoldCase{"CaseSearchedElse", "CASE WHEN 1 > 2 THEN 'a' ELSE 'b' END", "b"},
        FoldCase{"MapLiteralConstant", "{a: 1 + 1}", "{a: 2}"}, FoldCase{"RandNeverFolded", "rand()", "<not constant>"},
        FoldCase{"UuidNeverFolded", "randomUUID()", "<not constant>"},
        FoldCase{"TimestampNeverFolded", "timestamp() + 1", "<not constant>"},
        FoldCase{"ClockDateNeverFolded", "date()", "<not constant>"},
        FoldCase{"VariableNotConstant", "x + 1", "<not constant>"},
        FoldCase{"ParameterNotConstant", "$p", "<not constant>"},
        FoldCase{"AggregateNotConstant", "count(1)", "<not constant>"},
        FoldCase{"LiteralNullIsConstant", "null", "null"}),
    [](const auto &info) { return std::string(info.param.name); });

struct ShapeCase {
    const char *name;
    const char *expression;
    const char *text; // toString of the built tree
};

class ShapeTable : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeTable, BuildsTree) {
    const ShapeCase &c = GetParam();
    EXPECT_EQ(build(c.expression).text, c.text) << c.expression;
}

// A list with elements known only per row becomes a comprehension over its positions: for [n.name,
// $p], index 0 picks n.name and index 1 picks $p. Both quantifier syntaxes give the same text.
// COUNT(*) prints in lower case without an argument, while a named call keeps its spelling. Back
// quotes are dropped from names.
INSTANTIATE_TEST_SUITE_P(
    Expressions, ShapeTable,
    ::testing::Values(
        ShapeCase{"CountStar", "COUNT(*)", "count()"}, ShapeCase{"NamedCallKeepsCase", "Count(x)", "Count(x)"},
        ShapeCase{"Parameters", "[$0, $name]",
                  "[__list_index IN [0, 1] | CASE __list_index WHEN 0 THEN $0 WHEN 1 THEN $name ELSE null END]"},
        ShapeCase{"BackQuotedVariable", "`my var`.age", "my var.age"},
        ShapeCase{"QuantifierBothSyntaxes", "any(x IN [1, 2] WHERE x > 1) = any(x, [1, 2], x > 1)",
                  "(any(x IN [1, 2] WHERE (x > 1)) = any(x IN [1, 2] WHERE (x > 1)))"},
        ShapeCase{"ListComprehensionNotLiteral", "[x IN [1, 2] WHERE x > 1]", "[x IN [1, 2] WHERE (x > 1)]"},
        ShapeCase{"PerRowList", "[n.name, $p]",
                  "[__list_index IN [0, 1] | CASE __list_index WHEN 0 THEN n.name WHEN 1 THEN $p ELSE null END]"},
        ShapeCase{"PerRowMap", "{a: n.x}", " {a: n.x}"},
        ShapeCase{"PerRowInList", "x IN [1, y]",
                  "(x IN [__list_index IN [0, 1] | CASE __list_index WHEN 0 THEN 1 WHEN 1 THEN y ELSE null END])"},
        ShapeCase{"IndexChain", "m[0][1]", "m[0][1]"}, ShapeCase{"PropertyChain", "n.a.b.c", "n.a.b.c"},
        ShapeCase{"PropertyAfterIndex", "list[0].name", "list[0].name"},
        ShapeCase{"PropertyOnParameter", "$map.key", "$map.key"},
        ShapeCase{"MapKeyThenIndex", "m['k'][0]", "m['k'][0]"}),
    [](const auto &info) { return std::string(info.param.name); });

struct ErrorCase {
    const char *name;
    const char *expression;
    const char *message;
};

// These expressions are valid grammar and are refused only while the tree is built. The builder is
// called directly, so the messages lack the prefix that CypherParserImpl adds to plan failures.
TEST(ExpressionErrors, RefusedInsteadOfShortened) {
    const ErrorCase cases[] = {
        {"NamedRangeExists", "EXISTS((a)-[r:A*2]->(b))",
         "EXISTS cannot name a variable-length relationship (`r`); leave it unnamed or write the pattern in a "
         "MATCH: (a)-[r:A*2]->(b)"},
        {"ParameterMapComprehension", "[(a)-->(b $p) | b]",
         "A pattern expression cannot take a parameter map as properties ($p): write its keys, as in {key: "
         "$p.key}"},
        {"RelationshipTwice", "EXISTS((a)-[r]->(b)-[r]->(c))", "Relationship variable `r` is used twice in one pattern"},
        {"IntegerTooLarge", "9223372036854775808",
         "The integer literal 9223372036854775808 is out of the range of a 64-bit integer"},
    };
    for (const ErrorCase &c : cases) {
        ParsedCypher parsed(std::string("RETURN ") + c.expression);
        // Stops the whole test, so a row with broken syntax is not mistaken for one the builder
        // refused.
        ASSERT_TRUE(parsed.ok()) << c.name;
        auto *ctx = findFirst<CypherParser::ExpressionContext>(parsed.tree());
        try {
            CypherASTBuilder::buildExpression(ctx);
            // Reached only when nothing was thrown; it records the failure and lets the other rows
            // run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::exception &e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
}

// One element that is not a plain literal empties the whole result: [1, x] gives 0 elements, not
// 1. A signed number such as -2 still counts as a literal, but 1 + 1 does not. An empty list gives
// 0 as well, so a size of 0 does not tell the two cases apart.
TEST(LiteralLists, PreReadOnlyPlainLiterals) {
    const std::pair<const char *, size_t> cases[] = {
        {"[1, -2, 'a', null]", 4}, {"[1, x]", 0}, {"[1 + 1]", 0}, {"[]", 0}};
    for (const auto &[text, count] : cases) {
        ParsedCypher parsed(std::string("RETURN ") + text);
        auto *ctx = findFirst<CypherParser::ExpressionContext>(parsed.tree());
        EXPECT_EQ(CypherASTBuilder::readLiteralList(ctx).size(), count) << text;
    }
}

} // namespace
