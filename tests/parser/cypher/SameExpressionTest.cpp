/*
 * Builds two expression trees from source text and checks whether sameExpression treats them as
 * equal. treeOf runs the parser and the AST builder, so the trees have the form they get in a real
 * statement. The table covers pairs that look alike but differ and pairs that look different but
 * match; a last test compares very long chains.
 */
#include <gtest/gtest.h>

#include "cypher/grammar/CypherTestSupport.hpp"
#include "query/expressions/Expression.hpp"
#include "query/expressions/SameExpression.hpp"
#include "query/ir/CypherASTBuilder.hpp"

namespace {

using graph::query::expressions::sameExpression;
using graph::query::ir::CypherASTBuilder;
using graph::testing::findFirst;
using graph::testing::ParsedCypher;

// The tree of RETURN <expression>, built as a statement builds it.
std::unique_ptr<graph::query::expressions::Expression> treeOf(const std::string &expression) {
    ParsedCypher parsed("RETURN " + expression);
    EXPECT_TRUE(parsed.ok()) << expression;
    // The parse tree goes away with parsed on return, so the built tree has to own all it needs.
    return CypherASTBuilder::buildExpression(findFirst<CypherParser::ExpressionContext>(parsed.tree()));
}

struct SameCase {
    const char *name;
    const char *a;
    const char *b;
    // The expected answer, which must hold in both directions.
    bool same;
};

class SameExpressionTable : public ::testing::TestWithParam<SameCase> {};

// Swapping the sides catches a comparison that looks at only one tree, such as one that ignores
// extra children on the other. Comparing with a clone shows that equality does not rest on shared
// nodes.
TEST_P(SameExpressionTable, ComparesStructureNotText) {
    const SameCase &c = GetParam();
    const auto a = treeOf(c.a);
    const auto b = treeOf(c.b);
    EXPECT_EQ(sameExpression(a.get(), b.get()), c.same) << c.a << " against " << c.b;
    EXPECT_EQ(sameExpression(b.get(), a.get()), c.same) << c.b << " against " << c.a;
    EXPECT_TRUE(sameExpression(a.get(), a->clone().get())) << c.a;
}

// n.k and the quoted name `n.k` can print alike, yet one is a property and the other a variable.
// Function names ignore case, but the names of bound variables count. a + b + c groups as (a + b)
// + c and so differs from a + (b + c). A CASE without ELSE equals one with ELSE null. Doubles are
// compared by value, so 1.0000001 and 1.0000002 differ even if both print as 1.0.
INSTANTIATE_TEST_SUITE_P(
    Pairs, SameExpressionTable,
    ::testing::Values(
        SameCase{"PropertyIsNotQuotedName", "n.k", "`n.k`", false},
        SameCase{"QuotedPlainName", "`n`.k", "n.k", true},
        SameCase{"DistinctIsNotAName", "count(DISTINCT v)", "count(`DISTINCT v`)", false},
        SameCase{"DistinctCounts", "count(DISTINCT v)", "count(v)", false},
        SameCase{"FunctionCaseBlind", "MAX(p.name)", "max(p.name)", true},
        SameCase{"FunctionCaseBlindNested", "toUpper(TRIM(p.name))", "TOUPPER(trim(p.name))", true},
        SameCase{"QuantifierCaseBlind", "ANY(x IN l WHERE x > 1)", "any(x IN l WHERE x > 1)", true},
        SameCase{"StringListIsNotIntegerList", "x IN ['1']", "x IN [1]", false},
        SameCase{"DoublesPastPrintedDigits", "x > 1.0000001", "x > 1.0000002", false},
        SameCase{"IntegerIsNotDouble", "x + 1", "x + 1.0", false},
        SameCase{"BinderNamesCount", "[x IN l | x]", "[y IN l | y]", false},
        SameCase{"Grouping", "a + b + c", "a + (b + c)", false},
        SameCase{"Spacing", "a+b *c", "a + b * c", true},
        SameCase{"CaseElseNull", "CASE WHEN a THEN 1 END", "CASE WHEN a THEN 1 ELSE null END", true},
        SameCase{"CaseBranches", "CASE WHEN a THEN 1 ELSE 2 END", "CASE WHEN a THEN 2 ELSE 1 END", false},
        SameCase{"Parameters", "$p", "$q", false},
        SameCase{"MapProjectionValues", "n {.a, b: n.b}", "n {.a, b: n.c}", false},
        SameCase{"MapProjectionSame", "n {.a, b: n.b}", "n {.a, b: n.b}", true},
        SameCase{"PatternTypes", "exists((n)-[:R]->())", "exists((n)-[:S]->())", false},
        SameCase{"PatternSpacing", "exists((n)-[:R]->())", "exists( (n) -[:R]-> () )", true},
        SameCase{"PatternDirection", "[(n)-->(m) | m.k]", "[(n)<--(m) | m.k]", false},
        SameCase{"Slices", "l[1..2]", "l[1]", false},
        SameCase{"ReduceAccumulator", "reduce(s = 0, x IN l | s + x)", "reduce(s = 1, x IN l | s + x)", false},
        SameCase{"NotNull", "x IS NULL", "x IS NOT NULL", false},
        SameCase{"ShortestPaths", "shortestPath((a)-[:R*]->(b))", "allShortestPaths((a)-[:R*]->(b))", false}),
    [](const ::testing::TestParamInfo<SameCase> &info) { return std::string(info.param.name); });

// A long chain is compared in a loop, not a frame per operator.
TEST(SameExpression, LongChains) {
    std::string chain = "x";
    // The operators group to the left, so the tree is 5000 levels deep on one side.
    for (int i = 0; i < 5000; ++i)
        chain += " + 1";
    const auto a = treeOf(chain);
    EXPECT_TRUE(sameExpression(a.get(), a->clone().get()));
    // 5001 operators against 5000: the chains differ only in length, so a comparison that stopped
    // at the end of the shorter one would wrongly accept them.
    EXPECT_FALSE(sameExpression(a.get(), treeOf(chain + " + 1").get()));
}

} // namespace
