#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace graph {
class Node;
class Edge;
class Property;
} // namespace graph

namespace graph::storage {

// Decoders for slot images, one instance per record type.
//
// A page is a whole segment as it lies in the file:
//
//   offset        width       field
//        0        128 bytes   segment header; bytes 24-31 hold startId (int64 LE)
//      128        512 x 256   slots; slot i holds the record of id startId + i
//
// The record of id in a page, or an inactive record with identifier 0 when the
// page is too short or id lies outside its slots. The live bitmap is not consulted.
template <typename T>
T deserializeEntityFromPage(const std::vector<std::uint8_t> &page, std::int64_t id);

// Decodes one record from a 256-byte slot image.
template <typename T>
T decodeSlot(const std::uint8_t *slot);
template <>
Node decodeSlot<Node>(const std::uint8_t *slot);
template <>
Edge decodeSlot<Edge>(const std::uint8_t *slot);
template <>
Property decodeSlot<Property>(const std::uint8_t *slot);

// A record read from the slot of id at file offset slotOffset carries id, or 0
// when the slot was never written. Any other id means the slot and its segment
// header disagree (a damaged startId, or a damaged slot whose data checksum was
// made to match): throws "Slot at offset O holds entity ID F, expected E" rather
// than let the record read as absent.
void checkSlotId(std::int64_t found, std::int64_t expected, std::uint64_t slotOffset);

// Reads one record and skips the padding after it, so the next read starts at
// the next fixedSize-byte image (the form serializeFixedSize writes).
template <typename T>
T deserializeFixedSize(std::istream &in, std::uint64_t fixedSize);

// The record every failed read returns: identifier 0, fields 0, inactive.
template <typename T>
T emptyEntity() {
    T entity;
    entity.active = 0;
    return entity;
}

} // namespace graph::storage
