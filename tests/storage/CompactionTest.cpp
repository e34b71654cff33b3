#include "constraints/ConstraintFixture.hpp"

#include "query/indexes/IndexManager.hpp"
#include "query/indexes/VectorIndexManager.hpp"
#include "storage/FileStorage.hpp"
#include "storage/IStorageEventListener.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/SpaceManager.hpp"
#include "storage/wal/CompactionJournal.hpp"
#include "support/AdjacencyCheck.hpp"
#include "vector/DiskANNIndex.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

namespace graph::storage::testing {
namespace {

using graph::testing::KeyedGraph;
using graph::testing::keyedGraph;

constexpr int kNodes = 3000;
constexpr int kStates = 600;

PropertyValue integer(std::int64_t v) { return PropertyValue(v); }

std::string stateKey(int s) { return "test.state." + std::to_string(s); }
// Odd entries span several state chunks; every third is compressed into a
// blob chain that its state owns.
PropertyMap stateValue(int s) {
    return {{"n", integer(s)}, {"pad", PropertyValue(std::string(s % 2 ? 400 : 20, static_cast<char>('a' + s % 26)))}};
}
bool stateKept(int s) { return s % 5 == 0; }

// A graph with every kind of index and a constraint over it, saved, then
// fragmented by deletes across the node, edge, property, blob, index and state
// segments: some ranges deleted whole, others thinned out. Nodes are named by
// their "k"; compaction renumbers them, so tests find them by name.
class CompactionTest : public ConstraintTest {
protected:
    void SetUp() override {
        ConstraintTest::SetUp();
        ASSERT_TRUE(indexes_->createIndex("by_label", "node", "Item", ""));
        ASSERT_TRUE(indexes_->createIndex("by_k", "node", "Item", "k"));
        ASSERT_TRUE(indexes_->createIndex("by_w", "edge", "NEXT", "w"));
        ASSERT_TRUE(indexes_->createIndex("by_type", "edge", "", ""));
        ASSERT_TRUE(indexes_->createCompositeIndex("by_ab", "node", "Item", {"a", "b"}));
        ASSERT_TRUE(indexes_->createVectorIndex("vec", "Item", "v", 2, "L2"));
        ASSERT_TRUE(indexes_->createIndex("by_a", "node", "Item", "a"));
        create("unique_k", "node", "unique", "Item", {"k"});

        std::vector<std::int64_t> created;
        for (int i = 0; i < kNodes; ++i) {
            PropertyMap properties{{"k", integer(i)}, {"a", integer(i % 7)}, {"b", integer(i % 3)}};
            if (i % 50 == 0)
                properties["v"] = PropertyValue(PropertyList{PropertyValue(double(i)), PropertyValue(1.0)});
            // Long enough for a blob chain.
            if (i % 10 == 0)
                properties["text"] = PropertyValue(std::string(600, static_cast<char>('a' + i % 26)));
            const std::int64_t id = addLabelled("Item", properties);
            ids_[i] = id;
            created.push_back(id);
            // Edges between neighbours mostly go with the deletes below; those
            // between multiples of three (and the loops) mostly stay.
            if (i > 0)
                addTyped("NEXT", created[i - 1], id, {{"w", integer(i % 5)}});
            if (i >= 3 && i % 3 == 0)
                addTyped("NEXT", created[i - 3], id, {{"w", integer(i % 4)}});
            if (i % 30 == 0)
                addTyped("LOOP", id, id, {{"w", integer(9)}});
        }
        for (int s = 0; s < kStates; ++s)
            data().setStateProperties(stateKey(s), stateValue(s), s % 3 == 0);
        storage_->checkedFlush();
        // Tree nodes and state entries go too.
        ASSERT_TRUE(indexes_->dropIndexByName("by_a"));
        for (int s = 0; s < kStates; ++s)
            if (!stateKept(s))
                data().removeState(stateKey(s));
        for (int i = 0; i < kNodes; ++i) {
            // Whole segments' worth go from the middle; elsewhere two in three.
            if ((i >= 1200 && i < 2300) || i % 3 != 0)
                deleteItem(i);
        }
        storage_->checkedFlush();
    }

    // k -> id read afresh, after ids may have changed.
    void refreshIds() {
        ids_.clear();
        for (const auto &[id, node] : dump().nodes)
            if (node.properties.count("k"))
                ids_[std::stoi(node.properties.at("k"))] = id;
    }

    KeyedGraph keyed() { return keyedGraph(dump(), "k"); }

