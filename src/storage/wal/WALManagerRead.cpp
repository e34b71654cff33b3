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

void readExactly(platform::NativeHandle handle, std::uint64_t offset, std::uint8_t *out, std::uint64_t size) {
    const auto result = NativeFile::readAt(handle, offset, out, size);
    if (!result.ok || result.bytes != size)
        throw std::runtime_error("Failed to read WAL file");
}

// A torn append leaves the sectors it did not write as zeros: some 512-byte
// sector holds only zeros where the record [at, at + span) lies in it.
bool holdsZeroSectorPart(const std::uint8_t *record, std::uint64_t at, std::uint64_t span) {
    constexpr std::uint64_t kSector = 512;
    for (std::uint64_t from = at; from < at + span;) {
        const std::uint64_t to = std::min(at + span, (from / kSector + 1) * kSector);
        if (std::all_of(record + (from - at), record + (to - at), [](std::uint8_t b) { return b == 0; }))
            return true;
        from = to;
    }
    return false;
}

// The record at the start of window checks out as the reader demands.
bool recordAt(const std::uint8_t *window, std::uint64_t available, WALRecordHeader &header) {
    header = WALRecordHeader::decode(window);
    if (!header.wellFormed() || header.totalLength > available)
        return false;
    const std::uint64_t payloadLength = header.totalLength - WALRecordHeader::kSize;
    const std::uint8_t *payload = window + WALRecordHeader::kSize;
    if (header.checksum != (payloadLength == 0 ? 0 : computeCRC32(payload, payloadLength)))
        return false;
    if (header.type != WALRecordType::ENTITY_CHANGE)
        return true;
    return entityChangeSound(std::vector<std::uint8_t>(payload, payload + payloadLength));
}

