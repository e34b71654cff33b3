#pragma once

#include "storage/segments/SegmentHeader.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace graph::storage {

class EntityReferenceUpdater;
class FileHeaderManager;
class SegmentAllocator;
class SegmentTracker;
class StorageIO;

// Reclaims the space of deleted entities, in passes the space manager runs in a
// fixed order: free segments without live entities, pack fragmented segments
// towards their start, merge sparse segments into others of their type, move
// whole segments from the last fifth of the file into free ones nearer the start,
// and recompute each type's highest live id.
//
// An entity that changes slot takes the id of its new slot, and the reference
// updater rewrites what names it. An entity the updater says must keep its id
// stays in its slot, and its segment is never merged away. Only the types set
// renumbered are packed or merged: the others keep every id (their segments are
// freed when empty and moved whole). Every slot a record leaves is zeroed in the
// same pass, whether it stays in its segment's range, falls past it or lies in a
// freed segment. Every file write goes through the tracker or StorageIO. Merges
// never hand out an id that another segment of the type covers.
//
// Owned by the file storage; no state between passes but the moves recorded for
// takeMoves; no lock of its own: runs on the flushing thread under the space
// manager's lock and uses the tracker's locking step by step.
class SegmentCompactor {
public:
    // Original id -> id after compaction, of every entity that changed id.
    using IdMap = std::unordered_map<std::int64_t, std::int64_t>;

    SegmentCompactor(std::shared_ptr<StorageIO> io, std::shared_ptr<SegmentTracker> tracker,
                     std::shared_ptr<SegmentAllocator> allocator, std::shared_ptr<FileHeaderManager> headerManager);

    // Null moves entities without rewriting references.
    void setReferenceUpdater(std::shared_ptr<EntityReferenceUpdater> updater) { updater_ = std::move(updater); }
    // All types by default.
    void setRenumberedTypes(const std::array<bool, kEntityTypeCount> &types) { renumbered_ = types; }

    void freeEmptySegments();
    // Packs the five candidates with the highest free fraction; std::invalid_argument
    // "Invalid entity type" for a type above 5 that has candidates.
    void compactType(std::uint32_t type, double threshold);
    template <typename T>
    void compactSegment(std::uint64_t offset);

    bool mergeUnderfilledSegments(std::uint32_t type, double threshold);
    // Segments of the type with live / capacity below threshold.
    std::vector<std::uint64_t> findUnderfilledSegments(std::uint32_t type, double threshold) const;
    // Appends the source's live entities behind the target's used slots, unlinks
    // and frees the source. False when the types differ, the target lacks room
    // or the new ids would fall into another segment's range of the type.
    bool moveLiveEntities(std::uint64_t target, std::uint64_t source, std::uint32_t type);

    bool relocateTailSegments();
    // Segments of every type at or behind the tail boundary, highest offset first.
    std::vector<std::uint64_t> findTailSegments() const;
    // Copies the whole segment to a free one and relinks it; ids stay. False
    // when source equals target or the copy reads short.
    bool relocateSegment(std::uint64_t source, std::uint64_t target);
    // One past the last segment the tracker knows (in use or free); 128 for none.
    std::uint64_t computeFileEnd() const;
    // About 80 % of computeFileEnd, cut to a segment boundary.
    std::uint64_t tailBoundary() const;

    void recomputeMaxIds();

    // The moves since the last call, per type, then forgets them.
    std::array<IdMap, kEntityTypeCount> takeMoves();

private:
    template <typename T>
    void moveEntity(std::uint64_t sourceOffset, std::uint32_t sourceSlot, const SegmentHeader &target,
                    std::uint32_t targetSlot);
    // Zeroes slots a pass moved records out of, inside the pass: a slot left
    // holding a record would read as live once a later save widens the used
    // range over it, if a power loss drops the unlogged write that clears it then.
    void clearSlots(std::uint64_t offset, std::uint32_t first, std::uint32_t count);
    void recordMove(std::uint32_t type, std::int64_t oldId, std::int64_t newId);
    // True when a live entity of the segment must keep its id (see the updater).
    bool holdsFixedIds(const SegmentHeader &header);
    // Free ids of the type in [first, first + count) of no segment but `self`.
    bool idsUncovered(std::uint32_t type, std::uint64_t self, std::int64_t first, std::uint32_t count) const;
    void unlink(const SegmentHeader &header);

    std::shared_ptr<StorageIO> io_;
    std::shared_ptr<SegmentTracker> tracker_;
    std::shared_ptr<SegmentAllocator> allocator_;
    std::shared_ptr<FileHeaderManager> headerManager_;
    std::shared_ptr<EntityReferenceUpdater> updater_;
    std::array<bool, kEntityTypeCount> renumbered_{true, true, true, true, true, true};
    // Current id -> original id of every entity moved since takeMoves.
    std::array<IdMap, kEntityTypeCount> origins_;
};

} // namespace graph::storage
