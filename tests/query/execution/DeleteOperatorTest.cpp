/*
 * Checks DELETE and DETACH DELETE on a small fixed graph: what remains afterwards, when a node is
 * refused because of its relationships, and which values can still be returned. Each case rebuilds
 * the graph through setUpGraph(), since the statement under test changes it. Expected graphs are
 * compared as whole strings, so anything removed by mistake shows up as well as anything left
 * behind.
 */
#include "WriteFixture.hpp"

namespace graph::query::testing {
namespace {

// A chain (:A {n: 1})-[:T]->(:B {n: 2})-[:T]->(:C {n: 3}) and a node with a
// self-loop (:L {n: 4})-[:S]->(itself), with an index on n.
class DeleteTest : public WriteFixture {
protected:
    // The index is created before the nodes, so :A is written, and later deleted, with the index
    // in place. The closing check makes sure a test starts from a consistent graph.
    void setUpGraph() {
        freshDatabase();
        run("CREATE INDEX ON :A(n)");
        run("CREATE (:A {n: 1})-[:T]->(:B {n: 2})-[:T]->(:C {n: 3})");
        run("CREATE (l:L {n: 4}) CREATE (l)-[:S]->(l)");
        expectConsistent();
    }
};

TEST_F(DeleteTest, DeletesTable) {
    struct Case {
        const char *name;
        const char *query;
        const char *graph;
    };
    // In the case with "DELETE r, a, b" the first row may delete :B while the relationship from :B
    // to :C is only bound by the second row. Whether a node still has relationships therefore has
    // to be judged over all rows of the clause, not row by row. In the (n)-->() case :C survives
    // because nothing leaves it.
    const std::vector<Case> cases = {
        {"each relationship once though bound twice", "MATCH ()-[r]-() DELETE r",
         "(:A {n: 1})\n(:B {n: 2})\n(:C {n: 3})\n(:L {n: 4})\n"},
        {"edge only, its nodes stay", "MATCH (:A)-[r:T]->() DELETE r",
         "(:A {n: 1})\n(:B {n: 2})\n(:B {n: 2})-[:T]->(:C {n: 3})\n(:C {n: 3})\n(:L {n: 4})\n"
         "(:L {n: 4})-[:S]->(:L {n: 4})\n"},
        {"detach a self-loop node", "MATCH (n:L) DETACH DELETE n",
         "(:A {n: 1})\n(:A {n: 1})-[:T]->(:B {n: 2})\n(:B {n: 2})\n(:B {n: 2})-[:T]->(:C {n: 3})\n(:C {n: 3})\n"},
        {"detach a middle node", "MATCH (n:B) DETACH DELETE n",
         "(:A {n: 1})\n(:C {n: 3})\n(:L {n: 4})\n"
         "(:L {n: 4})-[:S]->(:L {n: 4})\n"},
        {"node bound in several rows", "MATCH (n)-->() DETACH DELETE n", "(:C {n: 3})\n"},
        {"relationships deleted by the same clause", "MATCH (a)-[r:T]->(b) DELETE r, a, b",
         "(:L {n: 4})\n(:L {n: 4})-[:S]->(:L {n: 4})\n"},
        {"self-loop and its node", "MATCH (n:L)-[r]-() DELETE r, n",
         "(:A {n: 1})\n(:A {n: 1})-[:T]->(:B {n: 2})\n(:B {n: 2})\n(:B {n: 2})-[:T]->(:C {n: 3})\n(:C {n: 3})\n"},
        {"later clause finds it gone", "MATCH (a:A)-[r]->(b) DELETE r DELETE r DETACH DELETE a",
         "(:B {n: 2})\n(:B {n: 2})-[:T]->(:C {n: 3})\n(:C {n: 3})\n(:L {n: 4})\n(:L {n: 4})-[:S]->(:L {n: 4})\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setUpGraph();
        run(c.query);
        EXPECT_EQ(graphText(), c.graph);
        reopenAndCheck();
    }
}

TEST_F(DeleteTest, NodeWithRelationshipsFailsAndChangesNothing) {
    struct Case {
        const char *name;
        const char *query;
    };
    // In the last case r is the relationship from :A to :B, but :B still has the one to :C. The
    // statement must fail, and the comparison with before requires r to be there again too.
    const std::vector<Case> cases = {
        {"plain node", "MATCH (n:B) DELETE n"},
        {"self-loop", "MATCH (n:L) DELETE n"},
        {"after deleting one of its edges", "MATCH (a:A)-[r]->(b) DELETE r, b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setUpGraph();
        const std::string before = graphText();
        const std::string error = errorOf(c.query);
        // Only the start and end of the message are compared, which leaves the part naming the
        // node open.
        EXPECT_TRUE(error.starts_with("Cannot DELETE node ")) << error;
        EXPECT_TRUE(error.ends_with(" because it still has relationships. Use DETACH DELETE.")) << error;
        EXPECT_EQ(graphText(), before);
        reopenAndCheck();
    }
}

TEST_F(DeleteTest, RowsKeepTheDeletedValues) {
    setUpGraph();
    // Values read before the delete; reading the deleted n's properties after
    // it is refused by the front end.
    const StatementResult result = run("MATCH (n:A)-[r]->(m) WITH n, m, n.n AS nn DETACH DELETE n RETURN nn, m.n");
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0].getValue("nn"), PropertyValue(int64_t{1}));
    // m is the :B node, which is not deleted, so its property can still be read after the clause
    // that removed its neighbour.
    EXPECT_EQ(result.rows[0].getValue("m.n"), PropertyValue(int64_t{2}));
    // The graph is not rebuilt here and the statement above removed the only :A node, so this
    // MATCH has no row to offer. The error must come from the query text alone.
    EXPECT_NE(errorOf("MATCH (n:A)-[r]->(m) DETACH DELETE n RETURN n.n").find("was deleted in this statement"),
              std::string::npos);
}

} // namespace
} // namespace graph::query::testing
