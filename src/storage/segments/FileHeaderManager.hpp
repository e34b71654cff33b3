#pragma once

#include "storage/platform/FileReadStream.hpp"
#include "storage/segments/FileHeader.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace graph::storage {

class StorageIO;

// Reads, checks and writes the file header image that FileStorage owns, and keeps
// the six max-id counters that the identifier allocators advance (each under its
// own allocator's mutex; the counters are atomic so a header write may read them
// while an allocator runs). Takes no lock: its callers (open, save, close,
// recovery) never run two header operations at once.
class FileHeaderManager {
public:
    // Throws "Invalid or closed file handle provided to FileHeaderManager" for a
    // missing stream or one whose file is not open.
    FileHeaderManager(std::shared_ptr<platform::FileReadStream> stream, FileHeader *header);

    // Reads the image from offset 0 (through the stream) and checks size, magic
    // and version.
    void readAndValidate();
    // New file: writes the image with a zero checksum. The caller makes it durable.
    void writeInitialHeader();
    // Copies the image's max ids into the counters.
    void loadMaxIds();
    // Copies the counters into the image and writes it at offset 0 (held with a
    // save's other writes while the save combines them).
    void writeHeader();
    // The StorageIO every header write goes through; set before the first write.
    // Writing without one throws std::logic_error.
    void writeThrough(std::shared_ptr<StorageIO> io) { io_ = std::move(io); }
    // Sets the image's checksum to the CRC-32 of the segment checksums (in
    // ascending segment order, each as four little-endian bytes); 0 for none.
    void updateChecksum(const std::vector<std::uint32_t> &segmentChecksums);
    // Sets the image's checksum to that value, computed by the caller
    // (SegmentTracker::combinedSegmentChecksum keeps it current).
    void setChecksum(std::uint32_t combined) { header_->checksum = combined; }

    // The counter of one entity type (0-5); allocators keep this pointer.
    std::atomic<std::uint64_t> *maxIdCounter(std::uint32_t type);
    FileHeader *header() const { return header_; }

private:
    void writeImage();

    std::shared_ptr<platform::FileReadStream> stream_;
    std::shared_ptr<StorageIO> io_;
    FileHeader *header_;
    std::atomic<std::uint64_t> maxIds_[FileHeader::kTypeCount];
};

} // namespace graph::storage
