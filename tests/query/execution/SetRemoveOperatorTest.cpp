/*
 * Runs SET and REMOVE statements against one small graph and compares the whole graph, rendered as
 * text, with what is expected. Each table case rebuilds the graph first, because the statement
 * before it may have changed it. Successful changes are checked again after reopening the
 * database. Failing ones must leave the text as it was and the database consistent.
 */
#include "WriteFixture.hpp"

#include "query/execution/Record.hpp"

namespace graph::query::testing {
namespace {

// One node (:P {id: 1, a: 0, keep: 'k'}) with an edge to (:Q) carrying
// {w: 1}, and an index on a, so stale index entries show.
class SetRemoveTest : public WriteFixture {
protected:
    // The index is created before the nodes, so it has to follow every later change to a. Checking
    // consistency here shows that a later failure comes from the statement under test.
    void setUpGraph() {
        freshDatabase();
        run("CREATE INDEX ON :P(a)");
        run("CREATE (:P {id: 1, a: 0, keep: 'k'})-[:T {w: 1}]->(:Q)");
        expectConsistent();
    }
};

TEST_F(SetRemoveTest, ItemsTable) {
    const PropertyMap replacement{{"id", PropertyValue(int64_t{1})}, {"r", PropertyValue(true)}};
    struct Case {
        const char *name;
        const char *query;
        Params params;
        // Nodes and edges have a line each, and an edge line repeats both of its ends. Lines,
        // labels and keys are in sorted order, so a node that loses its only label moves behind
        // (:Q), as a colon sorts before a brace.
        const char *graph;
    };
    // Items apply from left to right: a becomes 1, then b = 1 + 1 = 2, where the old a of 0 would
    // give 1. A null removes the key, both on its own and inside a += map. Plain = drops keys that
    // the map does not name, so keep disappears. Adding L three times leaves one L, and removing
    // what is absent changes nothing.
    const std::vector<Case> cases = {
        {"later item sees earlier",
         "MATCH (n:P) SET n.a = 1, n.b = n.a + 1",
         {},
         "(:P {a: 1, b: 2, id: 1, keep: 'k'})\n(:P {a: 1, b: 2, id: 1, keep: 'k'})-[:T {w: 1}]->(:Q)\n(:Q)\n"},
        {"null removes",
         "MATCH (n:P) SET n.keep = null, n.a = null",
         {},
         "(:P {id: 1})\n(:P {id: 1})-[:T {w: 1}]->(:Q)\n(:Q)\n"},
        {"+= merges and its nulls remove",
         "MATCH (n:P) SET n += {a: 5, keep: null, z: 'z'}",
         {},
         "(:P {a: 5, id: 1, z: 'z'})\n(:P {a: 5, id: 1, z: 'z'})-[:T {w: 1}]->(:Q)\n(:Q)\n"},
        {"+= parameter",
         "MATCH (n:P) SET n += $m",
         {{"m", PropertyValue(PropertyMap{{"a", PropertyValue(int64_t{9})}})}},
         "(:P {a: 9, id: 1, keep: 'k'})\n(:P {a: 9, id: 1, keep: 'k'})-[:T {w: 1}]->(:Q)\n(:Q)\n"},
        {"= replaces",
         "MATCH (n:P) SET n = {id: 1, q: 1, a: null}",
         {},
         "(:P {id: 1, q: 1})\n(:P {id: 1, q: 1})-[:T {w: 1}]->(:Q)\n(:Q)\n"},
        {"= parameter replaces",
         "MATCH (n:P) SET n = $m",
         {{"m", PropertyValue(replacement)}},
         "(:P {id: 1, r: true})\n(:P {id: 1, r: true})-[:T {w: 1}]->(:Q)\n(:Q)\n"},
        {"labels once",
         "MATCH (n:P) SET n:L:L, n:L, n:M",
         {},
         "(:L:M:P {a: 0, id: 1, keep: 'k'})\n(:L:M:P {a: 0, id: 1, keep: 'k'})-[:T {w: 1}]->(:Q)\n(:Q)\n"},
        {"edge property",
         "MATCH (:P)-[r:T]->() SET r.w = r.w + 1, r += {x: 'y'}",
         {},
         "(:P {a: 0, id: 1, keep: 'k'})\n(:P {a: 0, id: 1, keep: 'k'})-[:T {w: 2, x: 'y'}]->(:Q)\n(:Q)\n"},
        {"remove property and label",
         "MATCH (n:P) REMOVE n.keep, n.a, n:P",
         {},
         "(:Q)\n({id: 1})\n({id: 1})-[:T {w: 1}]->(:Q)\n"},
        {"remove what is not there",
         "MATCH (n:P) REMOVE n.nothing, n:Nope",
         {},
         "(:P {a: 0, id: 1, keep: 'k'})\n(:P {a: 0, id: 1, keep: 'k'})-[:T {w: 1}]->(:Q)\n(:Q)\n"},
        {"remove edge property",
         "MATCH ()-[r:T]->() REMOVE r.w",
         {},
         "(:P {a: 0, id: 1, keep: 'k'})\n(:P {a: 0, id: 1, keep: 'k'})-[:T]->(:Q)\n(:Q)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setUpGraph();
        run(c.query, c.params);
        EXPECT_EQ(graphText(), c.graph);
        reopenAndCheck();
    }
}

TEST_F(SetRemoveTest, RowsCarryTheChangedEntity) {
    setUpGraph();
    // RETURN follows both clauses, so it has to see the updated node and not the one that MATCH
    // read.
    const StatementResult result = run("MATCH (n:P) SET n.a = 2, n:L REMOVE n.keep RETURN n.a, n.keep, n");
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0].getValue("n.a"), PropertyValue(int64_t{2}));
    // The removed property still has its column in the row, holding null.
    EXPECT_EQ(result.rows[0].getValue("n.keep"), PropertyValue());
    // The original P and the added L.
    EXPECT_EQ(result.rows[0].getNode("n")->getLabels().size(), 2u);
}

TEST_F(SetRemoveTest, UnboundOrNullVariableChangesNothing) {
    setUpGraph();
    const std::string before = graphText();
    // OPTIONAL MATCH that finds nothing binds n to null.
    EXPECT_EQ(run("OPTIONAL MATCH (n:Nobody) SET n.a = 5, n:L, n += {b: 1} REMOVE n.a").rows.size(), 1u);
    EXPECT_EQ(graphText(), before);
    // Here m is bound and only n is null. The row must still come through, as in the case above,
    // and m must stay untouched.
    EXPECT_EQ(run("MATCH (m:P {id: 1}) OPTIONAL MATCH (m)-[:NONE]->(n) SET n.a = 5, n:L REMOVE n.a").rows.size(), 1u);
    EXPECT_EQ(graphText(), before);
}

TEST_F(SetRemoveTest, ErrorsTable) {
    struct Case {
        const char *name;
        const char *query;
        const char *error;
    };
    // The node starts with P, so A to E bring it to six labels and F is one too many. The five
    // that would have fitted must not stay behind either.
    const std::vector<Case> cases = {
        {"+= of a scalar", "MATCH (n:P) SET n += 5", "SET n += expects a map, got INTEGER"},
        {"= of a list", "MATCH (n:P) SET n = [1]", "SET n = expects a map, got LIST"},
        {"seventh label", "MATCH (n:P) SET n:A, n:B, n:C, n:D, n:E, n:F",
         "Cannot add label 'F': a node holds at most 6 labels"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setUpGraph();
        // Taken after the rebuild, so it describes the graph this case starts from.
        const std::string before = graphText();
        EXPECT_EQ(errorOf(c.query), c.error);
        EXPECT_EQ(graphText(), before);
        // Equal text alone would not reveal a stale index entry, hence the separate check.
        expectConsistent();
    }
}

} // namespace
} // namespace graph::query::testing
