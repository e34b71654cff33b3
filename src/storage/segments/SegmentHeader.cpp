/*
 * Converts segment headers to and from their fixed 128-byte form and judges whether a decoded one
 * is consistent. decode takes whatever bytes it is given, so a loader runs findDamage first and
 * then findBitmapDamage, which relies on the bounds the first has established. The bitmap decides
 * which slots are live: countInactive derives the number of clear bits from it, and
 * findBitmapDamage compares that with the stored field.
 */
#include "storage/segments/SegmentHeader.hpp"

#include "storage/format/ByteOrder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>

namespace graph::storage {

// Needs room for 128 bytes at out. The fields and the zeroed tail cover them without a gap, which
// lets isBlank encode into uninitialised arrays and compare them whole.
void SegmentHeader::encode(std::uint8_t *out) const {
    byteorder::store(out + 0, segmentOffset);
    byteorder::store(out + 8, nextSegment);
    byteorder::store(out + 16, prevSegment);
    byteorder::store(out + 24, startId);
    byteorder::store(out + 32, capacity);
    byteorder::store(out + 36, used);
    byteorder::store(out + 40, inactive);
    byteorder::store(out + 44, entityType);
    byteorder::store(out + 48, bitmapBytes);
    std::memcpy(out + 52, bitmap.data(), kBitmapBytes);
    byteorder::store(out + 116, dataCrc);
    out[120] = needsCompaction;
    out[121] = headerDirty;
    std::memset(out + 122, 0, 6);
}

SegmentHeader SegmentHeader::decode(const std::uint8_t *in) {
    SegmentHeader h;
    h.segmentOffset = byteorder::load<std::uint64_t>(in + 0);
    h.nextSegment = byteorder::load<std::uint64_t>(in + 8);
    h.prevSegment = byteorder::load<std::uint64_t>(in + 16);
    h.startId = byteorder::load<std::int64_t>(in + 24);
    h.capacity = byteorder::load<std::uint32_t>(in + 32);
    h.used = byteorder::load<std::uint32_t>(in + 36);
    h.inactive = byteorder::load<std::uint32_t>(in + 40);
    h.entityType = byteorder::load<std::uint32_t>(in + 44);
    h.bitmapBytes = byteorder::load<std::uint32_t>(in + 48);
    std::memcpy(h.bitmap.data(), in + 52, kBitmapBytes);
    h.dataCrc = byteorder::load<std::uint32_t>(in + 116);
    h.needsCompaction = in[120];
    h.headerDirty = in[121];
    return h;
}

SegmentHeader SegmentHeader::blank() {
    SegmentHeader h;
    h.entityType = kFreeSegmentType;
    return h;
}

bool SegmentHeader::isBlank() const {
    SegmentHeader expected = blank();
    expected.segmentOffset = segmentOffset;
    std::uint8_t mine[kSegmentHeaderSize];
    std::uint8_t theirs[kSegmentHeaderSize];
    encode(mine);
    expected.encode(theirs);
    return std::equal(std::begin(mine), std::end(mine), std::begin(theirs));
}

std::optional<std::string> SegmentHeader::findDamage() const {
    if (capacity > kSlotsPerSegment)
        return "capacity " + std::to_string(capacity) + " exceeds " + std::to_string(kSlotsPerSegment);
    // A freed header has type 255 and capacity 0, so the exact capacity is demanded of entity
    // types alone.
    if (entityType < kEntityTypeCount && capacity != kSlotsPerSegment)
        return "capacity " + std::to_string(capacity) + " is not " + std::to_string(kSlotsPerSegment);
    if (used > capacity)
        return "used " + std::to_string(used) + " exceeds capacity " + std::to_string(capacity);
    // Identifier arithmetic (startId + capacity) must stay within int64.
    if (startId < 0 || startId > std::numeric_limits<std::int64_t>::max() - kSlotsPerSegment)
        return "startId " + std::to_string(startId) + " is out of range";
    if (entityType >= kEntityTypeCount && entityType != kFreeSegmentType)
        return "entity type " + std::to_string(entityType) + " is unknown";
    return std::nullopt;
}

std::optional<std::string> SegmentHeader::findBitmapDamage() const {
    const std::uint32_t first = std::min(used, kSlotsPerSegment);
    // With used = 10 the scan starts at byte 1 and masks off its bits 0-1, leaving slots 10-15 to
    // test; bit 5 set there is reported as slot 1 * 8 + 5 = 13. With used = 512 it starts at byte
    // 64 and does not run.
    for (std::uint32_t byte = first / 8; byte < kBitmapBytes; ++byte) {
        auto past = bitmap[byte];
        if (byte == first / 8)
            past &= static_cast<std::uint8_t>(~((1u << (first % 8)) - 1u));
        if (past != 0)
            return "slot " + std::to_string(byte * 8 + static_cast<std::uint32_t>(std::countr_zero(past))) +
                   " marked live past its " + std::to_string(used) + " used slots";
    }
    if (const std::uint32_t clear = countInactive(); clear != inactive)
        return "its bitmap marks " + std::to_string(used - clear) + " of " + std::to_string(used) +
               " used slots live, its inactive count " + std::to_string(inactive) + " says " +
               std::to_string(used > inactive ? used - inactive : 0);
    return std::nullopt;
}

// Leaves inactive alone, so whoever flips a bit must recount it. slot must be below 512; slot 13,
// for example, is mask 0x20 in byte 1.
void SegmentHeader::setBit(std::uint32_t slot, bool live) {
    auto mask = static_cast<std::uint8_t>(1u << (slot % 8));
    if (live)
        bitmap[slot / 8] |= mask;
    else
        bitmap[slot / 8] &= static_cast<std::uint8_t>(~mask);
}

std::uint32_t SegmentHeader::countInactive() const {
    const std::uint32_t slots = std::min(used, kSlotsPerSegment);
    std::uint32_t live = 0;
    for (std::uint32_t byte = 0; byte < slots / 8; ++byte)
        live += static_cast<std::uint32_t>(std::popcount(bitmap[byte]));
    // The partly used byte is masked so that bits past used do not count: used = 10 with bytes
    // 0xFF, 0x01 gives 8 + 1 live and 1 inactive. The guard also keeps a full segment from reading
    // bitmap[64], one past the end.
    if (slots % 8 != 0) {
        const auto mask = static_cast<std::uint8_t>((1u << (slots % 8)) - 1u);
        live += static_cast<std::uint32_t>(std::popcount(static_cast<std::uint8_t>(bitmap[slots / 8] & mask)));
    }
    return slots - live;
}

} // namespace graph::storage
