#include "OperatorFixture.hpp"

#include "query/QueryExceptions.hpp"
#include "query/execution/operators/FilterOperator.hpp"
#include "query/execution/operators/NodeScanOperator.hpp"
#include "query/logical/LogicalScanOperators.hpp"
#include "storage/records/EntityType.hpp"
#include "storage/segments/IDAllocator.hpp"

#include <chrono>
#include <thread>

namespace graph::query::testing {
namespace {

using namespace execution::operators;
using logical::LogicalNodeScan;
using Names = std::vector<std::string>;
using Sizes = std::vector<size_t>;

// Each row's node id with the property map it was bound with, as text.
std::vector<std::string> ids(const std::vector<execution::Record> &rows) {
    std::vector<std::string> out;
    for (const auto &row : rows) {
        const Node n = *row.getNode("n");
        std::map<std::string, std::string> sorted;
        for (const auto &[key, value] : n.getProperties())
            sorted[key] = valueToString(value);
        std::string text = std::to_string(n.id);
        for (const auto &[key, value] : sorted)
            text += " " + key + "=" + value;
        out.push_back(text);
    }
    return out;
}

TEST_F(OperatorFixture, FullScanPassesEmptyBatchesOn) {
    std::vector<Node> doomed;
    {
        auto txn = transactions_->beginTransaction();
        for (int i = 1; i <= 2500; ++i)
            node("n" + std::to_string(i));
        txn.commit();
    }
    {
        auto txn = transactions_->beginTransaction();
        for (int64_t id = 1; id <= 1000; ++id) {
            Node n = data()->getNode(id);
            data()->deleteNode(n);
        }
        txn.commit();
    }
    NodeScanOperator scan(data(), indexes_, NodeScanSpec{FullScan, "n"});
    Sizes sizes;
    auto rows = run(scan, nullptr, &sizes);
    EXPECT_EQ(sizes, (Sizes{0, 1000, 500}));
    ASSERT_EQ(rows.size(), 1500u);
    EXPECT_EQ(rows.front().getNode("n")->id, 1001);
    EXPECT_EQ(rows.front().getNode("n")->getProperties().at("name").asString(), "n1001");
}

// The max id may lie far beyond the stored nodes (identifiers a rolled-back
// transaction took, a file whose early segments were freed): a full scan walks
// the segments' used slots and the pending nodes, not every id up to it, and
// gives the nodes in ascending id order as before.
TEST_F(OperatorFixture, FullScanWalksTheUsedSlotsNotEveryIdUpToTheMax) {
    {
        auto txn = transactions_->beginTransaction();
        for (int i = 1; i <= 3; ++i)
            node("n" + std::to_string(i));
        txn.commit();
    }
    data()->getIdAllocator(storage::kNodeType)->updateMaxId(std::uint64_t{1} << 40);
    const auto scanned = [&] {
        NodeScanOperator scan(data(), indexes_, NodeScanSpec{FullScan, "n"});
        Sizes sizes;
        const auto rows = ids(run(scan, nullptr, &sizes));
        EXPECT_EQ(sizes.size(), 1u) << "one batch, not one per thousand ids";
        return rows;
    };
    EXPECT_EQ(scanned(), (std::vector<std::string>{"1 name=n1", "2 name=n2", "3 name=n3"}));

    auto txn = transactions_->beginTransaction();
    const int64_t late = node("late");
    Node second = data()->getNode(2);
    data()->deleteNode(second);
    EXPECT_EQ(scanned(), (std::vector<std::string>{"1 name=n1", "3 name=n3", std::to_string(late) + " name=late"}));
    txn.rollback();
}

TEST_F(OperatorFixture, FilterSkipsBatchesWithoutSurvivors) {
    // Batches of 3 and 2 rows numbered 0..4; keeping i >= 3 drops the whole
    // first batch, and the filter pulls on instead of handing out nothing.
    FilterOperator filter(
        std::make_unique<ScriptedSource>(Sizes{3, 0, 2}),
        [](const execution::Record &row, const ExecutionContext *) { return row.getValue("i")->asInteger() >= 3; },
        "i >= 3");
    Sizes sizes;
    run(filter, nullptr, &sizes);
    EXPECT_EQ(sizes, (Sizes{2}));
}

// 10,000 nodes: a third labelled Even-ish, all with a number.
class ParallelScanTest : public OperatorFixture {
protected:
    void SetUp() override {
        OperatorFixture::SetUp();
        auto txn = transactions_->beginTransaction();
        for (int i = 0; i < 10000; ++i)
            node("n" + std::to_string(i), i % 3 == 0 ? Names{"Third"} : Names{}, {{"k", PropertyValue(int64_t{i})}});
        txn.commit();
        storage_->save();
    }

