#pragma once

#include "storage/segments/IdIntervalSet.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace graph::storage {

class SegmentTracker;

// Hands out and takes back the identifiers of one entity type, reusing freed ones
// before extending the space. Sources, first that yields wins: identifiers freed
// before they were ever saved (VolatileCache), recently freed saved slots (L1
// stack, L2 intervals), a bounded scan of the live bitmaps, then the max-id counter
// kept in the file header manager.
//
// No identifier is handed out twice while its holder is unsaved: every reused
// identifier is remembered until its slot is live on disk, and the optional
// unsaved-id check (installed by the storage once the data layer exists) is
// consulted too; identifiers found held are skipped.
//
// Locking: one mutex guards all state and the counter. While holding it the
// allocator calls the segment tracker (and through it the segment index) and the
// unsaved-id check; none of them may call back into this allocator.
class IDAllocator {
public:
    // True when an entity that is not yet saved holds the identifier.
    using UnsavedIdCheck = std::function<bool(std::int64_t id)>;

    static constexpr std::size_t kL1Capacity = 4096;
    static constexpr std::size_t kL2Capacity = 10000;       // intervals
    static constexpr std::size_t kVolatileCapacity = 50000; // intervals
    static constexpr std::size_t kSegmentsPerScan = 20;

    IDAllocator(std::int32_t entityType, std::shared_ptr<SegmentTracker> tracker,
                std::atomic<std::uint64_t> *maxIdCounter);

    // A fresh or reused identifier, never 0.
    std::uint64_t allocate();
    // First of count consecutive fresh identifiers; 0 for a count of 0.
    std::uint64_t allocateRange(std::uint64_t count);
    // Takes an identifier back; throws "IDAllocator: Invalid ID N" below 1.
    void free(std::int64_t id);
    // Takes back the identifier of an entity deleted before it was ever saved.
    // Its slot is clear, and may lie in a segment's used range where the
    // writer bridged a hole: that is no second free, so nothing is logged as one.
    void freeUnsaved(std::int64_t id);
    // Takes back the identifier of a saved entity whose deletion the writer
    // has just written: the writer cleared the slot itself.
    void freeWrittenDeletion(std::int64_t id);

    std::uint64_t getMaxId() const;
    // Raises the counter to id when it is lower.
    void updateMaxId(std::uint64_t id);
    // Lowers the counter to id when it is higher: the identifiers above it
    // were handed out to work that was undone, and nothing holds them.
    void lowerMaxIdTo(std::uint64_t id);
    // Aligns the counter with the highest used identifier found in the file at open.
    void reconcileWithPhysicalMax(std::uint64_t physicalMax);
    // Empties L1 and L2 and restarts the disk scan; the VolatileCache stays.
    void resetScanState();
    // Empties every cache and restarts the disk scan (after compaction).
    void resetAllCaches();

    void setUnsavedIdCheck(UnsavedIdCheck check);

private:
    enum class Release { Any, NeverSaved, DeletionWritten };
    // The three frees; takes mutex_.
    void release(std::int64_t id, Release kind);
    // All below require mutex_.
    bool scanDiskForFreeIds();
    bool isHeld(std::uint64_t id) const;
    bool slotIsLive(std::uint64_t id) const;
    void remember(std::uint64_t id);

    const std::int32_t entityType_;
    std::shared_ptr<SegmentTracker> tracker_;
    std::atomic<std::uint64_t> *maxId_;

    IdIntervalSet volatileCache_;
    std::vector<std::uint64_t> l1_;
    IdIntervalSet l2_;

    std::uint64_t scanCursor_ = 0;
    bool scanWrapped_ = false;
    bool scanExhausted_ = false;

    // Reused identifiers whose slot was not yet seen live; dropped once it is.
    std::unordered_set<std::uint64_t> reissued_;
    std::size_t pruneAt_ = kL1Capacity;
    UnsavedIdCheck unsavedIdCheck_;

    mutable std::mutex mutex_;
};

} // namespace graph::storage
