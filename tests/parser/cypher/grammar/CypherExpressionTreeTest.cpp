/*
 * Parses short statements and checks the shape of the resulting tree: which child contexts and
 * tokens are present and how many there are. Pattern tests parse whole statements with
 * CYPHER_PARSE, while expression tests use EXPR, which puts its text behind RETURN. Nodes are then
 * looked up by context type, and an optional part that was not written shows as a null accessor.
 * text() leaves out the whitespace the lexer skipped, so "x > 1" is expected as "x>1".
 */
#include <gtest/gtest.h>

#include "parser/cypher/grammar/CypherTestSupport.hpp"

// How the front end reads patterns and expressions from the tree: operand
// lists, accessors, and the readings that prediction settles.

namespace graph::testing {
namespace {

using P = CypherParser;

TEST(CypherExpressionTreeTest, RelationshipPatterns) {
    CYPHER_PARSE(parsed, "MATCH p = (a)<-[r:T|:U|V*2..5 {w: 1}]-(b)<-->(c)--(d) RETURN p");
    auto *part = findFirst<P::PatternPartContext>(parsed.tree());
    EXPECT_EQ(text(part->variable()), "p");
    auto rels = findAll<P::RelationshipPatternContext>(parsed.tree());
    ASSERT_EQ(rels.size(), 3u);
    // Arrowheads are separate tokens, so direction is read from which of LT and GT is present. The
    // first relationship has LT alone, the second, "<-->", has both, and the third, "--", has
    // neither.
    EXPECT_NE(rels[0]->LT(), nullptr);
    EXPECT_EQ(rels[0]->GT(), nullptr);
    EXPECT_EQ(rels[0]->MINUS().size(), 2u);
    auto *detail = rels[0]->relationshipDetail();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(text(detail->variable()), "r");
    // T, U and V count as three types, whether or not a colon follows the bar.
    EXPECT_EQ(detail->relationshipTypes()->relTypeName().size(), 3u);
    EXPECT_EQ(text(detail->rangeLiteral()), "*2..5");
    EXPECT_NE(detail->properties()->mapLiteral(), nullptr);
    EXPECT_NE(rels[1]->LT(), nullptr);
    EXPECT_NE(rels[1]->GT(), nullptr);
    EXPECT_EQ(rels[2]->LT(), nullptr);
    EXPECT_EQ(rels[2]->GT(), nullptr);
    EXPECT_EQ(rels[2]->relationshipDetail(), nullptr);
}

TEST(CypherExpressionTreeTest, RangeBoundsByPositionAroundTheRangeToken) {
    // The number of integers does not settle the meaning alone. "*3" and "*..5" both hold one, and
    // RANGE tells them apart. "*..5" and "*3.." also agree on RANGE, so a reader of the tree has
    // to compare the integer's position with that of the RANGE token.
    struct Case {
        const char *rel;
        size_t integers;
        bool range;
    };
    for (Case c : {Case{"*", 0, false}, Case{"*3", 1, false}, Case{"*..5", 1, true}, Case{"*3..", 1, true},
                   Case{"*3..5", 2, true}, Case{"*..", 0, true}}) {
        ParsedCypher parsed(std::string("MATCH (a)-[") + c.rel + "]->(b) RETURN a");
        ASSERT_TRUE(parsed.ok()) << c.rel;
        auto *range = findFirst<P::RangeLiteralContext>(parsed.tree());
        ASSERT_NE(range, nullptr) << c.rel;
        EXPECT_EQ(range->integerLiteral().size(), c.integers) << c.rel;
        EXPECT_EQ(range->RANGE() != nullptr, c.range) << c.rel;
    }
    // A parameter after the star is the relationship's properties, not a bound.
    CYPHER_PARSE(param, "MATCH (a)-[*$p]->(b) RETURN a");
    auto *detail = findFirst<P::RelationshipDetailContext>(param.tree());
    EXPECT_EQ(text(detail->rangeLiteral()), "*");
    EXPECT_NE(detail->properties()->parameter(), nullptr);
}

TEST(CypherExpressionTreeTest, PatternElementsNestInParentheses) {
    CYPHER_PARSE(parsed, "MATCH ((a)-->(b)) RETURN a");
    auto *outer = findFirst<P::PatternElementContext>(parsed.tree());
    // The outer parentheses make an element that holds another element and no node of its own. The
    // nodes and the chain sit one level further in.
    EXPECT_EQ(outer->nodePattern(), nullptr);
    ASSERT_NE(outer->patternElement(), nullptr);
    EXPECT_EQ(outer->patternElement()->patternElementChain().size(), 1u);
}

TEST(CypherExpressionTreeTest, NodePatternLabelsAreSchemaNamesHoldingSymbolicNames) {
    CYPHER_PARSE(parsed, "MATCH (index:Match:`Two words` {return: 1}) RETURN index");
    auto *node = findFirst<P::NodePatternContext>(parsed.tree());
    // "index" is lexed as a keyword even when used as a name, so the name appears as a K_INDEX
    // token under symbolicName and not as an ID.
    EXPECT_NE(node->variable()->symbolicName()->K_INDEX(), nullptr);
    auto labels = node->nodeLabels()->nodeLabel();
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_NE(labels[0]->labelName()->schemaName()->symbolicName()->K_MATCH(), nullptr);
    // schemaName has a K_MATCH accessor of its own, yet the label's token is found one level down
    // in symbolicName. Code that reads labels has to look there.
    EXPECT_EQ(labels[0]->labelName()->schemaName()->K_MATCH(), nullptr);
    // Back quotes are still part of the text, so whoever needs the bare name must strip them.
    EXPECT_EQ(text(labels[1]->labelName()), "`Two words`");
}

// Expressions: the first projected expression of "RETURN <text>".
class ExpressionTree {
public:
    explicit ExpressionTree(const std::string &expression) : parsed_("RETURN " + expression) {}
    bool ok() const { return parsed_.ok(); }
    template <typename T>
    T *first() const {
        // The tests count on getting the outermost node. In "x.a[0]" the index 0 contains a unary
        // expression as well, but the one with the accessors is wanted. The node comes from the
        // parse held in parsed_, so use it only while this object lives.
        return findFirst<T>(parsed_.tree());
    }
    template <typename T>
    std::vector<T *> all() const {
        return findAll<T>(parsed_.tree());
    }

private:
    ParsedCypher parsed_;
};

// A macro and not a function, because ASSERT_TRUE must return from the test body itself and the
// variable has to live in the caller's scope. It expands to two statements, so it needs a braced
// block, and each name can be used once per scope.
#define EXPR(var, text)                                                                                                \
    ExpressionTree var(text);                                                                                          \
    ASSERT_TRUE(var.ok()) << text

TEST(CypherExpressionTreeTest, LiteralsComeBeforeNames) {
    for (const char *word : {"true", "FALSE", "Null"}) {
        EXPR(e, word);
        // These words are also allowed as names, as the map key below shows, so the literal
        // reading has to win in expression position.
        EXPECT_NE(e.first<P::LiteralContext>(), nullptr) << word;
        EXPECT_EQ(e.first<P::VariableContext>(), nullptr) << word;
    }
    EXPR(key, "{true: 1}");
    EXPECT_NE(key.first<P::PropertyKeyNameContext>()->schemaName()->symbolicName()->K_TRUE(), nullptr);
}

TEST(CypherExpressionTreeTest, CountStarAndFunctionInvocations) {
    EXPR(star, "count(*)");
    // count(*) is read by the atom itself, from a K_COUNT and a MULTIPLY token. With an argument,
    // count becomes an ordinary function invocation.
    auto *atom = star.first<P::AtomContext>();
    EXPECT_NE(atom->K_COUNT(), nullptr);
    EXPECT_NE(atom->MULTIPLY(), nullptr);

    EXPR(plain, "count(x)");
    auto *call = plain.first<P::FunctionInvocationContext>();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(text(call->functionName()), "count");
    EXPECT_EQ(call->K_DISTINCT(), nullptr);

    EXPR(distinct, "count(DISTINCT x)");
    EXPECT_NE(distinct.first<P::FunctionInvocationContext>()->K_DISTINCT(), nullptr);

    EXPR(dotted, "a.b.fn(1, 2)");
    auto *fn = dotted.first<P::FunctionInvocationContext>();
    ASSERT_NE(fn, nullptr);
    // The namespace holds "a" and "b"; the last part, "fn", is not counted in it.
    EXPECT_EQ(fn->functionName()->namespace_()->symbolicName().size(), 2u);
    EXPECT_EQ(fn->expression().size(), 2u);
}

TEST(CypherExpressionTreeTest, ListLiteralIsPreferredOverComprehension) {
    // This text fits two readings: a list with one membership test as its element, or a
    // comprehension without filter and projection. The list wins, so a comprehension needs at
    // least a WHERE or a bar.
    EXPR(membership, "[x IN list]");
    EXPECT_EQ(membership.first<P::ListComprehensionContext>(), nullptr);
    auto *list = membership.first<P::ListLiteralContext>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->expression().size(), 1u);

