/*
 * Checks that loading many property records at once gives the same maps with no pool, with one
 * thread and with four, and that preloaded maps agree with direct reads. The fixture saves 1300
 * nodes first, because the bulk load answers from the file and not from pending changes.
 */
#include "GraphFixture.hpp"

#include "core/ThreadPool.hpp"

#include <gmock/gmock.h>

namespace graph::storage::testing {
namespace {

// Property records of 1300 nodes span three segments, so the parallel path has
// runs to split.
class BulkPropertyLoadTest : public GraphTest {
protected:
    void SetUp() override {
        GraphTest::SetUp();
        std::vector<Node> nodes(1300);
        // The value of "i" equals the position in propertyIds, so a record returned under the
        // wrong id shows up as a wrong number.
        for (std::size_t i = 0; i < nodes.size(); ++i)
            nodes[i].setProperty("i", PropertyValue(static_cast<std::int64_t>(i)));
        dm_->addNodes(nodes);
        for (const Node &node : nodes)
            propertyIds.push_back(dm_->getNode(node.id).propertyEntityId);
        storage_->save();
    }

    std::vector<std::int64_t> propertyIds;
};

// Ordered maps of plain values compare independently of the hash order of the loaded result.
std::map<std::int64_t, PropertyMap> mapsOf(const std::unordered_map<std::int64_t, Property> &loaded) {
    std::map<std::int64_t, PropertyMap> maps;
    for (const auto &[id, property] : loaded)
        maps[id] = property.map();
    return maps;
}

TEST_F(BulkPropertyLoadTest, OneAndSeveralThreadsLoadTheSameMaps) {
    // Descending order keeps the loader from relying on sorted input.
    std::vector<std::int64_t> requested(propertyIds.rbegin(), propertyIds.rend());
    requested.push_back(propertyIds[7]); // a duplicate
    requested.push_back(999999);         // beyond every segment
    requested.push_back(0);
    // A pending change is not what the file holds.
    Property changed = dm_->getPropertyEntity(propertyIds[3]);
    changed.set("i", PropertyValue(std::int64_t{-1}));
    dm_->updatePropertyEntity(changed);

    const auto sequential = mapsOf(dm_->bulkLoadPropertyEntities(requested, nullptr));
    // Equal sizes mean the duplicate, the unknown id and 0 add no entries. The record at index 3
    // must still give 3, not the pending -1.
    ASSERT_EQ(sequential.size(), propertyIds.size());
    for (std::size_t i = 0; i < propertyIds.size(); ++i)
        EXPECT_EQ(sequential.at(propertyIds[i]).at("i"), PropertyValue(static_cast<std::int64_t>(i)));
    for (std::uint64_t threads : {1u, 4u}) {
        concurrent::ThreadPool pool(threads);
        EXPECT_EQ(mapsOf(dm_->bulkLoadPropertyEntities(requested, &pool)), sequential) << threads << " threads";
    }
}

TEST_F(BulkPropertyLoadTest, PreloadedMapsMatchTheDirectRead) {
    const std::vector<Node> nodes = dm_->getNodesInRange(1, 40, 100);
    std::vector<std::int64_t> ids;
    for (const Node &node : nodes)
        ids.push_back(node.propertyEntityId);
    concurrent::ThreadPool pool(3);
    const auto preloaded = dm_->bulkLoadPropertyEntities(ids, &pool);
    for (const Node &node : nodes)
        EXPECT_EQ(dm_->getNodePropertiesWithPreload(node, preloaded), dm_->getNodeProperties(node.id)) << node.id;
    // The preloaded result still holds this node's map, so the empty answer comes from the
    // inactive flag.
    Node inactive = nodes.front();
    inactive.active = 0;
    EXPECT_TRUE(dm_->getNodePropertiesWithPreload(inactive, preloaded).empty());
}

} // namespace
} // namespace graph::storage::testing
