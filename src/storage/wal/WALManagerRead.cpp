// WALManager: reading the log back.
#include "storage/wal/WALManager.hpp"

#include "storage/format/Crc32.hpp"
#include "storage/format/MemoryStreams.hpp"
#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/EntityType.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>
#include <stdexcept>

namespace graph::storage::wal {

using platform::NativeFile;

namespace {

// Sequential reads of the log through a large window, so a log of millions of
// records costs a few hundred reads instead of two per record.
class LogReader {
public:
    LogReader(platform::NativeHandle handle, std::uint64_t offset, std::uint64_t end)
        : handle_(handle), offset_(offset), next_(offset), end_(end) {}

    std::uint64_t remaining() const { return end_ - offset_; }

    // Up to size bytes at the current offset; fewer only at the end of the file.
    std::uint64_t read(std::uint8_t *out, std::uint64_t size) {
        std::uint64_t done = 0;
        while (done < size) {
            if (windowPos_ == window_.size() && !refill())
                break;
            const std::uint64_t take = std::min<std::uint64_t>(size - done, window_.size() - windowPos_);
            std::memcpy(out + done, window_.data() + windowPos_, take);
            windowPos_ += take;
            done += take;
        }
        offset_ += done;
        return done;
    }

private:
    bool refill() {
        const std::uint64_t want = std::min<std::uint64_t>(kWindow, end_ - std::min(end_, next_));
        window_.resize(want);
        windowPos_ = 0;
        if (want == 0)
            return false;
        const auto result = NativeFile::readAt(handle_, next_, window_.data(), want);
        if (!result.ok)
            throw std::runtime_error("Failed to read WAL file");
        window_.resize(result.bytes);
        next_ += result.bytes;
        return result.bytes != 0;
    }

    static constexpr std::uint64_t kWindow = 1 << 20;
    platform::NativeHandle handle_;
    std::uint64_t offset_; // of the next byte handed out
    std::uint64_t next_;   // of the next byte to read into the window
    std::uint64_t end_;
    std::vector<std::uint8_t> window_;
    std::size_t windowPos_ = 0;
};

template <typename T>
bool decodes(const std::uint8_t *slot) {
    MemoryReader source(slot, kSlotSize);
    std::istream in(&source);
    try {
        T::deserialize(in);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// The payload's image decodes as the record's entity type, zero-padded to a
// slot as recovery reads it. A replay that threw here would fail every open.
bool imageDecodes(const WALEntityChangeHeader &sub, const std::uint8_t *image) {
    std::array<std::uint8_t, kSlotSize> slot{};
    std::memcpy(slot.data(), image, sub.dataLength);
    switch (sub.entityType) {
    case kNodeType:
        return decodes<Node>(slot.data());
    case kEdgeType:
        return decodes<Edge>(slot.data());
    case kPropertyType:
        return decodes<Property>(slot.data());
    case kBlobType:
        return decodes<Blob>(slot.data());
    case kIndexType:
        return decodes<Index>(slot.data());
    case kStateType:
        return decodes<State>(slot.data());
    }
    return false;
}

// Everything a replay acts on, checked once the payload matched its checksum.
bool entityChangeSound(const std::vector<std::uint8_t> &payload) {
    const auto sub = WALEntityChangeHeader::decode(payload.data());
    return sub.wellFormed(payload.size()) && imageDecodes(sub, payload.data() + WALEntityChangeHeader::kSize);
}

} // namespace

bool WALManager::readHeader(WALFileHeader &header) const {
    if (fileHandle_ == platform::kInvalidHandle)
        return false;
    std::uint8_t bytes[WALFileHeader::kSize];
    const auto result = NativeFile::readAt(fileHandle_, 0, bytes, sizeof bytes);
    if (!result.ok || result.bytes != sizeof bytes)
        return false;
    header = WALFileHeader::decode(bytes);
    return header.valid();
}

bool WALManager::validateHeader() const {
    WALFileHeader header;
    return readHeader(header);
}

bool WALManager::needsRecovery() const {
    bool any = false;
    walkRecords([&any](const WALRecord &) {
        any = true;
        return false;
    });
    return any;
}

void WALManager::forEachRecord(const std::function<void(const WALRecord &)> &fn) const {
    walkRecords([&fn](const WALRecord &record) {
        fn(record);
        return true;
    });
}

void WALManager::walkRecords(const std::function<bool(const WALRecord &)> &fn) const {
    WALFileHeader fileHeader;
    if (!isOpen_ || !readHeader(fileHeader))
        return;
    const std::int64_t size = NativeFile::size(fileHandle_);
    if (size < 0)
        throw std::runtime_error("Cannot query the size of WAL file: " + path_);
    LogReader reader(fileHandle_, WALFileHeader::kSize, static_cast<std::uint64_t>(size));
    WALRecord record;
    std::uint8_t headerBytes[WALRecordHeader::kSize];
    while (reader.remaining() >= WALRecordHeader::kSize) {
        if (reader.read(headerBytes, sizeof headerBytes) != sizeof headerBytes)
            return;
        record.header = WALRecordHeader::decode(headerBytes);
        // The fields are checked before the length is believed; zeros past the
        // end read as length 0 and stop here.
        if (!record.header.wellFormed())
            return;
        const std::uint64_t payloadLength = record.header.totalLength - WALRecordHeader::kSize;
        if (payloadLength > reader.remaining())
            return;
        record.payload.resize(payloadLength);
        if (reader.read(record.payload.data(), payloadLength) != payloadLength)
            return;
        const std::uint32_t expected = payloadLength == 0 ? 0 : computeCRC32(record.payload.data(), payloadLength);
        if (record.header.checksum != expected)
            return;
        if (record.header.type == WALRecordType::ENTITY_CHANGE && !entityChangeSound(record.payload))
            return;
        if (!fn(record))
            return;
    }
}

std::vector<WALRecord> WALManager::readAllRecords() const {
    std::vector<WALRecord> records;
    forEachRecord([&records](const WALRecord &record) { records.push_back(record); });
    return records;
}

} // namespace graph::storage::wal
