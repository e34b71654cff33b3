#include "constraints/ConstraintFixture.hpp"

#include "query/indexes/IndexManager.hpp"
#include "query/indexes/VectorIndexManager.hpp"
#include "storage/FileStorage.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/SpaceManager.hpp"
#include "storage/wal/CompactionJournal.hpp"
#include "support/AdjacencyCheck.hpp"
#include "vector/DiskANNIndex.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace graph::storage::testing {
namespace {

constexpr int kNodes = 3000;

PropertyValue integer(std::int64_t v) { return PropertyValue(v); }

// A graph with every kind of index and a constraint over it, saved, then
// fragmented by deletes across the node, edge and property segments: some
// ranges deleted whole, others thinned out.
class CompactionTest : public ConstraintTest {
protected:
    void SetUp() override {
        ConstraintTest::SetUp();
        ASSERT_TRUE(indexes_->createIndex("by_label", "node", "Item", ""));
        ASSERT_TRUE(indexes_->createIndex("by_k", "node", "Item", "k"));
        ASSERT_TRUE(indexes_->createIndex("by_w", "edge", "NEXT", "w"));
        ASSERT_TRUE(indexes_->createCompositeIndex("by_ab", "node", "Item", {"a", "b"}));
        ASSERT_TRUE(indexes_->createVectorIndex("vec", "Item", "v", 2, "L2"));
        create("unique_k", "node", "unique", "Item", {"k"});

        std::int64_t previous = 0;
        for (int i = 0; i < kNodes; ++i) {
            PropertyMap properties{{"k", integer(i)}, {"a", integer(i % 7)}, {"b", integer(i % 3)}};
            if (i % 50 == 0)
                properties["v"] = PropertyValue(PropertyList{PropertyValue(double(i)), PropertyValue(1.0)});
            const std::int64_t id = addLabelled("Item", properties);
            ids_[i] = id;
            if (previous != 0)
                addTyped("NEXT", previous, id, {{"w", integer(i % 5)}});
            previous = id;
        }
        storage_->checkedFlush();
        for (int i = 0; i < kNodes; ++i) {
            // Whole segments' worth go from the middle; elsewhere two in three.
            if ((i >= 1200 && i < 2300) || i % 3 != 0)
                deleteItem(i);
        }
        storage_->checkedFlush();
    }

    // Every lookup the indexes answer against a scan of the live nodes.
    void expectIndexesAgreeWithScan() {
        std::map<std::int64_t, std::vector<std::int64_t>> byK, byA;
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
        std::vector<std::int64_t> edges;
        for (const auto &[id, edge] : dumpGraph(data()).edges)
            if (data().getEdgeProperties(id).at("w") == integer(2))
                edges.push_back(id);
        EXPECT_EQ(sorted(indexes_->findEdgeIdsByProperty("w", integer(2))), edges);
    }

    // The nearest stored vectors to a few probes; compaction keeps node ids,
    // so the answers must not change.
    std::vector<std::int64_t> vectorAnswers() {
        auto vectors = indexes_->getVectorIndexManager()->getIndex("vec");
        std::vector<std::int64_t> answers;
        for (int i : {150, 300, 2400, 2850})
            for (const auto &[id, distance] : vectors->search({float(i), 1.0f}, 3))
                answers.push_back(id);
        return answers;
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
    const double before = tracker->getTypeFragmentation(kPropertyType);
    const auto sizeBefore = std::filesystem::file_size(path_);
    ASSERT_TRUE(storage_->getSpaceManager()->shouldCompact());

    storage_->setCompactionEnabled(true);
    deleteItem(0);
    const GraphDump expected = dump();
    const auto vectors = vectorAnswers();
    const std::size_t propertySegments = tracker->getSegmentsByType(kPropertyType).size();
    storage_->checkedFlush();
    EXPECT_LT(tracker->getTypeFragmentation(kPropertyType), before);
    EXPECT_LT(tracker->getSegmentsByType(kPropertyType).size(), propertySegments);
    EXPECT_FALSE(storage_->hasPendingDeletions());

    expectSameGraph(dump(), expected);
    graph::testing::expectAdjacencyConsistent(data());
    expectIndexesAgreeWithScan();
    EXPECT_EQ(vectorAnswers(), vectors);
    // The constraint still sees every stored value, and no deleted one.
    EXPECT_NE(errorOf([&] { addLabelled("Item", {{"k", integer(3)}}); }), "");
    EXPECT_EQ(errorOf([&] { ids_[1] = addLabelled("Item", {{"k", integer(1)}}); }), "");

    const GraphDump saved = dump();
    reopen();
    EXPECT_LT(std::filesystem::file_size(path_), sizeBefore);
    expectSameGraph(dump(), saved);
    graph::testing::expectAdjacencyConsistent(data());
    expectIndexesAgreeWithScan();
    EXPECT_EQ(vectorAnswers(), vectors);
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
    EXPECT_FALSE(storage_->hasPendingDeletions());
    expectIndexesAgreeWithScan();
}

// A write that fails inside compaction (the log's reset, the journal's or the
// passes' own) leaves the file byte for byte as the save before it left it,
// and the database as it was; the next flush compacts.
TEST_F(CompactionTest, FailedCompactionLeavesTheFileAsBeforeAndCompactsLater) {
    auto fileBytes = [&] {
        std::ifstream in(path_, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    deleteItem(0);
    storage_->checkedFlush();
    const GraphDump expected = dump();
    const auto vectors = vectorAnswers();
    const auto before = fileBytes();
    const double fragmented = storage_->getSegmentTracker()->getTypeFragmentation(kPropertyType);
    storage_->setCompactionEnabled(true);
    for (std::uint32_t skip : {0u, 3u, 12u, 40u}) {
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
    }
    storage_->checkedFlush();
    EXPECT_FALSE(storage_->hasPendingDeletions());
    EXPECT_LT(storage_->getSegmentTracker()->getTypeFragmentation(kPropertyType), fragmented);
    expectSameGraph(dump(), expected);
    expectIndexesAgreeWithScan();
    EXPECT_EQ(vectorAnswers(), vectors);
    reopen();
    expectSameGraph(dump(), expected);
    graph::testing::expectAdjacencyConsistent(data());
}

} // namespace
} // namespace graph::storage::testing
