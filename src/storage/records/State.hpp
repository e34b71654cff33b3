#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace graph {

// One chunk of a named system-state value. Image, 105 bytes plus dataSize, at
// most 256, little-endian:
//
//   offset  width           field
//        0  int64           id
//        8  int64           nextChunkId   0 = last
//       16  int64           prevChunkId   0 = first
//       24  int64           blobHeadId    head of the blob chain holding a
//                                         compressed value, else 0
//       32  uint32          dataSize      0-151 (CHUNK_SIZE)
//       36  uint32          chunkIndex    position in the chain, from 0
//       40  64 bytes        key           NUL-terminated, at most 63 characters
//      104  uint8           active        1 live, 0 deleted
//      105  dataSize bytes  data          nothing follows
class State {
public:
    static constexpr std::size_t CHUNK_SIZE = 151;
    static constexpr std::size_t KEY_SIZE = 64;
    static constexpr std::size_t kFixedSize = 105;

    std::int64_t id = 0;
    std::int64_t nextChunkId = 0;
    std::int64_t prevChunkId = 0;
    std::int64_t blobHeadId = 0;
    std::uint32_t dataSize = 0;
    std::uint32_t chunkIndex = 0;
    std::array<char, KEY_SIZE> key{};
    std::uint8_t active = 1;
    std::array<std::uint8_t, CHUNK_SIZE> data{};

    State() = default;
    // Throws "State key exceeds maximum length of 63 characters" for a key of 64
    // characters or more; data is cut to CHUNK_SIZE.
    State(std::int64_t id, const std::string &key, const std::string &data);

    std::string getKey() const;
    std::string getData() const;
    void setData(const std::string &bytes);

    void serialize(std::ostream &out) const;
    // Throws for a truncated image or a dataSize above CHUNK_SIZE.
    static State deserialize(std::istream &in);
};

} // namespace graph