    // Passes go on at later saves while they win space; a few bring them to an end.
    void saveUntilPacked() {
        for (int save = 0; save < 8; ++save)
            storage_->checkedFlush();
    }

    // The fixture's close runs after the indexes are gone: a compaction there
    // could not re-file their entries. Saved (and compacted when due) first.
    void saveAndReopen() {
        saveUntilPacked();
        ASSERT_FALSE(storage_->hasPendingDeletions());
        const GraphDump saved = dump();
        reopen();
        expectSameGraph(dump(), saved);
    }


    // Every lookup the indexes answer against a scan of the live entities.
    void expectIndexesAgreeWithScan() {
        std::map<std::int64_t, std::vector<std::int64_t>> byK;
        std::vector<std::int64_t> items;
        for (const auto &[i, id] : ids_) {
            const PropertyMap properties = data().getNodeProperties(id);
            ASSERT_EQ(properties.at("k"), integer(i)) << "node " << id;
            byK[i].push_back(id);
            items.push_back(id);
        }
        EXPECT_EQ(sorted(indexes_->findNodeIdsByLabel("Item")), sorted(items));
        for (int i : {0, 3, 1197, 1201, 2301, 2997}) {
            const auto expected = byK.count(i) ? byK[i] : std::vector<std::int64_t>{};
            EXPECT_EQ(sorted(indexes_->findNodeIdsByProperty("k", integer(i))), expected) << "k = " << i;
        }
        std::vector<std::int64_t> composite;
        for (const auto &[i, id] : ids_)
            if (i % 7 == 3 && i % 3 == 0)
                composite.push_back(id);
        EXPECT_EQ(sorted(indexes_->findNodeIdsByCompositeIndex({"a", "b"}, {integer(3), integer(0)})), composite);
        std::vector<std::int64_t> edges, loops;
        for (const auto &[id, edge] : dumpGraph(data()).edges) {
            if (data().getEdgeProperties(id).at("w") == integer(2))
                edges.push_back(id);
            if (edge.source == edge.target)
                loops.push_back(id);
        }
        EXPECT_EQ(sorted(indexes_->findEdgeIdsByProperty("w", integer(2))), edges);
        EXPECT_EQ(sorted(indexes_->getEdgeIndexes()->getLabelIndex()->find("LOOP")), loops);
    }

    // The names of the three stored vectors nearest to each of a few probes,
    // as the vector index finds them and as a scan of the live nodes does.
    std::vector<std::string> vectorAnswers() {
        auto vectors = indexes_->getVectorIndexManager()->getIndex("vec");
        std::vector<std::string> answers;
        for (int i : {150, 300, 2400, 2850})
            for (const auto &[id, distance] : vectors->search({float(i), 1.0f}, 3))
                answers.push_back(valueToString(data().getNodeProperties(id).at("k")));
        return answers;
    }
    std::vector<std::string> nearestByScan() {
        std::vector<std::string> answers;
        for (int i : {150, 300, 2400, 2850}) {
            std::vector<std::pair<double, int>> byDistance;
            for (const auto &[k, id] : ids_)
                if (k % 50 == 0)
                    byDistance.emplace_back(std::abs(double(k - i)), k);
            std::sort(byDistance.begin(), byDistance.end());
            for (std::size_t n = 0; n < 3 && n < byDistance.size(); ++n)
                answers.push_back(std::to_string(byDistance[n].second));
        }
        return answers;
    }

    void expectStatesKept() {
        for (int s = 0; s < kStates; ++s)
            EXPECT_EQ(data().getStateProperties(stateKey(s)), stateKept(s) ? stateValue(s) : PropertyMap{})
                << stateKey(s);
    }

    // Slots below each segment's used mark that hold nothing, per type.
    std::map<std::uint32_t, std::uint64_t> holes() {
        std::map<std::uint32_t, std::uint64_t> byType;
        for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
            for (const SegmentHeader &header : storage_->getSegmentTracker()->getSegmentsByType(type))
                byType[type] += header.used - header.liveCount();
        return byType;
    }

    void deleteItem(int k) {
        Node node = data().getNode(ids_.at(k));
        data().deleteNode(node);
        ids_.erase(k);
    }

