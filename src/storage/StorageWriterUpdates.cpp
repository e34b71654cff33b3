// StorageWriter: in-place rewrites of updated and deleted records.
#include "storage/StorageWriter.hpp"

#include "storage/segments/IDAllocator.hpp"

#include <stdexcept>
#include <string>

namespace graph::storage {

template <typename T>
void StorageWriter::applyUpdatesAndDeletes(const std::vector<const T *> &updated,
                                           const std::vector<const T *> &deleted) {
    // Grouped by segment, so that the scattered records of one segment (the
    // nodes and list heads an edge load relinks) go out in few writes.
    std::unordered_map<std::uint64_t, std::vector<const T *>> groups;
    for (const T *record : updated) {
        const std::uint64_t offset = findSegment<T>(record->id);
        if (offset == 0)
            throw std::runtime_error("Cannot update entity: entity not found via index lookup. ID: " +
                                     std::to_string(record->id));
        groups[offset].push_back(record);
    }
    std::vector<std::int64_t> freed;
    for (const T *record : deleted) {
        if (record->id <= 0)
            continue;
        freed.push_back(record->id);
        // An identifier never written to the file only goes back to the allocator.
        if (std::uint64_t offset = findSegment<T>(record->id))
            groups[offset].push_back(record);
    }
    writeToExistingSegments(groups);
    // Only once the slots say so: a failed save keeps the deletions pending, and
    // no identifier is handed out again while its live record is in the file.
    const auto &allocator = allocators_[entityTypeOf<T>];
    for (const std::int64_t id : freed)
        allocator->freeWrittenDeletion(id);
}

#define QOB_INSTANTIATE_WRITER_UPDATES(T)                                                                              \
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
