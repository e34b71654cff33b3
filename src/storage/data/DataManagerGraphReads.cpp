// DataManager: property maps, the edges of a node, tokens, and bulk loading of
// Property records straight from the file.
#include "core/ThreadPool.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/EdgeManager.hpp"
#include "storage/data/NodeManager.hpp"
#include "storage/data/PropertyManager.hpp"
#include "storage/data/RelationshipTraversal.hpp"
#include "storage/data/TokenRegistry.hpp"
#include "storage/segments/EntityDecoding.hpp"
#include "storage/segments/SegmentIndexManager.hpp"
#include "storage/segments/SegmentRun.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"

#include <algorithm>

namespace graph::storage {

namespace {

// The requested identifiers that fall into one Property segment:
// sorted[lo, hi) lie in entries[range].
struct Group {
    std::size_t range;
    std::size_t lo;
    std::size_t hi;
};

using Found = std::vector<std::pair<std::int64_t, Property>>;

// Decodes the requested slots of the segment at segmentOffset, whose slot area
// was read to slots. used comes from the tracker's header (never from the bytes
// read), so a slot index can never point past the buffer; a record counts only
// when it is live, and one of another id is damage (checkSlotId).
void decodeGroup(const std::uint8_t *slots, std::uint64_t segmentOffset, std::int64_t startId, std::uint32_t used,
                 const std::vector<std::int64_t> &sorted, const Group &group, Found &out) {
    // An id the segment index places here may still lie past the slots in use, and it is then
    // skipped without error. With startId 101 and used 5, id 103 gives slot 2 and is decoded,
    // while id 106 gives slot 5 and is passed over.
    for (std::size_t k = group.lo; k < group.hi; ++k) {
        const std::int64_t slot = sorted[k] - startId;
        if (slot < 0 || slot >= static_cast<std::int64_t>(used))
            continue;
        Property property = Property::deserializeFromBuffer(slots + static_cast<std::uint64_t>(slot) * kSlotSize);
        checkSlotId(property.id, sorted[k], slotOffset(segmentOffset, static_cast<std::uint32_t>(slot)));
        if (property.active && property.id == sorted[k])
            out.emplace_back(sorted[k], std::move(property));
    }
}

} // namespace

PropertyMap DataManager::getNodeProperties(std::int64_t nodeId) {
    // The named local holds the passage until the function returns, so the manager's whole read
    // happens inside it.
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    return nodeManager_->getProperties(nodeId);
}

PropertyMap DataManager::getEdgeProperties(std::int64_t edgeId) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    return edgeManager_->getProperties(edgeId);
}

PropertyMap DataManager::propertiesOfNode(const Node &node, const std::vector<std::string> *keys,
                                          const SlotHint *hint) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    return propertyManager_->propertiesOf(node, keys, hint);
}

PropertyMap DataManager::propertiesOfEdge(const Edge &edge) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    return propertyManager_->propertiesOf(edge);
}

std::vector<Edge> DataManager::getEdgesForNode(std::int64_t nodeId, const std::string &direction) {
    // The gate and the initialization check are left to getEdgesForNodes. Calling front() relies
    // on the traversal returning one list per requested id, also for a node without edges.
    return std::move(getEdgesForNodes(std::vector<std::int64_t>{nodeId}, direction).front());
}

std::vector<std::vector<Edge>> DataManager::getEdgesForNodes(const std::vector<std::int64_t> &nodeIds,
                                                             const std::string &direction) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    // Only the exact strings "out" and "in" select one direction. Any other value, including an
    // empty string or "OUT", falls through to the edges of both directions.
    if (direction == "out")
        return traversal_->getOutgoingEdges(nodeIds);
    if (direction == "in")
        return traversal_->getIncomingEdges(nodeIds);
    return traversal_->getAllEdges(nodeIds);
}

std::int64_t DataManager::getTokenId(const std::string &name) {
    const PassGate::Operation passage(passGate_);
    // The empty name maps to 0 before the registry is looked at, so it works without one; any
    // other name needs the registry and throws if there is none.
    if (name.empty())
        return 0;
    const auto registry = getTokenRegistry();
    if (!registry)
        throw std::runtime_error("TokenRegistry not initialized. Ensure SystemStateManager is set.");
    return registry->getId(name);
}

std::string DataManager::getTokenName(std::int64_t tokenId) {
    const PassGate::Operation passage(passGate_);
    if (tokenId == 0)
        return std::string();
    // Unlike getTokenId, a missing registry is no error here: the caller gets the same empty
    // string as for token 0.
    const auto registry = getTokenRegistry();
    return registry ? registry->getName(tokenId) : std::string();
}

