// SegmentTracker: slot writes that keep the data checksum of a segment current.
#include "storage/segments/SegmentTracker.hpp"

#include "storage/format/ByteOrder.hpp"
#include "storage/format/Crc32.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <stdexcept>
#include <string>
#include <zlib.h>

namespace graph::storage {

namespace {

// Segments whose slot checksums are kept (2 KiB each, 16 MiB for a file of
// 1 GiB); past it they are all dropped and rebuilt from the file at the next
// write of each. Scattered updates (the list heads of an edge load) touch most
// segments of a type in every save, so this must cover them.
constexpr std::size_t kSlotChecksumSegments = 8192;

// A rewrite longer than this costs more to take slot checksums for than the
// whole area costs to read back at the flush.
constexpr std::uint64_t kIncrementalChecksumLimit = kSegmentDataSize / 2;

// CRC-32 is linear over GF(2): crc(A | B) = shift(crc(A), |B|) ^ crc(B), where
// shift multiplies by x^(8|B|) modulo the polynomial. So the data area's checksum
// is the XOR over the slots of crc(slot i) shifted by the bytes after slot i, and
// rewriting slot i changes it by shift(old ^ new). One shift operator per slot.
const std::array<uLong, kSlotsPerSegment> &shiftAfterSlot() {
    static const std::array<uLong, kSlotsPerSegment> table = [] {
        std::array<uLong, kSlotsPerSegment> ops{};
        for (std::uint32_t slot = 0; slot < kSlotsPerSegment; ++slot)
            ops[slot] = crc32_combine_gen(static_cast<z_off_t>((kSlotsPerSegment - 1 - slot) * kSlotSize));
        return ops;
    }();
    return table;
}

// Multiplication by x^(8 * kSlotSize) modulo the polynomial: the shift by one
// slot. Linear over the bits of its argument, so four byte tables compute it,
// which keeps a write of many slots at one table lookup per byte of each slot's
// checksum instead of one general shift per slot.
class SlotShift {
public:
    SlotShift() {
        const uLong op = crc32_combine_gen(static_cast<z_off_t>(kSlotSize));
        for (std::uint32_t part = 0; part < 4; ++part)
            for (std::uint32_t byte = 0; byte < 256; ++byte)
                table_[part][byte] = static_cast<std::uint32_t>(crc32_combine_op(uLong{byte} << (8 * part), 0, op));
    }
    std::uint32_t operator()(std::uint32_t v) const {
        return table_[0][v & 0xFF] ^ table_[1][(v >> 8) & 0xFF] ^ table_[2][(v >> 16) & 0xFF] ^ table_[3][v >> 24];
    }

private:
    std::array<std::array<std::uint32_t, 256>, 4> table_{};
};

const SlotShift &slotShift() {
    static const SlotShift shift;
    return shift;
}

std::uint32_t zeroSlotCrc() {
    static const std::uint32_t crc = [] {
        const std::array<std::uint8_t, kSlotSize> zeros{};
        return computeCRC32(zeros.data(), zeros.size());
    }();
    return crc;
}

// crc(A | B) = shift(crc(A), |B|) ^ crc(B), slot by slot.
std::uint32_t zeroAreaCrc() {
    static const std::uint32_t crc = [] {
        std::uint32_t whole = 0;
        for (std::uint32_t slot = 0; slot < kSlotsPerSegment; ++slot)
            whole = slotShift()(whole) ^ zeroSlotCrc();
        return whole;
    }();
    return crc;
}

} // namespace

void SegmentTracker::writeSlotImages(std::uint64_t segmentOffset, std::uint32_t firstSlot, const std::uint8_t *images,
                                     std::size_t length) {
    if (length % kSlotSize != 0 || length / kSlotSize > kSlotsPerSegment - std::min(firstSlot, kSlotsPerSegment))
        throw std::runtime_error("Slot images of " + std::to_string(length) + " bytes from slot " +
                                 std::to_string(firstSlot) + " exceed the data area of the segment at offset " +
                                 std::to_string(segmentOffset));
    if (length == 0)
        return;
    std::unique_lock lock(mutex_);
    SegmentHeader &header = loadSegmentHeader(segmentOffset);
    writeSlotsLocked(segmentOffset, std::uint64_t{firstSlot} * kSlotSize, images, length);
    flagDirty(segmentOffset, header);
}

void SegmentTracker::writeSlotsLocked(std::uint64_t segmentOffset, std::uint64_t byteOffset, const std::uint8_t *bytes,
                                      std::size_t length) {
    verifyBeforeChangeLocked(segmentOffset);
    const std::uint64_t at = segmentOffset + kSegmentHeaderSize + byteOffset;
    auto known = fileDataCrc_.find(segmentOffset);
    std::vector<std::uint32_t> *slots = nullptr;
    try {
        if (known != fileDataCrc_.end() && byteOffset % kSlotSize == 0 && length % kSlotSize == 0)
            slots = slotChecksumsLocked(segmentOffset, length);
        if (slots == nullptr) {
            // Not kept current: the next flush reads the area back.
            forgetDataChecksumLocked(segmentOffset);
            io_->writeAt(at, bytes, length);
            return;
        }
        io_->writeAt(at, bytes, length);
    } catch (...) {
        // A failed write may have changed part of the range.
        forgetDataChecksumLocked(segmentOffset);
        throw;
    }
    // The run's checksum changes by crc(old run) ^ crc(new run); gathered slot
    // by slot (each earlier slot moves one slot further left), then shifted
    // once by the bytes after the run.
    const SlotShift &shift = slotShift();
    const auto first = static_cast<std::uint32_t>(byteOffset / kSlotSize);
    const auto count = static_cast<std::uint32_t>(length / kSlotSize);
    std::uint32_t change = 0;
    if (length > kIncrementalChecksumLimit) {
        // zlib takes about three times as long slot by slot as in one pass:
        // a long run is checksummed whole and the slot checksums dropped (a
        // later write reads the area once).
        for (std::uint32_t i = 0; i < count; ++i)
            change = shift(change) ^ (*slots)[first + i];
        change ^= computeCRC32(bytes, length);
        slotCrcs_.erase(segmentOffset);
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t &slot = (*slots)[first + i];
            const std::uint32_t crc = computeCRC32(bytes + std::uint64_t{i} * kSlotSize, kSlotSize);
            change = shift(change) ^ slot ^ crc;
            slot = crc;
        }
    }
    known->second ^= static_cast<std::uint32_t>(crc32_combine_op(change, 0, shiftAfterSlot()[first + count - 1]));
}

