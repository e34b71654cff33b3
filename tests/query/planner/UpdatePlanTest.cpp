/*
 * Table of query-planner cases, each pairing a lambda that builds a query on a PlanQuery with the
 * plan text expected for it, a "w" or "-" mark and a comma-separated list of names. Plan text runs
 * from the last operator back to its input, so "CreateEdge <- CreateNode(b) <- CreateNode(a)"
 * creates a first and the edge once both ends exist. Operators with two inputs show them in
 * brackets, split by "|". The name list is not a set: matching (a) and then creating from it gives
 * "a,a,b,__anon_0". The instantiation at the end feeds the rows to ClausePlanTest.
 */
#include "planner/ClausePlanTest.hpp"

namespace graph::query::testing {
namespace {

// CREATE, MERGE, SET, REMOVE, DELETE and the clauses assembled from plans.
const PlanCase kUpdatingCases[] = {
    {"CreateNamesAnonymousEntitiesInOrder", [](PlanQuery &q) { q.create("(a:A)-[:T]->(:B), (c)"); },
     "CreateNode(c) <- CreateEdge(__anon_1:T){a->__anon_0} <- CreateNode(__anon_0) <- CreateNode(a)", "w",
     "a,__anon_0,__anon_1,c"},
    {"AnonymousNamesAreUniqueOverTheStatement", [](PlanQuery &q) { q.create("()").create("()"); },
     "CreateNode(__anon_1) <- CreateNode(__anon_0)", "w", "__anon_0,__anon_1"},
    {"CreateAgainstTheArrowSwapsTheEnds", [](PlanQuery &q) { q.create("(a)<-[r:T]-(b)"); },
     "CreateEdge(r:T){b->a} <- CreateNode(b) <- CreateNode(a)", "w", "a,b,r"},
    {"CreateCarriesEveryPropertyForm",
     [](PlanQuery &q) { q.create("(a {k: 1, k: 2})-[r:T {w: $w, x: 1}]->(b {y: $p})").create("(c $props)"); },
     "CreateNode(c){$props} <- CreateEdge(r:T){a->b w=$w,x=1} <- CreateNode(b){y=$p} <- CreateNode(a){k=2}", "w",
     "a,b,r,c"},
    {"CreateAfterMatchRunsOverTheRows", [](PlanQuery &q) { q.match("(a)").create("(a)-[:T]->(b)"); },
     "CreateEdge(__anon_0:T){a->b} <- CreateNode(b) <- CreateNode(a) <- NodeScan(a)", "w", "a,a,b,__anon_0"},
    {"MergeKeysOnPropertyExpressions",
     [](PlanQuery &q) { q.merge("(n:P {id: $id, v: 1})", "n.c = 1, n:New", "n.m = 1"); },
     "MergeNode(n){id=$id,v=1 create:n.c=1,n:New match:n.m=1}", "w", "n"},
    {"MergeAfterMatchRunsOverTheRows", [](PlanQuery &q) { q.match("(a:A), (b:B)").merge("(a)-[:R]->(b)"); },
     "MergeEdge(:R){a-out-b} <- MergeNode(b) <- MergeNode(a) <- Join <- [NodeScan(a:A) | NodeScan(b:B)]", "w",
     "a,b,a,b"},
    {"AMergedChainIsOneOperatorWithTheActions",
     [](PlanQuery &q) { q.merge("(a)-[:R]->()-[s:S {w: $w}]-(c)", "s.t = 1"); },
     "MergePattern((a)-[:R]->(__anon_0)-[s:S]-(c)){s:w=$w create:s.t=1}", "w", "a,__anon_0,s,c"},
    {"AMergedPatternFromABoundNodeRunsOverTheRows", [](PlanQuery &q) { q.match("(a:A)").merge("(a)<-[:R]-(b:B)"); },
     "MergePattern((a)<-[:R]-(b)) <- NodeScan(a:A)", "w", "a,b"},
    {"SetCarriesEveryLabelAndMapForm", [](PlanQuery &q) { q.match("(n)").set("n.x = 1, n:A:B, n += $m, n = $all"); },
     "Set{n.x=1,n:A,n:B,n+=$m,n=$all} <- NodeScan(n)", "w", "n"},
    {"RemoveCarriesEveryLabel", [](PlanQuery &q) { q.match("(n)").remove("n.x, n:A:B"); },
     "Remove{n.x,n:A,n:B} <- NodeScan(n)", "w", "n"},
    {"DetachDelete",
     [](PlanQuery &q) {
         // The true argument selects DetachDelete; the UNWIND row leaves it out and gets a plain
         // Delete. The unnamed far end of the match gets no __anon_ name here, so the list holds
         // just n and r.
         q.match("(n)-[r]->()").del({"n", "r"}, true);
     },
     "DetachDelete{n,r} <- Traversal(n-[r:]->) <- NodeScan(n)", "w", "n,r"},
    {"UpdatesAfterUnwindPassTheOrderCheck", [](PlanQuery &q) { q.unwind("[1]", "x").del({"x"}); },
     "Delete{x} <- Unwind(x){1 values} <- SingleRow", "w", "x"},
    {"ForeachWritesAndAddsNoColumn",
     [](PlanQuery &q) { q.match("(a)").forEach("x", "[1, 2]", [](PlanQuery &b) { b.create("(:N {v: x})"); }); },
     "Foreach(x) <- [NodeScan(a) | CreateNode(__anon_0){v=x} <- SingleRow]", "w", "a"},
    {"LoadCsvWritesAndAddsItsRow", [](PlanQuery &q) { q.loadCsv("$url", "row", true).ret("row"); },
     "Project(row) <- LoadCsv(row, WITH HEADERS)", "w", "row"},
    {"SubqueryImportsAndReturns",
     [](PlanQuery &q) {
         // {n|k} shows the imported names before the bar and the returned ones after it. The inner
         // plan starts at SingleRow and projects n, so its Traversal expands from the imported
         // node with no second NodeScan.
         q.match("(n)")
             .callSubquery([](PlanQuery &b) { b.with("n").match("(n)-->(m)").ret("m AS k"); }, {"n"}, true, 500)
             .ret("n, k");
     },
     "Project(n, k) <- CallSubquery(IN TRANSACTIONS OF 500 ROWS){n|k} <- [NodeScan(n) | Project(k){k=m} <- "
     "Traversal(n-[:]->m) <- Project(n) <- SingleRow]",
     "-", "n,k"},
    {"UnionChainsToTheLeft",
     [](PlanQuery &q) {
         // The first union becomes the left input of the second, so Union sits inside UnionAll;
         // false gives Union and true gives UnionAll. Branches bind different variables but return
         // the same column n, hence {n=m} and {n=k}.
         q.match("(n)")
             .ret("n")
             .unionWith(false, [](PlanQuery &b) { b.match("(m)").ret("m AS n"); })
             .unionWith(true, [](PlanQuery &b) { b.match("(k)").ret("k AS n"); });
     },
     "UnionAll <- [Union <- [Project(n) <- NodeScan(n) | Project(n){n=m} <- NodeScan(m)] | Project(n){n=k} <- "
     "NodeScan(k)]",
     "-", "n"},
};

// The row's name becomes the test's suffix, so it must be unique within the table and made of
// characters GoogleTest accepts there; a duplicate stops the program at registration.
INSTANTIATE_TEST_SUITE_P(Updating, ClausePlanTest, ::testing::ValuesIn(kUpdatingCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace graph::query::testing
