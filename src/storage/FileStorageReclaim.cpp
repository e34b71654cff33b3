// FileStorage: segments that no chain reaches, taken back at open.
#include "storage/FileStorage.hpp"

#include "core/Logger.hpp"
#include "storage/segments/FileTruncator.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"

#include <stdexcept>
#include <unordered_set>

namespace graph::storage {

// A crash between a segment's creation and the write that links it leaves
// whole segments no chain names; so do segments freed in an earlier session
// (the free set is not in the file). The chains loaded at open are complete (a
// damaged link stops the open), so whatever they and the free set miss holds
// nothing anyone reads.
std::vector<std::uint64_t> FileStorage::findUnreachableSegmentsLocked() {
    std::unordered_set<std::uint64_t> known;
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        for (const SegmentHeader &header : tracker_->getSegmentsByType(type))
            known.insert(header.segmentOffset);
    for (std::uint64_t offset : tracker_->getFreeSegments())
        known.insert(offset);
    std::vector<std::uint64_t> unreachable;
    const std::uint64_t size = io_->fileSize();
    for (std::uint64_t offset = kFileHeaderSize; offset + kSegmentSize <= size; offset += kSegmentSize)
        if (known.count(offset) == 0)
            unreachable.push_back(offset);
    return unreachable;
}

std::size_t FileStorage::reclaimUnreachableSegments() {
    std::lock_guard lock(saveMutex_);
    if (!open_)
        throw std::runtime_error("Database must be open before reclaiming segments");
    // A blank header marks a segment freed for good in an earlier session (by
    // compaction or an earlier reclaim): it joins the free set as it is. Only
    // the others still hold a header that describes something.
    std::vector<std::uint64_t> freed;
    std::vector<std::uint64_t> stray;
    for (std::uint64_t offset : findUnreachableSegmentsLocked())
        (holdsBlankHeader(offset) ? freed : stray).push_back(offset);
    tracker_->adoptFreeSegments(freed);
    if (stray.empty() && truncator_->findTrailingFreeSegments().empty())
        return 0;
    // Blank headers first, so no later open or scan takes their old bytes for
    // a segment; the run at the end of the file is then cut, the rest reused by
    // the next allocations. Journaled like compaction: a crash or a failure
    // inside leaves the file (and the free set) as before, to be reclaimed at
    // the next open.
    runJournaledLocked([&] {
        for (std::uint64_t offset : stray)
            tracker_->addFreeSegment(offset);
        truncator_->truncate(writeHandle_);
    });
    if (!stray.empty())
        Logger::info("Reclaimed {} segments that no chain reached in {}", stray.size(), path_);
    return stray.size();
}

bool FileStorage::holdsBlankHeader(std::uint64_t offset) const {
    std::uint8_t bytes[kSegmentHeaderSize];
    if (io_->readAt(offset, bytes, sizeof bytes) < sizeof bytes)
        return false;
    return SegmentHeader::decode(bytes).isBlank();
}

} // namespace graph::storage
