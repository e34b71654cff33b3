/*
 * Builds a mixed load of six kinds of records in a database, changes it, and checks what comes
 * back. A Workload mirrors each change it makes to the store in its own maps of live records and
 * lists of deleted ids, and expectReadBack compares the store with that mirror, so a copied
 * Workload serves as a snapshot of an earlier state. addAll has to run before mutate, which needs
 * existing records of each kind. The two functions that take a path read raw bytes instead, so
 * they see only what has reached the file.
 */
#include "FileStorageFixture.hpp"

#include "StoreFixture.hpp"
#include "values/Temporal.hpp"

#include <algorithm>

namespace graph::storage::testing {

// Walks the segment chain of each type, recomputes each data checksum, then checks the file
// checksum built from them. A failed ASSERT leaves only this function; the caller carries on.
void expectChecksumsMatchDisk(const std::string &path) {
    const auto fileHeader = readBytes(path, 0, kFileHeaderSize);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> segments;
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        // Chain heads are 8-byte offsets starting at byte 8, so type 2 has its head at byte 24.
        // Offset 0 ends a chain, and an empty chain is skipped.
        for (auto offset = getLE<std::uint64_t>(fileHeader, 8 + 8 * type); offset != 0;) {
            const auto header = readBytes(path, offset, kSegmentHeaderSize);
            ASSERT_EQ(header.size(), kSegmentHeaderSize) << "segment at " << offset;
            ASSERT_EQ(getLE<std::uint32_t>(header, 44), type) << "segment at " << offset;
            auto data = readBytes(path, offset + kSegmentHeaderSize, kSegmentDataSize);
            // The checksum covers the full data size, so bytes missing because the file ends early
            // count as zeros.
            data.resize(kSegmentDataSize, 0);
            const auto stored = getLE<std::uint32_t>(header, 116);
            EXPECT_EQ(stored, crc32Of(data)) << "segment at " << offset;
            segments.emplace_back(offset, stored);
            offset = getLE<std::uint64_t>(header, 8);
            // A damaged next offset could lead back into the chain; this bound ends the walk.
            ASSERT_LE(segments.size(), 100000u) << "chain loops";
        }
    }
    // The chains were walked type by type, but the file checksum takes the segments in order of
    // offset.
    std::sort(segments.begin(), segments.end());
    std::vector<std::uint8_t> crcs;
    // Each checksum goes in low byte first: 0x11223344 adds 44 33 22 11.
    for (const auto &segment : segments)
        for (int i = 0; i < 4; ++i)
            crcs.push_back(static_cast<std::uint8_t>(segment.second >> (8 * i)));
    EXPECT_EQ(getLE<std::uint32_t>(fileHeader, 108), crcs.empty() ? 0u : crc32Of(crcs));
}

std::vector<std::uint64_t> storedMaxIds(const std::string &path) {
    // The ids follow the chain heads, 8 bytes per type: type 2 is at byte 56 + 16 = 72 of the
    // file.
    const auto bytes = readBytes(path, 56, 48);
    std::vector<std::uint64_t> ids;
    for (std::size_t t = 0; t < kEntityTypeCount; ++t)
        ids.push_back(getLE<std::uint64_t>(bytes, 8 * t));
    return ids;
}

