#pragma once

#include "storage/segments/SegmentHeader.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace graph::storage {

class SegmentTracker;

// One entry per segment: the identifiers [startId, endId] its used slots hold
// (endId = startId + used - 1, or startId when used is 0).
struct SegmentIndexEntry {
    std::int64_t startId = 0;
    std::int64_t endId = 0;
    std::uint64_t segmentOffset = 0;

    static SegmentIndexEntry of(const SegmentHeader &header);
};

// Finds the segment holding an identifier of a type by bisection over per-type
// ranges sorted by startId, without walking chains. Created by the data layer and
// attached to the tracker, which keeps it current; filled at open, rebuilt after
// compaction.
//
// Locking: one reader/writer lock; lookups share it. The tracker calls in while
// holding its own lock (tracker, then index); the index never holds its lock while
// calling the tracker.
class SegmentIndexManager {
public:
    using Entries = std::vector<SegmentIndexEntry>;

    explicit SegmentIndexManager(std::shared_ptr<SegmentTracker> tracker);

    // Keeps pointers to the file header's six chain-head words.
    void setChainHeads(std::array<const std::uint64_t *, kEntityTypeCount> heads, bool skipRebuild);
    // Rebuilds every type from its chain.
    void rebuildAll();

    // Offset of the segment whose [startId, endId] holds id; 0 when none.
    std::uint64_t findSegment(std::uint32_t type, std::int64_t id) const;

    // Where findSegment puts id, and whether the entry alone proves the slot
    // used. Not exact while the index is behind the headers, and for an entry
    // of at most one used slot (endId == startId either way): the caller then
    // checks the segment's header.
    struct Location {
        std::uint64_t segmentOffset = 0; // 0: no segment holds id
        std::uint32_t slot = 0;
        bool exact = false;
    };
    Location locate(std::uint32_t type, std::int64_t id) const;
    // The tracker changed headers without telling the index (compaction's
    // passes, a reload of the chains); the next rebuildAll catches up. Takes no
    // lock, so the tracker may call it under its own.
    void markBehind() { behindMarks_.fetch_add(1, std::memory_order_acq_rel); }
    // previousStartId -1 announces a new segment.
    void upsertSegment(const SegmentHeader &header, std::int64_t previousStartId);
    void removeSegment(const SegmentHeader &header);
    void replaceTypeEntries(std::uint32_t type, Entries entries);
    // Copy of one type's entries, sorted by startId.
    Entries entries(std::uint32_t type) const;
    // The entries of a type whose [startId, endId] meet [firstId, lastId], sorted
    // by startId: a range read lists only the segments it needs.
    Entries entriesBetween(std::uint32_t type, std::int64_t firstId, std::int64_t lastId) const;

    // Walks a chain at open: the highest used identifier (0 when none) and the
    // chain's entries, unsorted. Throws when the chain loops.
    static std::pair<std::int64_t, Entries> scanChain(SegmentTracker &tracker, std::uint64_t head);

private:
    Entries &typeEntries(std::uint32_t type);
    const Entries &typeEntries(std::uint32_t type) const;

    std::shared_ptr<SegmentTracker> tracker_;
    std::array<Entries, kEntityTypeCount> entries_;
    std::array<const std::uint64_t *, kEntityTypeCount> heads_{};
    // markBehind calls so far, and the count the last rebuildAll started from
    // (under mutex_): unequal, the entries may not match the headers.
    std::atomic<std::uint64_t> behindMarks_{0};
    std::uint64_t caughtUpMarks_ = 0;
    mutable std::shared_mutex mutex_;
};

} // namespace graph::storage
