#pragma once

#include "storage/data/FlushSnapshot.hpp"
#include "storage/records/EntityType.hpp"
#include "storage/segments/FileHeader.hpp"
#include "storage/segments/SegmentHeader.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace graph::concurrent {
class ThreadPool;
}

namespace graph::storage {

class DataManager;
class IDAllocator;
class SegmentAllocator;
class SegmentTracker;
class StorageIO;

// Turns a flush snapshot into slot writes: new records into their own slots or
// new slots at the end of their type's chain, then in-place rewrites of updated
// and deleted records, one pool job per type. It writes slots (through the
// tracker, which keeps the data checksums current) and changes cached segment
// headers; the segment headers, the file header and the sync are the caller's
// (FileStorage's save, or recovery).
//
// Owned by FileStorage for as long as the file is open. writeSnapshot calls must
// not overlap (FileStorage serializes its saves). Placement runs on the saving
// thread; the update jobs of different types run concurrently and share nothing
// here, the rest locking for itself (tracker, index, allocators).
class StorageWriter {
public:
    using Allocators = std::array<std::shared_ptr<IDAllocator>, kEntityTypeCount>;

    static constexpr std::uint32_t kSlotsPerNewSegment = 512;

    StorageWriter(std::shared_ptr<StorageIO> io, std::shared_ptr<SegmentTracker> tracker,
                  std::shared_ptr<SegmentAllocator> segments, std::shared_ptr<DataManager> dataManager,
                  Allocators allocators, FileHeader *header);

    // Writes the whole snapshot: additions of every type first, in type order, on
    // this thread; then updates and deletions, as one pool job per type when the
    // pool has two or more threads, else type by type here. Throws what a step
    // throws, only after every submitted job has finished.
    void writeSnapshot(const FlushSnapshot &snapshot, concurrent::ThreadPool *pool);

    // Recovery: writes each record (a deleted one inactive) into its slot. The
    // headers on disk may be older than their slots, since a power loss keeps any
    // part of the writes after the last sync; but every slot past a used count on
    // disk was written since the log's last checkpoint, so its record is among
    // these. A record no used range holds therefore goes first to the segment
    // that claims it: one without used slots for its startId, else one whose used
    // range it continues. Only active records left over open new slots at the end
    // of the chain.
    template <typename T>
    void replayEntities(std::vector<T> records);

    // Places every record: into its own slot when a segment's used range holds its
    // identifier, else into new slots at the end of the type's chain.
    // records point at images that outlive the call; the vector is reordered.
    template <typename T>
    void writeEntities(std::vector<const T *> &records, std::uint64_t &firstSegmentOffset,
                       std::uint32_t slotsPerSegment);
    // Rewrites each record's slot in the segment that holds it and sets its bit
    // to the record's active flag. Records a few slots apart go out as one
    // write, the slots between them rewritten with their current bytes.
    template <typename T>
    void writeToExistingSegments(const std::unordered_map<std::uint64_t, std::vector<const T *>> &groups);
    // Writes records with consecutive identifiers into slots startSlot, startSlot + 1,
    // ... of one segment with one positional write; raises used and sets their bits.
    template <typename T>
    void writeSegmentData(std::uint64_t segmentOffset, const std::vector<T> &records, std::uint32_t startSlot);
    // Sets or clears the live bits of count consecutive identifiers from firstId.
    void updateBitmapRange(std::uint64_t segmentOffset, std::int64_t firstId, std::uint32_t count, bool active);

    // Rewrites the slots of updated records, and of deleted ones the file holds
    // (inactive), grouped by segment; then every deleted identifier goes back
    // to its allocator.
    template <typename T>
    void applyUpdatesAndDeletes(const std::vector<const T *> &updated, const std::vector<const T *> &deleted);

private:
    template <typename T>
    void writeNewSlotEntities(std::vector<const T *> &records, std::uint64_t &firstSegmentOffset,
                              std::uint32_t slotsPerSegment);
    // Identifiers left unused between saved ones (made and dropped before any
    // save, or given up by a rollback) would otherwise open a segment per run:
    // when id still fits the segment's free slots and no other segment holds an
    // identifier before it, the slots up to it are written as deleted records
    // and true is returned.
    template <typename T>
    bool bridgeGap(std::uint64_t segmentOffset, std::int64_t id);
    template <typename T>
    void writeSlots(std::uint64_t segmentOffset, const T *const *records, std::size_t count, std::uint32_t startSlot);
    template <typename T>
    std::uint64_t findSegment(std::int64_t id) const;

    std::shared_ptr<StorageIO> io_;
    std::shared_ptr<SegmentTracker> tracker_;
    std::shared_ptr<SegmentAllocator> segments_;
    std::shared_ptr<DataManager> dataManager_;
    Allocators allocators_;
    FileHeader *header_;

    // Placement's encoding buffer, one segment's data area at most (saving thread).
    std::vector<std::uint8_t> slotBuffer_;
};

} // namespace graph::storage
