/*
 * Converts the header between its in-memory fields and the 128 bytes on disk, each field at a
 * fixed offset. encode writes the fields and leaves the last 16 bytes to encodeLogTie, which seals
 * them with a 16-bit check. decode reverses this and notes a failed check in tieDamaged instead of
 * throwing, so a caller that relies on the tie must call requireIntactTie itself. Neither
 * direction judges the magic or the version.
 */
#include "storage/segments/FileHeader.hpp"

#include "storage/format/ByteOrder.hpp"
#include "storage/format/Crc32.hpp"

#include <cstring>
#include <stdexcept>

namespace graph::storage {

namespace {
// Each offset follows from the widths before it: 8 + 6 * 8 = 56, 56 + 6 * 8 = 104, then two 4-byte
// words end at 112, where the tie starts.
constexpr std::size_t kChainHeadsAt = 8;
constexpr std::size_t kMaxIdsAt = 56;
constexpr std::size_t kVersionAt = 104;
constexpr std::size_t kChecksumAt = 108;
constexpr std::size_t kReservedAt = FileHeader::kLogTieAt;
// Marks a tie whose upper flag bits check it.
constexpr std::uint32_t kTieMarker = 0xC7;

// The low half of the CRC-32 of the tie's 16 bytes with the check bits zero.
std::uint32_t tieCheck(const std::uint8_t *tie) {
    // Works on a copy with bytes 14 and 15 cleared, so the result is the same before the check is
    // stored (encodeLogTie) and after (decode).
    std::uint8_t bytes[FileHeader::kLogTieSize];
    std::memcpy(bytes, tie, sizeof bytes);
    bytes[14] = bytes[15] = 0;
    return computeCRC32(bytes, sizeof bytes) & 0xFFFF;
}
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
    // A header without an identity keeps its tie all zeros, as one written
    // before identities.
    if (fileId == 0 && checkpoint == 0 && (flags & kFlagBits) == 0) {
        std::memset(out, 0, kLogTieSize);
        return;
    }
    byteorder::store(out, fileId);
    byteorder::store(out + 8, checkpoint);
    const std::uint32_t unchecked = (flags & kFlagBits) | (kTieMarker << 8);
    // The first store puts flags and marker in place because tieCheck reads them from out; the
    // second adds the check above them. With flags 1 the word is 0xC701, and a check of 0x1234
    // makes it 0x1234C701.
    byteorder::store(out + 12, unchecked);
    byteorder::store(out + 12, unchecked | (tieCheck(out) << 16));
}

std::uint32_t FileHeader::stateCheck(const std::uint8_t *bytes) { return computeCRC32(bytes, kLogTieAt); }

void FileHeader::requireIntactTie(const std::string &path) const {
    if (tieDamaged)
        throw std::runtime_error("Damaged database file " + path +
                                 ": the file header's tie to its log (bytes 112..127) fails its check");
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
    // The whole word is kept locally, since the marker and check are needed below but header.flags
    // holds just the low 8 bits. A word of 0x00000001 skips the check; 0x1234C701 passes if
    // tieCheck yields 0x1234.
    const auto flags = byteorder::load<std::uint32_t>(in + kReservedAt + 12);
    header.flags = flags & kFlagBits;
    // Zeros above the flags: a tie written before it was checked.
    if ((flags >> 8) != 0)
        header.tieDamaged = ((flags >> 8) & 0xFF) != kTieMarker || (flags >> 16) != tieCheck(in + kReservedAt);
    return header;
}

} // namespace graph::storage
