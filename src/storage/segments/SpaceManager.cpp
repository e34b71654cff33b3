/*
 * Measures how fragmented the segments are and drives the compactor through a whole run. The
 * measure comes from the tracker, type by type; the work is done by the compactor, whose passes
 * are called one after another under compactionMutex_.
 */
#include "storage/segments/SpaceManager.hpp"

#include "storage/segments/SegmentCompactor.hpp"
#include "storage/segments/SegmentTracker.hpp"

namespace graph::storage {

SpaceManager::SpaceManager(std::shared_ptr<SegmentAllocator> allocator, std::shared_ptr<SegmentCompactor> compactor,
                           std::shared_ptr<FileTruncator> truncator, std::shared_ptr<SegmentTracker> tracker)
    : allocator_(std::move(allocator)), compactor_(std::move(compactor)), truncator_(std::move(truncator)),
      tracker_(std::move(tracker)) {}

// Three segments of one type at 0.5 and one of another at 0.1 give (1.5 + 0.1) / 4 = 0.4. Without
// segments the result is 0, so an empty file is not due for compaction.
double SpaceManager::getWeightedFragmentation() const {
    double weighted = 0;
    std::size_t segments = 0;
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        const std::size_t count = tracker_->getSegmentsByType(type).size();
        weighted += static_cast<double>(count) * tracker_->getTypeFragmentation(type);
        segments += count;
    }
    return segments == 0 ? 0.0 : weighted / static_cast<double>(segments);
}

bool SpaceManager::compact() {
    std::unique_lock lock(compactionMutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    compactor_->freeEmptySegments();
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        compactor_->compactType(type, kThreshold);
    // A separate loop, so every type has been compacted before the first merge starts.
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        compactor_->mergeUnderfilledSegments(type, kThreshold);
    compactor_->relocateTailSegments();
    compactor_->recomputeMaxIds();
    return true;
}

} // namespace graph::storage
