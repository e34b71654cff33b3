// SegmentTracker: space accounting for compaction.
#include "storage/segments/SegmentTracker.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

namespace graph::storage {

// Free slots over all slots of the type, so large segments weigh more. One segment with 7 live of
// 10 and another with 10 live of 30 give (3 + 20) / 40 = 0.575. A type without segments gives 0.
double SegmentTracker::getTypeFragmentation(std::uint32_t type) const {
    std::shared_lock lock(mutex_);
    double capacity = 0;
    double free = 0;
    for (const auto &[offset, header] : headers_) {
        if (header.entityType != type)
            continue;
        capacity += static_cast<double>(header.capacity);
        // The live count is capped at the capacity, or the unsigned subtraction would wrap to a
        // huge free count.
        free += static_cast<double>(header.capacity - std::min(header.liveCount(), header.capacity));
    }
    // free / capacity rather than 1 - live / capacity: 3 free of 10 must be
    // exactly the threshold, which the trigger does not pass.
    return capacity == 0 ? 0.0 : free / capacity;
}

// Returns copies, most free first. They are a snapshot: once the lock is released, the cached
// headers may move on.
std::vector<SegmentHeader> SegmentTracker::findCompactionCandidates(std::uint32_t type, double threshold) const {
    std::vector<SegmentHeader> candidates;
    {
        std::shared_lock lock(mutex_);
        // A segment flagged needsCompaction qualifies whatever its free share. The threshold
        // itself is included.
        for (const auto &[offset, header] : headers_)
            if (header.entityType == type && (header.needsCompaction != 0 || header.freeFraction() >= threshold))
                candidates.push_back(header);
    }
    // Offset breaks ties so that a run is repeatable.
    std::sort(candidates.begin(), candidates.end(), [](const SegmentHeader &a, const SegmentHeader &b) {
        const double fa = a.freeFraction();
        const double fb = b.freeFraction();
        return fa != fb ? fa > fb : a.segmentOffset < b.segmentOffset;
    });
    return candidates;
}

std::uint64_t SegmentTracker::findCachedSegmentHolding(std::uint32_t type, std::int64_t id) const {
    if (type >= kEntityTypeCount)
        return 0;
    std::shared_lock lock(mutex_);
    const auto &holders = holders_[type];
    // The largest offset in the key puts the bound after a segment that starts exactly at id.
    // Stepping back then gives the last segment starting at or before id: with starts 1 and 101,
    // id 150 lands on 101.
    auto it = holders.upper_bound({id, std::numeric_limits<std::uint64_t>::max()});
    if (it == holders.begin())
        return 0;
    --it;
    const auto header = headers_.find(it->second);
    // The id must also fall in a used slot: id 150 from start 101 is slot 49, which needs used of
    // at least 50. Zero means no cached segment holds it.
    if (header == headers_.end() || id - header->second.startId >= static_cast<std::int64_t>(header->second.used))
        return 0;
    return it->second;
}

// An offset with a cached header is a segment in use and must not be offered as free.
void SegmentTracker::adoptFreeSegments(const std::vector<std::uint64_t> &offsets) {
    std::unique_lock lock(mutex_);
    for (std::uint64_t offset : offsets)
        if (headers_.count(offset) == 0)
            free_.insert(offset);
}

} // namespace graph::storage
