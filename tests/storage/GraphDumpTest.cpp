// The graph dump every recovery and round-trip test compares with: a change it
// missed would let those tests pass over lost or damaged data.
#include "TransactionFixture.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace graph::storage::testing {
namespace {

class GraphDumpTest : public TransactionTest {
protected:
    // Commits the smallest graph that has something of each kind to change: a node with a
    // property, a node without one, and an edge with a property between them.
    void SetUp() override {
        TransactionTest::SetUp();
        auto txn = manager_->beginTransaction();
        a_ = addNode({{"p", PropertyValue(std::int64_t{1})}});
        b_ = addNode();
        ab_ = addEdge(a_, b_, {{"w", PropertyValue("x")}});
        txn.commit();
    }

    // The messages expectSameGraph reports for actual against expected.
    static std::vector<std::string> reports(const GraphDump &actual, const GraphDump &expected) {
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            // The scoped reporter catches the failures raised here, so they land in results
            // instead of failing the running test. Only this thread's failures are caught.
            expectSameGraph(actual, expected);
        }
        std::vector<std::string> messages;
        for (int i = 0; i < results.size(); ++i)
            messages.push_back(results.GetTestPartResult(i).message());
        return messages;
    }

    std::int64_t a_ = 0, b_ = 0, ab_ = 0;
};

TEST_F(GraphDumpTest, EveryKindOfChangeIsReportedByIdentifier) {
    struct Row {
        const char *name;
        std::function<void()> change;
        // Each must appear in one report, in this order.
        std::vector<std::string> expected;
    };
    // The row for the added node names no identifier, because the node does not exist yet when the
    // table is built.
    const Row rows[] = {
        {"property value",
         [&] {
             data().addNodeProperties(a_, {{"p", PropertyValue(std::int64_t{2})}});
         },
         {"node " + std::to_string(a_) + " is"}},
        {"edge property",
         [&] {
             data().addEdgeProperties(ab_, {{"w", PropertyValue("y")}});
         },
         {"edge " + std::to_string(ab_) + " is"}},
        {"label",
         [&] {
             Node node = data().getNode(b_);
             node.addLabel(7);
             data().updateNode(node);
         },
         {"node " + std::to_string(b_) + " is"}},
        {"added node", [&] { addNode(); }, {" is extra"}},
        {"deleted edge, which relinks its ends",
         [&] {
             Edge edge = data().getEdge(ab_);
             data().deleteEdge(edge);
         },
         {"node " + std::to_string(a_) + " is", "edge " + std::to_string(ab_) + " is missing"}},
    };
    const GraphDump before = dump();
    // An unchanged graph must give no reports, otherwise the counts below would prove nothing.
    EXPECT_TRUE(reports(dump(), before).empty());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Every row changes the graph in its own transaction and rolls it back, so all rows
        // compare with the same starting dump.
        auto txn = manager_->beginTransaction();
        row.change();
        // Dumped before the rollback, so the dump has to show the open transaction's own writes.
        const auto messages = reports(dump(), before);
        // An exact count catches both a missed change and a stray report, and keeps the index into
        // row.expected in range.
        ASSERT_EQ(messages.size(), row.expected.size());
        for (std::size_t i = 0; i < messages.size(); ++i)
            EXPECT_NE(messages[i].find(row.expected[i]), std::string::npos) << messages[i];
        txn.rollback();
        EXPECT_TRUE(reports(dump(), before).empty()) << "the rollback restored the graph";
    }
}

} // namespace
} // namespace graph::storage::testing
