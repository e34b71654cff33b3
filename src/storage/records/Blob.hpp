#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace graph {

// One chunk of a blob chain. Image, exactly 256 bytes, little-endian:
//
//   offset  width      field
//        0  int64      id
//        8  int64      ownerEntityId
//       16  int64      nextChunkId      0 = last
//       24  int64      prevChunkId      0 = first
//       32  uint32     dataSize         bytes of data in use, 0-206
//       36  int32      ownerEntityType
//       40  uint32     totalSize        length of the whole value before compression
//       44  uint32     chunkIndex       position in the chain, from 0
//       48  uint8      compressed
//       49  uint8      active           1 live, 0 deleted
//       50  206 bytes  data             bytes past dataSize are zero
class Blob {
public:
    static constexpr std::size_t kImageSize = 256;
    static constexpr std::size_t DATA_SIZE = 206;

    std::int64_t id = 0;
    std::int64_t ownerEntityId = 0;
    std::int64_t nextChunkId = 0;
    std::int64_t prevChunkId = 0;
    std::uint32_t dataSize = 0;
    std::int32_t ownerEntityType = 0;
    std::uint32_t totalSize = 0;
    std::uint32_t chunkIndex = 0;
    std::uint8_t compressed = 0;
    std::uint8_t active = 1;
    std::array<std::uint8_t, DATA_SIZE> data{};

    Blob() = default;
    // Keeps at most the first DATA_SIZE bytes; splitting is the caller's business.
    Blob(std::int64_t id, const std::string &data);

    void serialize(std::ostream &out) const;
    // Throws for a truncated image or a dataSize above DATA_SIZE.
    static Blob deserialize(std::istream &in);
};

} // namespace graph