    static std::vector<std::int64_t> sorted(std::vector<std::int64_t> ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    std::map<int, std::int64_t> ids_; // k -> node id
};

TEST_F(CompactionTest, CompactedDatabaseReadsBackAndShrinks) {
    auto tracker = storage_->getSegmentTracker();
    const auto sizeBefore = std::filesystem::file_size(path_);
    ASSERT_TRUE(storage_->getSpaceManager()->shouldCompact());

    storage_->setCompactionEnabled(true);
    deleteItem(0);
    const KeyedGraph expected = keyed();
    std::map<std::uint32_t, std::size_t> segments;
    for (std::uint32_t type : {kNodeType, kEdgeType, kPropertyType})
        segments[type] = tracker->getSegmentsByType(type).size();
    const auto holesBefore = holes();
    const auto idsBefore = ids_;
    storage_->checkedFlush();
    for (std::uint32_t type : {kNodeType, kEdgeType, kPropertyType})
        EXPECT_LT(tracker->getSegmentsByType(type).size(), segments[type]) << "type " << type;
    // Every type was packed or merged (the re-filed index entries make new
    // holes in blob and index segments as their chains and nodes change).
    const auto holesAfter = holes();
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        EXPECT_LT(holesAfter.at(type), holesBefore.at(type)) << "type " << type;
    saveUntilPacked();
    EXPECT_FALSE(storage_->hasPendingDeletions());
    expectStatesKept();

    refreshIds();
    EXPECT_NE(ids_, idsBefore) << "no node was renumbered";
    EXPECT_EQ(keyed(), expected);
    graph::testing::expectAdjacencyConsistent(data());
    expectIndexesAgreeWithScan();
    EXPECT_EQ(vectorAnswers(), nearestByScan());
    // The constraint still sees every stored value, and no deleted one.
    EXPECT_NE(errorOf([&] { addLabelled("Item", {{"k", integer(3)}}); }), "");
    EXPECT_EQ(errorOf([&] { ids_[1] = addLabelled("Item", {{"k", integer(1)}}); }), "");

    saveAndReopen();
    EXPECT_LT(std::filesystem::file_size(path_), sizeBefore);
    graph::testing::expectAdjacencyConsistent(data());
    expectIndexesAgreeWithScan();
    EXPECT_EQ(vectorAnswers(), nearestByScan());
    expectStatesKept();
    EXPECT_NE(errorOf([&] { addLabelled("Item", {{"k", integer(1)}}); }), "");
}

// Ids change only where nothing can still name the old ones: not in the
// automatic flush (its caller is in the middle of writing), not while a
// transaction holds the lock word. The deletions stay noted until then.
TEST_F(CompactionTest, CompactionWaitsForAFlushWhereIdsMayChange) {
    storage_->setCompactionEnabled(true);
    auto fragmentation = [&] { return storage_->getSegmentTracker()->getTypeFragmentation(kPropertyType); };
    deleteItem(0);
    storage_->flush();
    const double postponed = fragmentation();
    EXPECT_TRUE(storage_->hasPendingDeletions());
    {
        Transaction reader = manager_->beginReadOnlyTransaction();
        storage_->checkedFlush();
        EXPECT_EQ(fragmentation(), postponed);
        EXPECT_TRUE(storage_->hasPendingDeletions());
        reader.commit();
    }
    storage_->checkedFlush();
    EXPECT_LT(fragmentation(), postponed);
    saveUntilPacked();
    EXPECT_FALSE(storage_->hasPendingDeletions());
    refreshIds();
    expectIndexesAgreeWithScan();
}

// Reads and writes outside transactions on other threads beside host saves
// that compact: each read sees the graph before or after a pass, never records
// half moved, and no write is lost. A pass starts only when none is inside.
TEST_F(CompactionTest, PassExcludesReadsAndWritesOnOtherThreads) {
    storage_->setCompactionEnabled(true);
    const std::size_t items = ids_.size();
    const std::size_t edges = dump().edges.size();
    const std::int64_t item = token("Item");
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<std::int64_t> written{0};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    auto fail = [&](const std::string &what) {
        std::lock_guard lock(failuresMutex);
        failures.push_back(what);
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!stop) {
            std::set<std::int64_t> seen;
            std::size_t labelled = 0;
            // Only the writer's nodes may be pending while a save runs.
            for (const Node &node : data().getNodesInRange(1, std::numeric_limits<std::int64_t>::max(), 1u << 20)) {
                if (!node.hasLabel(item))
                    continue;
                if (!seen.insert(node.id).second)
                    fail("node " + std::to_string(node.id) + " read twice");
                ++labelled;
            }
            if (labelled != items)
                fail(std::to_string(labelled) + " Item nodes in a scan");
            const auto all = data().getEdgesInRange(1, std::numeric_limits<std::int64_t>::max(), 1u << 20);
            if (all.size() != edges)
                fail(std::to_string(all.size()) + " edges in a scan");
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            if (const auto found = indexes_->findNodeIdsByLabel("Item").size(); found != items)
                fail(std::to_string(found) + " Item nodes in the label index");
            ++reads;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    threads.emplace_back([&] {
        while (!stop && written < 50) {
            addLabelled("Temp", {{"t", integer(written)}});
            ++written;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int attempts = 0;
    for (; attempts < 500 && (storage_->hasPendingDeletions() || reads < 20); ++attempts) {
        storage_->checkedFlush();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " bad reads, the first: " << failures.front();
    EXPECT_FALSE(storage_->hasPendingDeletions()) << "no compaction found a moment without reads";
    std::printf("racing compaction: %d host saves, %d reads, %lld writes\n", attempts, reads.load(),
                static_cast<long long>(written.load()));
    EXPECT_EQ(indexes_->findNodeIdsByLabel("Temp").size(), static_cast<std::size_t>(written.load()));
    refreshIds();
    expectIndexesAgreeWithScan();
    graph::testing::expectAdjacencyConsistent(data());
}

// A write that fails inside compaction (the log's reset, the journal's or the
// passes' own) leaves the file byte for byte as the save before it left it,
// and the database as it was; the next flush compacts.
TEST_F(CompactionTest, FailedCompactionLeavesTheFileAsBeforeAndCompactsLater) {
    // Apart from the log's tie (the log reset before the pass advances it).
    auto fileBytes = [&] {
        std::ifstream in(path_, std::ios::binary);
        std::vector<char> bytes(std::istreambuf_iterator<char>(in), (std::istreambuf_iterator<char>()));
        std::fill_n(bytes.begin() + FileHeader::kLogTieAt, FileHeader::kLogTieSize, 0);
        return bytes;
    };
    deleteItem(0);
    storage_->checkedFlush();
    const GraphDump expected = dump();
    const auto vectors = vectorAnswers();
    const auto before = fileBytes();
    const double fragmented = storage_->getSegmentTracker()->getTypeFragmentation(kPropertyType);
    storage_->setCompactionEnabled(true);
    // The later rows land in the re-filing of index entries and its save.
    for (std::uint32_t skip : {0u, 3u, 12u, 40u, 400u, 1500u}) {
        SCOPED_TRACE("writes before the failure: " + std::to_string(skip));
        platform::NativeFile::failWritesForTesting(skip, 1);
        EXPECT_ANY_THROW(storage_->checkedFlush());
        platform::NativeFile::failWritesForTesting(0, 0);
        EXPECT_TRUE(fileBytes() == before);
        EXPECT_FALSE(std::filesystem::exists(wal::CompactionJournal::pathFor(path_)));
        EXPECT_TRUE(storage_->hasPendingDeletions());
        expectSameGraph(dump(), expected);
        graph::testing::expectAdjacencyConsistent(data());
        expectIndexesAgreeWithScan();
        EXPECT_EQ(vectorAnswers(), vectors);
    }
    // A listener that fails after the indexes re-filed their entries.
    struct Refusing : IStorageEventListener {
        void onStorageFlush() override {}
        void onEntitiesRenumbered(const RenumberedEntities &) override { throw std::runtime_error("refused"); }
    };
    auto refusing = std::make_shared<Refusing>();
    storage_->addStorageEventListener(refusing);
    EXPECT_EQ(errorOf([&] { storage_->checkedFlush(); }), "refused");
    refusing.reset();
    EXPECT_TRUE(fileBytes() == before);
    expectSameGraph(dump(), expected);
    expectIndexesAgreeWithScan();
    EXPECT_EQ(vectorAnswers(), vectors);
    storage_->checkedFlush();
    saveUntilPacked();
    EXPECT_FALSE(storage_->hasPendingDeletions());
    EXPECT_LT(storage_->getSegmentTracker()->getTypeFragmentation(kPropertyType), fragmented);
    refreshIds();
    EXPECT_EQ(keyed(), keyedGraph(expected, "k"));
    expectIndexesAgreeWithScan();
    EXPECT_EQ(vectorAnswers(), nearestByScan());
    saveAndReopen();
    graph::testing::expectAdjacencyConsistent(data());
    expectIndexesAgreeWithScan();
}

} // namespace
} // namespace graph::storage::testing
