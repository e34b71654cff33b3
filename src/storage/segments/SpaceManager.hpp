#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace graph::storage {

class FileTruncator;
class SegmentAllocator;
class SegmentCompactor;
class SegmentTracker;

// Decides whether the file is fragmented enough to compact and runs the
// compactor's passes in their fixed order. Owned by the file storage, which
// calls it from its flush. compactionMutex_ is only try-locked: a second
// compaction while one runs returns false at once. The queries take the
// tracker's lock shared.
class SpaceManager {
public:
    // Fragmentation above this (segments weighted by count) is due for compaction.
    static constexpr double kThreshold = 0.3;

    SpaceManager(std::shared_ptr<SegmentAllocator> allocator, std::shared_ptr<SegmentCompactor> compactor,
                 std::shared_ptr<FileTruncator> truncator, std::shared_ptr<SegmentTracker> tracker);

    // Mean fragmentation of the six types, each weighted by its segment count.
    double getWeightedFragmentation() const;
    bool shouldCompact() const { return getWeightedFragmentation() > kThreshold; }
    // Runs every pass; false when another compaction holds the lock. A pass that
    // throws ends the run (the lock is released); the passes before it stay done.
    bool compact();

private:
    std::mutex compactionMutex_;
    std::shared_ptr<SegmentAllocator> allocator_;
    std::shared_ptr<SegmentCompactor> compactor_;
    std::shared_ptr<FileTruncator> truncator_;
    std::shared_ptr<SegmentTracker> tracker_;
};

} // namespace graph::storage
