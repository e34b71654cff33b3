/*
 * Checks the text form of expressions, their reported kind, and that clones are independent of the
 * original. One table pairs a builder with the expected type and text, and a single test runs
 * every row on the expression and on its clone. Further tests change an original after cloning,
 * compare pointers inside a copied pattern, and check the constructor error of a list literal and
 * the grouping of binary operators. Most trees are never evaluated, so their variables need no
 * values. Changing how an expression prints means changing its row here.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ExpressionTestSupport.hpp"
#include "query/expressions/CaseExpression.hpp"
#include "query/expressions/ExistsExpression.hpp"
#include "query/expressions/InExpression.hpp"
#include "query/expressions/IsNullExpression.hpp"
#include "query/expressions/ListComprehensionExpression.hpp"
#include "query/expressions/ListSliceExpression.hpp"
#include "query/expressions/MapProjectionExpression.hpp"
#include "query/expressions/PatternComprehensionExpression.hpp"
#include "query/expressions/QuantifierFunctionExpression.hpp"
#include "query/expressions/ReduceExpression.hpp"
#include "query/expressions/ShortestPathExpression.hpp"
#include "query/expressions/UnaryOpExpression.hpp"

using namespace graph;
using namespace graph::query::testing;
using namespace graph::query::expressions;
using Op = graph::query::expressions::BinaryOperatorType;

namespace {

// A pattern that only prints: the text is all these rows read.
ExpressionPattern textOnly(const std::string &text) {
    // Nodes and relationships stay empty, so such a pattern suits printing and cloning but not
    // evaluation or checks of its structure.
    ExpressionPattern pattern;
    pattern.text = text;
    return pattern;
}

// One row of the table. build is a function rather than a finished expression because an ExprPtr
// has a single owner and cannot be copied, while the elements of an initializer list must be
// copied into the vector. It also gives each use a fresh tree.
struct TextCase {
    const char *name;
    std::function<ExprPtr()> build;
    ExpressionType type;
    std::string text;
};

// No ELSE is set, yet the expected text ends in ELSE null: the printed form spells out the default
// result.
ExprPtr caseWithoutElse() {
    auto expression = std::make_unique<CaseExpression>();
    expression->addWhenClause(var("a"), var("b"));
    return expression;
}

ExprPtr simpleCase() {
    auto expression = std::make_unique<CaseExpression>(var("x"));
    expression->addWhenClause(intLit(1), strLit("one"));
    expression->addWhenClause(intLit(2), strLit("two"));
    expression->setElseExpression(strLit("many"));
    return expression;
}

// Each kind of item prints differently: a property as .name, a literal as key: expression, all
// properties as .*. The last item has no expression and must print k: null instead of following a
// null pointer. Items keep the order in which they were added.
ExprPtr mapProjection() {
    std::vector<MapProjectionItem> items;
    items.emplace_back(MapProjectionItem::PROPERTY, "name", nullptr);
    items.emplace_back(MapProjectionItem::LITERAL, "age", prop("n", "age"));
    items.emplace_back(MapProjectionItem::ALL_PROPERTIES, "", nullptr);
    items.emplace_back(MapProjectionItem::LITERAL, "k", nullptr);
    return std::make_unique<MapProjectionExpression>("n", std::move(items));
}

ExprPtr gt(ExprPtr left, int64_t right) { return binary(std::move(left), Op::GREATER_THAN, intLit(right)); }

// Built on the first call and kept for the rest of the run, so returning a reference is valid.
// Operator code 42 has no symbol and must print as a question mark. In the shortest path rows,
// direction 0 prints as an arrow to the right, 1 as an arrow to the left and 2 without an arrow;
// the largest 32-bit integer as upper bound means no limit and prints as *1.. with nothing after
// the dots.
const std::vector<TextCase> &cases() {
    static const std::vector<TextCase> all = {
        {"null literal", [] { return nullLit(); }, ExpressionType::LITERAL, "null"},
        {"boolean literal", [] { return boolLit(true); }, ExpressionType::LITERAL, "true"},
        {"integer literal", [] { return intLit(-2); }, ExpressionType::LITERAL, "-2"},
        {"double literal prints like a value", [] { return dblLit(2.0); }, ExpressionType::LITERAL, "2.0"},
        {"small double", [] { return dblLit(0.00001); }, ExpressionType::LITERAL, "1e-05"},
        {"string literal unescaped", [] { return strLit("it's"); }, ExpressionType::LITERAL, "'it's'"},
        {"variable", [] { return var("n"); }, ExpressionType::VARIABLE, "n"},
        {"property access", [] { return prop("n", "name"); }, ExpressionType::PROPERTY_ACCESS, "n.name"},
        {"parameter", [] { return std::make_unique<ParameterExpression>("p"); }, ExpressionType::PARAMETER, "$p"},
        {"precedence shows in parentheses",
         [] { return binary(var("a"), Op::ADD, binary(var("b"), Op::MULTIPLY, var("c"))); }, ExpressionType::BINARY_OP,
         "(a + (b * c))"},
        {"word operator", [] { return binary(var("a"), Op::STARTS_WITH, strLit("x")); }, ExpressionType::BINARY_OP,
         "(a STARTS WITH 'x')"},
        {"unknown operator code", [] { return binary(var("a"), static_cast<Op>(42), var("b")); },
         ExpressionType::BINARY_OP, "(a ? b)"},
        {"negation", [] { return std::make_unique<UnaryOpExpression>(UnaryOperatorType::MINUS, var("x")); },
         ExpressionType::UNARY_OP, "-(x)"},
        {"not of is-not-null",
         [] {
             // The flag true selects IS NOT NULL. The outer NOT is printed around it as it stands;
             // the double negation is not simplified to IS NULL.
             return std::make_unique<UnaryOpExpression>(UnaryOperatorType::NOT,
                                                        std::make_unique<IsNullExpression>(prop("n", "name"), true));
         },
         ExpressionType::UNARY_OP, "NOT(n.name IS NOT NULL)"},
        {"function call shows DISTINCT",
         [] {
             std::vector<ExprPtr> args;
             args.push_back(var("x"));
             // The last argument is the DISTINCT flag, which must appear in the text, since
             // count(x) and count(DISTINCT x) are different queries.
             return std::make_unique<FunctionCallExpression>("count", std::move(args), true);
         },
         ExpressionType::FUNCTION_CALL, "count(DISTINCT x)"},
        {"searched case without else", caseWithoutElse, ExpressionType::CASE, "CASE WHEN a THEN b ELSE null END"},
        {"simple case", simpleCase, ExpressionType::CASE, "CASE x WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END"},
        {"is null", [] { return std::make_unique<IsNullExpression>(var("x"), false); }, ExpressionType::IS_NULL,
         "x IS NULL"},
        {"in over constants prints values",
         [] {
             // The constants are held as values, not as expressions, so the string prints as a
             // without quotes; a string literal expression would print as 'a'.
             return std::make_unique<InExpression>(var("x"), std::vector<PropertyValue>{1, "a", PropertyValue()});
         },
         ExpressionType::IN, "(x IN [1, a, null])"},
        {"in over expression", [] { return std::make_unique<InExpression>(var("x"), var("xs")); }, ExpressionType::IN,
         "(x IN xs)"},
        {"list literal",
         [] {
             // The elements are plain values here too, so the text is [1, a] with no quotes around
             // a.
             return std::make_unique<ListLiteralExpression>(PropertyList{1, "a"});
         },
         ExpressionType::LIST_LITERAL, "[1, a]"},
        {"index", [] { return std::make_unique<ListSliceExpression>(var("xs"), intLit(0), nullptr, false); },
         ExpressionType::LIST_SLICE, "xs[0]"},
        {"slice", [] { return std::make_unique<ListSliceExpression>(var("xs"), intLit(1), intLit(3), true); },
         ExpressionType::LIST_SLICE, "xs[1..3]"},
        {"open start", [] { return std::make_unique<ListSliceExpression>(var("xs"), nullptr, intLit(2), true); },
         ExpressionType::LIST_SLICE, "xs[..2]"},
        {"open end", [] { return std::make_unique<ListSliceExpression>(var("xs"), intLit(2), nullptr, true); },
         ExpressionType::LIST_SLICE, "xs[2..]"},
        {"filter comprehension hides projection",
         [] {
             // A projection is passed although FILTER does not print one; the expected text has no
             // bar and so shows that it is left out.
             return std::make_unique<ListComprehensionExpression>("x", var("xs"), gt(var("x"), 1), var("x"),
                                                                  ListComprehensionExpression::FILTER);
         },
         ExpressionType::LIST_COMPREHENSION, "[x IN xs WHERE (x > 1)]"},
        {"extract comprehension",
         [] {
             // The same class in EXTRACT mode prints the projection after a bar, and with no
             // filter the word WHERE is left out.
             return std::make_unique<ListComprehensionExpression>("x", var("xs"), nullptr,
                                                                  binary(var("x"), Op::MULTIPLY, intLit(2)),
                                                                  ListComprehensionExpression::EXTRACT);
         },
         ExpressionType::LIST_COMPREHENSION, "[x IN xs | (x * 2)]"},
        {"reduce form of comprehension",
         [] {
             // This form has no separate accumulator, so it prints x = xs; the row after it uses
             // ReduceExpression, which prints both the accumulator and the loop variable.
             return std::make_unique<ListComprehensionExpression>("x", var("xs"), nullptr, var("y"),
                                                                  ListComprehensionExpression::REDUCE);
         },
         ExpressionType::LIST_COMPREHENSION, "reduce(x = xs | y)"},
        {"reduce",
         [] {
             // The arguments follow the printed order: accumulator, its starting value, loop
             // variable, list, body.
             return std::make_unique<ReduceExpression>("s", intLit(0), "x", var("xs"),
                                                       binary(var("s"), Op::ADD, var("x")));
         },
         ExpressionType::REDUCE, "reduce(s = 0, x IN xs | (s + x))"},
        {"quantifier keeps the written name",
         [] { return std::make_unique<QuantifierFunctionExpression>("All", "x", var("xs"), gt(var("x"), 0)); },
         ExpressionType::QUANTIFIER_FUNCTION, "All(x IN xs WHERE (x > 0))"},
        {"map projection", mapProjection, ExpressionType::MAP_PROJECTION, "n {.name, age: n.age, .*, k: null}"},
        {"exists full form",
         [] {
             // The second argument is the filter, printed inside the parentheses after the
             // pattern. With nullptr, as in the next row, the WHERE part disappears.
             return std::make_unique<ExistsExpression>(textOnly("(a)-[:KNOWS]->(b)"), gt(prop("b", "age"), 3));
         },
         ExpressionType::EXISTS, "EXISTS((a)-[:KNOWS]->(b) WHERE (b.age > 3))"},
        {"exists short form", [] { return std::make_unique<ExistsExpression>(textOnly("(a)-->()"), nullptr); },
         ExpressionType::EXISTS, "EXISTS((a)-->())"},
        {"pattern comprehension",
         [] {
             // The projection is passed before the filter but printed after it, so swapping the
             // two arguments would still compile and show up only in the text.
             return std::make_unique<PatternComprehensionExpression>(textOnly("(a)-->(b)"), prop("b", "name"),
                                                                     gt(var("b"), 1));
         },
         ExpressionType::PATTERN_COMPREHENSION, "[(a)-->(b) WHERE (b > 1) | b.name]"},
        {"shortest path shows direction and bounds",
         [] { return std::make_unique<ShortestPathExpression>("a", "b", "KNOWS", 0, 1, 5, false); },
         ExpressionType::SHORTEST_PATH, "shortestPath((a)-[:KNOWS*1..5]->(b))"},
        {"all shortest paths",
         [] { return std::make_unique<ShortestPathExpression>("a", "b", "", 2, 1, 2147483647, true); },
         ExpressionType::SHORTEST_PATH, "allShortestPaths((a)-[*1..]-(b))"},
        {"shortest path against the edges",
         [] { return std::make_unique<ShortestPathExpression>("a", "b", "R|S", 1, 0, 3, false); },
         ExpressionType::SHORTEST_PATH, "shortestPath((a)<-[:R|S*0..3]-(b))"},
    };
    return all;
}

TEST(ExpressionTextTest, EveryKindPrintsAndClonesToTheSameText) {
    for (const TextCase &c : cases()) {
        const ExprPtr expression = c.build();
        // The name of the row is added to each message, because a failure inside the loop would
        // otherwise not tell which expression it came from.
        EXPECT_EQ(expression->getType(), c.type) << c.name;
        EXPECT_EQ(expression->toString(), c.text) << c.name;
        // The clone is compared with the table rather than with the original, so a fault shared by
        // both still fails.
        const ExprPtr copy = expression->clone();
        EXPECT_EQ(copy->getType(), c.type) << c.name << " (clone)";
        EXPECT_EQ(copy->toString(), c.text) << c.name << " (clone)";
    }
}

TEST(ExpressionTextTest, CloneIsDeepAndEvaluatesTheSame) {
    auto original = std::make_unique<CaseExpression>(var("x"));
    original->addWhenClause(intLit(1), strLit("one"));
    original->setElseExpression(strLit("other"));
    ExprPtr copy = original->clone();
    // Changing the original afterwards leaves the clone as it was.
    original->setElseExpression(strLit("changed"));
    // Had the clone shared its ELSE branch with the original, the text would now show 'changed'.
    EXPECT_EQ(copy->toString(), "CASE x WHEN 1 THEN 'one' ELSE 'other' END");

    EvalFixture fx;
    // 2 does not match the single WHEN value 1, so the clone has to reach its own ELSE branch.
    fx.record.setValue("x", 2);
    EXPECT_TRUE(sameValue(fx.eval(copy), "other"));

    // The text and the structure are set separately: the lines below fill in the type, the label
    // and the properties that the text merely shows.
    ExpressionPattern pattern = oneHop("a", 1, "b", "(a)<-[:T]-(b:L {k: 1})");
    pattern.relationships[0].types = {"T"};
    pattern.nodes[1].labels = {"L"};
    // Any expression will do, since the test checks that it is copied and does not evaluate it.
    pattern.nodes[1].properties = intLit(1);
    // The pattern is moved into the expression, so from here on the original is read through
    // exists->getPattern().
    auto exists = std::make_unique<ExistsExpression>(std::move(pattern), nullptr);
    auto existsCopy = exists->clone();
    // clone() returns the base type, hence the cast. The reference points into existsCopy, which
    // must stay alive while it is used.
    const ExpressionPattern &e = static_cast<const ExistsExpression &>(*existsCopy).getPattern();
    EXPECT_EQ(e.nodes[0].variable, "a");
    EXPECT_EQ(e.nodes[1].labels, std::vector<std::string>{"L"});
    EXPECT_EQ(e.nodes[1].variable, "b");
    EXPECT_EQ(e.relationships[0].direction, 1);
    EXPECT_EQ(e.relationships[0].types, std::vector<std::string>{"T"});
    // A lost expression would be a null pointer, which also differs from the original's pointer,
    // so the next check alone would accept it.
    ASSERT_NE(e.nodes[1].properties, nullptr);
    EXPECT_NE(e.nodes[1].properties.get(), exists->getPattern().nodes[1].properties.get());
}

TEST(ExpressionTextTest, ListLiteralNeedsAList) {
    try {
        // The constructor itself must throw. If it does not, FAIL() records the failure and leaves
        // the test.
        ListLiteralExpression literal(PropertyValue(1));
        FAIL() << "expected an exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "ListLiteralExpression requires a LIST type PropertyValue");
    }
}

TEST(ExpressionTextTest, OperatorGroups) {
    // Runs one step past both ends of the codes that have a group: -1, 12 and 20 must belong to
    // none. The ranges are written as numbers, so the test also fixes the order of the
    // enumerators; inserting one in the middle shifts those after it and fails here.
    for (int32_t code = -1; code <= 20; ++code) {
        const auto op = static_cast<Op>(code);
        const bool arithmetic = code >= 0 && code <= 5;
        // Comparisons form two ranges with a gap at 12: code 11 counts as a comparison, 12 does
        // not, 13 does again.
        const bool comparison = (code >= 6 && code <= 11) || (code >= 13 && code <= 16);
        const bool logical = code >= 17 && code <= 19;
        EXPECT_EQ(BinaryOpExpression::isArithmeticOperator(op), arithmetic) << code;
        EXPECT_EQ(BinaryOpExpression::isComparisonOperator(op), comparison) << code;
        EXPECT_EQ(BinaryOpExpression::isLogicalOperator(op), logical) << code;
    }
}

} // namespace
