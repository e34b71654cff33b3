#pragma once

#include "values/PropertyValue.hpp"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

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
//                                       binary value form; in the order written
//
// The record keeps bytes 21.. (count and entries) as they are stored, so a pending
// record costs a few dozen bytes instead of a map, and saving or logging it copies
// them. Readers decode on demand; reading keeps the last value of a repeated key.
// A value type: no locking, no sharing.
class Property {
public:
    static constexpr std::size_t kFixedSize = 21;
    static constexpr std::size_t kSlotSize = 256;

    std::int64_t id = 0;
    std::int64_t ownerEntityId = 0;
    std::int32_t ownerEntityType = 0;
    std::uint8_t active = 1;

    // The entries as a map, decoded anew on each call; with keys, only the
    // entries of those keys (the rest are checked, not built).
    PropertyMap map() const;
    PropertyMap map(const std::vector<std::string> *keys) const;
    bool hasProperty(const std::string &key) const;
    bool empty() const;
    // Entries in the image, a repeated key counted each time it occurs.
    std::uint32_t entryCount() const;

    // Replaces every entry with map's, in the map's iteration order.
    void setProperties(const PropertyMap &map);
    // Gives the value to key: an entry of that key is replaced where it stands
    // (other entries of that key go), else the entry is appended.
    void set(const std::string &key, const PropertyValue &value);
    // Removes every entry of key; false when there was none.
    bool erase(const std::string &key);
    // Bytes 21.. of the image: the count and the entries.
    const std::string &encoded() const { return encoded_; }

    // Length of the image: kFixedSize + encoded().size().
    std::size_t imageSize() const { return kFixedSize + encoded_.size(); }
    // Writes the imageSize()-byte image to image (the fast form of serialize).
    void encode(std::uint8_t *image) const;
    void serialize(std::ostream &out) const;
    // Throws for a truncated or damaged image; no length read is trusted.
    static Property deserialize(std::istream &in);
    // Decodes a 256-byte slot where it lies, never reading past it.
    static Property deserializeFromBuffer(const std::uint8_t *slot);
    // What a reader that wants only the map needs from a slot.
    struct SlotMap {
        std::int64_t id = 0;
        bool active = false;
        PropertyMap map;
    };
    // A 256-byte slot's id, active flag and entries as a map, with the checks and
    // messages of deserializeFromBuffer, without building the record; non-null
    // keys keeps only their entries.
    static SlotMap mapFromSlot(const std::uint8_t *slot, const std::vector<std::string> *keys = nullptr);

private:
    // An empty map: a zero count, held without a heap block.
    std::string encoded_ = std::string(4, '\0');
};

} // namespace graph
