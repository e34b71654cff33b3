// SegmentCompactor: merging sparse segments and moving tail segments forward.
#include "storage/segments/EntityReferenceUpdater.hpp"
#include "storage/segments/RecordTypeDispatch.hpp"
#include "storage/segments/SegmentAllocator.hpp"
#include "storage/segments/SegmentCompactor.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"

#include <algorithm>
#include <type_traits>
#include <unordered_set>

namespace graph::storage {

namespace {

constexpr std::uint64_t kCopyPiece = 65536;

// A capacity of 0 counts as full, which avoids dividing by zero; 30 live entities in 120 slots
// give 0.25.
double fillOf(const SegmentHeader &header) {
    return header.capacity == 0 ? 1.0 : static_cast<double>(header.liveCount()) / header.capacity;
}

} // namespace

std::vector<std::uint64_t> SegmentCompactor::findUnderfilledSegments(std::uint32_t type, double threshold) const {
    std::vector<std::uint64_t> offsets;
    for (const SegmentHeader &header : tracker_->getSegmentsByType(type))
        if (header.capacity != 0 && fillOf(header) < threshold)
            offsets.push_back(header.segmentOffset);
    return offsets;
}

// Works in two rounds, each merge sending records to a lower offset. Segments at or behind the
// tail boundary go first, sparsest first, into the low ones and failing that into earlier high
// ones; then the remaining low segments merge among themselves. Returns true when at least one
// segment was freed.
bool SegmentCompactor::mergeUnderfilledSegments(std::uint32_t type, double threshold) {
    if (type < kEntityTypeCount && !renumbered_[type])
        return false;
    const std::vector<std::uint64_t> underfilled = findUnderfilledSegments(type, threshold);
    if (underfilled.size() < 2)
        return false;

    const std::uint64_t boundary = tailBoundary();
    auto fill = [&](std::uint64_t offset) { return fillOf(tracker_->getSegmentHeader(offset)); };
    auto byFill = [&](std::uint64_t a, std::uint64_t b) { return fill(a) < fill(b); };
    std::vector<std::uint64_t> high;
    std::vector<std::uint64_t> low;
    for (std::uint64_t offset : underfilled)
        (offset >= boundary ? high : low).push_back(offset);
    std::stable_sort(high.begin(), high.end(), byFill);
    std::sort(low.begin(), low.end());

    // Offsets freed during this call. They must serve neither as source nor as target again, while
    // a segment that only received entities stays out of the set and may still be merged onwards.
    std::unordered_set<std::uint64_t> done;
    bool changed = false;
    // True when the segment held nothing live and was freed.
    auto freeIfEmpty = [&](std::uint64_t offset) {
        const SegmentHeader header = tracker_->getSegmentHeader(offset);
        // Also true for a segment that never used a slot, where both counts are 0. Freeing it
        // directly spares the search for a target.
        if (header.inactive < header.used)
            return false;
        allocator_->freeSegment(offset);
        done.insert(offset);
        changed = true;
        return true;
    };
    auto tryInto = [&](const std::vector<std::uint64_t> &targets, std::uint64_t source) {
        for (std::uint64_t target : targets) {
            if (target == source || done.count(target) != 0)
                continue;
            if (moveLiveEntities(target, source, type)) {
                done.insert(source);
                changed = true;
                return true;
            }
        }
        return false;
    };

    for (std::uint64_t source : high) {
        if (done.count(source) != 0 || freeIfEmpty(source) || tryInto(low, source))
            continue;
        // Rebuilt for each source because earlier rounds of the loop may have freed some of these
        // segments. Sorting by offset tries the place nearest the file start first.
        std::vector<std::uint64_t> before;
        for (std::uint64_t other : high)
            if (other < source && done.count(other) == 0)
                before.push_back(other);
        std::sort(before.begin(), before.end());
        tryInto(before, source);
    }

    std::vector<std::uint64_t> rest;
    for (std::uint64_t offset : low)
        if (done.count(offset) == 0)
            rest.push_back(offset);
    // The fills are read from the tracker again, so a low segment that took in entities above is
    // ordered by its new fill and comes later as a source.
    std::stable_sort(rest.begin(), rest.end(), byFill);
    for (std::uint64_t source : rest) {
        if (done.count(source) != 0 || freeIfEmpty(source))
            continue;
        std::vector<std::uint64_t> before;
        for (std::uint64_t other : rest)
            if (other < source)
                before.push_back(other);
        tryInto(before, source);
    }
    return changed;
}

bool SegmentCompactor::idsUncovered(std::uint32_t type, std::uint64_t self, std::int64_t first,
                                    std::uint32_t count) const {
    // Both ranges are half-open and the other segment counts with its whole capacity, used or not.
    // A segment with startId 1 and capacity 120 covers 1 to 120: a range starting at 121 passes,
    // one starting at 120 is refused.
    const std::int64_t end = first + static_cast<std::int64_t>(count);
    for (const SegmentHeader &other : tracker_->getSegmentsByType(type)) {
        if (other.segmentOffset == self)
            continue;
        const std::int64_t otherEnd = other.startId + static_cast<std::int64_t>(other.capacity);
        if (first < otherEnd && other.startId < end)
            return false;
    }
    return true;
}

// Each refusal returns before either header or any slot is changed here, so the caller can simply
// try the next target. The check for fixed ids comes last because it may have to read the source's
// records.
bool SegmentCompactor::moveLiveEntities(std::uint64_t target, std::uint64_t source, std::uint32_t type) {
    tracker_->verifyBeforeUse(target);
    tracker_->verifyBeforeUse(source);
    SegmentHeader into = tracker_->getSegmentHeader(target);
    const SegmentHeader from = tracker_->getSegmentHeader(source);
    if (target == source || into.entityType != type || from.entityType != type)
        return false;
    const std::uint32_t live = from.liveCount();
    // Only slots behind the used mark count as room; holes inside the target are not refilled.
    // With 100 used of 120, 20 live entities fit and 21 do not. The 64-bit sum cannot wrap.
    if (std::uint64_t{into.used} + live > into.capacity)
        return false;
    // Segments may start inside another's range (the writer opens one wherever
    // ids stop being consecutive): such ids belong to that segment.
    if (!idsUncovered(type, target, into.startId + static_cast<std::int64_t>(into.used), live))
        return false;
    // The source is freed whole, so it may hold nothing that must keep its id.
    if (holdsFixedIds(from))
        return false;

    // The moved entities must be found under their new ids while later moves
    // rewrite references to them.
    const std::uint32_t end = into.used + live;
    tracker_->updateSegmentHeader(target, [end](SegmentHeader &header) { header.used = end; });

    // The local copy predates the update above, so its used mark is still the first slot behind
    // the target's old range.
    std::uint32_t position = into.used;
    withRecordType(type, [&]<typename T>(std::type_identity<T>) {
        for (std::uint32_t slot = 0; slot < from.used; ++slot) {
            if (!from.bit(slot))
                continue;
            moveEntity<T>(source, slot, into, position);
            into.setBit(position, true);
            ++position;
        }
    });
    // The inactive count stays as it was, since each slot added to the used range holds a live
    // entity.
    into.used = position;
    into.bitmapBytes = (into.capacity + 7) / 8;
    // Must precede freeSegment: this header carries the links read at the start, and freeing the
    // source rewrites the target's links when the two are chain neighbours. Persisting afterwards
    // would bring back a link to the freed segment.
    tracker_->persistSegmentHeader(target, into);
    clearSlots(source, 0, from.used);
    allocator_->freeSegment(source);
    return true;
}

bool SegmentCompactor::holdsFixedIds(const SegmentHeader &header) {
    if (!updater_)
        return false;
    bool fixed = false;
    withRecordType(header.entityType, [&]<typename T>(std::type_identity<T>) {
        // Only blob heads and tree roots can be bound to their ids.
        if constexpr (!std::is_same_v<T, Blob> && !std::is_same_v<T, Index>)
            return;
        // Stops at the first bound entity, so all live records are read only when none before the
        // last is bound.
        for (std::uint32_t slot = 0; slot < header.used && !fixed; ++slot)
            if (header.bit(slot))
                fixed = updater_->mustKeepId(tracker_->readEntity<T>(header.segmentOffset, slot, kSlotSize));
    });
    return fixed;
}

template <typename T>
void SegmentCompactor::moveEntity(std::uint64_t sourceOffset, std::uint32_t sourceSlot, const SegmentHeader &target,
                                  std::uint32_t targetSlot) {
    // The id follows from the slot: startId 1001 and slot 20 give 1021. The record is written
    // under its new id before references to the old one are rewritten, and the source slot stays
    // intact until the caller clears it.
    T entity = tracker_->readEntity<T>(sourceOffset, sourceSlot, kSlotSize);
    const std::int64_t oldId = entity.id;
    entity.id = target.startId + targetSlot;
    tracker_->writeEntity(target.segmentOffset, targetSlot, entity, kSlotSize);
    if (updater_)
        updater_->updateReferences(oldId, entity);
    recordMove(entityTypeOf<T>, oldId, entity.id);
}

std::uint64_t SegmentCompactor::computeFileEnd() const {
    std::uint64_t end = kFileHeaderSize;
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        for (const SegmentHeader &header : tracker_->getSegmentsByType(type))
            end = std::max(end, header.segmentOffset + kSegmentSize);
    // Free segments count too, so one lying last in the file still marks the end.
    for (std::uint64_t offset : tracker_->getFreeSegments())
        end = std::max(end, offset + kSegmentSize);
    return end;
}

std::uint64_t SegmentCompactor::tailBoundary() const {
    const std::uint64_t end = computeFileEnd();
    // Rounds down to a multiple of the segment size. An end of ten segment lengths plus the file
    // header gives eight lengths; a single segment gives 0, so it counts as tail itself.
    return (end - end / 5) / kSegmentSize * kSegmentSize;
}

std::vector<std::uint64_t> SegmentCompactor::findTailSegments() const {
    const std::uint64_t boundary = tailBoundary();
    std::vector<std::uint64_t> tail;
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        for (const SegmentHeader &header : tracker_->getSegmentsByType(type))
            if (header.segmentOffset >= boundary)
                tail.push_back(header.segmentOffset);
    std::sort(tail.rbegin(), tail.rend());
    return tail;
}

bool SegmentCompactor::relocateTailSegments() {
    std::vector<std::uint64_t> free = tracker_->getFreeSegments();
    if (free.empty())
        return false;
    const std::vector<std::uint64_t> tail = findTailSegments();
    // Descending order puts the lowest free offset at the back, where it is cheap to pop. The last
    // segment of the file is thus paired with the free place nearest the start.
    std::sort(free.rbegin(), free.rend());
    bool changed = false;
    for (std::uint64_t source : tail) {
        if (free.empty())
            break;
        const std::uint64_t target = free.back();
        free.pop_back();
        // Sources fall and targets rise from pair to pair, so once a target lies behind its source
        // no later pair can succeed. Segments vacated in this loop are not added to the local
        // list.
        if (target < source && relocateSegment(source, target))
            changed = true;
    }
    return changed;
}

// Moves a segment without touching its entities: startId and slot positions are carried over, so
// no id changes, no reference needs rewriting and no move is recorded. Only the chain links and
// the chain's head or tail must follow to the new offset.
bool SegmentCompactor::relocateSegment(std::uint64_t source, std::uint64_t target) {
    if (source == target)
        return false;
    // Copied whole and given a checksum of what it holds at its new place.
    tracker_->verifyBeforeUse(source);
    const SegmentHeader header = tracker_->getSegmentHeader(source);
    tracker_->removeFreeSegment(target);
    std::vector<std::uint8_t> piece(kCopyPiece);
    for (std::uint64_t position = 0; position < kSegmentSize; position += kCopyPiece) {
        const std::uint64_t length = std::min(kCopyPiece, kSegmentSize - position);
        if (io_->readAt(source + position, piece.data(), length) < length)
            return false;
        io_->writeAt(target + position, piece.data(), length);
    }
    // The copy brought along the header bytes of the old place. This replaces them with the
    // tracker's header under the new offset, with both links kept, before a neighbour points here.
    SegmentHeader moved = header;
    moved.segmentOffset = target;
    tracker_->persistSegmentHeader(target, moved);

    const std::uint32_t type = header.entityType;
    // Remembered now because setChainHead makes the same comparison false by the time the file
    // header's copy of the heads is refreshed below.
    const bool wasHead = tracker_->getChainHead(type) == source;
    if (wasHead)
        tracker_->setChainHead(type, target);
    if (header.prevSegment != 0) {
        // updateLinks sets both links at once, so the neighbour's other link is read first and
        // passed back unchanged.
        const SegmentHeader prev = tracker_->getSegmentHeader(header.prevSegment);
        tracker_->updateLinks(header.prevSegment, prev.prevSegment, target);
    }
    if (header.nextSegment != 0) {
        const SegmentHeader next = tracker_->getSegmentHeader(header.nextSegment);
        tracker_->updateLinks(header.nextSegment, target, next.nextSegment);
    }
    // The old records are wiped only once the chain leads to the copy, and before the segment is
    // offered for reuse.
    clearSlots(source, 0, header.used);
    tracker_->addFreeSegment(source);
    // Freeing the source pointed the tail at its predecessor.
    if (header.nextSegment == 0)
        tracker_->setChainTail(type, target);
    if (wasHead)
        allocator_->syncHeaderChainHeads();
    return true;
}

} // namespace graph::storage
