/*
 * Turns query texts into plans and checks what three analyses conclude from them. scanPropertyKeys
 * tells which properties a node scan has to load, planPropertyReads does the same for the node
 * column of a procedure call, and writesOnlyEdges tells whether a plan's writes leave nodes alone.
 * In the first two, a name missing from the map means that the node is loaded whole, while a name
 * with an empty key list means that none of its properties are needed. Mixing up those two would
 * drop data, so the tables cover both.
 */
#include "optimizer/OptimizerTestSupport.hpp"

#include "query/execution/ScanPropertyReads.hpp"
#include "query/logical/LogicalScanOperators.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace graph::query::testing {
namespace {

using Keys = std::map<std::string, std::vector<std::string>>;

// A scan may load only some properties when nothing in the plan needs the
// node whole; every way of needing it whole must keep the full load.
TEST(ScanPropertyReadsTest, KeysOnlyForVariablesReadThroughPropertiesAlone) {
    struct Row {
        const char *name;
        const char *query;
        // Keys are compared as ordered lists, so they must come out sorted and without repeats.
        Keys expected;
    };
    // In the hop query "a" is listed with no keys, because following an edge needs only its
    // identity. Returning p and q.name lists q alone, since p is needed whole. One whole use
    // outweighs any number of property reads, and even p{.name} counts as whole. Creating an edge
    // between matched nodes keeps the narrow load, but creating a node in the same pattern gives
    // it up.
    const Row rows[] = {
        {"filters, projection and order",
         "MATCH (p:P) WHERE p.age > 1 RETURN p.name ORDER BY p.score",
         {{"p", {"age", "name", "score"}}}},
        {"inline property filter", "MATCH (p:P {id: 1}) RETURN p.name", {{"p", {"id", "name"}}}},
        {"grouped with count of the variable", "MATCH (p:P) RETURN p.age, count(p)", {{"p", {"age"}}}},
        {"hop source read by identity only", "MATCH (a:P)-[:K]->(b) RETURN b.name", {{"a", {}}}},
        {"properties through WITH", "MATCH (p:P) WITH p.age AS age RETURN age", {{"p", {"age"}}}},
        {"one variable whole, the other not", "MATCH (p:P), (q:Q) RETURN p, q.name", {{"q", {"name"}}}},
        {"variable returned", "MATCH (p:P) RETURN p.age, p", {}},
        {"properties()", "MATCH (p:P) RETURN p.age, properties(p)", {}},
        {"keys()", "MATCH (p:P) RETURN p.age, keys(p)", {}},
        {"map projection of every key", "MATCH (p:P) RETURN p.age, p{.*}", {}},
        {"map projection of some keys", "MATCH (p:P) RETURN p{.name}", {}},
        {"collected", "MATCH (p:P) RETURN p.age, collect(p)", {}},
        {"later WITH of the variable", "MATCH (p:P) WITH p RETURN p.age", {}},
        {"SET", "MATCH (p:P) SET p.age = p.age + 1 RETURN p.age", {}},
        {"REMOVE", "MATCH (p:P) REMOVE p.x RETURN p.age", {}},
        {"subquery", "MATCH (p:P) CALL { WITH p RETURN p.age AS a } RETURN a", {}},
        {"exists() of a pattern", "MATCH (p:P) WHERE exists((p)-[:K]->()) RETURN p.age", {}},
        {"pattern comprehension", "MATCH (p:P) RETURN p.age, [(p)-[:K]->(f) | f.name] AS names", {}},
        {"edge created between ends read by identity",
         "UNWIND [1] AS x MATCH (a:P), (b:Q) WHERE a.id = x CREATE (a)-[k:K {w: b.w}]->(b) RETURN count(k)",
         {{"a", {"id"}}, {"b", {"w"}}}},
        {"edge created, one end returned", "MATCH (a:P), (b:Q) CREATE (a)-[:K]->(b) RETURN a, b.w",
         {{"b", {"w"}}}},
        {"node created", "MATCH (a:P) CREATE (a)-[:K]->(:Q) RETURN count(*)", {}},
        {"CSV rows feed a seek", "LOAD CSV FROM 'f.csv' AS r MATCH (a:P) WHERE a.id = r[0] RETURN a.name",
         {{"a", {"id", "name"}}}},
        {"id() and labels() read the record only", "MATCH (p:P) RETURN id(p), labels(p), p.age", {{"p", {"age"}}}},
        {"beside a procedure call",
         "MATCH (p:P) CALL db.index.vector.queryNodes('v', 3, [1.0]) YIELD score RETURN p.age, score",
         {{"p", {"age"}}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto plan = unoptimizedPlan(row.query);
        // A missing plan ends the whole test here, as the calls below need one.
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(execution::scanPropertyKeys(plan.get()), row.expected);
    }
    SCOPED_TRACE("plan ending in the scan: its rows leave whole");
    const logical::LogicalNodeScan scan("p", {"P"}, {});
    // The empty map means that p is loaded in full, not that it has nothing to load.
    EXPECT_TRUE(execution::scanPropertyKeys(&scan).empty());
}

// A procedure's node column that YIELD binds loads only the keys read
// through it; read whole in any way, or handed on by a CALL without YIELD,
// it loads everything (absent).
TEST(ScanPropertyReadsTest, ProcedureColumnsReadThroughPropertiesAlone) {
    struct Row {
        const char *name;
        const char *query;
        Keys expected;
    };
    // Common start of the queries below; each row adds what follows the call.
    const char *call = "CALL db.index.vector.queryNodes('v', 3, [1.0, 0.0]) ";
    // Keys are listed under the procedure's own column name: YIELD node AS n still reports "node",
    // with age and name read through n. Passing the column through WITH counts as a whole use,
    // even if only a property is read later.
    const Row rows[] = {
        {"property and identity", "YIELD node, score RETURN node.name, id(node), score", {{"node", {"name"}}}},
        {"renamed", "YIELD node AS n RETURN n.name, n.age", {{"node", {"age", "name"}}}},
        {"filtered by YIELD WHERE", "YIELD node WHERE node.x > 1 RETURN node.name", {{"node", {"name", "x"}}}},
        {"returned whole", "YIELD node RETURN node.name, node", {}},
        {"keys()", "YIELD node RETURN keys(node)", {}},
        {"carried by WITH", "YIELD node WITH node RETURN node.name", {}},
        {"no YIELD", "", {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto plan = unoptimizedPlan(std::string(call) + row.query);
        ASSERT_NE(plan, nullptr);
        const execution::PlanPropertyReads reads = execution::planPropertyReads(plan.get());
        // Each query holds one call, so there can be at most one entry.
        ASSERT_LE(reads.yields.size(), 1u);
        // No entry and an empty entry are treated alike here: both say that no column may be
        // narrowed.
        EXPECT_EQ(reads.yields.empty() ? Keys{} : reads.yields.begin()->second, row.expected);
    }
}

// Node lookups may run interleaved with a plan's writes only when they
// cannot change a node.
TEST(ScanPropertyReadsTest, WritesOnlyEdges) {
    // A plan without writes counts as true, and so does creating edges between matched nodes.
    // Creating a node, even as the far end of a new edge, makes it false. MERGE is false although
    // both of its ends are bound, and a write inside a CALL subquery counts for the whole plan.
    const std::pair<const char *, bool> rows[] = {
        {"MATCH (p:P) RETURN p.age", true},
        {"UNWIND $rows AS r MATCH (a:P {id: r.s}), (b:P {id: r.t}) CREATE (a)-[:K {w: r.w}]->(b)", true},
        {"LOAD CSV FROM 'f.csv' AS r MATCH (a:P), (b:P) WHERE a.id = r[0] AND b.id = r[1] CREATE (a)-[:K]->(b)",
         true},
        {"UNWIND [1] AS x CREATE (:P {id: x})", false},
        {"MATCH (a:P) CREATE (a)-[:K]->(:Q)", false},
        {"MATCH (a:P) SET a.id = 1", false},
        {"MATCH (a:P), (b:P) MERGE (a)-[:K]->(b)", false},
        {"MATCH (a:P) DETACH DELETE a", false},
        {"CALL { CREATE (:P) } RETURN 1", false},
    };
    for (const auto &[query, expected] : rows) {
        // The query text doubles as the label of a failing row.
        SCOPED_TRACE(query);
        const auto plan = unoptimizedPlan(query);
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(execution::writesOnlyEdges(plan.get()), expected);
    }
}

} // namespace
} // namespace graph::query::testing
