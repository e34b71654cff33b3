// Every node a vector index holds stays reachable from where its walks start,
// whatever removals and prunes did to the links around it: a topK above the
// count returns every live node, and each node is found for its own vector.
// The nodes are written by statements, as a user writes them.
#include "LiveNodesCheck.hpp"

#include "support/TempDir.hpp"
#include "vector/DiskANNIndex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace graph::vector::testing {
namespace {

struct Layout {
    const char *name;
    // Gives i, the point's number on the grid, from j (0..5999).
    const char *point;
    // Nodes per distinct vector.
    int copies;
    // The statement run after the nodes are made; when oneByOne is set, once
    // per node of the third with its uid as $u (one transaction, so the test
    // does not wait for 2,000 syncs).
    const char *removal;
    bool oneByOne;
};

// Points far apart on a coarse grid with a fine fourth component: each
// vector's own nodes are its nearest, by a wide margin. 6,000 nodes is the
// size at which losses showed.
const std::string kCreate = "UNWIND range(0, 5999) AS j WITH j, {point} AS i "
                            "CREATE (:D {uid: i, j: j, emb: [toFloat(i % 97), toFloat(i % 89), "
                            "toFloat(i % 83), toFloat(i) / 1000.0]})";

class VectorReachabilityTest : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override { db_.open(dir_.file("reach.qob")); }
    query::QueryResult run(const std::string &text) { return db_.run(text); }

    // Both promises over the nodes that have the label now.
    void expectEveryNodeFound(const std::string &phase) {
        SCOPED_TRACE(phase);
        std::map<std::int64_t, std::vector<float>> live =
            vectorsById(run("MATCH (n:D) RETURN id(n), n.emb").rows);
        const std::shared_ptr<DiskANNIndex> v = db_.index("vd");
        ASSERT_NO_FATAL_FAILURE(expectSearchReturnsEveryLiveNode(*v, live));
        int missing = 0;
        for (const auto &[id, vector] : live) {
            bool found = false;
            for (const auto &[other, distance] : v->search(vector, GetParam().copies))
                found = found || other == id;
            if (!found && ++missing <= 3)
                ADD_FAILURE() << "node " << id << " is not among the answers for its own vector";
        }
        EXPECT_EQ(missing, 0);
    }

    graph::testing::TempDir dir_;
    StatementDatabase db_;
};

TEST_P(VectorReachabilityTest, EveryLiveNodeIsFoundAfterWritesReopenAndTraining) {
    const Layout &layout = GetParam();
    run("CREATE VECTOR INDEX vd ON :D(emb) OPTIONS {dimension: 4, metric: 'L2'}");
    std::string create = kCreate;
    create.replace(create.find("{point}"), 7, layout.point);
    run(create);
    if (layout.oneByOne) {
        run("CREATE INDEX du FOR (n:D) ON (n.uid)");
        storage::Transaction txn = db_.database().beginTransaction();
        for (std::int64_t uid = 0; uid < 60000; uid += 30)
            db_.execute(layout.removal, {{"u", PropertyValue(uid)}});
        txn.commit();
    } else if (*layout.removal) {
        run(layout.removal);
    }
    expectEveryNodeFound("after the writes");
    db_.reopen();
    expectEveryNodeFound("after a reopen");
    run("CALL db.index.vector.train('vd')");
    expectEveryNodeFound("after training");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, VectorReachabilityTest,
    ::testing::Values(
        Layout{"ThirdDeletedInOneStatement", "j * 10", 1, "MATCH (n:D) WHERE n.uid % 30 = 0 DELETE n", false},
        Layout{"ThirdDeletedOneByOne", "j * 10", 1, "MATCH (n:D {uid: $u}) DELETE n", true},
        Layout{"LabelRemovedFromAThird", "j * 10", 1, "MATCH (n:D) WHERE n.uid % 30 = 0 REMOVE n:D", false},
        Layout{"ThreeNodesPerVector", "(j - j % 3) / 3 * 10", 3, "", false},
        Layout{"NoDelete", "j * 10", 1, "", false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace graph::vector::testing