namespace {

// A property map holding one value of every type.
PropertyMap everyValueType(std::int64_t i) {
    // Values derive from i, so a record that comes back in another's place shows up. Days stop at
    // 28 to be valid in any month: i = 13 gives 14 February.
    return {
        {"n", PropertyValue()},
        {"b", PropertyValue(i % 2 == 0)},
        {"i", PropertyValue(i * 1000003)},
        {"d", PropertyValue(static_cast<double>(i) / 8)},
        {"s", PropertyValue("p" + std::to_string(i))},
        {"l", PropertyValue(PropertyList{PropertyValue(i), PropertyValue("x"), PropertyValue(2.5)})},
        {"m", PropertyValue(PropertyMap{{"k", PropertyValue(i)}})},
        {"date", PropertyValue(Date::fromCivil(2024, 1 + i % 12, 1 + i % 28))},
        {"dt", PropertyValue(DateTime::fromCivil(2023, 5, 6, 7, 8, static_cast<int32_t>(i % 60), 0))},
        {"dur", PropertyValue(Duration::fromComponents(1, 2, 0, i % 30, 4, 5, 6, 7))},
    };
}

template <typename T>
std::vector<std::uint8_t> image(const T &record) {
    return serializeEntity(record, kSlotSize);
}

// Chosen over the template below for properties: the maps are compared by value, not by their
// serialized bytes.
void expectSame(const Property &actual, const Property &expected) {
    EXPECT_EQ(actual.id, expected.id);
    EXPECT_EQ(actual.ownerEntityId, expected.ownerEntityId);
    EXPECT_EQ(actual.ownerEntityType, expected.ownerEntityType);
    EXPECT_EQ(actual.active, expected.active);
    EXPECT_TRUE(actual.map() == expected.map()) << "property record " << expected.id;
}

// Compares serialized slots, so a field that serializeEntity leaves out is not checked.
template <typename T>
void expectSame(const T &actual, const T &expected) {
    EXPECT_EQ(image(actual), image(expected)) << "record " << expected.id;
}

template <typename T, typename Load>
void expectAll(const std::map<std::int64_t, T> &live, const std::vector<std::int64_t> &deleted, Load load) {
    for (const auto &[id, expected] : live)
        expectSame(load(id), expected);
    for (std::int64_t id : deleted) {
        if (live.count(id) != 0)
            continue; // identifier reused by a later addition
        const T read = load(id);
        EXPECT_TRUE(read.id == 0 || read.active == 0) << "deleted record " << id;
    }
}

// The id is taken by value, so it stays valid after the erase even if it came from the erased
// entry.
template <typename T>
void forget(std::map<std::int64_t, T> &live, std::vector<std::int64_t> &deleted, std::int64_t id) {
    live.erase(id);
    deleted.push_back(id);
}

} // namespace

void Workload::addAll(DataManager &data, int nodes) {
    ++round_;
    for (int i = 0; i < nodes; ++i) {
        Node node(0, 1 + i % 5);
        data.addNode(node);
        nodes_.live[node.id] = node;
    }
    // Includes nodes of earlier rounds, so new edges can attach to old nodes. At least one must be
    // live, or the modulo below divides by zero.
    const auto nodeIds = [&] {
        std::vector<std::int64_t> ids;
        for (const auto &entry : nodes_.live)
            ids.push_back(entry.first);
        return ids;
    }();
    for (int i = 0; i < 700; ++i) {
        // With 100 live nodes, i = 20 joins the nodes at positions 20 and 143 % 100 = 43.
        Edge edge(0, nodeIds[i % nodeIds.size()], nodeIds[(i * 7 + 3) % nodeIds.size()], 1 + i % 3);
        data.addEdge(edge);
        edges_.live[edge.id] = edge;
    }
    for (int i = 0; i < 600; ++i) {
        Property property;
        property.ownerEntityId = nodeIds[i % nodeIds.size()];
        // 600 properties per round stay below the step of 1000, so no two rounds share a value of
        // i.
        property.setProperties(everyValueType(i + round_ * 1000));
        data.addPropertyEntity(property);
        properties_.live[property.id] = property;
    }
    for (int i = 0; i < 50; ++i) {
        Blob blob(0, std::string(static_cast<std::size_t>(10 + i * 3), static_cast<char>('a' + i % 26)));
        blob.chunkIndex = i;
        data.addBlob(blob);
        blobs_.live[blob.id] = blob;
    }
    for (int i = 0; i < 30; ++i) {
        Index index(0, static_cast<std::uint8_t>(i % 2), 1 + i % 4);
        index.keyCount = i;
        index.payload[0] = static_cast<std::uint8_t>(i);
        data.addIndexEntity(index);
        indexes_.live[index.id] = index;
    }
    for (int i = 0; i < 20; ++i) {
        State state(0, "sys.key." + std::to_string(round_) + "." + std::to_string(i), std::string(40, 's'));
        data.addStateEntity(state);
        states_.live[state.id] = state;
    }
    // The node copies were taken before the edges existed, so they lack the links made since.
    refreshLinked(data);
}

