#pragma once

#include <array>
#include <cstdint>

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
//      112  16 bytes     reserved, zero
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
    std::array<std::uint8_t, 16> reserved{};

    void encode(std::uint8_t *out) const;
    static FileHeader decode(const std::uint8_t *in);
};

} // namespace graph::storage