    // Rows of a scan run with a pool of 4 and without a pool; both must match.
    void expectBothRoadsEqual(const NodeScanSpec &spec, size_t expectedRows) {
        concurrent::ThreadPool four(4);
        concurrent::ThreadPool one(1);
        NodeScanOperator parallel(data(), indexes_, spec);
        NodeScanOperator single(data(), indexes_, spec);
        NodeScanOperator inlineScan(data(), indexes_, spec);
        Sizes parallelSizes;
        const auto a = ids(run(parallel, &four, &parallelSizes));
        const auto b = ids(run(single, &one));
        const auto c = ids(run(inlineScan));
        EXPECT_EQ(parallelSizes.size(), 1u);
        EXPECT_EQ(a.size(), expectedRows);
        EXPECT_EQ(a, b);
        EXPECT_EQ(a, c);
    }
};

TEST_F(ParallelScanTest, BothRoadsGiveTheSameRows) {
    expectBothRoadsEqual(NodeScanSpec{FullScan, "n"}, 10000);
    expectBothRoadsEqual(NodeScanSpec{FullScan, "n", {"Third"}}, 3334);
    // Properties read in bulk from the saved file are the stored ones.
    NodeScanOperator scan(data(), indexes_, NodeScanSpec{FullScan, "n"});
    const auto rows = ids(run(scan));
    EXPECT_EQ(rows[0], "1 k=0 name=n0");
    EXPECT_EQ(rows[9999], "10000 k=9999 name=n9999");
}

TEST_F(ParallelScanTest, InsideAWriteTransactionWithCreatedAndDeletedNodes) {
    auto txn = transactions_->beginTransaction();
    for (int64_t id = 1; id <= 10000; id += 7) {
        Node n = data()->getNode(id);
        data()->deleteNode(n);
    }
    for (int i = 0; i < 300; ++i)
        node("new" + std::to_string(i), {"Third"});
    expectBothRoadsEqual(NodeScanSpec{FullScan, "n"}, 10000 - 1429 + 300);
    txn.rollback();
}

TEST_F(ParallelScanTest, UnderAReadOnlySnapshotOfUnsavedCommits) {
    // Committed but not saved: the file still holds the deleted nodes and
    // lacks the new ones; a reader's snapshot holds the commit.
    {
        auto txn = transactions_->beginTransaction();
        for (int64_t id = 1; id <= 5000; ++id) {
            Node n = data()->getNode(id);
            data()->deleteNode(n);
        }
        for (int i = 0; i < 100; ++i)
            node("late" + std::to_string(i));
        txn.commit();
    }
    auto reader = transactions_->beginReadOnlyTransaction();
    expectBothRoadsEqual(NodeScanSpec{FullScan, "n"}, 5100);
    // Pool threads read with the reader's snapshot whatever they saw before.
    expectBothRoadsEqual(NodeScanSpec{FullScan, "n", {"Third"}}, 1667);
    reader.commit();
}

// The scan itself sees an expired time-out, on the pool's road (all ids in
// one batch) as on the batch-by-batch one, whoever reads its rows.
TEST_F(ParallelScanTest, AnExpiredTimeoutStopsBothRoads) {
    concurrent::ThreadPool four(4);
    for (concurrent::ThreadPool *pool : {&four, static_cast<concurrent::ThreadPool *>(nullptr)}) {
        SCOPED_TRACE(pool != nullptr ? "pool of 4" : "no pool");
        QueryGuard guard(1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        context_.guard = &guard;
        NodeScanOperator scan(data(), indexes_, NodeScanSpec{FullScan, "n"});
        EXPECT_THROW(run(scan, pool), QueryTimeoutException);
        context_.guard = nullptr;
    }
}

TEST_F(OperatorFixture, ParallelRoadStartsAt4096Ids) {
    ASSERT_TRUE(indexes_->createIndex("", "node", "A", ""));
    {
        auto txn = transactions_->beginTransaction();
        for (int i = 0; i < 4096; ++i)
            node("n" + std::to_string(i), i < 4095 ? Names{"A", "B"} : Names{"A"});
        txn.commit();
    }
    concurrent::ThreadPool four(4);
    concurrent::ThreadPool one(1);
    struct Case {
        const char *name;
        const char *label;
        concurrent::ThreadPool *pool;
        Sizes expected;
    };
    const std::vector<Case> cases = {
        {"4096 ids, pool of 4: one batch", "A", &four, {4096}},
        {"4095 ids, pool of 4: batches of 1000", "B", &four, {1000, 1000, 1000, 1000, 95}},
        {"4096 ids, pool of 1: batches of 1000", "A", &one, {1000, 1000, 1000, 1000, 96}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        NodeScanOperator scan(data(), indexes_, NodeScanSpec{LabelScan, "n", {tc.label}});
        Sizes sizes;
        run(scan, tc.pool, &sizes);
        EXPECT_EQ(sizes, tc.expected);
    }
}

} // namespace
} // namespace graph::query::testing
