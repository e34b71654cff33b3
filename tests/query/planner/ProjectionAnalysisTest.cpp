/*
 * Table-driven tests cover two parts of the planner: the walks that find aggregate calls and
 * variable names in an expression tree or pull the calls out, and the pass that flags projection
 * items and rewrites sort keys. Simple expressions are read from text by DslReader; kinds it has
 * no syntax for, such as CASE, reduce or list comprehensions, are built by hand around parsed
 * pieces. Most results are compared as text, through toString() or a joined list of names, so a
 * change in the printed form fails a row just as a change in the analysis does.
 */
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "ExpressionTestSupport.hpp"
#include "logical/PlanText.hpp"
#include "planner/QueryDsl.hpp"
#include "query/expressions/CaseExpression.hpp"
#include "query/expressions/ExistsExpression.hpp"
#include "query/expressions/ListComprehensionExpression.hpp"
#include "query/expressions/ListSliceExpression.hpp"
#include "query/expressions/QuantifierFunctionExpression.hpp"
#include "query/expressions/ReduceExpression.hpp"
#include "query/expressions/ShortestPathExpression.hpp"
#include "query/planner/ExpressionWalks.hpp"
#include "query/planner/ProjectionAnalysis.hpp"

namespace graph::query::testing {
namespace {

using namespace expressions;

// The reader hands out a shared pointer, while the hand-built expressions take sole ownership of
// their children, so the tree is cloned into a unique pointer.
std::unique_ptr<Expression> parse(const std::string &text) { return DslReader(text).expression()->clone(); }

// The referenced names are written in sorted order, because the test gathers them in a std::set:
// "n.a + m.b * 2" gives "m,n" although n is read first.
struct WalkCase {
    const char *name;
    std::function<std::unique_ptr<Expression>()> make;
    bool containsAggregate;
    const char *referenced;
};

TEST(ExpressionWalkTest, AggregatesAndReferencedVariables) {
    const WalkCase rows[] = {
        {"CountStar", [] { return parse("count(*)"); }, true, ""},
        {"AnyLetterCase", [] { return parse("COUNT(DISTINCT n.x)"); }, true, "n"},
        {"InsideAFunction", [] { return parse("size(collect(x))"); }, true, "x"},
        {"PlainArithmetic", [] { return parse("n.a + m.b * 2"); }, false, "m,n"},
        {"ScalarFunction", [] { return parse("toUpper(n.name)"); }, false, "n"},
        {"Parameter", [] { return parse("$p"); }, false, ""},
        {"InsideAComprehension",
         [] {
             // The comprehension binds x, so the x in the filter and in sum(x) is not reported,
             // while list and y come from outside. The aggregate counts even though it sits in the
             // mapped expression.
             return std::make_unique<ListComprehensionExpression>("x", parse("list"), parse("x > y"), parse("sum(x)"),
                                                                  1);
         },
         true, "list,y"},
        // The list and the initial value are read outside the names they bind.
        {"ComprehensionOverItsOwnName",
         [] { return std::make_unique<ListComprehensionExpression>("x", parse("x"), nullptr, parse("x + y"), 1); },
         false, "x,y"},
        {"ReduceReadsItsAccumulatorNameOutside",
         [] { return std::make_unique<ReduceExpression>("s", parse("s"), "x", parse("t"), parse("s + x + u")); }, false,
         "s,t,u"},
        {"QuantifierBindsOnlyInsideWhere",
         [] { return std::make_unique<QuantifierFunctionExpression>("any", "x", parse("x"), parse("x > y")); }, false,
         "x,y"},
        {"InsideACaseBranch",
         [] {
             // The aggregate is only in the THEN part and there is no ELSE, so this row needs the
             // walk to enter the branches and to cope with an absent default.
             auto expression = std::make_unique<CaseExpression>();
             expression->addWhenClause(parse("a"), parse("max(b)"));
             return expression;
         },
         true, "a,b"},
        {"ShortestPathEnds", [] { return std::make_unique<ShortestPathExpression>("a", "b", "T", 0, 1, 5, false); },
         false, "a,b"},
        {"ExistsSourceAndWhere",
         [] { return std::make_unique<ExistsExpression>(oneHop("n", 0, ""), parse("m.x > 1")); }, false, "m,n"},
    };
    for (const WalkCase &row : rows) {
        SCOPED_TRACE(row.name);
        const auto expression = row.make();
        EXPECT_EQ(planner::containsAggregate(expression.get()), row.containsAggregate);
        std::set<std::string> names;
        // The names are added to the caller's set, so a fresh set per row keeps one row's names
        // out of the next.
        planner::collectReferencedVariables(expression.get(), names);
        EXPECT_EQ(joined(std::vector<std::string>(names.begin(), names.end())), row.referenced);
    }
    // A null expression is valid input and holds no aggregate.
    EXPECT_FALSE(planner::containsAggregate(nullptr));
}

// The columns are numbered in walk order (a CASE's THEN before its WHEN),
// names keep their case, and an aggregate's own arguments are left alone.
TEST(ExpressionWalkTest, ExtractAggregatesNumbersThePulledCalls) {
    // The aggregates column lists the pulled calls in the order they were appended, each as "call
    // AS alias", so a row fixes both the numbering and the order of the output vector.
    struct Row {
        const char *name;
        std::function<std::unique_ptr<Expression>()> make;
        const char *rewritten;
        const char *aggregates;
    };
    const Row rows[] = {
        {"TwoCalls", [] { return parse("size(collect(n.x)) + count(*)"); }, "(size(__agg_0) + __agg_1)",
         "collect(n.x) AS __agg_0,count(*) AS __agg_1"},
        {"NameKeepsItsCase", [] { return parse("toUpper(MAX(n.s))"); }, "toUpper(__agg_0)", "max(n.s) AS __agg_0"},
        {"NestedAggregateStays", [] { return parse("count(sum(x)) + 1"); }, "(__agg_0 + 1)",
         "count(sum(x)) AS __agg_0"},
        {"ThenBeforeWhen",
         [] {
             // The walk meets sum(x) in THEN first and names it __agg_0, then count(*) in WHEN and
             // names it __agg_1, so the printed CASE shows __agg_1 ahead of __agg_0.
             auto expression = std::make_unique<CaseExpression>();
             expression->addWhenClause(parse("count(*) > 1"), parse("sum(x)"));
             return expression;
         },
         "CASE WHEN (__agg_1 > 1) THEN __agg_0 ELSE null END", "sum(x) AS __agg_0,count(*) AS __agg_1"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto expression = row.make();
        std::vector<logical::AggregateItem> aggregates;
        // The counter is passed by reference and supplies the number in each alias; starting at 0
        // makes the first pulled call __agg_0.
        uint64_t counter = 0;
        const auto rewritten = planner::extractAggregates(expression.get(), aggregates, counter);
        EXPECT_EQ(rewritten->toString(), row.rewritten);
        std::vector<std::string> calls;
        // An item without an argument stands for count(*), so the star is written in its place.
        for (const logical::AggregateItem &item : aggregates)
            calls.push_back(item.functionName + "(" + (item.argument ? item.argument->toString() : "*") + ") AS " +
                            item.alias);
        EXPECT_EQ(joined(calls), row.aggregates);
        // The counter moves once per pulled call: two calls leave it at 2 with __agg_1 as the last
        // alias, and count(sum(x)) leaves it at 1 because the inner sum is not pulled.
        EXPECT_EQ(counter, aggregates.size());
    }
}

ir::ProjectionItemAST item(const std::string &expression, const std::string &alias) {
    return ir::ProjectionItemAST{DslReader(expression).expression(), alias, false, false};
}

ir::SortItemAST sortKey(std::shared_ptr<Expression> expression) { return ir::SortItemAST{std::move(expression), true}; }

// With an aggregate in the projection, the sort key c keeps naming the output column instead of
// being replaced by count(*).
TEST(ProjectionAnalysisTest, FlagsAggregatesAndLeavesSortKeysAlone) {
    ir::ReturnClause body;
    body.items = {item("n.city", "n.city"), item("count(*)", "c"), item("count(*) * 2", "d")};
    body.orderBy = {sortKey(DslReader("c").expression())};
    planner::analyzeProjectionItems(body);
    EXPECT_TRUE(body.hasAggregates);
    EXPECT_FALSE(body.items[0].containsAggregate);
    // The two flags differ in scope: an item that is just count(*) sets both, while count(*) * 2
    // contains an aggregate but is itself a multiplication, so only containsAggregate holds.
    EXPECT_TRUE(body.items[1].containsAggregate && body.items[1].isAggregateCall);
    EXPECT_TRUE(body.items[2].containsAggregate);
    EXPECT_FALSE(body.items[2].isAggregateCall);
    EXPECT_EQ(body.orderBy[0].expression->toString(), "c");
}

// Without aggregates the sort runs below the projection, so keys that name an
// alias are given the aliased expression.
TEST(ProjectionAnalysisTest, SortKeysNamingAnAliasReadTheInput) {
    struct Row {
        const char *name;
        std::function<std::shared_ptr<Expression>()> key;
        const char *rewritten;
    };
    // An alias of a plain variable also resolves under a property, so m.age becomes n.age. The
    // alias name stands for n.name, which is not a variable, so name.x stays as written. The slice
    // row shows that aliases nested inside a larger key are replaced too.
    const Row rows[] = {
        {"Alias", [] { return DslReader("name").expression(); }, "n.name"},
        {"PropertyOfARenamedVariable", [] { return DslReader("m.age").expression(); }, "n.age"},
        {"PropertyOfAComputedAlias", [] { return DslReader("name.x").expression(); }, "name.x"},
        {"SliceOfAnAlias",
         [] { return std::make_shared<ListSliceExpression>(parse("list"), parse("0"), parse("2"), true); },
         "n.items[0..2]"},
        {"NotAnAlias", [] { return DslReader("n.other").expression(); }, "n.other"},
        {"LaterAliasWins", [] { return DslReader("dup").expression(); }, "n.b"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ir::ReturnClause body;
        // All rows share this projection. It defines dup twice on purpose: the key dup must
        // resolve to n.b, the later of the two.
        body.items = {item("n.name", "name"), item("n", "m"), item("n.items", "list"), item("n.a", "dup"),
                      item("n.b", "dup")};
        body.orderBy = {sortKey(row.key())};
        planner::analyzeProjectionItems(body);
        EXPECT_FALSE(body.hasAggregates);
        EXPECT_EQ(body.orderBy[0].expression->toString(), row.rewritten);
    }
}

TEST(ProjectionAnalysisTest, AggregateNames) {
    EXPECT_EQ(planner::aggregateFunctionNames().size(), 10u);
    // Lookup ignores letter case, so the mixed-case spelling matches as well as the lower-case
    // one.
    EXPECT_TRUE(planner::isAggregateFunction("PercentileCont"));
    EXPECT_TRUE(planner::isAggregateFunction("stdevp"));
    EXPECT_FALSE(planner::isAggregateFunction("size"));
    // The cast below relies on the text being a plain call, which the reader turns into a
    // FunctionCallExpression. The item carries the name in lower case, keeps the DISTINCT mark and
    // leaves the second argument null for a call with one argument.
    const auto call = parse("COUNT(DISTINCT x)");
    const logical::AggregateItem aggregate =
        planner::makeAggregateItem(static_cast<const FunctionCallExpression &>(*call), "c");
    EXPECT_EQ(aggregate.functionName, "count");
    EXPECT_TRUE(aggregate.distinct);
    EXPECT_EQ(aggregate.secondArgument, nullptr);
}

} // namespace
} // namespace graph::query::testing
