// StorageWriter: in-place rewrites of updated and deleted records.
#include "storage/StorageWriter.hpp"

#include "storage/segments/IDAllocator.hpp"
#include "storage/segments/SegmentHeader.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/SlotWriter.hpp"
#include "storage/segments/StorageIO.hpp"

#include <stdexcept>
#include <string>

namespace graph::storage {

namespace {

std::uint64_t slotIndexOf(std::int64_t id, const SegmentHeader &header) {
    return static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(header.startId);
}

} // namespace

template <typename T>
void StorageWriter::updateEntity(const T &record, std::uint64_t segmentOffset) {
    if (segmentOffset == 0)
        segmentOffset = findSegment<T>(record.id);
    if (segmentOffset == 0)
        throw std::runtime_error("Cannot update entity: entity not found via index lookup. ID: " +
                                 std::to_string(record.id));

    SegmentHeader header = tracker_->getSegmentHeader(segmentOffset);
    std::uint64_t index = slotIndexOf(record.id, header);
    if (index >= header.capacity)
        throw std::runtime_error("Entity index out of bounds for segment. ID: " + std::to_string(record.id) +
                                 ", StartID: " + std::to_string(header.startId) + ", Index: " + std::to_string(index) +
                                 ", Capacity: " + std::to_string(header.capacity));
    std::uint8_t image[kSlotSize];
    SlotWriter().write(record, image);
    tracker_->writeSlotImages(segmentOffset, static_cast<std::uint32_t>(index), image, kSlotSize);

    header = tracker_->getSegmentHeader(segmentOffset);
    index = slotIndexOf(record.id, header);
    if (index >= header.capacity)
        throw std::runtime_error("Entity index out of bounds for segment bitmap update");
    tracker_->setSlotActive(segmentOffset, static_cast<std::uint32_t>(index), record.active != 0);
    // The data area changed even when the bit did not: the next header flush must
    // recompute its checksum.
    tracker_->updateSegmentHeader(segmentOffset, [](SegmentHeader &) {});
}

template <typename T>
void StorageWriter::applyUpdatesAndDeletes(const std::vector<const T *> &updated,
                                           const std::vector<const T *> &deleted) {
    for (const T *record : updated)
        updateEntity(*record, 0);
    const auto &allocator = allocators_[entityTypeOf<T>];
    for (const T *record : deleted) {
        if (record->id <= 0)
            continue;
        allocator->free(record->id);
        // An identifier never written to the file only goes back to the allocator.
        if (std::uint64_t offset = findSegment<T>(record->id))
            updateEntity(*record, offset);
    }
}

#define QOB_INSTANTIATE_WRITER_UPDATES(T)                                                                              \
    template void StorageWriter::updateEntity<T>(const T &, std::uint64_t);                                            \
    template void StorageWriter::applyUpdatesAndDeletes<T>(const std::vector<const T *> &,                             \
                                                           const std::vector<const T *> &);

QOB_INSTANTIATE_WRITER_UPDATES(Node)
QOB_INSTANTIATE_WRITER_UPDATES(Edge)
QOB_INSTANTIATE_WRITER_UPDATES(Property)
QOB_INSTANTIATE_WRITER_UPDATES(Blob)
QOB_INSTANTIATE_WRITER_UPDATES(Index)
QOB_INSTANTIATE_WRITER_UPDATES(State)

#undef QOB_INSTANTIATE_WRITER_UPDATES

} // namespace graph::storage
