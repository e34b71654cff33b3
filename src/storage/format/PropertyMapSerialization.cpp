/*
 * Writes property maps in a length-prefixed byte form and reads them back from a stream, a string
 * or a byte range. The string reader uses the byte-range reader and adds the check for leftover
 * bytes; the filtered reader hands over to it when there is no key list. Both byte-range readers
 * move one offset past each key and value in turn, and the offset after the last entry becomes
 * consumed.
 */
#include "storage/format/PropertyMapSerialization.hpp"
#include "storage/DamageError.hpp"

#include "storage/format/ByteOrder.hpp"
#include "values/ValueSerialization.hpp"

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace graph::storage {

namespace bo = byteorder;

// A map with the single key "a" becomes 01 00 00 00, 01 00 00 00, 61 and then the value's bytes.
// Sizes are checked before each cast because a larger one would wrap in the 32-bit field. A key
// that is too long throws after earlier entries were written, so out then holds part of a map.
void serializePropertyMap(std::ostream &out, const PropertyMap &map) {
    if (map.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error("Property map holds too many entries");
    bo::write(out, static_cast<std::uint32_t>(map.size()));
    for (const auto &[key, value] : map) {
        if (key.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::runtime_error("Property key too long");
        bo::write(out, static_cast<std::uint32_t>(key.size()));
        out.write(key.data(), static_cast<std::streamsize>(key.size()));
        serializePropertyValue(out, value);
    }
}

std::string serializePropertyMap(const PropertyMap &map) {
    std::ostringstream out(std::ios::binary);
    serializePropertyMap(out, map);
    return std::move(out).str();
}

PropertyMap deserializePropertyMap(std::istream &in) {
    PropertyMap map;
    const auto count = bo::read<std::uint32_t>(in);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Read in a statement of its own: as arguments of one call, key and value could be read
        // from the stream in either order.
        std::string key = deserializeString(in);
        map.insert_or_assign(std::move(key), deserializePropertyValue(in));
    }
    return map;
}

PropertyMap deserializePropertyMap(const std::string &bytes) {
    std::size_t consumed = 0;
    PropertyMap map =
        deserializePropertyMap(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), consumed);
    if (consumed != bytes.size())
        throw storage::DamageError("Deserialization error: bytes left after the property map");
    return map;
}

PropertyMap deserializePropertyMap(const std::uint8_t *data, std::size_t size, std::size_t &consumed) {
    // This also keeps size - 4 below from wrapping round. For 104 bytes the reserve is then at
    // most 20 entries, whatever count claims.
    if (size < 4)
        throw storage::DamageError("Deserialization error: unexpected end of record image");
    const auto count = bo::load<std::uint32_t>(data);
    PropertyMap map;
    // Every entry takes at least a key length and a tag byte, so a damaged count
    // reserves no more than the bytes could hold.
    map.reserve(std::min<std::size_t>(count, (size - 4) / 5));
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t length = 0;
        std::string key = decodeString(data + at, size - at, length);
        at += length;
        PropertyValue value = decodePropertyValue(data + at, size - at, length);
        at += length;
        map.insert_or_assign(std::move(key), std::move(value));
    }
    // Set only once the whole map has been decoded; a throw leaves the caller's value as it was.
    consumed = at;
    return map;
}

PropertyMap deserializePropertyMap(const std::uint8_t *data, std::size_t size, std::size_t &consumed,
                                   const std::vector<std::string> *keys) {
    if (keys == nullptr)
        return deserializePropertyMap(data, size, consumed);
    if (size < 4)
        throw storage::DamageError("Deserialization error: unexpected end of record image");
    const auto count = bo::load<std::uint32_t>(data);
    PropertyMap map;
    // Only listed keys are inserted, so the result cannot outgrow the list and count plays no part
    // in the reserve.
    map.reserve(keys->size());
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The key is compared where it lies; only a wanted one is copied out.
        const std::size_t keyLength = encodedStringLength(data + at, size - at);
        // The encoded length includes the 4-byte prefix: for the key "name" it is 8, and the view
        // covers the 4 bytes after the prefix.
        const std::string_view key(reinterpret_cast<const char *>(data + at + 4), keyLength - 4);
        const auto wanted = std::find(keys->begin(), keys->end(), key);
        at += keyLength;
        if (wanted == keys->end()) {
            // The skipped value still moves the offset, since the next key begins right after it.
            // With an empty list every entry takes this path, and the result is an empty map with
            // consumed set.
            at += encodedValueLength(data + at, size - at);
            continue;
        }
        std::size_t length = 0;
        PropertyValue value = decodePropertyValue(data + at, size - at, length);
        at += length;
        map.insert_or_assign(*wanted, std::move(value));
    }
    consumed = at;
    return map;
}

} // namespace graph::storage