// Searches [from, size) for a run of back-to-back records in which a
// transaction's COMMIT is followed by another transaction's BEGIN. A write
// transaction begins only once the previous one's commit record is synced,
// and that sync made every earlier byte of the log durable: a bad record
// before such a run was not torn by a power loss.
bool syncedCommitFollows(platform::NativeHandle handle, std::uint64_t from, std::uint64_t size) {
    constexpr std::uint64_t kWindow = 1 << 20;
    std::vector<std::uint8_t> window;
    std::uint64_t windowAt = from;
    std::int64_t committed = 0; // in the current run
    for (std::uint64_t at = from; at + WALRecordHeader::kSize <= size;) {
        if (at < windowAt || at + std::min(WALRecordHeader::kMaxLength, size - at) > windowAt + window.size()) {
            windowAt = at;
            window.resize(std::min(kWindow + WALRecordHeader::kMaxLength, size - at));
            readExactly(handle, at, window.data(), window.size());
        }
        WALRecordHeader header;
        if (!recordAt(window.data() + (at - windowAt), window.size() - (at - windowAt), header)) {
            committed = 0;
            ++at;
            continue;
        }
        if (header.type == WALRecordType::COMMIT && header.transactionId >= 1)
            committed = header.transactionId;
        else if (header.type == WALRecordType::BEGIN && committed != 0 && header.transactionId != committed)
            return true;
        at += header.totalLength;
    }
    return false;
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

std::uint64_t WALManager::forEachRecord(const std::function<void(const WALRecord &)> &fn) const {
    return walkRecords([&fn](const WALRecord &record) {
        fn(record);
        return true;
    });
}

std::uint64_t WALManager::walkRecords(const std::function<bool(const WALRecord &)> &fn) const {
    WALFileHeader fileHeader;
    if (!isOpen_ || !readHeader(fileHeader))
        return 0;
    const std::int64_t size = NativeFile::size(fileHandle_);
    if (size < 0)
        throw std::runtime_error("Cannot query the size of WAL file: " + path_);
    LogReader reader(fileHandle_, WALFileHeader::kSize, static_cast<std::uint64_t>(size));
    WALRecord record;
    std::uint8_t headerBytes[WALRecordHeader::kSize];
    std::uint64_t at = WALFileHeader::kSize;
    while (reader.remaining() >= WALRecordHeader::kSize) {
        if (reader.read(headerBytes, sizeof headerBytes) != sizeof headerBytes)
            break;
        record.header = WALRecordHeader::decode(headerBytes);
        // The fields are checked before the length is believed; zeros past the
        // end read as length 0 and stop here.
        if (!record.header.wellFormed())
            break;
        const std::uint64_t payloadLength = record.header.totalLength - WALRecordHeader::kSize;
        if (payloadLength > reader.remaining())
            break;
        record.payload.resize(payloadLength);
        if (reader.read(record.payload.data(), payloadLength) != payloadLength)
            break;
        const std::uint32_t expected = payloadLength == 0 ? 0 : computeCRC32(record.payload.data(), payloadLength);
        if (record.header.checksum != expected)
            break;
        if (record.header.type == WALRecordType::ENTITY_CHANGE && !entityChangeSound(record.payload))
            break;
        record.offset = at;
        if (!fn(record))
            break;
        at += record.header.totalLength;
    }
    return at;
}

void WALManager::checkValidEnd(std::uint64_t end) const {
    if (!isOpen_ || end < WALFileHeader::kSize)
        return;
    const std::int64_t signedSize = NativeFile::size(fileHandle_);
    if (signedSize < 0)
        throw std::runtime_error("Cannot query the size of WAL file: " + path_);
    const auto size = static_cast<std::uint64_t>(signedSize);
    if (end + WALRecordHeader::kSize > size)
        return; // cut short
    std::vector<std::uint8_t> bytes(std::min(WALRecordHeader::kMaxLength, size - end));
    readExactly(fileHandle_, end, bytes.data(), bytes.size());
    // A damaged length cannot say how far the record reaches: then only its
    // header is judged.
    const auto header = WALRecordHeader::decode(bytes.data());
    std::uint64_t span = WALRecordHeader::kSize;
    if (header.totalLength > WALRecordHeader::kSize && header.totalLength <= WALRecordHeader::kMaxLength) {
        if (end + header.totalLength > size)
            return;
        span = header.totalLength;
    }
    const std::string where = "Damaged WAL file " + path_ + ": record at offset " + std::to_string(end);
    if (!holdsZeroSectorPart(bytes.data(), end, span))
        throw std::runtime_error(where + " fails its checks and is not a torn tail; the records after it cannot "
                                         "be replayed");
    // An interrupted reset zeros the first record header before the rest: what
    // follows it then is the old log, not a tail.
    if (end == WALFileHeader::kSize &&
        std::all_of(bytes.begin(), bytes.begin() + WALRecordHeader::kSize, [](std::uint8_t b) { return b == 0; }))
        return;
    if (syncedCommitFollows(fileHandle_, end + 1, size))
        throw std::runtime_error(where + " fails its checks, and commits that were on disk before later ones "
                                         "began follow it; the records after it cannot be replayed");
}

bool WALManager::holdsOnlyZeros() const {
    const std::int64_t size = NativeFile::size(fileHandle_);
    if (size < 0)
        throw std::runtime_error("Cannot query the size of WAL file: " + path_);
    LogReader reader(fileHandle_, 0, static_cast<std::uint64_t>(size));
    std::vector<std::uint8_t> chunk(65536);
    while (reader.remaining() != 0) {
        const std::uint64_t got = reader.read(chunk.data(), chunk.size());
        if (got == 0)
            break;
        if (std::any_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got),
                        [](std::uint8_t b) { return b != 0; }))
            return false;
    }
    return true;
}

std::vector<WALRecord> WALManager::readAllRecords() const {
    std::vector<WALRecord> records;
    forEachRecord([&records](const WALRecord &record) { records.push_back(record); });
    return records;
}

} // namespace graph::storage::wal
