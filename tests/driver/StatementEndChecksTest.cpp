// Write statements on the C API's roads that the query files cannot drive: a
// LOAD CSV that reaches one node from several records, and statements that
// break a constraint or a vector index inside an explicit transaction.
#include "DriverDatabase.hpp"

#include <filesystem>
#include <fstream>

namespace qob::testing {
namespace {

// Records with a repeated key each add to the node: none reads the value it
// had when its row matched.
TEST(StatementEndChecksTest, LoadCsvRecordsWithARepeatedKeyEachCount) {
    DriverDatabase db;
    std::ofstream(std::filesystem::path(db.path()).parent_path() / "rows.csv") << "k,x\n1,5\n1,7\n2,1\n";
    ASSERT_EQ(db.run("CREATE (:N {k: 1, c: 8}), (:N {k: 2, c: 0})").outcome, ok());
    ASSERT_EQ(db.run("LOAD CSV WITH HEADERS FROM 'rows.csv' AS row MATCH (n:N {k: toInteger(row.k)}) "
                     "SET n.c = n.c + toInteger(row.x)")
                  .outcome,
              ok());
    const Ran ran = db.run("MATCH (n:N) RETURN n.k, n.c ORDER BY n.k");
    ASSERT_EQ(ran.outcome, ok());
    EXPECT_EQ(ran.rows, (std::vector<std::vector<std::string>>{{"1", "20"}, {"2", "1"}}));
}

// The refused statement undoes itself only: the transaction's earlier writes
// stay, later statements run, and COMMIT keeps them.
TEST(StatementEndChecksTest, RefusedStatementInsideATransactionUndoesItselfOnly) {
    DriverDatabase db;
    ASSERT_EQ(db.run("CREATE CONSTRAINT uk FOR (n:U) REQUIRE n.k IS UNIQUE").outcome, ok());
    ASSERT_EQ(db.run("BEGIN").outcome, ok());
    ASSERT_EQ(db.run("UNWIND [1, 2] AS k CREATE (:U {k: k})").outcome, ok());
    EXPECT_EQ(db.run("MATCH (n:U) SET n.k = n.k + 10 CREATE (:U {k: 12})").outcome,
              failed(201, "Constraint violation: 'uk' - duplicate value '12' for property 'k' (existing entity id: 3)"));
    ASSERT_EQ(db.run("MATCH (n:U) SET n.k = 3 - n.k").outcome, ok());
    ASSERT_EQ(db.run("COMMIT").outcome, ok());
    db.reopen();
    const Ran ran = db.run("MATCH (n:U) RETURN n.k ORDER BY n.k");
    ASSERT_EQ(ran.outcome, ok());
    EXPECT_EQ(ran.rows, (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
}

// A vector index judges each statement of a transaction on what it leaves:
// an interim vector never decides, a refused statement undoes itself only
// (the index too), and after COMMIT and a reopen the index answers as a scan.
TEST(StatementEndChecksTest, VectorIndexJudgesEachStatementOfATransactionOnItsEnd) {
    DriverDatabase db;
    ASSERT_EQ(db.run("CREATE VECTOR INDEX vv ON :V(e) OPTIONS {dimension: 2}").outcome, ok());
    const std::string byIndex =
        "CALL db.index.vector.queryNodes('vv', 10, [0, 0]) YIELD node RETURN node.name, node.e[0] ORDER BY node.name";
    const std::string byScan = "MATCH (n:V) RETURN n.name, n.e[0] ORDER BY n.name";
    ASSERT_EQ(db.run("BEGIN").outcome, ok());
    ASSERT_EQ(db.run("CREATE (:A {name: 'a', e: [1.0, 2.0, 3.0]}), (:V {name: 'b', e: [2.0, 0.0]})").outcome, ok());
    ASSERT_EQ(db.run("MATCH (n {name: 'a'}) SET n:V, n.e = [1.0, 0.0]").outcome, ok());
    EXPECT_EQ(
        db.run("MATCH (n {name: 'b'}) SET n.e = [4.0, 0.0], n:Q, n.e = [0.0, 0.0, 0.0]").outcome,
        failed(201, "Vector index 'vv' cannot hold node 2: Vector has 3 components, but the index dimension is 2"));
    EXPECT_EQ(db.run(byIndex).rows, (std::vector<std::vector<std::string>>{{"a", "1"}, {"b", "2"}}));
    ASSERT_EQ(db.run("MATCH (n {name: 'b'}) SET n.e = [1.0, 2.0, 3.0], n:Q, n.e = [3.0, 0.0]").outcome, ok());
    ASSERT_EQ(db.run("COMMIT").outcome, ok());
    for (const char *pass : {"before a reopen", "after a reopen"}) {
        SCOPED_TRACE(pass);
        const std::vector<std::vector<std::string>> expected{{"a", "1"}, {"b", "3"}};
        EXPECT_EQ(db.run(byIndex).rows, expected);
        EXPECT_EQ(db.run(byScan).rows, expected);
        db.reopen();
    }
}

} // namespace
} // namespace qob::testing
