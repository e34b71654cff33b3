/*
 * Moves the header image between the file and the FileHeader it was given, and keeps the live
 * max-id counters beside it. For an existing file, readAndValidate fills the image and loadMaxIds
 * then seeds the counters. For a save, the checksum is set first and writeHeader then copies the
 * counters in and writes everything at once. Reads go through the stream and writes through the
 * StorageIO.
 */
#include "storage/segments/FileHeaderManager.hpp"
#include "storage/DamageError.hpp"

#include "storage/format/ByteOrder.hpp"
#include "storage/segments/StorageIO.hpp"

#include <stdexcept>
#include <string>
#include <zlib.h>

namespace graph::storage {

FileHeaderManager::FileHeaderManager(std::shared_ptr<platform::FileReadStream> stream, FileHeader *header)
    : stream_(std::move(stream)), header_(header) {
    if (!stream_ || !stream_->is_open() || header_ == nullptr)
        throw std::runtime_error("Invalid or closed file handle provided to FileHeaderManager");
    // Zero suits a new file, whose first identifier is 1. For an existing file loadMaxIds must run
    // before anything allocates, or identifiers already in use would be handed out again.
    for (auto &counter : maxIds_)
        counter.store(0);
}

void FileHeaderManager::readAndValidate() {
    // A failed read must not leave a valid-looking magic behind.
    header_->magic.fill(0);
    std::uint8_t bytes[FileHeader::kSize];
    stream_->clear();
    stream_->seekg(0);
    stream_->read(reinterpret_cast<char *>(bytes), FileHeader::kSize);
    // The count must be taken before the state is cleared; a file of 127 bytes fails here.
    bool complete = static_cast<std::size_t>(stream_->gcount()) == FileHeader::kSize;
    stream_->clear();
    if (!complete)
        throw DamageError("Database integrity error: File is empty or truncated.");

    // Decoded into a local first, so a refused file leaves the image as it was apart from the
    // zeroed magic. A damaged tie does not fail here: tieDamaged is copied along with the rest.
    FileHeader read = FileHeader::decode(bytes);
    if (read.magic != FileHeader::kMagic)
        throw DamageError("Invalid file format: Magic number mismatch.");
    if (read.version != FileHeader::kVersion)
        throw DamageError("Unsupported file format version: " + std::to_string(read.version) + " (expected " +
                          std::to_string(FileHeader::kVersion) + ")");
    *header_ = read;
}

// Unlike writeHeader, this writes the max ids already in the image and does not consult the
// counters.
void FileHeaderManager::writeInitialHeader() {
    header_->checksum = 0;
    writeImage();
}

void FileHeaderManager::writeImage() {
    if (!io_)
        throw std::logic_error("FileHeaderManager writes only through a StorageIO");
    std::uint8_t bytes[FileHeader::kSize];
    header_->encode(bytes);
    // A failure names the file and the system's reason (StorageIO).
    io_->writeAt(0, bytes, FileHeader::kSize);
}

void FileHeaderManager::loadMaxIds() {
    for (std::size_t t = 0; t < FileHeader::kTypeCount; ++t)
        maxIds_[t].store(header_->maxIds[t]);
}

// Each counter is loaded on its own, so the six values are not one common snapshot; an identifier
// allocated after its load reaches the file with the next header write.
void FileHeaderManager::writeHeader() {
    for (std::size_t t = 0; t < FileHeader::kTypeCount; ++t)
        header_->maxIds[t] = maxIds_[t].load();
    writeImage();
}

void FileHeaderManager::updateChecksum(const std::vector<std::uint32_t> &segmentChecksums) {
    if (segmentChecksums.empty()) {
        header_->checksum = 0;
        return;
    }
    // Three segments give 12 bytes, the last checksum at bytes 8..11. Order counts: the same
    // checksums in another order generally give another result.
    std::vector<std::uint8_t> bytes(segmentChecksums.size() * 4);
    for (std::size_t i = 0; i < segmentChecksums.size(); ++i)
        byteorder::store(bytes.data() + 4 * i, segmentChecksums[i]);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
    header_->checksum = static_cast<std::uint32_t>(crc);
}

// The pointer leads into this object, so the manager must outlive every allocator that holds it.
std::atomic<std::uint64_t> *FileHeaderManager::maxIdCounter(std::uint32_t type) {
    if (type >= FileHeader::kTypeCount)
        throw std::invalid_argument("Invalid entity type");
    return &maxIds_[type];
}

} // namespace graph::storage
