// StorageWriter: placing added records into slots.
#include "storage/StorageWriter.hpp"

#include "storage/segments/EntityDecoding.hpp"
#include "storage/segments/SegmentAllocator.hpp"
#include "storage/segments/SegmentHeader.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/SlotWriter.hpp"
#include "storage/segments/StorageIO.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

namespace graph::storage {

namespace {

// Records at most this many free-standing slots apart are written as one span
// with the slots between them: a write of a few KiB costs less than a system
// call per record, and the page refresh after the save follows one range.
constexpr std::int64_t kBridgedSlots = 16;

// Orders records by identifier. The keys are copied out first: comparing
// through the pointers would touch a scattered record at every comparison.
template <typename T>
void sortById(std::vector<const T *> &records) {
    if (std::is_sorted(records.begin(), records.end(), [](const T *a, const T *b) { return a->id < b->id; }))
        return;
    std::vector<std::pair<std::int64_t, const T *>> keyed;
    keyed.reserve(records.size());
    for (const T *record : records)
        keyed.emplace_back(record->id, record);
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        records[i] = keyed[i].second;
}

// Records sorted by identifier; the length of the run of consecutive identifiers
// starting at first, at most limit.
template <typename T>
std::size_t runLength(const std::vector<const T *> &sorted, std::size_t first, std::size_t limit) {
    std::size_t length = 1;
    while (length < limit && first + length < sorted.size() &&
           sorted[first + length]->id == sorted[first + length - 1]->id + 1)
        ++length;
    return length;
}

// Encodes count records back to back into out, one slot each.
template <typename T>
void encodeSlots(SlotWriter &writer, const T *const *records, std::size_t count, std::vector<std::uint8_t> &out) {
    out.resize(count * kSlotSize);
    for (std::size_t i = 0; i < count; ++i)
        writer.write(*records[i], out.data() + i * kSlotSize);
}

} // namespace

template <typename T>
void StorageWriter::writeEntities(std::vector<const T *> &records, std::uint64_t &firstSegmentOffset,
                                  std::uint32_t slotsPerSegment) {
    if (records.empty())
        return;
    std::unordered_map<std::uint64_t, std::vector<const T *>> groups;
    std::vector<const T *> newSlots;
    newSlots.reserve(records.size());
    for (const T *record : records) {
        if (std::uint64_t offset = findSegment<T>(record->id))
            groups[offset].push_back(record);
        else
            newSlots.push_back(record);
    }
    // The index names a segment without used slots for its startId alone (a
    // save that failed after allocating it). Such a record takes slot 0 through
    // placement, which also raises used; a rewrite in place would leave it
    // outside the used range.
    for (auto it = groups.begin(); it != groups.end();) {
        if (tracker_->getSegmentHeader(it->first).used == 0) {
            newSlots.insert(newSlots.end(), it->second.begin(), it->second.end());
            it = groups.erase(it);
        } else {
            ++it;
        }
    }
    writeToExistingSegments(groups);
    if (!newSlots.empty())
        writeNewSlotEntities(newSlots, firstSegmentOffset, slotsPerSegment);
}

template <typename T>
void StorageWriter::writeToExistingSegments(const std::unordered_map<std::uint64_t, std::vector<const T *>> &groups) {
    SlotWriter writer;
    std::vector<std::uint8_t> images;
    for (const auto &[offset, group] : groups) {
        const SegmentHeader header = tracker_->getSegmentHeader(offset);
        std::vector<const T *> sorted = group;
        sortById(sorted);
        SegmentTracker::SlotBits bits;
        for (std::size_t first = 0; first < sorted.size();) {
            std::size_t end = first + 1;
            while (end < sorted.size() && sorted[end]->id - sorted[end - 1]->id <= kBridgedSlots + 1)
                ++end;
            const auto base = static_cast<std::uint64_t>(header.startId);
            const auto slot = static_cast<std::uint64_t>(sorted[first]->id) - base;
            const std::uint64_t length = static_cast<std::uint64_t>(sorted[end - 1]->id) - base + 1 - slot;
            // The index found these identifiers here; a span reaching past the
            // segment would overwrite its neighbour.
            if (slot > header.capacity || length > header.capacity - slot)
                throw std::runtime_error("Entity range out of bounds for segment bitmap batch update");
            images.assign(length * kSlotSize, 0);
            // Slots between the records keep their bytes (held writes included;
            // past the end of the file they read as zeros, as the file would).
            // Their checksums do not change, and a damaged segment is still
            // refused by the tracker's check before the write.
            if (length > end - first)
                io_->readAt(offset + kSegmentHeaderSize + slot * kSlotSize, images.data(), images.size());
            for (std::size_t i = first; i < end; ++i) {
                const std::uint64_t at = static_cast<std::uint64_t>(sorted[i]->id) - base;
                writer.write(*sorted[i], images.data() + (at - slot) * kSlotSize);
                bits.emplace_back(static_cast<std::uint32_t>(at), sorted[i]->active != 0);
            }
            tracker_->writeSlotImages(offset, static_cast<std::uint32_t>(slot), images.data(), images.size());
            first = end;
        }
        tracker_->updateSlotBits(offset, bits);
        // The data area changed even when no bit did: the next header flush must
        // recompute its checksum.
        tracker_->updateSegmentHeader(offset, [](SegmentHeader &) {});
    }
}

template <typename T>
void StorageWriter::writeNewSlotEntities(std::vector<const T *> &records, std::uint64_t &firstSegmentOffset,
                                         std::uint32_t slotsPerSegment) {
    constexpr std::uint32_t type = entityTypeOf<T>;
    sortById(records);

    std::uint64_t current = firstSegmentOffset;
    bool first = current == 0;
    if (current != 0) {
        const std::uint64_t tail = tracker_->getChainTail(type);
        current = tail != 0 ? tail : tracker_->chainHeaders(current).back().segmentOffset;
    }

    for (std::size_t next = 0; next < records.size();) {
        const std::int64_t id = records[next]->id;
        std::uint32_t used = 0;
        std::uint32_t free = 0;
        bool continues = false;
        if (current != 0) {
            const SegmentHeader header = tracker_->getSegmentHeader(current);
            used = header.used;
            free = header.capacity > header.used ? header.capacity - header.used : 0;
            continues = free > 0 && id == header.startId + static_cast<std::int64_t>(used);
        }
        if (!continues && current != 0 && bridgeGap<T>(current, id)) {
            used = static_cast<std::uint32_t>(id - tracker_->getSegmentHeader(current).startId);
            free = tracker_->getSegmentHeader(current).capacity - used;
            continues = true;
        }
        if (!continues) {
            current = segments_->allocateSegmentAt(type, slotsPerSegment, id);
            if (first) {
                firstSegmentOffset = current;
                tracker_->setChainHead(type, current);
                first = false;
            }
            const SegmentHeader header = tracker_->getSegmentHeader(current);
            if (header.startId != id)
                tracker_->updateSegmentHeader(current, [id](SegmentHeader &h) { h.startId = id; });
            used = header.used;
            free = header.capacity > header.used ? header.capacity - header.used : 0;
            if (free == 0)
                throw std::runtime_error("New segment at offset " + std::to_string(current) + " has no free slot");
        }
        const std::size_t length = runLength(records, next, std::min<std::size_t>(records.size() - next, free));
        writeSlots(current, &records[next], length, used);
        next += length;
    }
}

template <typename T>
bool StorageWriter::bridgeGap(std::uint64_t segmentOffset, std::int64_t id) {
    const SegmentHeader header = tracker_->getSegmentHeader(segmentOffset);
    const std::int64_t first = header.startId + static_cast<std::int64_t>(header.used);
    if (header.used == 0 || id <= first || id - header.startId >= static_cast<std::int64_t>(header.capacity))
        return false;
    // Another segment's range may start inside this one's free slots.
    for (std::int64_t gap = first; gap < id; ++gap) {
        if (findSegment<T>(gap) != 0)
            return false;
    }
    std::vector<T> holes(static_cast<std::size_t>(id - first), emptyEntity<T>());
    for (std::size_t i = 0; i < holes.size(); ++i)
        holes[i].id = first + static_cast<std::int64_t>(i);
    std::vector<const T *> pointers;
    pointers.reserve(holes.size());
    for (const T &hole : holes)
        pointers.push_back(&hole);
    SlotWriter writer;
    encodeSlots(writer, pointers.data(), pointers.size(), slotBuffer_);
    tracker_->writeSlotImages(segmentOffset, header.used, slotBuffer_.data(), slotBuffer_.size());
    // The holes stay clear in the bitmap, so they count as inactive slots.
    tracker_->updateSegmentHeader(segmentOffset,
                                  [&](SegmentHeader &h) { h.used = static_cast<std::uint32_t>(id - h.startId); });
    return true;
}

template <typename T>
void StorageWriter::writeSegmentData(std::uint64_t segmentOffset, const std::vector<T> &records,
                                     std::uint32_t startSlot) {
    std::vector<const T *> pointers;
    pointers.reserve(records.size());
    for (const T &record : records)
        pointers.push_back(&record);
    writeSlots(segmentOffset, pointers.data(), pointers.size(), startSlot);
}

template <typename T>
void StorageWriter::writeSlots(std::uint64_t segmentOffset, const T *const *records, std::size_t count,
                               std::uint32_t startSlot) {
    if (std::uint64_t{startSlot} + count > kSlotsPerSegment)
        throw std::runtime_error("Entity range out of bounds for segment bitmap batch update");
    SlotWriter writer;
    encodeSlots(writer, records, count, slotBuffer_);
    tracker_->writeSlotImages(segmentOffset, startSlot, slotBuffer_.data(), slotBuffer_.size());

    const auto used = static_cast<std::uint32_t>(startSlot + count);
    const std::int64_t firstId = count > 0 ? records[0]->id : 0;
    tracker_->updateSegmentHeader(segmentOffset, [&](SegmentHeader &h) {
        h.used = used;
        if (startSlot == 0 && count > 0)
            h.startId = firstId;
    });
    if (count > 0)
        updateBitmapRange(segmentOffset, firstId, static_cast<std::uint32_t>(count), true);
}

template <typename T>
void StorageWriter::replayEntities(std::vector<T> records) {
    constexpr std::uint32_t type = entityTypeOf<T>;
    std::vector<const T *> sorted;
    sorted.reserve(records.size());
    for (const T &record : records)
        sorted.push_back(&record);
    sortById(sorted);

    // Segments with free slots by the identifier their used range continues
    // with. A segment without used slots claims its startId (the index names it
    // for it) ahead of a segment whose run ends just before it.
    std::unordered_map<std::int64_t, std::uint64_t> continuing;
    std::unordered_set<std::int64_t> claimed;
    for (const SegmentHeader &header : tracker_->chainHeaders(header_->chainHeads[type])) {
        if (header.used >= header.capacity)
            continue;
        const std::int64_t next = header.startId + static_cast<std::int64_t>(header.used);
        if (header.used == 0) {
            continuing[next] = header.segmentOffset;
            claimed.insert(next);
        } else {
            continuing.try_emplace(next, header.segmentOffset);
        }
    }

    std::unordered_map<std::uint64_t, std::vector<const T *>> inPlace;
    std::vector<const T *> unplaced;
    for (const T *record : sorted) {
        const std::uint64_t offset = findSegment<T>(record->id);
        if (offset != 0 && tracker_->getSegmentHeader(offset).used > 0)
            inPlace[offset].push_back(record);
        else
            unplaced.push_back(record);
    }
    writeToExistingSegments(inPlace);

    std::vector<const T *> opening;
    for (std::size_t next = 0; next < unplaced.size();) {
        const T *record = unplaced[next];
        const auto segment = continuing.find(record->id);
        if (segment == continuing.end()) {
            if (record->active != 0)
                opening.push_back(record);
            ++next;
            continue;
        }
        const std::uint64_t offset = segment->second;
        const SegmentHeader header = tracker_->getSegmentHeader(offset);
        std::size_t length = runLength(unplaced, next, header.capacity - header.used);
        for (std::size_t i = 1; i < length; ++i) {
            if (claimed.count(unplaced[next + i]->id) != 0) {
                length = i;
                break;
            }
        }
        writeSlots(offset, &unplaced[next], length, header.used);
        SegmentTracker::SlotBits deleted;
        for (std::size_t i = 0; i < length; ++i)
            if (unplaced[next + i]->active == 0)
                deleted.emplace_back(header.used + static_cast<std::uint32_t>(i), false);
        tracker_->updateSlotBits(offset, deleted);

        continuing.erase(segment);
        claimed.erase(record->id);
        if (header.used + length < header.capacity)
            continuing.try_emplace(record->id + static_cast<std::int64_t>(length), offset);
        next += length;
    }
    if (!opening.empty())
        writeNewSlotEntities(opening, header_->chainHeads[type], kSlotsPerNewSegment);
}

#define QOB_INSTANTIATE_WRITER_PLACEMENT(T)                                                                            \
    template void StorageWriter::writeEntities<T>(std::vector<const T *> &, std::uint64_t &, std::uint32_t);           \
    template void StorageWriter::writeToExistingSegments<T>(                                                           \
        const std::unordered_map<std::uint64_t, std::vector<const T *>> &);                                            \
    template void StorageWriter::writeSegmentData<T>(std::uint64_t, const std::vector<T> &, std::uint32_t);            \
    template void StorageWriter::replayEntities<T>(std::vector<T>);

QOB_INSTANTIATE_WRITER_PLACEMENT(Node)
QOB_INSTANTIATE_WRITER_PLACEMENT(Edge)
QOB_INSTANTIATE_WRITER_PLACEMENT(Property)
QOB_INSTANTIATE_WRITER_PLACEMENT(Blob)
QOB_INSTANTIATE_WRITER_PLACEMENT(Index)
QOB_INSTANTIATE_WRITER_PLACEMENT(State)

#undef QOB_INSTANTIATE_WRITER_PLACEMENT

} // namespace graph::storage