// Cuts the sorted ids into one group per segment, reads the headers on the calling thread, decodes
// each group into its own list and merges the lists at the end. Pending changes and the read
// snapshot are not consulted, unlike in getPropertyMap. An id that cannot be loaded is simply
// absent from the result.
std::unordered_map<std::int64_t, Property> DataManager::bulkLoadPropertyEntities(const std::vector<std::int64_t> &ids,
                                                                                 concurrent::ThreadPool *pool) {
    const PassGate::Operation passage(passGate_);
    std::unordered_map<std::int64_t, Property> result;
    if (ids.empty() || !io_ || !io_->hasReadHandle())
        return result;
    // The binary searches below need ascending order, and a duplicate id would be decoded twice.
    std::vector<std::int64_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

    const SegmentIndexManager::Entries ranges = segmentIndex_->entries(kPropertyType);
    std::vector<Group> groups;
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        // Both ends of a segment's id range are inclusive, hence lower_bound for the start and
        // upper_bound for the end. With sorted ids 3, 5, 9, 12 and a segment covering 4 to 9, lo
        // is 1 and hi is 3, which selects 5 and 9.
        const auto lo = std::lower_bound(sorted.begin(), sorted.end(), ranges[r].startId) - sorted.begin();
        const auto hi = std::upper_bound(sorted.begin(), sorted.end(), ranges[r].endId) - sorted.begin();
        if (lo < hi)
            groups.push_back({r, static_cast<std::size_t>(lo), static_cast<std::size_t>(hi)});
    }
    if (groups.empty())
        return result;

    // The tracker checks each segment's data checksum once before its bytes are
    // trusted; its header gives startId and used.
    std::vector<SegmentHeader> headers;
    // headers, groups and found run in parallel: index g means the same segment in all three.
    headers.reserve(groups.size());
    for (const Group &group : groups) {
        const std::uint64_t offset = ranges[group.range].segmentOffset;
        // The record read from slot 0 is discarded; the call is made for the checksum check. Doing
        // it in this loop keeps the tracker out of the pool's tasks.
        if (!tracker_->isVerified(offset))
            tracker_->readEntity<Property>(offset, 0, kSlotSize);
        headers.push_back(tracker_->readSegmentHeader(offset));
    }
    // The clamp keeps slot indices inside one segment's slot area even if a header states a larger
    // count.
    const auto usedOf = [&](std::size_t g) { return std::min<std::uint32_t>(headers[g].used, kSlotsPerSegment); };

    // Sized up front and never grown, so tasks working on different groups write to different
    // lists and need no lock.
    std::vector<Found> found(groups.size());
    if (pool && pool->getThreadCount() > 1 && groups.size() >= 2) {
        std::vector<std::uint64_t> requests;
        requests.reserve(groups.size());
        // The position in requests is the group's number, which is how requestIndices leads back
        // to g below.
        for (const Group &group : groups)
            requests.push_back(group.range);
        const std::vector<SegmentRun> runs = groupContiguousSegmentRuns(requests, ranges);
        // parallelFor waits for every task, also when one fails, so the shared
        // vectors outlive every task.
        pool->parallelFor(0, runs.size(), [&](std::uint64_t i) {
            const SegmentRun &run = runs[i];
            std::vector<std::uint8_t> buffer(run.segmentCount * kSegmentSize, 0);
            // A short read drops the whole run: the ids of all its segments stay out of the result
            // and no error is raised.
            if (io_->readAt(run.startOffset, buffer.data(), buffer.size()) < buffer.size())
                return;
            for (std::size_t j = 0; j < run.requestIndices.size(); ++j) {
                const std::size_t g = run.requestIndices[j];
                // The run was read in one piece, headers included, so segment j starts j whole
                // segments into the buffer and its slots follow its header. This relies on
                // requestIndices holding one entry per segment, in file order.
                const std::uint8_t *slots = buffer.data() + j * kSegmentSize + kSegmentHeaderSize;
                decodeGroup(slots, ranges[groups[g].range].segmentOffset, headers[g].startId, usedOf(g), sorted,
                            groups[g], found[g]);
            }
        });
    } else {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const std::uint32_t used = usedOf(g);
            if (used == 0)
                continue;
            // Here the read starts after the header and covers just the used slots, so the buffer
            // begins at slot 0 and decodeGroup gets it without an offset.
            std::vector<std::uint8_t> buffer(std::uint64_t{used} * kSlotSize, 0);
            const std::uint64_t offset = ranges[groups[g].range].segmentOffset;
            if (io_->readAt(offset + kSegmentHeaderSize, buffer.data(), buffer.size()) < buffer.size())
                continue;
            decodeGroup(buffer.data(), offset, headers[g].startId, used, sorted, groups[g], found[g]);
        }
    }

    std::size_t total = 0;
    for (const Found &pairs : found)
        total += pairs.size();
    result.reserve(total);
    for (Found &pairs : found)
        for (auto &[id, property] : pairs)
            result.insert_or_assign(id, std::move(property));
    return result;
}

PropertyMap DataManager::getNodePropertiesWithPreload(const Node &node,
                                                      const std::unordered_map<std::int64_t, Property> &preloaded,
                                                      const std::vector<std::string> *keys) {
    const PassGate::Operation passage(passGate_);
    if (node.id == 0 || !node.active)
        return {};
    // The node's in-memory entries go in first and stored ones overwrite them on equal keys: a=1
    // in memory with a=2, b=3 stored gives a=2, b=3.
    PropertyMap result = selectedEntries(node.getProperties(), keys);
    if (node.propertyEntityId == 0)
        return result;
    if (node.propertyStorageType == kPropertyEntityStorage) {
        const auto it = preloaded.find(node.propertyEntityId);
        // A property entity missing from preloaded adds nothing and is not fetched here, so the
        // caller has to include node.propertyEntityId in the ids it bulk loads.
        if (it != preloaded.end() && it->second.id != 0)
            for (auto &[key, value] : it->second.map(keys))
                result.insert_or_assign(key, std::move(value));
    } else if (node.propertyStorageType == kBlobChainStorage) {
        // Only this branch goes through propertyManager_; the others work from the arguments alone
        // and skip the check.
        requireInitialized();
        for (auto &[key, value] :
             selectedEntries(propertyManager_->readPropertiesFromBlob(node.propertyEntityId), keys))
            result.insert_or_assign(key, std::move(value));
    }
    return result;
}

} // namespace graph::storage
