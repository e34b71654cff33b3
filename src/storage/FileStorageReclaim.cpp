// FileStorage: segments that no chain reaches, taken back at open.
#include "storage/FileStorage.hpp"

#include "core/Logger.hpp"
#include "storage/segments/FileTruncator.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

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

namespace {

const char *recordName(std::uint32_t type) {
    static const char *const names[kEntityTypeCount] = {"node", "relationship", "property record",
                                                        "blob", "index node",   "state record"};
    return type < kEntityTypeCount ? names[type] : "record";
}

} // namespace

// A segment leaves its chain only when compaction or a reclaim frees it, and
// both blank its header first; one that a save opened and a crash left
// unlinked holds only records of that save, which the log still holds and
// the replay places in the chains. A live record that no chain's identifier
// range covers, and no log holds, is one the chains lost: a chain head or a
// link was damaged, and the segment is all that is left of it.
std::string FileStorage::findLostRecordLocked(const LoggedIds *logged) {
    std::array<std::vector<std::pair<std::int64_t, std::int64_t>>, kEntityTypeCount> covered;
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        for (const SegmentHeader &header : tracker_->chainHeaders(header_.chainHeads[type]))
            covered[type].emplace_back(header.startId, header.startId + std::int64_t{header.capacity});
    const auto inChain = [&](std::uint32_t type, std::int64_t id) {
        for (const auto &[first, end] : covered[type])
            if (id >= first && id < end)
                return true;
        return false;
    };
    for (std::uint64_t offset : findUnreachableSegmentsLocked()) {
        std::uint8_t bytes[kSegmentHeaderSize];
        if (io_->readAt(offset, bytes, sizeof bytes) < sizeof bytes)
            continue;
        const SegmentHeader header = SegmentHeader::decode(bytes);
        if (header.isBlank() || header.entityType >= kEntityTypeCount || header.findDamage())
            continue;
        const std::uint32_t used = std::min({header.used, header.capacity, kSlotsPerSegment});
        for (std::uint32_t slot = 0; slot < used; ++slot) {
            const std::int64_t id = header.startId + slot;
            if (!header.bit(slot) || inChain(header.entityType, id) ||
                (logged != nullptr && isLogged(*logged, header.entityType, id)))
                continue;
            return "the segment at offset " + std::to_string(offset) + " holds live " + recordName(header.entityType) +
                   " " + std::to_string(id) + ", which no chain of the file reaches" +
                   (logged != nullptr ? " and the log does not hold" : "") +
                   " (a chain head or link in the file is damaged)";
        }
    }
    return "";
}

std::size_t FileStorage::reclaimUnreachableSegments() {
    std::lock_guard lock(saveMutex_);
    if (!open_)
        throw std::runtime_error("Database must be open before reclaiming segments");
    // The open checked this before it wrote anything; should it meet a lost
    // record anyway, reclaiming would blank the only copy.
    if (const std::string lost = findLostRecordLocked(nullptr); !lost.empty()) {
        Logger::warn("No unreachable segment of {} was reclaimed: {}", path_, lost);
        return 0;
    }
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

std::vector<std::uint64_t> FileStorage::lendUnreachableSegments() {
    std::lock_guard lock(saveMutex_);
    std::vector<std::uint64_t> lent = findUnreachableSegmentsLocked();
    tracker_->adoptFreeSegments(lent);
    return lent;
}

void FileStorage::withdrawLentSegments(const std::vector<std::uint64_t> &lent) {
    std::lock_guard lock(saveMutex_);
    for (std::uint64_t offset : lent)
        tracker_->removeFreeSegment(offset);
}

bool FileStorage::holdsBlankHeader(std::uint64_t offset) const {
    std::uint8_t bytes[kSegmentHeaderSize];
    if (io_->readAt(offset, bytes, sizeof bytes) < sizeof bytes)
        return false;
    return SegmentHeader::decode(bytes).isBlank();
}

} // namespace graph::storage