    EXPR(where, "[x IN list WHERE x > 1]");
    auto *filtered = where.first<P::ListComprehensionContext>();
    ASSERT_NE(filtered, nullptr);
    EXPECT_EQ(text(filtered->whereExpression), "x>1");
    EXPECT_EQ(filtered->projectionExpression, nullptr);

    EXPR(pipe, "[x IN list | x + 1]");
    auto *mapped = pipe.first<P::ListComprehensionContext>();
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->whereExpression, nullptr);
    EXPECT_EQ(text(mapped->projectionExpression), "x+1");
    // The two expressions are the list and the projection. With a WHERE present, the condition
    // comes between them, so the named fields are a surer way to each part than the index.
    EXPECT_EQ(mapped->expression().size(), 2u);

    EXPR(both, "[x IN list WHERE x > 1 | x * 2]");
    auto *full = both.first<P::ListComprehensionContext>();
    EXPECT_EQ(text(full->whereExpression), "x>1");
    EXPECT_EQ(text(full->projectionExpression), "x*2");
}

TEST(CypherExpressionTreeTest, QuantifiersNeedWhere) {
    EXPR(quantifier, "all(x IN list WHERE x > 0)");
    auto *q = quantifier.first<P::QuantifierExpressionContext>();
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q->K_ALL(), nullptr);
    // Index 0 is the list that is walked, not the condition after WHERE.
    EXPECT_EQ(text(q->expression(0)), "list");

    // Without WHERE the same words become a call of a function named "all" with one argument, the
    // membership test "x IN list".
    EXPR(function, "all(x IN list)");
    EXPECT_EQ(function.first<P::QuantifierExpressionContext>(), nullptr);
    auto *call = function.first<P::FunctionInvocationContext>();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(text(call->expression(0)), "xINlist");
}

