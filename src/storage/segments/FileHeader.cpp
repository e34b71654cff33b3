#include "storage/segments/FileHeader.hpp"

#include "storage/format/ByteOrder.hpp"

#include <cstring>

namespace graph::storage {

namespace {
constexpr std::size_t kChainHeadsAt = 8;
constexpr std::size_t kMaxIdsAt = 56;
constexpr std::size_t kVersionAt = 104;
constexpr std::size_t kChecksumAt = 108;
constexpr std::size_t kReservedAt = FileHeader::kLogTieAt;
} // namespace

void FileHeader::encode(std::uint8_t *out) const {
    std::memcpy(out, magic.data(), magic.size());
    for (std::size_t t = 0; t < kTypeCount; ++t) {
        byteorder::store(out + kChainHeadsAt + 8 * t, chainHeads[t]);
        byteorder::store(out + kMaxIdsAt + 8 * t, maxIds[t]);
    }
    byteorder::store(out + kVersionAt, version);
    byteorder::store(out + kChecksumAt, checksum);
    encodeLogTie(out + kReservedAt);
}

void FileHeader::encodeLogTie(std::uint8_t *out) const {
    byteorder::store(out, fileId);
    byteorder::store(out + 8, checkpoint);
    byteorder::store(out + 12, flags);
}

FileHeader FileHeader::decode(const std::uint8_t *in) {
    FileHeader header;
    std::memcpy(header.magic.data(), in, header.magic.size());
    for (std::size_t t = 0; t < kTypeCount; ++t) {
        header.chainHeads[t] = byteorder::load<std::uint64_t>(in + kChainHeadsAt + 8 * t);
        header.maxIds[t] = byteorder::load<std::uint64_t>(in + kMaxIdsAt + 8 * t);
    }
    header.version = byteorder::load<std::uint32_t>(in + kVersionAt);
    header.checksum = byteorder::load<std::uint32_t>(in + kChecksumAt);
    header.fileId = byteorder::load<std::uint64_t>(in + kReservedAt);
    header.checkpoint = byteorder::load<std::uint32_t>(in + kReservedAt + 8);
    header.flags = byteorder::load<std::uint32_t>(in + kReservedAt + 12);
    return header;
}

} // namespace graph::storage
