#pragma once

#include "values/PropertyValue.hpp"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace graph {

// The stored properties of one node or edge. Image, 25 bytes plus entries, at
// most 256 bytes (the slot refuses more), little-endian:
//
//   offset  width     field
//        0  int64     id
//        8  int64     ownerEntityId
//       16  int32     ownerEntityType   0 node, 1 edge
//       20  uint8     active            1 live, 0 deleted
//       21  uint32    count             entries that follow
//       25  variable  entries           uint32 key length, key bytes, value in the
//                                       binary value form; in map iteration order
//
// Reading keeps the last value of a repeated key.
class Property {
public:
    static constexpr std::size_t kFixedSize = 21;
    static constexpr std::size_t kSlotSize = 256;

    std::int64_t id = 0;
    std::int64_t ownerEntityId = 0;
    std::int32_t ownerEntityType = 0;
    std::uint8_t active = 1;
    PropertyMap properties;

    bool hasProperty(const std::string &key) const { return properties.count(key) != 0; }

    void serialize(std::ostream &out) const;
    // Throws for a truncated or damaged image; no length read is trusted.
    static Property deserialize(std::istream &in);
    // Decodes a 256-byte slot where it lies, never reading past it.
    static Property deserializeFromBuffer(const std::uint8_t *slot);
};

} // namespace graph
