#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace graph::storage {

// File geometry: the 128-byte file header, then whole segments of 131,200 bytes,
// each a 128-byte segment header and 512 slots of 256 bytes. Slot i of the segment
// at offset S starts at S + 128 + i * 256 and holds identifier startId + i.
inline constexpr std::uint64_t kFileHeaderSize = 128;
inline constexpr std::uint64_t kSegmentHeaderSize = 128;
inline constexpr std::uint64_t kSlotSize = 256;
inline constexpr std::uint32_t kSlotsPerSegment = 512;
inline constexpr std::uint64_t kSegmentDataSize = kSlotSize * kSlotsPerSegment;      // 131,072
inline constexpr std::uint64_t kSegmentSize = kSegmentHeaderSize + kSegmentDataSize; // 131,200
inline constexpr std::uint32_t kEntityTypeCount = 6;
inline constexpr std::uint32_t kFreeSegmentType = 255;

// True for 128 + k * 131,200, the only offsets at which a segment can start.
inline bool isSegmentAligned(std::uint64_t offset) {
    return offset >= kFileHeaderSize && (offset - kFileHeaderSize) % kSegmentSize == 0;
}

inline std::uint64_t slotOffset(std::uint64_t segmentOffset, std::uint32_t slot) {
    return segmentOffset + kSegmentHeaderSize + std::uint64_t{slot} * kSlotSize;
}

// Header at the start of every segment, little-endian:
//
//   bytes    field            type      meaning
//   -------  ---------------  --------  -------------------------------------------
//     0-7    segmentOffset    uint64    this segment's offset (replaced on load)
//     8-15   nextSegment      uint64    next segment of the type's chain, 0 = none
//    16-23   prevSegment      uint64    previous segment of the chain, 0 = none
//    24-31   startId          int64     identifier held by slot 0
//    32-35   capacity         uint32    number of slots (512)
//    36-39   used             uint32    slots handed out, counted from slot 0
//    40-43   inactive         uint32    clear bits among the used slots (recounted)
//    44-47   entityType       uint32    0-5; 255 for a freed segment
//    48-51   bitmapBytes      uint32    meaningful bitmap bytes (never read back)
//    52-115  bitmap           64 bytes  slot i = bit (i % 8) of byte i / 8; 1 = live
//   116-119  dataCrc          uint32    CRC-32 of the 131,072-byte data area
//      120   needsCompaction  uint8     flagged for compaction
//      121   headerDirty      uint8     in-memory flag, written as it stands
//   122-127  reserved         6 bytes   zero
struct SegmentHeader {
    static constexpr std::size_t kBitmapBytes = 64;

    std::uint64_t segmentOffset = 0;
    std::uint64_t nextSegment = 0;
    std::uint64_t prevSegment = 0;
    std::int64_t startId = 0;
    std::uint32_t capacity = 0;
    std::uint32_t used = 0;
    std::uint32_t inactive = 0;
    std::uint32_t entityType = 0;
    std::uint32_t bitmapBytes = 0;
    std::array<std::uint8_t, kBitmapBytes> bitmap{};
    std::uint32_t dataCrc = 0;
    std::uint8_t needsCompaction = 0;
    std::uint8_t headerDirty = 0;

    void encode(std::uint8_t *out) const;
    static SegmentHeader decode(const std::uint8_t *in);

    // The header of a freed segment: all zero but entityType 255.
    static SegmentHeader blank();
    // True for what blank() writes (the offset aside, which is replaced on load).
    bool isBlank() const;

    // Why a header read from the file cannot be trusted (a capacity beyond the
    // bitmap, used beyond capacity, an identifier range that overflows), or
    // nothing when it is sound. A blank header is sound.
    std::optional<std::string> findDamage() const;
    // Why the bitmap disagrees with the counts (a live bit past used, an
    // inactive count other than the clear bits among the used slots), or
    // nothing. Both are written from one in-memory header, so a disagreement
    // is damage. Requires findDamage() to have passed.
    std::optional<std::string> findBitmapDamage() const;

    bool bit(std::uint32_t slot) const { return (bitmap[slot / 8] >> (slot % 8)) & 1u; }
    void setBit(std::uint32_t slot, bool live);
    // The clear bits among the first `used` slots: what `inactive` must hold.
    // The tracker sets `inactive` from this whenever it loads or changes a
    // header, so no order of appends, frees and reuses can make it drift.
    std::uint32_t countInactive() const;

    // Used slots that hold a live entity (0 when inactive reaches used).
    std::uint32_t liveCount() const { return used > inactive ? used - inactive : 0; }
    // Share of the capacity not held by live entities; 0 for no capacity.
    double freeFraction() const {
        if (capacity == 0)
            return 0.0;
        return static_cast<double>(capacity - std::min(liveCount(), capacity)) / static_cast<double>(capacity);
    }
};

} // namespace graph::storage
