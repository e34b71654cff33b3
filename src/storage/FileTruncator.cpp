#include "storage/FileTruncator.hpp"

#include "storage/SegmentTracker.hpp"
#include "storage/StorageIO.hpp"

#include <algorithm>
#include <unordered_set>

namespace graph::storage {

FileTruncator::FileTruncator(std::shared_ptr<StorageIO> io, std::string path, std::shared_ptr<SegmentTracker> tracker)
    : io_(std::move(io)), path_(std::move(path)), tracker_(std::move(tracker)) {}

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
    const std::uint64_t newSize = std::max(trailing.front(), kFileHeaderSize);

    if (writeHandle == platform::kInvalidHandle)
        writeHandle = io_->writeHandle();
    if (!platform::NativeFile::setEndOfFile(writeHandle, newSize))
        return false;
    // A read through the stream must not be served from what it buffered past the cut.
    if (const auto &stream = io_->stream()) {
        stream->clear();
        stream->seekg(0);
    }
    io_->forgetFileSize();
    for (std::uint64_t offset : trailing)
        tracker_->removeFreeSegment(offset);
    return true;
}

} // namespace graph::storage
