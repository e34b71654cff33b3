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
    const std::vector<std::uint64_t> unreachable = findUnreachableSegmentsLocked();
    if (unreachable.empty())
        return 0;
    // Blank headers first, so no later open or scan takes their old bytes for
    // a segment; the run at the end of the file is then cut, the rest reused by
    // the next allocations. Journaled like compaction: a crash or a failure
    // inside leaves the file (and the free set) as before, to be reclaimed at
    // the next open.
    runJournaledLocked([&] {
        for (std::uint64_t offset : unreachable)
            tracker_->addFreeSegment(offset);
        truncator_->truncate(writeHandle_);
    });
    Logger::info("Reclaimed {} segments that no chain reached in {}", unreachable.size(), path_);
    return unreachable.size();
}

} // namespace graph::storage
