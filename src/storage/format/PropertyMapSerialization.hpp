#pragma once

#include "values/PropertyValue.hpp"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace graph::storage {

// Serialized property map, shared by Property records, property blob chains and
// system state values. Little-endian, no padding:
//
//   width      field
//   uint32     count          entries that follow
//   per entry:
//   uint32     key length
//   n bytes    key            no terminator
//   variable   value          binary value form, beginning with its tag
//
// Entries follow the map's iteration order. An empty map is 00 00 00 00.
void serializePropertyMap(std::ostream &out, const PropertyMap &map);
std::string serializePropertyMap(const PropertyMap &map);

// Reads one serialized map; a repeated key keeps the later value. Throws
// std::runtime_error for a truncated or damaged form (every entry consumes
// bytes, so a damaged count ends at the end of the input). The string form also
// refuses bytes left over after the map.
PropertyMap deserializePropertyMap(std::istream &in);
PropertyMap deserializePropertyMap(const std::string &bytes);
// Reads one map from [data, data + size), as the stream form with the same
// messages, and sets consumed to its length; bytes after it are left alone.
PropertyMap deserializePropertyMap(const std::uint8_t *data, std::size_t size, std::size_t &consumed);
// The same read keeping only the entries whose key is in keys: the values of
// other keys are checked and stepped over, not built, so damaged bytes fail
// with the same messages wherever they lie. Null keys keeps every entry.
PropertyMap deserializePropertyMap(const std::uint8_t *data, std::size_t size, std::size_t &consumed,
                                   const std::vector<std::string> *keys);

} // namespace graph::storage
