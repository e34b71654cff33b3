/*
 * Packs the log's file, record and entity-change headers into fixed-size byte blocks and unpacks
 * them again. Buffer sizes are not checked: the caller supplies at least kSize bytes. Decoding
 * accepts whatever it is given, so the fields can be relied on only after valid or wellFormed has
 * passed. The record header is checked first, because its totalLength gives the payload length
 * that the entity-change check needs.
 */
#include "storage/wal/WALFormat.hpp"

#include "storage/data/DirtyEntry.hpp"
#include "storage/format/ByteOrder.hpp"

#include <cstring>

namespace graph::storage::wal {

using byteorder::load;
using byteorder::store;

void WALFileHeader::encode(std::uint8_t *out) const {
    std::memset(out, 0, kSize);
    store(out, magic);
    store(out + 4, version);
    store(out + 8, fileId);
    store(out + 16, checkpoint);
    std::uint32_t flags = 0;
    // Stored only together with its flag bit, so a state that was never set stays distinct from a
    // real value of 0.
    if (hasFileState) {
        store(out + 20, fileState);
        flags |= kFileStateSet;
    }
    if (hasPreviousId) {
        store(out + 28, previousId);
        flags |= kPreviousIdSet;
    }
    store(out + 24, flags);
}

WALFileHeader WALFileHeader::decode(const std::uint8_t *in) {
    WALFileHeader header;
    header.magic = load<std::uint32_t>(in);
    header.version = load<std::uint32_t>(in + 4);
    header.fileId = load<std::uint64_t>(in + 8);
    header.checkpoint = load<std::uint32_t>(in + 16);
    // A clear bit leaves the field at its default: flags of 2 yield previousId but no fileState.
    const auto flags = load<std::uint32_t>(in + 24);
    header.hasFileState = (flags & kFileStateSet) != 0;
    if (header.hasFileState)
        header.fileState = load<std::uint32_t>(in + 20);
    header.hasPreviousId = (flags & kPreviousIdSet) != 0;
    if (header.hasPreviousId)
        header.previousId = load<std::uint32_t>(in + 28);
    return header;
}

void WALRecordHeader::encode(std::uint8_t *out) const {
    std::memset(out, 0, kSize);
    store(out, totalLength);
    store(out + 8, transactionId);
    out[16] = static_cast<std::uint8_t>(type);
    store(out + 20, checksum);
}

WALRecordHeader WALRecordHeader::decode(const std::uint8_t *in) {
    WALRecordHeader header;
    header.totalLength = load<std::uint32_t>(in);
    header.transactionId = load<std::int64_t>(in + 8);
    // A byte that names no type still converts; wellFormed then falls through its switch and
    // rejects it, as with type 0 in zeroed space.
    header.type = static_cast<WALRecordType>(in[16]);
    header.checksum = load<std::uint32_t>(in + 20);
    return header;
}

bool WALRecordHeader::wellFormed() const {
    switch (type) {
    case WALRecordType::BEGIN:
    case WALRecordType::COMMIT:
    case WALRecordType::ROLLBACK:
        return totalLength == kSize;
    case WALRecordType::ENTITY_CHANGE:
        // Admits 57 (32 + 24 + 1) to 312 (32 + 24 + 256) bytes.
        return totalLength > kSize + WALEntityChangeHeader::kSize && totalLength <= kMaxLength;
    }
    return false;
}

void WALEntityChangeHeader::encode(std::uint8_t *out) const {
    std::memset(out, 0, kSize);
    out[0] = entityType;
    out[1] = operation;
    store(out + 8, entityId);
    store(out + 16, dataLength);
}

WALEntityChangeHeader WALEntityChangeHeader::decode(const std::uint8_t *in) {
    WALEntityChangeHeader header;
    header.entityType = in[0];
    header.operation = in[1];
    header.entityId = load<std::int64_t>(in + 8);
    header.dataLength = load<std::uint32_t>(in + 16);
    return header;
}

bool WALEntityChangeHeader::wellFormed(std::uint64_t payloadLength) const {
    // The lengths must agree exactly: a 100-byte image needs a 124-byte payload. The sum is
    // 64-bit, so it cannot wrap.
    return entityType < kEntityTypeCount && operation <= static_cast<int>(EntityChangeType::DELETED) && entityId >= 1 &&
           entityId <= kMaxEntityId && dataLength >= 1 && dataLength <= kMaxDataLength &&
           payloadLength == kSize + dataLength;
}

} // namespace graph::storage::wal
