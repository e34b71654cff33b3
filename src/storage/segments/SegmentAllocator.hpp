#pragma once

#include <cstdint>
#include <memory>

namespace graph::storage {

class StorageIO;
class SegmentTracker;
class FileHeaderManager;

// Hands out segments (a freed one when the tracker knows one, else a new zero-filled
// segment appended to the file) linked at the tail of their type's chain, and takes
// them back. No state and no lock of its own: allocation and freeing are sequences
// of individually locked tracker steps, run only by the saving thread.
class SegmentAllocator {
public:
    SegmentAllocator(std::shared_ptr<StorageIO> io, std::shared_ptr<SegmentTracker> tracker,
                     std::shared_ptr<FileHeaderManager> headerManager);

    // Offset of a new segment of the type with a fresh header (written at once) and
    // a provisional startId one above the chain's highest startId + capacity.
    // Throws std::invalid_argument "Invalid segment type" for a type above 5.
    std::uint64_t allocateSegment(std::uint32_t type, std::uint32_t capacity);
    // The same with the startId the caller is about to place there; it needs no
    // walk of the chain, so a save appending thousands of segments stays linear.
    std::uint64_t allocateSegmentAt(std::uint32_t type, std::uint32_t capacity, std::int64_t startId);

    // Unlinks the segment from its chain and hands it to the tracker's free set.
    void freeSegment(std::uint64_t offset);

    // Copies the tracker's six chain heads into the in-memory file header.
    void syncHeaderChainHeads();

private:
    std::uint64_t linkNewSegment(std::uint32_t type, std::uint32_t capacity, std::int64_t startId);

    std::shared_ptr<StorageIO> io_;
    std::shared_ptr<SegmentTracker> tracker_;
    std::shared_ptr<FileHeaderManager> headerManager_;
};

} // namespace graph::storage