TEST(CypherExpressionTreeTest, ExistsTakesAPatternElementWhenItCan) {
    EXPR(property, "exists(n.name)");
    EXPECT_EQ(property.first<P::ExistsExpressionContext>(), nullptr);
    EXPECT_NE(property.first<P::FunctionInvocationContext>(), nullptr);

    // "(n)" could also be a variable in parentheses, but inside exists the pattern reading is
    // taken. expression() is null because neither pattern is followed by a WHERE.
    for (const char *pattern : {"exists((n)-[:R]->())", "exists((n))"}) {
        EXPR(e, pattern);
        auto *exists = e.first<P::ExistsExpressionContext>();
        ASSERT_NE(exists, nullptr) << pattern;
        EXPECT_EQ(exists->expression(), nullptr) << pattern;
    }
    EXPR(shortest, "shortestPath((a)-[*]-(b))");
    EXPECT_NE(shortest.first<P::ShortestPathExpressionContext>(), nullptr);
}

TEST(CypherExpressionTreeTest, OperatorLevelsAreFlatOperandLists) {
    EXPR(arithmetic, "1 + 2 * 3");
    auto *sum = arithmetic.first<P::ArithmeticExpressionContext>();
    // Sums and products share one level: the operands 1, 2 and 3 stand in a single list beside one
    // PLUS and one MULTIPLY. The tree does not say that the product binds tighter, so its reader
    // must apply precedence from the operators.
    EXPECT_EQ(sum->powerExpression().size(), 3u);
    EXPECT_EQ(sum->PLUS().size(), 1u);
    EXPECT_EQ(sum->MULTIPLY().size(), 1u);

    EXPR(power, "2 ^ 3 ^ 2");
    // Repeated powers are flat too, so the tree leaves open from which side they are grouped.
    EXPECT_EQ(power.first<P::PowerExpressionContext>()->unaryExpression().size(), 3u);

    EXPR(signed_, "-2 ^ 2");
    auto *pow = signed_.first<P::PowerExpressionContext>();
    ASSERT_EQ(pow->unaryExpression().size(), 2u);
    // The sign belongs to the first operand, below the power, so the tree groups this as (-2) ^ 2.
    EXPECT_NE(pow->unaryExpression(0)->MINUS(), nullptr);

    EXPR(chain, "a < b < c");
    EXPECT_EQ(chain.first<P::ComparisonExpressionContext>()->arithmeticExpression().size(), 3u);

    EXPR(isNotNull, "a IS NOT NULL");
    auto *nullTest = isNotNull.first<P::ComparisonExpressionContext>();
    // The null test adds tokens but no operand, which is why "a" is alone in the list here, while
    // "a < b IS NULL" below has two.
    EXPECT_EQ(nullTest->arithmeticExpression().size(), 1u);
    EXPECT_NE(nullTest->K_IS(), nullptr);
    EXPECT_NE(nullTest->K_NOT(), nullptr);

    EXPR(compared, "a < b IS NULL");
    auto *withNull = compared.first<P::ComparisonExpressionContext>();
    EXPECT_EQ(withNull->arithmeticExpression().size(), 2u);
    EXPECT_NE(withNull->K_NULL(), nullptr);

    EXPR(between, "a BETWEEN 1 AND 5 AND b");
    auto *conjunction = between.first<P::AndExpressionContext>();
    // The first AND belongs to BETWEEN and only the second joins conditions. The conjunction
    // therefore has two operands, and the range has three: a, 1 and 5.
    ASSERT_EQ(conjunction->notExpression().size(), 2u);
    auto *range = conjunction->notExpression(0)->comparisonExpression();
    EXPECT_NE(range->K_BETWEEN(), nullptr);
    EXPECT_EQ(range->arithmeticExpression().size(), 3u);

    EXPR(logic, "a OR b XOR c AND NOT d");
    // OR binds loosest, so its operands are "a" and all of "b XOR c AND NOT d".
    EXPECT_EQ(logic.first<P::OrExpressionContext>()->xorExpression().size(), 2u);
    EXPECT_NE(logic.first<P::XorExpressionContext>(), nullptr);
    EXPECT_NE(logic.all<P::NotExpressionContext>().back()->K_NOT(), nullptr);
}

