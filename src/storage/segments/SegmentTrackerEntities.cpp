// SegmentTracker: single-slot reads and writes of the six record types.
#include "storage/format/FixedSizeSerializer.hpp"
#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"
#include "storage/segments/EntityDecoding.hpp"
#include "storage/segments/SegmentTracker.hpp"

#include <mutex>
#include <sstream>
#include <stdexcept>

namespace graph::storage {

namespace {

// Both operands are widened to 64 bits, so slotIndex + 1 does not wrap for the largest 32-bit
// index. Size zero needs its own test, because its product would pass the limit for any index.
void checkSlot(std::uint32_t slotIndex, std::uint64_t slotSize) {
    // Slots must stay inside the segment's data area.
    if (slotSize == 0 || (std::uint64_t{slotIndex} + 1) * slotSize > kSegmentDataSize)
        throw std::runtime_error("Slot " + std::to_string(slotIndex) + " of size " + std::to_string(slotSize) +
                                 " lies outside the segment data area");
}

} // namespace

// Reads one slot in the order header, segment check, slot bytes, decode, id check. A segment that
// fails its checksum therefore throws before any of its records is decoded.
template <typename T>
T SegmentTracker::readEntity(std::uint64_t segmentOffset, std::uint32_t slotIndex, std::uint64_t slotSize) {
    checkSlot(slotIndex, slotSize);
    // Exclusive even though this is a read: verifySegmentData adds to verified_ and may record a
    // file checksum.
    std::unique_lock lock(mutex_);
    const SegmentHeader header = loadSegmentHeader(segmentOffset);
    // The whole data area is checked once, then skipped while the offset stays in verified_.
    // writeEntity takes it out again.
    if (verified_.count(segmentOffset) == 0)
        verifySegmentData(segmentOffset);
    const std::uint64_t offset = segmentOffset + kSegmentHeaderSize + std::uint64_t{slotIndex} * slotSize;
    std::string bytes(slotSize, '\0');
    // A short read is an error here, since a slot cut off by the end of the file cannot be decoded
    // as a whole.
    if (io_->readAt(offset, bytes.data(), slotSize) < slotSize)
        throw std::runtime_error("Failed to read entity at offset " + std::to_string(offset));
    std::istringstream in(std::move(bytes));
    T entity = T::deserialize(in);
    // The data checksum does not cover the header: a used slot holding another
    // id is how a damaged startId shows. Slots past used may hold anything.
    if (slotSize == kSlotSize && slotIndex < header.used)
        checkSlotId(entity.id, header.startId + slotIndex, offset);
    return entity;
}

// Checks a segment image the caller already has in memory. The page begins with the segment
// header, so both the data area and slot 0 start kSegmentHeaderSize bytes in.
template <typename T>
void SegmentTracker::verifyPage(std::uint64_t segmentOffset, const std::uint8_t *page) {
    std::unique_lock lock(mutex_);
    const SegmentHeader header = loadSegmentHeader(segmentOffset);
    if (verified_.count(segmentOffset) == 0)
        verifySegmentData(segmentOffset, page + kSegmentHeaderSize);
    // Slot 0 must carry startId itself, which ties the header to the data it describes. An empty
    // segment has no record to compare.
    if (header.used > 0)
        checkSlotId(decodeSlot<T>(page + kSegmentHeaderSize).id, header.startId, segmentOffset + kSegmentHeaderSize);
}

template <typename T>
void SegmentTracker::writeEntity(std::uint64_t segmentOffset, std::uint32_t slotIndex, const T &record,
                                 std::uint64_t slotSize) {
    checkSlot(slotIndex, slotSize);
    std::unique_lock lock(mutex_);
    // A reference, unlike the copy in readEntity, because flagDirty has to act on the cached
    // header.
    SegmentHeader &header = loadSegmentHeader(segmentOffset);
    const std::vector<std::uint8_t> image = serializeEntity(record, slotSize);
    writeSlotsLocked(segmentOffset, std::uint64_t{slotIndex} * slotSize, image.data(), image.size());
    flagDirty(segmentOffset, header);
    // The next read runs verifySegmentData again. While the segment is still dirty that only
    // restores the mark, as the header's checksum is not yet up to date.
    verified_.erase(segmentOffset);
}

// The member templates are defined in this source file, so other sources can link only to the
// types instantiated here. A further record type needs its own line below.
#define QOB_INSTANTIATE_SLOT_IO(T)                                                                                     \
    template T SegmentTracker::readEntity<T>(std::uint64_t, std::uint32_t, std::uint64_t);                             \
    template void SegmentTracker::writeEntity<T>(std::uint64_t, std::uint32_t, const T &, std::uint64_t);       \
    template void SegmentTracker::verifyPage<T>(std::uint64_t, const std::uint8_t *);

QOB_INSTANTIATE_SLOT_IO(Node)
QOB_INSTANTIATE_SLOT_IO(Edge)
QOB_INSTANTIATE_SLOT_IO(Property)
QOB_INSTANTIATE_SLOT_IO(Blob)
QOB_INSTANTIATE_SLOT_IO(Index)
QOB_INSTANTIATE_SLOT_IO(State)

#undef QOB_INSTANTIATE_SLOT_IO

} // namespace graph::storage
