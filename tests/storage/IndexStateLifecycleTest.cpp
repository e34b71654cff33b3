// Index state (roots, key types, the label flag) across commits, rollbacks,
// automatic flushes and a killed writer: after each, every index lookup equals
// a scan of the data.
#include "RecordingObserver.hpp"
#include "TransactionFixture.hpp"
#include "support/KillHarness.hpp"

#include "query/indexes/IndexBuilder.hpp"
#include "storage/IStorageEventListener.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "storage/state/SystemStateManager.hpp"
#include "support/IndexEventForwarder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <set>

#include <unistd.h>

namespace graph::storage::testing {
namespace {

using query::indexes::EntityTypeIndexManager;
using query::indexes::IndexBuilder;
using IdList = std::vector<std::int64_t>;

constexpr std::int64_t kScanLastId = std::numeric_limits<std::int64_t>::max();
const char *const kIndexLabels[] = {"L0", "L1", "L2"};

IdList sorted(IdList ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

class IndexStateTest : public TransactionTest {
protected:
    void SetUp() override {
        TransactionTest::SetUp();
        makeIndexes();
    }
    void TearDown() override {
        dropIndexes();
        TransactionTest::TearDown();
    }
    void makeIndexes() {
        nodes_ = graph::testing::makeNodeIndexSet(storage_->getDataManager(), storage_->getSystemStateManager());
        edges_ = graph::testing::makeEdgeIndexSet(storage_->getDataManager(), storage_->getSystemStateManager());
        data().getEventDispatcher().registerObserver(
            std::make_shared<graph::testing::IndexEventForwarder>(nodes_, edges_));
    }
    void dropIndexes() {
        nodes_.reset();
        edges_.reset();
    }
    void reopenIndexed(const std::string &path) {
        dropIndexes();
        close();
        open(path);
        makeIndexes();
    }

    std::int64_t addLabelled(const char *label, const PropertyMap &properties) {
        Node node(0, data().getOrCreateTokenId(label));
        data().addNode(node);
        if (!properties.empty())
            data().addNodeProperties(node.id, properties);
        return node.id;
    }
    // Switches on the node label index and indexes property k, in one commit.
    void createIndexes() {
        auto txn = manager_->beginTransaction();
        nodes_->createLabelIndex([] { return true; });
        nodes_->createPropertyIndex("k", [] { return true; });
        txn.commit();
    }

    // Every node label and every value of k, index against scan.
    void expectIndexesMatchScan() {
        std::map<std::string, std::set<std::int64_t>> byLabel;
        std::map<std::int64_t, std::set<std::int64_t>> byValue;
        std::set<std::int64_t> withK;
        for (const Node &node : data().getNodesInRange(1, kScanLastId, 1u << 30)) {
            for (std::int64_t token : node.getLabels())
                byLabel[data().getTokenName(token)].insert(node.id);
            const PropertyMap properties = data().getNodeProperties(node.id);
            if (auto k = properties.find("k"); k != properties.end()) {
                byValue[k->second.asInteger()].insert(node.id);
                withK.insert(node.id);
            }
        }
        // A disabled label index is not maintained; only an enabled one must match.
        for (const char *label : kIndexLabels) {
            const auto &want = byLabel[label];
            if (nodes_->getLabelIndex()->isEnabled()) {
                EXPECT_EQ(sorted(nodes_->getLabelIndex()->find(label)), IdList(want.begin(), want.end())) << label;
            }
        }
        const auto index = nodes_->getPropertyIndex();
        EXPECT_EQ(sorted(index->findRange("k", PropertyValue(), PropertyValue())), IdList(withK.begin(), withK.end()));
        for (const auto &[value, ids] : byValue)
            EXPECT_EQ(sorted(index->findExact("k", PropertyValue(value))), IdList(ids.begin(), ids.end())) << value;
    }

    std::shared_ptr<EntityTypeIndexManager> nodes_;
    std::shared_ptr<EntityTypeIndexManager> edges_;
};

// Enough keys that the property tree's root splits several times, committed,
// then the files taken as a killed process leaves them: recovery must bring
// back roots and key types together with the tree nodes they point at.
TEST_F(IndexStateTest, CommittedRootSplitsSurviveACrash) {
    createIndexes();
    const std::int64_t committedRoot = [&] {
        auto txn = manager_->beginTransaction();
        for (std::int64_t i = 0; i < 400; ++i)
            addLabelled(kIndexLabels[i % 3], {{"k", PropertyValue(i)}});
        txn.commit();
        return nodes_->getLabelIndex()->getRootId();
    }();
    ASSERT_NE(committedRoot, 0);
    EXPECT_EQ(storage_->getSystemStateManager()->getInt("node.index.label", "rootId", 0), committedRoot);

    crashCopy(dir_.file("crashed.db"));
    reopenIndexed(dir_.file("crashed.db"));
    ASSERT_TRUE(nodes_->getPropertyIndex()->hasKey("k"));
    expectIndexesMatchScan();
}

// A build inside a write transaction sees the transaction's own nodes, and
// the commit makes the built index durable.
TEST_F(IndexStateTest, BuildInsideATransactionIndexesItsPendingNodes) {
    {
        auto txn = manager_->beginTransaction();
        for (std::int64_t i = 0; i < 30; ++i)
            addLabelled(kIndexLabels[i % 3], {{"k", PropertyValue(i)}});
        txn.commit();
    }
    IndexBuilder builder(nodes_, edges_, storage_->getDataManager());
    auto txn = manager_->beginTransaction();
    for (std::int64_t i = 30; i < 60; ++i)
        addLabelled(kIndexLabels[i % 3], {{"k", PropertyValue(i)}}); // not in any segment yet
    ASSERT_TRUE(nodes_->createLabelIndex([&] { return builder.buildNodeLabelIndex(); }));
    ASSERT_TRUE(nodes_->createPropertyIndex("k", [&] { return builder.buildNodePropertyIndex("k"); }));
    expectIndexesMatchScan();
    EXPECT_EQ(nodes_->getPropertyIndex()->findExact("k", PropertyValue(std::int64_t{45})).size(), 1u);
    txn.commit();

    crashCopy(dir_.file("crashed.db"));
    reopenIndexed(dir_.file("crashed.db"));
    expectIndexesMatchScan();
}

// A rolled-back transaction that split roots, registered a key and switched on
// the label index leaves nothing behind: the state is reloaded from what was
// committed, and later writes and a reopen agree with the data.
TEST_F(IndexStateTest, RollbackRestoresCommittedIndexState) {
    nodes_->createPropertyIndex("k", [] { return true; });
    {
        auto txn = manager_->beginTransaction();
        for (std::int64_t i = 0; i < 5; ++i)
            addLabelled("L0", {{"k", PropertyValue(i)}});
        txn.commit();
    }
    const auto index = nodes_->getPropertyIndex();
    {
        auto txn = manager_->beginTransaction();
        nodes_->createLabelIndex([] { return true; });
        nodes_->createPropertyIndex("other", [] { return true; });
        for (std::int64_t i = 100; i < 400; ++i)
            addLabelled("L1", {{"k", PropertyValue(i)}, {"other", PropertyValue(i)}});
        txn.rollback();
    }
    EXPECT_FALSE(nodes_->getLabelIndex()->isEnabled());
    EXPECT_EQ(nodes_->getLabelIndex()->getRootId(), 0);
    EXPECT_FALSE(index->hasKey("other"));
    EXPECT_EQ(index->findRange("k", PropertyValue(), PropertyValue()).size(), 5u);
    expectIndexesMatchScan();

    {
        auto txn = manager_->beginTransaction();
        for (std::int64_t i = 5; i < 200; ++i)
            addLabelled("L2", {{"k", PropertyValue(i)}});
        txn.commit();
    }
    expectIndexesMatchScan();
    reopenIndexed(path_);
    expectIndexesMatchScan();
}

// Rolling back right after a flush-free commit must not write stale roots:
// the next flush persists the reloaded state, not the discarded one.
TEST_F(IndexStateTest, FlushAfterRollbackPersistsTheReloadedState) {
    createIndexes();
    {
        auto txn = manager_->beginTransaction();
        for (std::int64_t i = 0; i < 50; ++i)
            addLabelled("L0", {{"k", PropertyValue(i)}});
        txn.commit();
    }
    const auto state = storage_->getSystemStateManager();
    const auto committed = state->getIntMap("node.index.property.int_roots");
    {
        auto txn = manager_->beginTransaction();
        for (std::int64_t i = 50; i < 400; ++i)
            addLabelled("L0", {{"k", PropertyValue(i)}});
        txn.rollback();
    }
    nodes_->persist(); // what a flush's listener does
    storage_->save();
    EXPECT_EQ(state->getIntMap("node.index.property.int_roots"), committed);
    reopenIndexed(path_);
    expectIndexesMatchScan();
}

// At the start of every automatic flush, the observers have been told of every
// change the flush is about to save: no flush runs inside an operation. (Edges
// that go with their deleted node are not announced, so only the edges alive
// are compared.)
class FlushProbe final : public IStorageEventListener {
public:
    FlushProbe(DataManager &data, const RecordingObserver &seen) : data_(data), seen_(seen) {}
    void onStorageFlush() override {
        ++flushes;
        std::size_t liveNodes = 0;
        for (const Node &node : data_.getNodesInRange(1, kScanLastId, 1u << 30)) {
            ++liveNodes;
            mismatches += !matches(seen_.nodes, node);
        }
        for (const Edge &edge : data_.getEdgesInRange(1, kScanLastId, 1u << 30))
            mismatches += !matches(seen_.edges, edge);
        mismatches += seen_.nodes.size() != liveNodes;
    }
    int flushes = 0;
    std::size_t mismatches = 0;

private:
    template <typename T>
    static bool matches(const RecordingObserver::Images &seen, const T &entity) {
        const auto image = seen.find(entity.id);
        return image != seen.end() && image->second == serializeEntity(entity, kSlotSize);
    }

    DataManager &data_;
    const RecordingObserver &seen_;
};

TEST_F(IndexStateTest, AutoFlushWaitsForTheWholeOperation) {
    struct Row {
        const char *name;
        std::function<void(std::vector<std::int64_t> &)> step;
    };
    const Row rows[] = {
        {"node with properties",
         [this](std::vector<std::int64_t> &nodes) {
             nodes.push_back(addLabelled("L0", {{"k", PropertyValue(std::int64_t(nodes.size()))},
                                                {"text", PropertyValue(std::string(300, 'x'))}}));
         }},
        {"edge with properties",
         [this](std::vector<std::int64_t> &nodes) {
             if (nodes.size() < 2) {
                 nodes.push_back(addLabelled("L0", {}));
                 nodes.push_back(addLabelled("L0", {}));
             }
             Edge edge(0, nodes[0], nodes[nodes.size() % 2], 1);
             data().addEdge(edge);
             data().addEdgeProperties(edge.id, {{"w", PropertyValue(std::int64_t{1})}});
         }},
        {"node deleted with its edges",
         [this](std::vector<std::int64_t> &nodes) {
             const std::int64_t hub = addLabelled("L1", {{"k", PropertyValue(std::int64_t{7})}});
             for (int i = 0; i < 3; ++i) {
                 Edge edge(0, hub, addLabelled("L2", {}), 1);
                 data().addEdge(edge);
             }
             Node node = data().getNode(hub);
             data().deleteNode(node);
             nodes.push_back(hub);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        reopenIndexed(dir_.file(std::string(row.name) + ".db"));
        auto seen = std::make_shared<RecordingObserver>();
        data().getEventDispatcher().registerObserver(seen);
        auto probe = std::make_shared<FlushProbe>(data(), *seen);
        storage_->addStorageEventListener(probe);
        storage_->save();
        std::vector<std::int64_t> nodes;
        for (int i = 0; i < 20000 && probe->flushes < 1; ++i)
            row.step(nodes);
        EXPECT_GE(probe->flushes, 1);
        EXPECT_EQ(probe->mismatches, 0u);
    }
}

// A writer killed at random moments while its commits grow the trees: after
// recovery, every lookup equals a scan.
TEST_F(IndexStateTest, KilledWriterLeavesIndexesEqualToAScan) {
    createIndexes();
    const std::uint64_t seed = 20261214;
    std::mt19937_64 timing(seed);
    std::int64_t nextKey = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        dropIndexes();
        close();
        const std::int64_t base = nextKey;
        const auto outcome = graph::testing::runAndKill(
            [&](int reportFd) {
                try {
                    open(path_);
                    makeIndexes();
                    std::mt19937_64 rng(seed + static_cast<std::uint64_t>(round));
                    std::int64_t key = base;
                    for (std::int32_t t = 1;; ++t) {
                        auto txn = manager_->beginTransaction();
                        std::vector<std::int64_t> added;
                        for (int i = 0; i < 25; ++i)
                            added.push_back(addLabelled(kIndexLabels[rng() % 3], {{"k", PropertyValue(key++)}}));
                        // Changed and deleted values exercise removals too.
                        data().addNodeProperties(added[rng() % added.size()], {{"k", PropertyValue(-key)}});
                        Node gone = data().getNode(added[rng() % added.size()]);
                        gone.setProperties(data().getNodeProperties(gone.id));
                        data().deleteNode(gone);
                        txn.commit();
                        if (::write(reportFd, &t, sizeof t) != sizeof t)
                            ::_exit(4);
                    }
                } catch (const std::exception &e) {
                    std::fprintf(stderr, "index crash child failed: %s\n", e.what());
                    ::_exit(3);
                }
            },
            2 + timing() % 12, std::chrono::microseconds(timing() % 5000));
        ASSERT_TRUE(outcome.killed) << "child exit code " << outcome.exitCode;
        nextKey = base + static_cast<std::int64_t>(outcome.reports + 1) * 25;

        open(path_);
        makeIndexes();
        ASSERT_TRUE(nodes_->getPropertyIndex()->hasKey("k"));
        ASSERT_TRUE(nodes_->getLabelIndex()->isEnabled());
        expectIndexesMatchScan();
        const auto all = nodes_->getPropertyIndex()->findRange("k", PropertyValue(), PropertyValue());
        EXPECT_GE(all.size(), outcome.reports * 24);
    }
}

} // namespace
} // namespace graph::storage::testing
