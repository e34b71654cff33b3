/*
 * Runs MERGE statements through the fixture and compares row counts, error texts and a text dump
 * of the graph with what is expected. Node merges are driven by Cypher alone; edge merges also get
 * ready-made rows in which the end nodes are already bound. Most statements run twice, because the
 * second run must find what the first one made. The tables start each case from a fresh database,
 * so no case sees the nodes or indexes of another.
 */
#include "WriteFixture.hpp"

#include "query/execution/Record.hpp"

namespace graph::query::testing {
namespace {

using MergeTest = WriteFixture;

// Runs with and without an index on P(id), which must not change a result.
TEST_F(MergeTest, NodeTable) {
    struct Case {
        const char *name;
        const char *setup;
        // Run in order on the same database, all with the same params.
        std::vector<const char *> queries;
        Params params;
        // Counts the rows of the last query only. The expected count is 1 even for a single MERGE
        // without RETURN.
        size_t lastRows;
        // The expected dumps list labels, property keys and lines in sorted order, not in order of
        // creation, as in (:New:P {id: 7, x: 1}).
        const char *graph;
    };
    // In the first case the first query creates the node with c = 1; the second finds it, so it
    // skips its ON CREATE, leaves c at 1 and sets m = 2. In "keys per row" the second 1 must match
    // the node that the row before it created: three rows come back, but only two nodes exist.
    const std::vector<Case> cases = {
        {"twice gives one, with ON CREATE then ON MATCH",
         "",
         {"MERGE (n:P {id: 1}) ON CREATE SET n.c = 1 ON MATCH SET n.m = 1",
          "MERGE (n:P {id: 1}) ON CREATE SET n.c = 2 ON MATCH SET n.m = 2"},
         {},
         1,
         "(:P {c: 1, id: 1, m: 2})\n"},
        {"keys per row",
         "",
         {"UNWIND [1, 1, 2] AS i MERGE (n:P {id: i}) RETURN n"},
         {},
         3,
         "(:P {id: 1})\n(:P {id: 2})\n"},
        {"parameter key",
         "CREATE (:P {id: 5})",
         {"MERGE (n:P {id: $id}) ON MATCH SET n.hit = true"},
         {{"id", PropertyValue(int64_t{5})}},
         1,
         "(:P {hit: true, id: 5})\n"},
        {"binds every match",
         "CREATE (:P {id: 1, g: 1}), (:P {id: 2, g: 1}), (:P {id: 3, g: 2})",
         {"MERGE (n:P {g: 1}) ON MATCH SET n.seen = true RETURN n"},
         {},
         2,
         "(:P {g: 1, id: 1, seen: true})\n(:P {g: 1, id: 2, seen: true})\n(:P {g: 2, id: 3})\n"},
        {"numbers match by value", "CREATE (:P {id: 1})", {"MERGE (n:P {id: 1.0})"}, {}, 1, "(:P {id: 1})\n"},
        {"labels must all be held",
         "CREATE (:P {id: 1})",
         {"MERGE (n:P:Q {id: 1})"},
         {},
         1,
         "(:P {id: 1})\n(:P:Q {id: 1})\n"},
        {"ON CREATE labels and maps",
         "",
         {"MERGE (n:P {id: 7}) ON CREATE SET n:New, n += {x: 1}"},
         {},
         1,
         "(:New:P {id: 7, x: 1})\n"},
        {"ON CREATE items see earlier items",
         "",
         {"MERGE (n:P {id: 1}) ON CREATE SET n.a = 1, n.b = n.a"},
         {},
         1,
         "(:P {a: 1, b: 1, id: 1})\n"},
    };
    for (const bool indexed : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (indexed ? " (indexed)" : ""));
            freshDatabase();
            // The index is created on the empty database, so the nodes of the setup and of each
            // MERGE reach it through ordinary writes, not through a build over existing nodes.
            if (indexed)
                run("CREATE INDEX ON :P(id)");
            if (*c.setup != '\0')
                run(c.setup);
            StatementResult result;
            for (const char *query : c.queries)
                result = run(query, c.params);
            EXPECT_EQ(result.rows.size(), c.lastRows);
            EXPECT_EQ(graphText(), c.graph);
            reopenAndCheck();
        }
}

// A default-constructed PropertyValue is null. Null equals nothing, so a merge that accepted it
// could never match and would add a node on each run. The node count shows that the failed
// statement left nothing behind.
TEST_F(MergeTest, NullKeyFails) {
    EXPECT_EQ(errorOf("MERGE (n:P {id: $id})", {{"id", PropertyValue()}}),
              "Cannot merge node using null property value for 'id'");
    EXPECT_EQ(nodeCount(), 0);
}

// The rows stand in for MATCH (a:A), (b:B) (a cartesian product).
class MergeEdgeTest : public WriteFixture {
protected:
    // Gives A1-B1, A1-B2, A2-B1 and A2-B2, bound under the names a and b that the merge patterns
    // use. The tests create the nodes first, as nodeWith looks them up.
    std::vector<execution::Record> pairs() {
        std::vector<execution::Record> rows;
        for (const char *a : {"A1", "A2"})
            for (const char *b : {"B1", "B2"}) {
                execution::Record row;
                row.setNode("a", nodeWith(a));
                row.setNode("b", nodeWith(b));
                rows.push_back(row);
            }
        return rows;
    }
};

// The first round creates four edges and the second must match them. Both return four rows, so
// only the dump tells a match from a second create, which would show eight edges.
TEST_F(MergeEdgeTest, LinksEveryPairOnceWithoutSelfLoops) {
    run("CREATE (:A:A1), (:A:A2), (:B:B1), (:B:B2)");
    for (int round = 0; round < 2; ++round) {
        const StatementResult result = run("MERGE (a)-[r:R]->(b) RETURN r", {}, pairs());
        EXPECT_EQ(result.rows.size(), 4u);
    }
    EXPECT_EQ(graphText(), "(:A:A1)\n(:A:A1)-[:R]->(:B:B1)\n(:A:A1)-[:R]->(:B:B2)\n(:A:A2)\n(:A:A2)-[:R]->(:B:B1)\n"
                           "(:A:A2)-[:R]->(:B:B2)\n(:B:B1)\n(:B:B2)\n");
    reopenAndCheck();
}

// An undirected pattern matches an edge of either direction, but when nothing matches it creates
// one from the left node to the right: "type must match" ends with (:A1)-[:S]->(:B1).
TEST_F(MergeEdgeTest, DirectionTable) {
    struct Case {
        const char *name;
        const char *query;
        const char *graph;
    };
    // The graph holds (:B1)-[:R]->(:A1) before each merge.
    const std::vector<Case> cases = {
        {"out does not match the reverse edge", "MERGE (a)-[:R]->(b)",
         "(:A1)\n(:A1)-[:R]->(:B1)\n(:B1)\n(:B1)-[:R]->(:A1)\n"},
        {"both matches it", "MERGE (a)-[:R]-(b)", "(:A1)\n(:B1)\n(:B1)-[:R]->(:A1)\n"},
        {"in matches it", "MERGE (a)<-[:R]-(b)", "(:A1)\n(:B1)\n(:B1)-[:R]->(:A1)\n"},
        {"in creates from b to a", "MERGE (a)<-[:S]-(b)", "(:A1)\n(:B1)\n(:B1)-[:R]->(:A1)\n(:B1)-[:S]->(:A1)\n"},
        {"type must match", "MERGE (a)-[:S]-(b)", "(:A1)\n(:A1)-[:S]->(:B1)\n(:B1)\n(:B1)-[:R]->(:A1)\n"},
        {"properties must match", "MERGE (a)-[:R {w: 1}]-(b) ON CREATE SET a.made = true",
         "(:A1 {made: true})\n(:A1 {made: true})-[:R {w: 1}]->(:B1)\n(:B1)\n(:B1)-[:R]->(:A1 {made: true})\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshDatabase();
        run("CREATE (:A1)<-[:R]-(:B1)");
        execution::Record row;
        row.setNode("a", nodeWith("A1"));
        row.setNode("b", nodeWith("B1"));
        // The same row is merged twice. Where the first run creates an edge, the second must match
        // it, so the single new edge in the expected dump also shows that a merge finds its own
        // work.
        run(c.query, {}, {row});
        run(c.query, {}, {row});
        EXPECT_EQ(graphText(), c.graph);
        reopenAndCheck();
    }
}

// A loop on A1 is both an outgoing and an incoming edge of that node, so an undirected lookup
// could come across it twice. Setting hits to 1 twice would look the same in the dump; the row
// count is what tells.
TEST_F(MergeEdgeTest, SelfLoopIsOneMatch) {
    run("CREATE (:A1)");
    execution::Record row;
    row.setNode("a", nodeWith("A1"));
    run("MERGE (a)-[:R]-(a)", {}, {row});
    const StatementResult second = run("MERGE (a)-[r:R]-(a) ON MATCH SET r.hits = 1 RETURN r", {}, {row});
    EXPECT_EQ(second.rows.size(), 1u);
    EXPECT_EQ(graphText(), "(:A1)\n(:A1)-[:R {hits: 1}]->(:A1)\n");
    reopenAndCheck();
}

TEST_F(MergeEdgeTest, UnboundEndFails) {
    run("CREATE (:A1)");
    execution::Record row;
    row.setNode("a", nodeWith("A1"));
    // b is present in the row, but as a null value and not as a node. The merge must report it by
    // name instead of creating an edge with one end.
    row.setValue("b", PropertyValue());
    EXPECT_EQ(errorOf("MERGE (a)-[:R]->(b)", {}, {row}), "MERGE requires node (b) to be resolved");
}

TEST_F(MergeTest, AgainstConstraints) {
    run("CREATE CONSTRAINT u FOR (n:P) REQUIRE n.id IS UNIQUE");
    run("CREATE CONSTRAINT k FOR (n:K) REQUIRE (n.a, n.b) IS NODE KEY");
    run("CREATE CONSTRAINT nn FOR (n:N) REQUIRE n.v IS NOT NULL");
    run("CREATE CONSTRAINT e FOR ()-[r:R]-() REQUIRE r.since IS NOT NULL");
    // The properties are on the entity when its insert is validated.
    run("MERGE (n:K {a: 1, b: 2})");
    // This has to match: a second node with the pair (1, 2) would break the node key. The repeated
    // merge on P below does the same for the unique id.
    run("MERGE (n:K {a: 1, b: 2})");
    run("MERGE (n:N {v: 1})");
    run("MERGE (n:P {id: 1})");
    run("MERGE (n:P {id: 1})");
    // One statement that satisfies the node key, the NOT NULL on N and the NOT NULL on the edge
    // together.
    run("CREATE (:K {a: 3, b: 4})-[:R {since: 1}]->(:N {v: 2})");
    // Compared before and after the failing merge, so the failed statement must leave the graph
    // exactly as it was.
    const char *graph = "(:K {a: 1, b: 2})\n(:K {a: 3, b: 4})\n(:K {a: 3, b: 4})-[:R {since: 1}]->(:N {v: 2})\n"
                        "(:N {v: 1})\n(:N {v: 2})\n(:P {id: 1})\n";
    EXPECT_EQ(graphText(), graph);
    // No P has both keys, so this creates, and the new id collides.
    const std::string error = errorOf("MERGE (n:P {id: 1, other: 2})");
    // Only the start of the message is checked; a mismatch prints the whole text.
    EXPECT_TRUE(error.starts_with("Constraint violation: '")) << error;
    EXPECT_EQ(graphText(), graph);
    reopenAndCheck();
}

} // namespace
} // namespace graph::query::testing
