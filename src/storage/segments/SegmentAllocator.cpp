#include "storage/segments/SegmentAllocator.hpp"

#include "storage/segments/FileHeaderManager.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace graph::storage {

SegmentAllocator::SegmentAllocator(std::shared_ptr<StorageIO> io, std::shared_ptr<SegmentTracker> tracker,
                                   std::shared_ptr<FileHeaderManager> headerManager)
    : io_(std::move(io)), tracker_(std::move(tracker)), headerManager_(std::move(headerManager)) {}

namespace {

// Checked before a free segment is taken or the file grows, so a refused call
// leaves nothing behind.
void checkRequest(std::uint32_t type, std::uint32_t capacity) {
    if (type >= kEntityTypeCount)
        throw std::invalid_argument("Invalid segment type");
    if (capacity > kSlotsPerSegment)
        throw std::invalid_argument("Segment capacity exceeds " + std::to_string(kSlotsPerSegment) + " slots");
}

} // namespace

std::uint64_t SegmentAllocator::allocateSegment(std::uint32_t type, std::uint32_t capacity) {
    checkRequest(type, capacity);
    const std::vector<SegmentHeader> chain = tracker_->chainHeaders(tracker_->getChainHead(type));
    std::int64_t highestEnd = 0;
    for (const SegmentHeader &segment : chain)
        highestEnd = std::max(highestEnd, segment.startId + static_cast<std::int64_t>(segment.capacity));
    return linkNewSegment(type, capacity, highestEnd + 1);
}

std::uint64_t SegmentAllocator::allocateSegmentAt(std::uint32_t type, std::uint32_t capacity, std::int64_t startId) {
    checkRequest(type, capacity);
    return linkNewSegment(type, capacity, startId);
}

std::uint64_t SegmentAllocator::linkNewSegment(std::uint32_t type, std::uint32_t capacity, std::int64_t startId) {
    std::uint64_t offset = 0;
    auto freeSegments = tracker_->getFreeSegments();
    const bool reused = !freeSegments.empty();
    if (reused) {
        // The lowest free segment first keeps the tail of the file free for trimming.
        offset = *std::min_element(freeSegments.begin(), freeSegments.end());
        tracker_->removeFreeSegment(offset);
    } else {
        // The open mends a partial segment at the end, so the file ends on a
        // segment boundary; a segment placed anywhere else no chain could link.
        const std::uint64_t end = io_->fileSize();
        if (!isSegmentAligned(end))
            throw std::runtime_error("Cannot append a segment: the file length " + std::to_string(end) +
                                     " is not a whole number of segments");
        offset = io_->appendZeros(kSegmentSize);
    }

    // The header names its predecessor from its first write: the save syncs new
    // segments before it writes the links to them, so a chain on disk never
    // leads to a segment whose back link a power loss could still take.
    const std::uint64_t head = tracker_->getChainHead(type);
    std::uint64_t tail = 0;
    if (head != 0) {
        tail = tracker_->getChainTail(type);
        if (tail == 0)
            tail = tracker_->chainHeaders(head).back().segmentOffset;
    }

    SegmentHeader header;
    header.segmentOffset = offset;
    header.prevSegment = tail;
    header.startId = startId;
    header.capacity = capacity;
    header.entityType = type;
    header.bitmapBytes = (capacity + 7) / 8;

    std::uint8_t bytes[kSegmentHeaderSize];
    header.encode(bytes);
    io_->writeAt(offset, bytes, kSegmentHeaderSize);
    // A reused segment's data area still holds its former records.
    tracker_->registerSegment(header, !reused);

    if (tail == 0)
        tracker_->setChainHead(type, offset);
    else
        tracker_->updateLinks(tail, tracker_->getSegmentHeader(tail).prevSegment, offset);
    tracker_->setChainTail(type, offset);
    return offset;
}

void SegmentAllocator::freeSegment(std::uint64_t offset) {
    // Freed because its bits say nothing in it is live.
    tracker_->verifyBeforeUse(offset);
    const SegmentHeader header = tracker_->getSegmentHeader(offset);
    const std::uint32_t type = header.entityType;
    const bool wasHead = type < kEntityTypeCount && tracker_->getChainHead(type) == offset;

    if (header.prevSegment == 0) {
        if (type < kEntityTypeCount)
            tracker_->setChainHead(type, header.nextSegment);
    } else {
        auto prev = tracker_->getSegmentHeader(header.prevSegment);
        tracker_->updateLinks(header.prevSegment, prev.prevSegment, header.nextSegment);
    }
    if (header.nextSegment != 0) {
        auto next = tracker_->getSegmentHeader(header.nextSegment);
        tracker_->updateLinks(header.nextSegment, header.prevSegment, next.nextSegment);
    }
    if (wasHead)
        syncHeaderChainHeads();
    tracker_->addFreeSegment(offset);
}

void SegmentAllocator::syncHeaderChainHeads() {
    FileHeader *fileHeader = headerManager_->header();
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        fileHeader->chainHeads[type] = tracker_->getChainHead(type);
}

} // namespace graph::storage
