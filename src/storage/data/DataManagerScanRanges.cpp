// DataManager: the identifier ranges a full scan of a type walks.
#include "storage/data/DataManager.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "storage/segments/SegmentIndexManager.hpp"
#include "storage/segments/SegmentTracker.hpp"

#include <algorithm>

namespace graph::storage {

template <typename T>
DataManager::IdRanges DataManager::scanRanges(std::int64_t lastId) {
    IdRanges ranges;
    if (lastId < 1)
        return ranges;
    const PassGate::Operation passage(passGate_);
    // With pending changes near the width of the whole range, listing and
    // sorting them costs more than walking it, and the walk stays bounded by
    // them.
    if (persistence_->totalCount() >= static_cast<std::uint64_t>(lastId / 4)) {
        ranges.emplace_back(1, lastId);
        return ranges;
    }
    // The header's used count, not the index entry's: the range read takes it
    // from the header too.
    for (const SegmentIndexEntry &entry : segmentIndex_->entries(entityTypeOf<T>)) {
        if (entry.segmentOffset == 0)
            continue;
        const SegmentHeader header = tracker_->getSegmentHeader(entry.segmentOffset);
        if (header.used == 0 || header.startId > lastId)
            continue;
        const std::int64_t last = std::min(lastId, header.startId + static_cast<std::int64_t>(header.used) - 1);
        ranges.emplace_back(std::max<std::int64_t>(1, header.startId), last);
    }
    for (const std::int64_t id : persistence_->pendingIdsInRange<T>(1, lastId))
        ranges.emplace_back(id, id);
    std::sort(ranges.begin(), ranges.end());
    IdRanges merged;
    for (const auto &range : ranges) {
        if (range.second < range.first)
            continue;
        if (!merged.empty() && range.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    return merged;
}

DataManager::IdRanges DataManager::nodeScanRanges(std::int64_t lastId) { return scanRanges<Node>(lastId); }

DataManager::IdRanges DataManager::edgeScanRanges(std::int64_t lastId) { return scanRanges<Edge>(lastId); }

template DataManager::IdRanges DataManager::scanRanges<Node>(std::int64_t);
template DataManager::IdRanges DataManager::scanRanges<Edge>(std::int64_t);

} // namespace graph::storage
