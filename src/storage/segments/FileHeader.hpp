#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace graph::storage {

// The first 128 bytes of the database file, little-endian:
//
//   offset  width        field
//   ------  -----------  ------------------------------------------------------
//        0  8 bytes      magic "<QOB-DB>"
//        8  6 x uint64   chain heads: offset of each type's first segment
//                        (Node, Edge, Property, Blob, Index, State); 0 = none
//       56  6 x uint64   max ids: highest identifier handed out per type
//      104  uint32       version (3)
//      108  uint32       header checksum: CRC-32 of the segments' data CRCs
//      112  uint64       file identity: random, never 0 once set, drawn anew
//                        by every open (a byte copy of the file keeps it only
//                        until it is opened); 0 in a file written before
//                        identities (its log is then unchecked)
//      120  uint32       checkpoint: generation of the write-ahead log that
//                        goes with the file (bumped at every log reset)
//      124  uint32       flags: bit 0 = a log is live (the file was open for
//                        writing and not closed cleanly since); bits 1..7
//                        zero; bits 8..15 = 0xC7 when bits 16..31 check the
//                        tie; bits 16..31 = low half of the CRC-32 of bytes
//                        112..127 with these 16 bits zero
//
// The last 16 bytes tie the file to its log (whose header carries the same
// identity and checkpoint); they are outside the header checksum and carry
// their own check. A tie whose bits 8..31 are zero was written before the
// check and is read unchecked; any other value that fails it is damage.
//
// FileStorage keeps one image in memory while the file is open; the segment index
// points at the chainHeads words, so they must stay plain uint64 fields.
struct FileHeader {
    static constexpr std::size_t kSize = 128;
    static constexpr std::uint32_t kVersion = 3;
    static constexpr std::array<char, 8> kMagic = {'<', 'Q', 'O', 'B', '-', 'D', 'B', '>'};
    static constexpr std::size_t kTypeCount = 6;

    std::array<char, 8> magic = kMagic;
    std::array<std::uint64_t, kTypeCount> chainHeads{};
    std::array<std::uint64_t, kTypeCount> maxIds{};
    std::uint32_t version = kVersion;
    std::uint32_t checksum = 0;
    std::uint64_t fileId = 0;
    std::uint32_t checkpoint = 0;
    std::uint32_t flags = 0;

    static constexpr std::uint32_t kLogLive = 1;
    // The flags a tie carries; the check and its marker are not kept here.
    static constexpr std::uint32_t kFlagBits = 0xFF;
    // Set by decode when the tie's check fails.
    bool tieDamaged = false;
    // Throws the damage error naming path when the tie's check failed.
    void requireIntactTie(const std::string &path) const;
    // Where the identity, checkpoint and flags lie, and how many bytes they take.
    static constexpr std::size_t kLogTieAt = 112;
    static constexpr std::size_t kLogTieSize = 16;
    bool logLive() const { return (flags & kLogLive) != 0; }
    // The 16 bytes at kLogTieAt.
    void encodeLogTie(std::uint8_t *out) const;
    // CRC-32 of a header's bytes 0..111 (everything but the tie): chains, max
    // ids and the segments' combined checksum, so two files that differ in
    // any saved record differ here too, all but by chance. An emptied log
    // names it (WALFormat.hpp).
    static std::uint32_t stateCheck(const std::uint8_t *bytes);

    void encode(std::uint8_t *out) const;
    static FileHeader decode(const std::uint8_t *in);
};

} // namespace graph::storage
