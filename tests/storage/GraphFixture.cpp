/*
 * Reads the test graph back in forms that are easy to compare: edge identifiers in list order, and
 * serialized slot images keyed by identifier.
 */
#include "GraphFixture.hpp"

#include "storage/format/FixedSizeSerializer.hpp"
#include "support/AdjacencyCheck.hpp"

#include <limits>

namespace graph::storage::testing {

namespace {

constexpr std::int64_t kDumpLastId = std::numeric_limits<std::int64_t>::max();
// 1,048,576, passed as the limit of each range read, so it must stay above the size of any test
// graph.
constexpr std::uint64_t kDumpLimit = 1u << 20;

} // namespace

std::vector<std::int64_t> GraphTest::idsOf(const std::vector<Edge> &edges) {
    std::vector<std::int64_t> ids;
    for (const Edge &edge : edges)
        ids.push_back(edge.id);
    return ids;
}

std::map<std::int64_t, std::vector<std::uint8_t>> GraphTest::nodeImages() {
    std::map<std::int64_t, std::vector<std::uint8_t>> images;
    for (const Node &node : dm_->getNodesInRange(1, kDumpLastId, kDumpLimit))
        images[node.id] = serializeEntity(node, kSlotSize);
    return images;
}

std::map<std::int64_t, std::vector<std::uint8_t>> GraphTest::edgeImages() {
    std::map<std::int64_t, std::vector<std::uint8_t>> images;
    for (const Edge &edge : dm_->getEdgesInRange(1, kDumpLastId, kDumpLimit))
        images[edge.id] = serializeEntity(edge, kSlotSize);
    return images;
}

// The qualified name is needed: unqualified, the call would find this member function instead of
// the shared check.
void GraphTest::expectAdjacencyConsistent() { graph::testing::expectAdjacencyConsistent(*dm_); }

} // namespace graph::storage::testing
