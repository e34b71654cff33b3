/*
 * Implements the byte-level tools that damage store and log files, and the life cycle of
 * TestStore. Creating and opening share two stages: openHandles sets up the file access and header
 * manager, then buildComponents wires the tracker, allocators and index from the header. The
 * header must therefore be written or read between the two. Saving and closing undo this in a
 * fixed order, and a closed store can be opened again.
 */
#include "StoreFixture.hpp"

#include "storage/platform/NativeFile.hpp"

#include <filesystem>
#include <stdexcept>
#include <zlib.h>

namespace graph::storage::testing {

void flipByte(const std::string &path, std::uint64_t offset) {
    auto bytes = readBytes(path, offset, 1);
    // Inverting all eight bits guarantees a changed byte, and at() throws if the offset lies past
    // the end and nothing was read.
    bytes.at(0) ^= 0xFF;
    writeBytes(path, offset, bytes);
}

std::uint64_t fileSize(const std::string &path) { return std::filesystem::file_size(path); }

std::vector<std::uint8_t> wholeFile(const std::string &path) { return readBytes(path, 0, fileSize(path)); }

void resizeFile(const std::string &path, std::uint64_t size) { std::filesystem::resize_file(path, size); }

std::uint32_t crc32Of(const std::vector<std::uint8_t> &bytes) {
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

void patchLogPayload(const std::string &path, std::uint64_t recordAt, std::uint64_t payloadAt,
                     const std::vector<std::uint8_t> &bytes) {
    // The length at the record's start counts its 32-byte header too, so a length of 100 means 68
    // payload bytes. The checksum at byte 20 covers the payload alone and is taken after the new
    // bytes are written. The patch must stay within the payload.
    const auto length = getLE<std::uint32_t>(readBytes(path, recordAt, 4), 0);
    writeBytes(path, recordAt + 32 + payloadAt, bytes);
    std::vector<std::uint8_t> checksum(4);
    putLE(checksum, 0, crc32Of(readBytes(path, recordAt + 32, length - 32)));
    writeBytes(path, recordAt + 20, checksum);
}

std::uint64_t findLogEntityChange(const std::string &path, std::uint64_t from) {
    for (std::uint64_t at = from;;) {
        const auto header = readBytes(path, at, 32);
        // A length below 32 cannot cover the record's own header, and a length of 0 would keep the
        // walk at the same place forever.
        if (header.size() < 32 || getLE<std::uint32_t>(header, 0) < 32)
            throw std::runtime_error("test helper finds no entity change in " + path);
        // Byte 16 holds the record type.
        if (header[16] == 4)
            return at;
        at += getLE<std::uint32_t>(header, 0);
    }
}

void fixUpDataCrc(const std::string &path, std::uint64_t segmentOffset) {
    auto data = readBytes(path, segmentOffset + kSegmentHeaderSize, kSegmentDataSize);
    // The checksum spans the full data area, unused slots included, so a short read is padded with
    // zeros.
    data.resize(kSegmentDataSize, 0);
    patchSegmentHeader<std::uint32_t>(path, segmentOffset, 116, crc32Of(data));
}

void TestStore::openHandles(bool create) {
    if (create) {
        writeHandle_ = platform::NativeFile::createReadWrite(path_);
        if (writeHandle_ == platform::kInvalidHandle)
            throw std::runtime_error("test store cannot create " + path_);
    }
    // A new file has to exist before the stream can open it, so creation comes first.
    stream = std::make_shared<platform::FileReadStream>(path_);
    if (!stream->is_open())
        throw std::runtime_error("test store cannot open " + path_);
    if (!create)
        writeHandle_ = platform::NativeFile::openReadWrite(path_);
    readHandle_ = platform::NativeFile::openReadOnly(path_);
    io = std::make_shared<StorageIO>(stream, writeHandle_, readHandle_);
    headerManager = std::make_shared<FileHeaderManager>(stream, &header);
    headerManager->writeThrough(io);
}

void TestStore::create() {
    // Clears what an earlier use of this store left in the header.
    header = FileHeader{};
    openHandles(true);
    headerManager->writeInitialHeader();
    buildComponents();
}

void TestStore::open() {
    openHandles(false);
    headerManager->readAndValidate();
    buildComponents();
}

void TestStore::buildComponents() {
    // Comes before the allocators, which are handed the header manager's identifier counters.
    headerManager->loadMaxIds();
    tracker = std::make_shared<SegmentTracker>(io, header);
    for (std::uint32_t t = 0; t < kEntityTypeCount; ++t) {
        ids[t] = std::make_shared<IDAllocator>(static_cast<std::int32_t>(t), tracker, headerManager->maxIdCounter(t));
        ids[t]->resetScanState();
    }
    segments = std::make_shared<SegmentAllocator>(io, tracker, headerManager);
    index = std::make_shared<SegmentIndexManager>(tracker);
    tracker->setIndexManager(index);
    std::array<const std::uint64_t *, kEntityTypeCount> heads{};
    for (std::uint32_t t = 0; t < kEntityTypeCount; ++t)
        heads[t] = &header.chainHeads[t];
    // The index receives pointers into header.chainHeads, so the header must stay in place while
    // the index is in use.
    index->setChainHeads(heads, true);
    for (std::uint32_t t = 0; t < kEntityTypeCount; ++t) {
        // One walk of each chain yields both the highest identifier found, which the allocator is
        // reconciled with, and the index entries for that type.
        auto [highest, entries] = SegmentIndexManager::scanChain(*tracker, header.chainHeads[t]);
        ids[t]->reconcileWithPhysicalMax(static_cast<std::uint64_t>(highest));
        index->replaceTypeEntries(t, std::move(entries));
    }
}

void TestStore::save() {
    tracker->flushDirtySegments();
    // The file header's checksum is built from the segments' checksums, so dirty segment headers
    // go out before it and the file header is written after it.
    headerManager->updateChecksum(tracker->collectSegmentChecksums());
    headerManager->writeHeader();
    io->sync();
}

void TestStore::close() {
    ids = {};
    segments.reset();
    index.reset();
    tracker.reset();
    io.reset();
    headerManager.reset();
    platform::NativeFile::close(writeHandle_);
    platform::NativeFile::close(readHandle_);
    // Together with the null check on the stream, this lets close run again, as the destructor
    // does after an explicit close.
    writeHandle_ = readHandle_ = platform::kInvalidHandle;
    if (stream)
        stream->close();
    stream.reset();
}

} // namespace graph::storage::testing