// The slot checksums of a segment whose whole checksum is known, taken from the
// file at the first write. Null when the write is better left to a read-back.
std::vector<std::uint32_t> *SegmentTracker::slotChecksumsLocked(std::uint64_t segmentOffset, std::size_t length) {
    auto it = slotCrcs_.find(segmentOffset);
    if (it != slotCrcs_.end())
        return &it->second;
    if (length > kIncrementalChecksumLimit)
        return nullptr;
    if (slotCrcs_.size() >= kSlotChecksumSegments)
        slotCrcs_.clear();
    // Bytes past the end of the file were checksummed as zeros, and read as such.
    scratch_.assign(kSegmentDataSize, 0);
    io_->flush();
    io_->readAt(segmentOffset + kSegmentHeaderSize, scratch_.data(), kSegmentDataSize);
    std::vector<std::uint32_t> slots(kSlotsPerSegment);
    for (std::uint32_t slot = 0; slot < kSlotsPerSegment; ++slot)
        slots[slot] = computeCRC32(scratch_.data() + std::uint64_t{slot} * kSlotSize, kSlotSize);
    return &slotCrcs_.emplace(segmentOffset, std::move(slots)).first->second;
}

// The file header's checksum is the CRC-32 of every cached segment's dataCrc,
// as four little-endian bytes each, ascending by offset. By the same linearity a
// changed dataCrc at position i of n changes it by the change's own CRC (zero
// initial value) shifted by the 4 * (n - 1 - i) bytes after it, so a save need
// not walk every segment. A header added or dropped rebuilds it.
std::uint32_t SegmentTracker::combinedSegmentChecksum() {
    std::unique_lock lock(mutex_);
    if (combinedValid_)
        return combinedCrc_;
    combinedOrder_.clear();
    combinedOrder_.reserve(headers_.size());
    for (const auto &entry : headers_)
        combinedOrder_.push_back(entry.first);
    std::sort(combinedOrder_.begin(), combinedOrder_.end());
    std::vector<std::uint8_t> bytes(combinedOrder_.size() * 4);
    for (std::size_t i = 0; i < combinedOrder_.size(); ++i)
        byteorder::store(bytes.data() + 4 * i, headers_.at(combinedOrder_[i]).dataCrc);
    combinedCrc_ = combinedOrder_.empty() ? 0 : computeCRC32(bytes.data(), bytes.size());
    combinedValid_ = true;
    return combinedCrc_;
}