// Adding or deleting an edge relinks its nodes and neighbouring edges; what must
// be saved is their pending state.
void Workload::refreshLinked(DataManager &data) {
    for (auto &[id, node] : nodes_.live)
        node = data.getNode(id);
    for (auto &[id, edge] : edges_.live)
        edge = data.getEdge(id);
}

void Workload::mutate(DataManager &data) {
    int i = 0;
    for (auto it = nodes_.live.begin(); it != nodes_.live.end(); ++i) {
        // Read afresh: deleting a node relinks its neighbours' edge lists.
        Node node = data.getNode(it->first);
        // Step on before any erase, which would invalidate an iterator to the erased entry.
        ++it;
        // The first match wins: node 13 is deleted, but 0 and 91, multiples of both, are
        // relabelled.
        if (i % 7 == 0) {
            node.addLabel(9);
            data.updateNode(node);
            nodes_.live[node.id] = node;
        } else if (i % 13 == 0) {
            data.deleteNode(node); // its edges go along
            forget(nodes_.live, nodes_.deleted, node.id);
            // Mirrors the edges the store removed along with the node; otherwise they would still
            // be expected as live.
            for (auto edge = edges_.live.begin(); edge != edges_.live.end();) {
                const std::int64_t id = edge->first;
                const bool attached = edge->second.sourceNodeId == node.id || edge->second.targetNodeId == node.id;
                ++edge;
                if (attached)
                    forget(edges_.live, edges_.deleted, id);
            }
        }
    }
    i = 0;
    for (auto it = edges_.live.begin(); it != edges_.live.end(); ++i) {
        Edge edge = it->second;
        ++it;
        if (i % 11 == 0) {
            data.deleteEdge(edge);
            forget(edges_.live, edges_.deleted, edge.id);
        }
    }
    i = 0;
    for (auto it = properties_.live.begin(); it != properties_.live.end(); ++i) {
        Property property = it->second;
        ++it;
        if (i % 5 == 0) {
            property.set("s", PropertyValue("changed"));
            data.updatePropertyEntity(property);
            properties_.live[property.id] = property;
        } else if (i % 9 == 0) {
            data.deletePropertyEntity(property);
            forget(properties_.live, properties_.deleted, property.id);
        }
    }
    Blob blob = blobs_.live.begin()->second;
    data.deleteBlob(blob);
    forget(blobs_.live, blobs_.deleted, blob.id);
    Index index = indexes_.live.rbegin()->second;
    index.keyCount = 99;
    data.updateIndexEntity(index);
    indexes_.live[index.id] = index;
    State state = states_.live.begin()->second;
    data.deleteStateEntity(state);
    forget(states_.live, states_.deleted, state.id);
    // Comes last so that new records can take freed ids, and because its closing refresh also
    // picks up the links changed by the deletions above.
    addAll(data, 100);
}

void Workload::expectReadBack(DataManager &data) const {
    expectAll(nodes_.live, nodes_.deleted, [&](std::int64_t id) { return data.getNode(id); });
    expectAll(edges_.live, edges_.deleted, [&](std::int64_t id) { return data.getEdge(id); });
    expectAll(properties_.live, properties_.deleted, [&](std::int64_t id) { return data.getPropertyEntity(id); });
    expectAll(blobs_.live, blobs_.deleted, [&](std::int64_t id) { return data.getBlob(id); });
    expectAll(indexes_.live, indexes_.deleted, [&](std::int64_t id) { return data.getIndexEntity(id); });
    expectAll(states_.live, states_.deleted, [&](std::int64_t id) { return data.getStateEntity(id); });

    // Pending nodes come first, then stored ones: compare in identifier order.
    const std::int64_t last = nodes_.live.rbegin()->first;
    std::vector<Node> range = data.getNodesInRange(1, last, 1u << 20);
    std::sort(range.begin(), range.end(), [](const Node &a, const Node &b) { return a.id < b.id; });
    // Catches deleted nodes still listed and live ones left out, and keeps the paired walk below
    // from running past the end of the map.
    ASSERT_EQ(range.size(), nodes_.live.size());
    auto expected = nodes_.live.begin();
    for (const Node &node : range)
        expectSame(node, (expected++)->second);
}

} // namespace graph::storage::testing
