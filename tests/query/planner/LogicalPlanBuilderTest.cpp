
/*
 * Checks the logical plan that a chain of clauses builds by comparing its printed text, its flags
 * and its output variables with expected strings. One parameterized body runs for the rows of two
 * tables: the first covers matching, UNWIND and CALL, the second RETURN and WITH. A row's lambda
 * calls clause methods on a new PlanQuery, whose plan grows with each call, and the body then
 * reads the result. Plans are printed and not executed, so no row needs stored data. In the texts
 * the topmost operator comes first and its input follows the arrow; two inputs stand in brackets,
 * split by a bar.
 */
#include <gtest/gtest.h>

#include "planner/ClausePlanTest.hpp"

namespace graph::query::testing {

// gtest pairs this one body with the suites instantiated for ClausePlanTest, so adding a case
// means adding a row and no new test code. The body has to stay free of knowledge about a single
// row: whatever differs between cases belongs in PlanCase.
TEST_P(ClausePlanTest, BuildsPlanFlagsAndColumns) {
    const PlanCase &row = GetParam();
    // Each row needs its own query, because the builder keeps isWrite and isSchema from clause to
    // clause and a reused one would carry a "w" into the next row. The expected texts also number
    // generated names from 0, as in __anon_0 and __agg_0.
    PlanQuery query;
    // The order of calls inside the lambda is the order of the clauses, and each call wraps the
    // plan left by the one before. For example, match("(a)") followed by match("(b)-->(c)") first
    // gives NodeScan(a), then a Join of that with NodeScan(b), and the Traversal to c on top.
    row.clauses(query);
    // The whole text has to match, including the marks in braces after an operator. In
    // "Traversal(a-[r:KNOWS]->b){in} <- NodeScan(a)" the scan supplies a, and {in} records that
    // the hop goes against the arrow, since the arrow itself is printed the same way for both
    // directions. The checks are EXPECT and not ASSERT, so a wrong text still lets the flags and
    // columns be reported.
    EXPECT_EQ(query.text(), row.plan);
    // The flags of a CALL depend on which procedure is named: dbms.setConfig expects "w" and
    // dbms.createLabelIndex expects "s". Procedure names are case-sensitive, so DBMS.SETCONFIG
    // counts as unknown and expects "-", although it still gets a plan.
    EXPECT_EQ(query.flags(), row.flags);
    // Column order is part of the check and follows the order written in RETURN. The names are
    // joined by a bare comma, so a plan text with "Project(a, c)" goes with the outputs "a,c".
    EXPECT_EQ(query.outputs(), row.outputs);
}

namespace {

// Patterns, bindings across clauses and edge uniqueness within one MATCH.
const PlanCase kReadingCases[] = {
    {"ScanCarriesLabelsAndConstants", [](PlanQuery &q) { q.match("(a:Person:Admin {name: 'Ann'})").ret("a"); },
     "Project(a) <- NodeScan(a:Person:Admin){name=Ann}", "-", "a"},
    {"HopAgainstTheArrowPrintsTheSameArrow", [](PlanQuery &q) { q.match("(a)<-[r:KNOWS]-(b)").ret("b"); },
     "Project(b) <- Traversal(a-[r:KNOWS]->b){in} <- NodeScan(a)", "-", "b"},
    {"EveryTypeOfAnAlternativeIsKept", [](PlanQuery &q) { q.match("(a)-[r:A|B]->(b)").ret("r"); },
     "Project(r) <- Traversal(a-[r:A|B]->b) <- NodeScan(a)", "-", "r"},
    {"VariableLengthHop", [](PlanQuery &q) { q.match("(a)-[*2..3]-(b)").ret("b"); },
     "Project(b) <- VarLengthTraversal(a-[:*2..3]->b){both} <- NodeScan(a)", "-", "b"},
    {"PatternReachingABoundNodeStartsFromIt",
     [](PlanQuery &q) { q.match("(m:Movie)").match("(p:Person)-[:ACTED_IN]->(m)").ret("p"); },
     "Project(p) <- Traversal(m-[:ACTED_IN]->p){in} <- NodeScan(m:Movie)", "-", "p"},
    {"BoundMiddleNodeWalksBothWays", [](PlanQuery &q) { q.match("(b)").match("(a)-[r]->(b)<-[s]-(c)").ret("a, c"); },
     "Project(a, c) <- Traversal(b-[r:]->a){in !s} <- Traversal(b-[s:]->c){in} <- NodeScan(b)", "-", "a,c"},
    {"DisconnectedPartsJoin", [](PlanQuery &q) { q.match("(a), (b)").ret("a, b"); },
     "Project(a, b) <- Join <- [NodeScan(a) | NodeScan(b)]", "-", "a,b"},
    {"SecondMatchContinuesFromTheBoundNode",
     [](PlanQuery &q) { q.match("(a {name: 'Ann'})").match("(a)-->(b)").ret("b"); },
     "Project(b) <- Traversal(a-[:]->b) <- NodeScan(a){name=Ann}", "-", "b"},
    {"LabelsAndPropertiesOfABoundNodeFilter",
     [](PlanQuery &q) { q.match("(a)").match("(a:Person {age: 3, k: $k})").ret("a"); },
     "Project(a) <- Filter(((('Person' IN labels(a)) AND (a.age = 3)) AND (a.k = $k))) <- "
     "Filter(__node(a)) <- NodeScan(a)",
     "-", "a"},
    {"NewStartNodeAfterOtherClausesIsJoined", [](PlanQuery &q) { q.match("(a)").match("(b)-->(c)").ret("a, c"); },
     "Project(a, c) <- Traversal(b-[:]->c) <- Join <- [NodeScan(a) | NodeScan(b)]", "-", "a,c"},
    {"CycleEndsInAnExpandIntoAndNeverReusesTheEdge", [](PlanQuery &q) { q.match("(a)-->(b)-->(a)").ret("b"); },
     "Project(b) <- Traversal(b-[__anon_1:]->a){into !__anon_0} <- Traversal(a-[__anon_0:]->b) <- NodeScan(a)", "-",
     "b"},
    {"BothEndsBoundByAnEarlierClause", [](PlanQuery &q) { q.match("(a), (b)").match("(a)-[r]->(b)").ret("r"); },
     "Project(r) <- Traversal(a-[r:]->b){into} <- Join <- [NodeScan(a) | NodeScan(b)]", "-", "r"},
    {"EdgesOfSeparatePartsDiffer", [](PlanQuery &q) { q.match("(a)-[r]->(b), (c)-[s]->(d)").ret("a, d"); },
     "Project(a, d) <- Traversal(c-[s:]->d){!r} <- Join <- [Traversal(a-[r:]->b) <- NodeScan(a) | NodeScan(c)]", "-",
     "a,d"},
    {"LaterPartStartsFromANodeOfAnEarlierPart",
     [](PlanQuery &q) { q.match("(a)-[r]->(b), (b)-[s*1..2]->(c)").ret("c"); },
     "Project(c) <- VarLengthTraversal(b-[s:*1..2]->c){!r} <- Traversal(a-[r:]->b) <- NodeScan(a)", "-", "c"},
    {"EdgeBoundByAnEarlierClauseIsCompared", [](PlanQuery &q) { q.match("()-[r]->()").match("(a)-[r]->(b)").ret("a"); },
     "Project(a) <- Filter((__anon_0 = r)) <- Traversal(a-[__anon_0:]->b) <- Filter(__relationship(r)) <- Join <- "
     "[Traversal(-[r:]->) <- NodeScan() | NodeScan(a)]",
     "-", "a"},
    {"PropertyExpressionsOfUnnamedEntitiesFilterUnderGeneratedNames",
     [](PlanQuery &q) { q.match("(a)-[{w: $w}]->({k: $p})").ret("a"); },
     "Project(a) <- Filter((__anon_0.w = $w)) <- Filter((__anon_1.k = $p)) <- Traversal(a-[__anon_0:]->__anon_1) <- "
     "NodeScan(a)",
     "-", "a"},
    {"PropertiesMapParameterIsCarried", [](PlanQuery &q) { q.match("(n $props)").ret("n"); },
     "Project(n) <- NodeScan(n){$props}", "-", "n"},
    {"NamedPathNamesItsUnnamedParts", [](PlanQuery &q) { q.match("p = (a)-->()").ret("p"); },
     "Project(p) <- NamedPath(p){a,__anon_1|__anon_0} <- Traversal(a-[__anon_0:]->__anon_1) <- NodeScan(a)", "-", "p"},
    {"WhereFiltersAboveAllPartsAndPaths", [](PlanQuery &q) { q.match("p = (a), (b)", "a.x = b.x").ret("p"); },
     "Project(p) <- Filter((a.x = b.x)) <- Join <- [NamedPath(p){a|} <- NodeScan(a) | NodeScan(b)]", "-", "p"},
    {"OptionalMatchIsMatchedFromEachRow",
     [](PlanQuery &q) { q.match("(a)").optionalMatch("(a)-[r]->(b)", "b.x > 1").ret("a, b"); },
     "Project(a, b) <- OptionalMatch{a,r,b} <- [NodeScan(a) | Filter((b.x > 1)) <- Traversal(a-[r:]->b) <- SingleRow]",
     "-", "a,b"},
    {"OptionalMatchKeepsItsNamedPath", [](PlanQuery &q) { q.match("(a)").optionalMatch("p = (a)-[r]->(b)").ret("p"); },
     "Project(p) <- OptionalMatch{a,r,b,p} <- [NodeScan(a) | NamedPath(p){a,b|r} <- Traversal(a-[r:]->b) <- "
     "SingleRow]",
     "-", "p"},
    {"OptionalMatchFirstKeepsOneRow", [](PlanQuery &q) { q.optionalMatch("(n:Nope)").ret("n"); },
     "Project(n) <- OptionalMatch{n} <- [SingleRow | Join <- [SingleRow | NodeScan(n:Nope)]]", "-", "n"},
    {"UnwindOfConstantsCarriesTheValues", [](PlanQuery &q) { q.unwind("[1, 2, 3]", "x").ret("x"); },
     "Project(x) <- Unwind(x){3 values} <- SingleRow", "-", "x"},
    {"UnwindOfAParameterCarriesTheExpression", [](PlanQuery &q) { q.match("(n)").unwind("$list", "x").ret("n, x"); },
     "Project(n, x) <- Unwind(x){$list} <- NodeScan(n)", "-", "n,x"},
    {"CallOfAWriteProcedureWrites",
     [](PlanQuery &q) {
         // The braces hold the procedure's arguments, which come after the YIELD text in call().
         // The printed plan names the procedure without them, so this row would not notice a
         // changed argument value.
         q.call("dbms.setConfig", "", {"k", "v"});
     },
     "CallProcedure(dbms.setConfig)", "w", ""},
    {"CallOfASchemaProcedureChangesTheSchema", [](PlanQuery &q) { q.call("dbms.createLabelIndex"); },
     "CallProcedure(dbms.createLabelIndex)", "s", ""},
    {"CallOfAnUnknownNamePlansWithoutFlags", [](PlanQuery &q) { q.call("DBMS.SETCONFIG"); },
     "CallProcedure(DBMS.SETCONFIG)", "-", ""},
    {"YieldProjectsTheFields", [](PlanQuery &q) { q.call("db.index.vector.queryNodes", "node, score AS s"); },
     "Project(node, s){s=score} <- CallProcedure(db.index.vector.queryNodes)", "-", "node,s"},
    {"CallAfterMatchKeepsTheRows", [](PlanQuery &q) { q.match("(n)").call("dbms.listConfig", "key").ret("n, key"); },
     "Project(n, key) <- Join <- [NodeScan(n) | Project(key) <- CallProcedure(dbms.listConfig)]", "-", "n,key"},
};

// The lambda makes the row's name the last part of the test name, as in
// Reading/ClausePlanTest.BuildsPlanFlagsAndColumns/VariableLengthHop. gtest therefore needs names
// that are unique in the suite and made of letters, digits and underscores. For edge uniqueness,
// take "(a)-->(b)-->(a)": the second hop prints {into !__anon_0}, "into" because a is already
// bound and "!__anon_0" because the first hop's edge may not be used again in the same MATCH.
INSTANTIATE_TEST_SUITE_P(Reading, ClausePlanTest, ::testing::ValuesIn(kReadingCases),
                         [](const auto &info) { return std::string(info.param.name); });

// RETURN and WITH: column order and names, aggregates, sorting, paging.
const PlanCase kProjectionCases[] = {
    {"ReturnFirstProjectsOneRow", [](PlanQuery &q) { q.ret("1 AS x"); }, "Project(x){x=1} <- SingleRow", "-", "x"},
    {"OrderByAnAliasSortsBelowOnTheExpression",
     [](PlanQuery &q) { q.match("(n)").ret("n.name AS name", {.orderBy = "name"}); },
     "Project(name){name=n.name} <- Sort{n.name} <- NodeScan(n)", "-", "name"},
    {"OrderByAPropertyOfARenamedVariable",
     [](PlanQuery &q) { q.match("(n)").ret("n AS m", {.orderBy = "m.name DESC"}); },
     "Project(m){m=n} <- Sort{n.name DESC} <- NodeScan(n)", "-", "m"},
    {"OrderByAColumnOnlyTheProjectionMakesSortsAbove",
     [](PlanQuery &q) { q.match("(n)").ret("n.x AS m", {.orderBy = "m.y"}); },
     "Sort{m.y} <- Project(m){m=n.x} <- NodeScan(n)", "-", "m"},
    {"DistinctSortsTheProjectedRows",
     [](PlanQuery &q) { q.match("(n)").ret("n.city AS city", {.orderBy = "city DESC", .distinct = true}); },
     "Sort{city DESC} <- DistinctProject(city){city=n.city} <- NodeScan(n)", "-", "city"},
    {"GroupingKeyAndCountInWrittenOrder", [](PlanQuery &q) { q.match("(n)").ret("n.city, count(*) AS c"); },
     "Aggregate{n.city AS n.city; count(*) AS c} <- NodeScan(n)", "-", "n.city,c"},
    {"AggregateWrittenFirstKeepsItsPlace", [](PlanQuery &q) { q.match("(n)").ret("count(*) AS c, n.x AS x"); },
     "Project(c, x) <- Aggregate{n.x AS x; count(*) AS c} <- NodeScan(n)", "-", "c,x"},
    {"BareAndComputedAggregatesBothProjected",
     [](PlanQuery &q) { q.match("(n)").ret("count(*) AS c, count(*) * 2 AS d"); },
     "Project(c, d){d=(__agg_0 * 2)} <- Aggregate{; count(*) AS c,count(*) AS __agg_0} <- NodeScan(n)", "-", "c,d"},
    {"AggregatesInsideOneItemAreNumberedInOrder",
     [](PlanQuery &q) { q.match("(n)").ret("count(*) + sum(n.x) AS a, max(n.y) + 1 AS b"); },
     "Project(a, b){a=(__agg_0 + __agg_1),b=(__agg_2 + 1)} <- Aggregate{; count(*) AS __agg_0,sum(n.x) AS "
     "__agg_1,max(n.y) AS __agg_2} <- NodeScan(n)",
     "-", "a,b"},
    {"OrderByAGroupingExpressionSortsOnItsColumn",
     [](PlanQuery &q) { q.match("(n)").ret("n.city, count(*)", {.orderBy = "n.city"}); },
     "Sort{n.city} <- Aggregate{n.city AS n.city; count(*) AS count(*)} <- NodeScan(n)", "-", "n.city,count(*)"},
    {"OrderByAnAggregateCallSortsOnItsColumn",
     [](PlanQuery &q) { q.match("(n)").ret("n.city AS city, count(*)", {.orderBy = "count(*) DESC", .limit = 3}); },
     "Limit(3) <- Sort{count(*) DESC} <- Aggregate{n.city AS city; count(*) AS count(*)} <- NodeScan(n)", "-",
     "city,count(*)"},
    {"OrderByAPropertyOfAGroupedNode",
     [](PlanQuery &q) { q.match("(p)-->(f)").ret("p, count(f) AS c", {.orderBy = "p.name"}); },
     "Sort{p.name} <- Aggregate{p AS p; count(f) AS c} <- Traversal(p-[:]->f) <- NodeScan(p)", "-", "p,c"},
    {"DistinctKeyAndCountNeedNoProjection",
     [](PlanQuery &q) { q.match("(n)").ret("n.a AS a, count(DISTINCT n.b) AS c", {.distinct = true}); },
     "Aggregate{n.a AS a; count(DISTINCT n.b) AS c} <- NodeScan(n)", "-", "a,c"},
    {"PercentileCarriesItsSecondArgument",
     [](PlanQuery &q) { q.match("(n)").ret("percentileDisc(n.x, 0.9) + 0 AS p"); },
     "Project(p){p=(__agg_0 + 0)} <- Aggregate{; percentiledisc(n.x, 0.9) AS __agg_0} <- NodeScan(n)", "-", "p"},
    {"StarKeepsOrderSkipAndLimit",
     [](PlanQuery &q) { q.match("(a)-->(b)").ret("*", {.orderBy = "a.x", .skip = 1, .limit = 2}); },
     "Limit(2) <- Skip(1) <- Sort{a.x} <- Traversal(a-[:]->b) <- NodeScan(a)", "-", "a,b"},
    {"DistinctStarProjectsTheVisibleNames", [](PlanQuery &q) { q.create("(a)-[:T]->()").ret("*", {.distinct = true}); },
     "DistinctProject(a) <- CreateEdge(__anon_1:T){a->__anon_0} <- CreateNode(__anon_0) <- CreateNode(a)", "w", "a"},
    {"WithProjectsSortsLimitsThenFilters",
     [](PlanQuery &q) { q.match("(a)").with("a", {.orderBy = "a.x", .limit = 3}, "a.y > 1").ret("a"); },
     "Project(a) <- Filter((a.y > 1)) <- Limit(3) <- Project(a) <- Sort{a.x} <- NodeScan(a)", "-", "a"},
    {"MatchAfterWithStartsFromTheProjectedNode",
     [](PlanQuery &q) { q.match("(a)").with("a AS b").match("(b)-->(c)").ret("c"); },
     "Project(c) <- Traversal(b-[:]->c) <- Project(b){b=a} <- NodeScan(a)", "-", "c"},
    {"MatchAfterAggregationStartsFromTheGroupedNode",
     [](PlanQuery &q) { q.match("(p)").with("p, count(*) AS c").match("(p)-->(f)").ret("f, c"); },
     "Project(f, c) <- Traversal(p-[:]->f) <- Aggregate{p AS p; count(*) AS c} <- NodeScan(p)", "-", "f,c"},
};

// A separate prefix keeps these names apart from the Reading suite. Two rules explain many of the
// expected texts. A Sort goes below the Project when its key can be written over the input, as
// "name" becomes n.name, but above it for m.y where m is n.x. An Aggregate puts grouping keys
// before aggregates, so "count(*) AS c, n.x AS x" needs a Project(c, x) on top to restore the
// written order, while a key written first needs none.
INSTANTIATE_TEST_SUITE_P(Projection, ClausePlanTest, ::testing::ValuesIn(kProjectionCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace graph::query::testing
