#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>

namespace graph {

// One node of a B+tree of the index layer. Image, exactly 256 bytes,
// little-endian:
//
//   offset  width      field
//        0  int64      id
//        8  int64      parentId     0 = root
//       16  int64      nextLeafId   leaves only
//       24  int64      prevLeafId   leaves only
//       32  int32      treeType     kind of index, on every node of one tree
//       36  uint32     keyCount
//       40  uint32     childCount
//       44  uint32     dataLength   payload bytes in use, at most 205
//       48  uint8      level        0 for a leaf
//       49  uint8      nodeKind     1 leaf, other values internal
//       50  uint8      active       1 live, 0 deleted
//       51  205 bytes  payload      encoded by the index layer
class Index {
public:
    static constexpr std::size_t kImageSize = 256;
    static constexpr std::size_t PAYLOAD_SIZE = 205;
    static constexpr std::uint8_t kLeaf = 1;

    std::int64_t id = 0;
    std::int64_t parentId = 0;
    std::int64_t nextLeafId = 0;
    std::int64_t prevLeafId = 0;
    std::int32_t treeType = 0;
    std::uint32_t keyCount = 0;
    std::uint32_t childCount = 0;
    std::uint32_t dataLength = 0;
    std::uint8_t level = 0;
    std::uint8_t nodeKind = 0;
    std::uint8_t active = 1;
    std::array<std::uint8_t, PAYLOAD_SIZE> payload{};

    Index() = default;
    // level 0 for a leaf (nodeKind 1), else 1.
    Index(std::int64_t id, std::uint8_t nodeKind, std::int32_t treeType);

    void serialize(std::ostream &out) const;
    // Throws for a truncated image or a dataLength above PAYLOAD_SIZE.
    static Index deserialize(std::istream &in);
};

} // namespace graph
