#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "values/PropertyValue.hpp"

namespace graph {

// Binary value form, stored in property records, index keys and system state,
// so fixed byte for byte. Little-endian; one tag byte, then the payload:
//
//   tag  type       payload
//   01   null       -
//   02   boolean    u8 0 or 1
//   03   integer    i64
//   04   double     IEEE 754 binary64 bits
//   05   string     u32 length n, n bytes
//   06   list       u32 count c, c encoded values
//   07   map        u32 count c, c x (u32 key length k, k key bytes, encoded value)
//   09   date       i32 days since 1970-01-01
//   0A   date-time  i64 milliseconds since 1970-01-01T00:00:00
//   0B   duration   i64 months, i64 days, i64 nanoseconds
//
// Tags 00, 08 and 0C-FF are invalid. Lists and maps nest at most
// kMaxValueNestingDepth deep, in both directions, so that whatever is written
// can be read back.

constexpr int kMaxValueNestingDepth = 64;

// Appends one encoded value. Throws std::bad_variant_access for a valueless
// value (at any depth) and std::runtime_error for a string, key, list or map
// longer than the u32 limit or nested deeper than kMaxValueNestingDepth; the
// stream may then hold a partial encoding, which the caller discards.
std::ostream &serializePropertyValue(std::ostream &out, const PropertyValue &value);

// Reads one encoded value and leaves the stream just after it. A repeated map
// key keeps its first value. Lengths and counts are checked against the bytes
// left in the stream before anything is allocated. Throws std::runtime_error
// on an invalid tag or boolean byte, a truncated or damaged encoding, or
// nesting deeper than kMaxValueNestingDepth.
PropertyValue deserializePropertyValue(std::istream &in);

// Reads a u32 length and that many bytes. Throws std::runtime_error when the
// stream holds fewer bytes.
std::string deserializeString(std::istream &in);

// The same two reads from bytes already in memory, [data, data + size), with
// the same checks and messages: a record image decodes where it lies, without
// a stream. consumed is set to the length of what was read.
PropertyValue decodePropertyValue(const std::uint8_t *data, std::size_t size, std::size_t &consumed);
std::string decodeString(const std::uint8_t *data, std::size_t size, std::size_t &consumed);

// Checks one encoded value (or one u32-length string) as the decoders above
// would, building nothing, and returns its length. Throws what they throw.
std::size_t encodedValueLength(const std::uint8_t *data, std::size_t size);
std::size_t encodedStringLength(const std::uint8_t *data, std::size_t size);

} // namespace graph