TEST(CypherExpressionTreeTest, Accessors) {
    EXPR(e, "x.a[0][1..][..2][..][]");
    auto *unary = e.first<P::UnaryExpressionContext>();
    auto accessors = unary->accessor();
    // The six are .a, [0], [1..], [..2], [..] and []. An index and a slice differ by the RANGE
    // token, and the last two, both without an expression, differ by it as well.
    ASSERT_EQ(accessors.size(), 6u);
    EXPECT_NE(accessors[0]->DOT(), nullptr);
    EXPECT_EQ(accessors[1]->expression().size(), 1u);
    EXPECT_EQ(accessors[1]->RANGE(), nullptr);
    EXPECT_NE(accessors[2]->RANGE(), nullptr);
    EXPECT_EQ(accessors[4]->expression().size(), 0u);
    EXPECT_NE(accessors[4]->RANGE(), nullptr);
    EXPECT_EQ(accessors[5]->expression().size(), 0u);
    EXPECT_EQ(accessors[5]->RANGE(), nullptr);
}

TEST(CypherExpressionTreeTest, SpecialForms) {
    EXPR(reduce, "reduce(acc = 0, x IN list | acc + x)");
    auto *r = reduce.first<P::ReduceExpressionContext>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(r->variable(0)), "acc");
    // Expressions are numbered in written order: 0 is the start value, 1 the list and 2 the body.
    EXPECT_EQ(text(r->expression(2)), "acc+x");

    EXPR(kase, "CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END");
    auto *c = kase.first<P::CaseExpressionContext>();
    // The six are x, 1, 'a', 2, 'b' and 'c'. The subject and the ELSE value are in the same list
    // as the branches, so their places depend on which parts were written.
    EXPECT_EQ(c->expression().size(), 6u);
    EXPECT_EQ(c->K_WHEN().size(), 2u);

    EXPR(projection, "n {.*, .name, age: n.age}");
    auto elements = projection.first<P::MapProjectionContext>()->mapProjectionElement();
    ASSERT_EQ(elements.size(), 3u);
    // The kinds of element are told apart by their tokens: MULTIPLY for ".*", DOT for ".name" and
    // COLON for "age: n.age".
    EXPECT_NE(elements[0]->MULTIPLY(), nullptr);
    EXPECT_NE(elements[1]->DOT(), nullptr);
    EXPECT_NE(elements[2]->COLON(), nullptr);

    EXPR(comprehension, "[(a)-->(b) WHERE b.x | b.y]");
    auto *pc = comprehension.first<P::PatternComprehensionContext>();
    ASSERT_NE(pc, nullptr);
    // Expression 0 is the WHERE condition here, which moves the projection to 1.
    EXPECT_EQ(text(pc->expression(1)), "b.y");

    EXPR(params, "$0 + $name");
    auto parameters = params.all<P::ParameterContext>();
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_NE(parameters[0]->DecimalInteger(), nullptr);
    EXPECT_EQ(text(parameters[1]->symbolicName()), "name");

    EXPR(subtraction, "(a)--(b)");
    // Outside the places that take patterns, this is a subtraction: the first minus is the
    // operator and the second is the sign of (b).
    EXPECT_EQ(subtraction.first<P::ArithmeticExpressionContext>()->MINUS().size(), 1u);
}

} // namespace
} // namespace graph::testing
