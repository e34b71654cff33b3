#include "storage/segments/FileTruncator.hpp"

#include "core/Logger.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace graph::storage {

FileTruncator::FileTruncator(std::shared_ptr<StorageIO> io, std::shared_ptr<SegmentTracker> tracker)
    : io_(std::move(io)), tracker_(std::move(tracker)) {}

// Works backwards from the end of the file: only a segment the tracker holds as
// free may go. A segment it does not know (never loaded: a chain cut short at
// open, or freed in an earlier session) stops the run, since it may hold data.
std::vector<std::uint64_t> FileTruncator::findTrailingFreeSegments() {
    const std::uint64_t fileSize = io_->fileSize();
    if (fileSize < kFileHeaderSize || (fileSize - kFileHeaderSize) % kSegmentSize != 0)
        return {};

    const auto freeList = tracker_->getFreeSegments();
    const std::unordered_set<std::uint64_t> freeSet(freeList.begin(), freeList.end());
    std::unordered_set<std::uint64_t> inUse;
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        for (const SegmentHeader &header : tracker_->getSegmentsByType(type))
            inUse.insert(header.segmentOffset);

    std::vector<std::uint64_t> trailing;
    for (std::uint64_t end = fileSize; end > kFileHeaderSize; end -= kSegmentSize) {
        const std::uint64_t offset = end - kSegmentSize;
        if (freeSet.count(offset) == 0 || inUse.count(offset) != 0)
            break;
        trailing.push_back(offset);
    }
    std::reverse(trailing.begin(), trailing.end());
    return trailing;
}

bool FileTruncator::truncate(platform::NativeHandle writeHandle) {
    const std::vector<std::uint64_t> trailing = findTrailingFreeSegments();
    if (trailing.empty())
        return false;
    if (!setLength(writeHandle, std::max(trailing.front(), kFileHeaderSize)))
        return false;
    for (std::uint64_t offset : trailing)
        tracker_->removeFreeSegment(offset);
    return true;
}

// A logged save syncs its new segments before it writes the headers that link
// them, so a partial tail left by a commit is not linked, and the log holds what
// was written into it: cutting it restores the file as it was before that save.
// A save that syncs only at its end (unlogged saves, recovery) may lose the
// length yet keep a link: completing that segment keeps every byte it has, and
// its data checksum judges the zeros that stand in for the rest.
bool FileTruncator::mendPartialTail(platform::NativeHandle writeHandle) {
    const std::uint64_t size = io_->fileSize();
    if (size <= kFileHeaderSize || isSegmentAligned(size))
        return false;
    const std::uint64_t whole = size - (size - kFileHeaderSize) % kSegmentSize;
    bool linked = false;
    for (std::uint32_t type = 0; type < kEntityTypeCount && !linked; ++type)
        for (const SegmentHeader &header : tracker_->getSegmentsByType(type))
            linked = linked || header.segmentOffset >= whole;
    const std::uint64_t mended = linked ? whole + kSegmentSize : whole;
    if (!setLength(writeHandle, mended))
        throw std::runtime_error("Cannot set the length of database file " +
                                 platform::NativeFile::pathOf(io_->writeHandle()) + " to " + std::to_string(mended) +
                                 " to mend a partial segment at its end: " + platform::NativeFile::lastErrorText());
    io_->sync();
    // Said as what will be: staged by an open that may still be refused.
    Logger::warn("File ends inside a segment at {}: it is {} to {} once the open has passed its checks", size,
                 linked ? "completed" : "cut", mended);
    return true;
}

bool FileTruncator::setLength(platform::NativeHandle writeHandle, std::uint64_t size) {
    // Through StorageIO when it is its handle, so an observer hears of the cut.
    if (writeHandle == platform::kInvalidHandle || writeHandle == io_->writeHandle()) {
        if (!io_->setLength(size))
            return false;
    } else if (!platform::NativeFile::setEndOfFile(writeHandle, size)) {
        return false;
    }
    // A read through the stream must not be served from what it buffered past the cut.
    if (const auto &stream = io_->stream()) {
        stream->clear();
        stream->seekg(0);
    }
    io_->forgetFileSize();
    return true;
}

} // namespace graph::storage
