#pragma once

#include "storage/format/FixedSizeSerializer.hpp"
#include "storage/records/EntityType.hpp"
#include "storage/segments/FileHeader.hpp"
#include "storage/segments/FileHeaderManager.hpp"
#include "storage/segments/IDAllocator.hpp"
#include "storage/segments/SegmentAllocator.hpp"
#include "storage/segments/SegmentHeader.hpp"
#include "storage/segments/SegmentIndexManager.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"
#include "support/FileBytes.hpp"
#include "support/TempDir.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace graph::storage::testing {

// File offset of the k-th segment: segments follow the file header back to back.
constexpr std::uint64_t kAt(int k) { return kFileHeaderSize + k * kSegmentSize; }
inline constexpr std::uint64_t kFirstSegment = kAt(0);
inline constexpr std::uint64_t kSecondSegment = kAt(1);

// Raw access to the file behind a store, for building damaged files.
using graph::testing::readBytes;
using graph::testing::writeBytes;
void flipByte(const std::string &path, std::uint64_t offset);
std::uint64_t fileSize(const std::string &path);
std::vector<std::uint8_t> wholeFile(const std::string &path);
void resizeFile(const std::string &path, std::uint64_t size);
std::uint32_t crc32Of(const std::vector<std::uint8_t> &bytes);
// Overwrites bytes of the payload of the log record at recordAt and recomputes
// its checksum, so that only the reader's field checks can refuse the record.
void patchLogPayload(const std::string &path, std::uint64_t recordAt, std::uint64_t payloadAt,
                     const std::vector<std::uint8_t> &bytes);
// Offset of the first ENTITY_CHANGE record at or after the record at `from`.
std::uint64_t findLogEntityChange(const std::string &path, std::uint64_t from);

template <typename T>
void putLE(std::vector<std::uint8_t> &bytes, std::size_t at, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}
template <typename T>
T getLE(const std::vector<std::uint8_t> &bytes, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
    return static_cast<T>(v);
}
// Overwrites a little-endian field of the segment header at segmentOffset.
template <typename T>
void patchSegmentHeader(const std::string &path, std::uint64_t segmentOffset, std::size_t fieldAt, T value) {
    std::vector<std::uint8_t> bytes(sizeof(T));
    putLE(bytes, 0, value);
    writeBytes(path, segmentOffset + fieldAt, bytes);
}
// Recomputes a segment's stored data CRC, so a damaged slot passes verification.
void fixUpDataCrc(const std::string &path, std::uint64_t segmentOffset);

// The segment store wired together the way the storage opens a file: header,
// I/O on three handles, tracker with its index, allocator and six identifier
// allocators reconciled with the chains.
class TestStore {
public:
    explicit TestStore(std::string path) : path_(std::move(path)) {}
    ~TestStore() { close(); }

    void create();
    void open();
    // Writes dirty segment headers, the header checksum and the file header, then syncs.
    void save();
    void close();
    void reopen() {
        close();
        open();
    }

    // Places records with consecutive identifiers the way a save places new
    // entities: continuing the chain's last segment while identifiers follow on,
    // else opening a segment whose startId is the record's identifier.
    template <typename T>
    void place(const std::vector<T> &records);

    const std::string &path() const { return path_; }
    FileHeader header;
    std::shared_ptr<platform::FileReadStream> stream;
    std::shared_ptr<StorageIO> io;
    std::shared_ptr<FileHeaderManager> headerManager;
    std::shared_ptr<SegmentTracker> tracker;
    std::shared_ptr<SegmentIndexManager> index;
    std::shared_ptr<SegmentAllocator> segments;
    std::array<std::shared_ptr<IDAllocator>, kEntityTypeCount> ids;

private:
    // The file (created empty when asked), its handles, I/O and header manager.
    void openHandles(bool create);
    void buildComponents();

    std::string path_;
    platform::NativeHandle writeHandle_ = platform::kInvalidHandle;
    platform::NativeHandle readHandle_ = platform::kInvalidHandle;
};

template <typename T>
void TestStore::place(const std::vector<T> &records) {
    constexpr std::uint32_t type = entityTypeOf<T>;
    std::size_t next = 0;
    while (next < records.size()) {
        std::uint64_t segment = tracker->getChainTail(type);
        SegmentHeader h;
        if (segment != 0)
            h = tracker->getSegmentHeader(segment);
        if (segment == 0 || h.used == h.capacity || records[next].id != h.startId + h.used) {
            bool first = tracker->getChainHead(type) == 0;
            segment = segments->allocateSegment(type, kSlotsPerSegment);
            if (first) {
                header.chainHeads[type] = segment;
                tracker->setChainHead(type, segment);
            }
            h = tracker->getSegmentHeader(segment);
        }
        std::uint32_t startSlot = h.used;
        std::size_t run = 1;
        while (next + run < records.size() && startSlot + run < h.capacity &&
               records[next + run].id == records[next + run - 1].id + 1)
            ++run;
        std::vector<std::uint8_t> buffer;
        for (std::size_t i = 0; i < run; ++i) {
            auto image = serializeEntity(records[next + i], kSlotSize);
            buffer.insert(buffer.end(), image.begin(), image.end());
        }
        tracker->writeSlotImages(segment, startSlot, buffer.data(), buffer.size());
        const std::int64_t firstId = records[next].id;
        tracker->updateSegmentHeader(segment, [&](SegmentHeader &s) {
            s.used = static_cast<std::uint32_t>(startSlot + run);
            if (startSlot == 0)
                s.startId = firstId;
        });
        tracker->setSlotRangeActive(segment, startSlot, static_cast<std::uint32_t>(run), true);
        ids[type]->updateMaxId(static_cast<std::uint64_t>(records[next + run - 1].id));
        next += run;
    }
}

} // namespace graph::storage::testing