void SegmentTracker::setDataCrcLocked(std::uint64_t offset, SegmentHeader &header, std::uint32_t crc) {
    noteDataCrcChangeLocked(offset, header.dataCrc, crc);
    header.dataCrc = crc;
}

void SegmentTracker::noteDataCrcChangeLocked(std::uint64_t offset, std::uint32_t before, std::uint32_t after) {
    if (!combinedValid_ || before == after)
        return;
    const auto at = std::lower_bound(combinedOrder_.begin(), combinedOrder_.end(), offset);
    if (at == combinedOrder_.end() || *at != offset) {
        forgetCombinedChecksumLocked();
        return;
    }
    std::uint8_t change[4];
    std::uint8_t zeros[4] = {};
    byteorder::store(change, before ^ after);
    // Same-length inputs: crc(a) ^ crc(b) = crc(a ^ b) ^ crc(zeros).
    const uLong linear = computeCRC32(change, 4) ^ computeCRC32(zeros, 4);
    const auto following = static_cast<z_off_t>(4 * (combinedOrder_.end() - at - 1));
    combinedCrc_ ^= static_cast<std::uint32_t>(crc32_combine_op(linear, 0, crc32_combine_gen(following)));
}

void SegmentTracker::setFileDataChecksumLocked(std::uint64_t offset, std::uint32_t crc) {
    fileDataCrc_[offset] = crc;
    slotCrcs_.erase(offset);
}

void SegmentTracker::setZeroedDataChecksumsLocked(std::uint64_t offset) {
    if (slotCrcs_.size() >= kSlotChecksumSegments)
        slotCrcs_.clear();
    fileDataCrc_[offset] = zeroAreaCrc();
    slotCrcs_[offset].assign(kSlotsPerSegment, zeroSlotCrc());
}

void SegmentTracker::forgetDataChecksumLocked(std::uint64_t offset) {
    fileDataCrc_.erase(offset);
    slotCrcs_.erase(offset);
}

void SegmentTracker::forgetDataChecksum(std::uint64_t offset) {
    std::unique_lock lock(mutex_);
    forgetDataChecksumLocked(offset);
}

void SegmentTracker::distrustRanges(const std::vector<std::pair<std::uint64_t, std::uint64_t>> &ranges) {
    std::unique_lock lock(mutex_);
    for (auto &[offset, header] : headers_) {
        const std::uint64_t segmentEnd = offset + kSegmentSize;
        const bool touched = std::any_of(ranges.begin(), ranges.end(), [&](const auto &range) {
            const std::uint64_t end =
                range.second > ~std::uint64_t{0} - range.first ? ~std::uint64_t{0} : range.first + range.second;
            return range.first < segmentEnd && offset < end;
        });
        if (!touched)
            continue;
        forgetDataChecksumLocked(offset);
        verified_.erase(offset);
        flagDirty(offset, header);
    }
}

} // namespace graph::storage
