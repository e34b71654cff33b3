#include "storage/wal/WALFormat.hpp"

#include "storage/ByteOrder.hpp"
#include "storage/Crc32.hpp"

#include <cstring>

namespace graph::storage::wal {

using byteorder::load;
using byteorder::store;

namespace {

constexpr std::uint64_t kFileHeaderChecked = 28;
constexpr std::uint64_t kRecordHeaderChecked = 24;

} // namespace

void WALFileHeader::encode(std::uint8_t *out) const {
    std::memset(out, 0, kSize);
    store(out, magic);
    store(out + 4, version);
    store(out + 8, salt);
    store(out + kFileHeaderChecked, computeCRC32(out, kFileHeaderChecked));
}

WALFileHeader WALFileHeader::decode(const std::uint8_t *in) {
    WALFileHeader header;
    header.magic = load<std::uint32_t>(in);
    header.version = load<std::uint32_t>(in + 4);
    header.salt = load<std::uint32_t>(in + 8);
    header.checksumValid = load<std::uint32_t>(in + kFileHeaderChecked) == computeCRC32(in, kFileHeaderChecked);
    return header;
}

void WALRecordHeader::encode(std::uint8_t *out) const {
    std::memset(out, 0, kSize);
    store(out, totalLength);
    store(out + 4, salt);
    store(out + 8, transactionId);
    out[16] = static_cast<std::uint8_t>(type);
    store(out + 20, checksum);
    store(out + kRecordHeaderChecked, computeCRC32(out, kRecordHeaderChecked));
}

WALRecordHeader WALRecordHeader::decode(const std::uint8_t *in) {
    WALRecordHeader header;
    header.totalLength = load<std::uint32_t>(in);
    header.salt = load<std::uint32_t>(in + 4);
    header.transactionId = load<std::int64_t>(in + 8);
    header.type = static_cast<WALRecordType>(in[16]);
    header.checksum = load<std::uint32_t>(in + 20);
    return header;
}

bool WALRecordHeader::intact(const std::uint8_t *in) {
    return load<std::uint32_t>(in + kRecordHeaderChecked) == computeCRC32(in, kRecordHeaderChecked);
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

} // namespace graph::storage::wal
