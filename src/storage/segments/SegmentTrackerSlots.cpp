// SegmentTracker: live bits, data checksums and the header flush.
#include "storage/DamageError.hpp"
#include "storage/segments/SegmentIndexManager.hpp"
#include "storage/segments/SegmentTracker.hpp"

#include "storage/format/ByteOrder.hpp"
#include "storage/format/Crc32.hpp"
#include "storage/records/EntityType.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

namespace graph::storage {

namespace {

// The end is exclusive and the sum is taken in 64 bits, so two large 32-bit arguments cannot wrap
// back into range.
void checkSlotRange(std::uint64_t offset, std::uint64_t first, std::uint64_t count) {
    if (first + count > kSlotsPerSegment)
        throw std::runtime_error("Slot range [" + std::to_string(first) + ", " + std::to_string(first + count) +
                                 ") exceeds the segment bitmap at offset " + std::to_string(offset));
}

std::uint32_t crcOf(const std::vector<std::uint8_t> &data) { return computeCRC32(data.data(), data.size()); }

// Where the live bits of a segment disagree with the records its used slots
// hold (data: its whole data area), or "" when they agree: a slot holds a live
// record where it carries its own id and its live flag, none where it is
// zeros or its record is deleted. Every write sets a slot's bit from the
// record it writes there, and compaction zeroes a slot a record leaves, so a
// disagreement is damage to the bitmap (or to the slot). A slot holding
// another id is left to the read of that slot, which names both ids.
std::string findBitDisagreement(const SegmentHeader &header, const std::uint8_t *data) {
    // A type outside the table would index past kLiveFlagAt, so no verdict is given for it.
    if (header.entityType >= kEntityTypeCount)
        return "";
    const std::uint32_t flagAt = kLiveFlagAt[header.entityType];
    const std::uint32_t used = std::min(header.used, kSlotsPerSegment);
    for (std::uint32_t slot = 0; slot < used; ++slot) {
        const std::uint8_t *image = data + std::uint64_t{slot} * kSlotSize;
        const std::int64_t id = header.startId + slot;
        const auto found = byteorder::load<std::int64_t>(image);
        // Zero is let through: it counts as "no live record", so a set bit over a zeroed slot is
        // reported.
        if (found != id && found != 0)
            continue;
        // With startId 100, slot 3 should hold id 103. Finding 103 with a nonzero flag byte means
        // live; finding 103 with a zero flag, or finding 0, means not live. The result must equal
        // the slot's bit.
        const bool live = found == id && image[flagAt] != 0;
        if (live != header.bit(slot))
            return "slot " + std::to_string(slot) + " holds " + (live ? "live record " : "no live record ") +
                   std::to_string(id) + ", which its header's bitmap marks " + (live ? "free" : "live");
    }
    return "";
}

} // namespace

void SegmentTracker::setSlotActive(std::uint64_t offset, std::uint32_t slot, bool active) {
    checkSlotRange(offset, slot, 1);
    std::unique_lock lock(mutex_);
    SegmentHeader &header = loadSegmentHeader(offset);
    // An unchanged bit leaves the segment clean, which spares a header write at the next flush.
    if (header.bit(slot) == active)
        return;
    header.setBit(slot, active);
    flagDirty(offset, header);
}

void SegmentTracker::setSlotRangeActive(std::uint64_t offset, std::uint32_t first, std::uint32_t count, bool active) {
    checkSlotRange(offset, first, count);
    std::unique_lock lock(mutex_);
    SegmentHeader &header = loadSegmentHeader(offset);
    bool changed = false;
    // first + count is computed in 32 bits here. It cannot wrap, because checkSlotRange has
    // already bounded the sum by kSlotsPerSegment.
    for (std::uint32_t slot = first; slot < first + count; ++slot) {
        if (header.bit(slot) != active) {
            header.setBit(slot, active);
            changed = true;
        }
    }
    if (changed)
        flagDirty(offset, header);
}

void SegmentTracker::updateSlotBits(std::uint64_t offset, const SlotBits &bits) {
    if (bits.empty())
        return;
    // The whole batch is checked before the first bit changes, so one bad slot throws with the
    // header untouched.
    for (const auto &[slot, active] : bits)
        checkSlotRange(offset, slot, 1);
    std::unique_lock lock(mutex_);
    SegmentHeader &header = loadSegmentHeader(offset);
    bool changed = false;
    // The batch runs under one lock and flags the segment at most once, and not at all when every
    // bit already has its value.
    for (const auto &[slot, active] : bits) {
        if (header.bit(slot) == active)
            continue;
        header.setBit(slot, active);
        changed = true;
    }
    if (changed)
        flagDirty(offset, header);
}

// Brings the inactive count of each dirty segment back in line with its bitmap. The setters above
// change bits without touching that count.
void SegmentTracker::recountDirtySlots() {
    std::unique_lock lock(mutex_);
    for (std::uint64_t offset : dirty_) {
        auto it = headers_.find(offset);
        // A dirty offset may have no cached header, in which case there is nothing to recount.
        if (it == headers_.end())
            continue;
        SegmentHeader &header = it->second;
        const std::uint32_t used = std::min(header.used, kSlotsPerSegment);
        std::uint32_t live = 0;
        for (std::uint32_t slot = 0; slot < kSlotsPerSegment; ++slot) {
            // Bits at or past used stand for no record, so they are cleared and not counted.
            if (slot >= used)
                header.setBit(slot, false);
            else if (header.bit(slot))
                ++live;
        }
        // With used 10 and 7 bits set below it, inactive becomes 3. live cannot exceed used, since
        // only slots below used are counted, so the subtraction does not wrap.
        header.inactive = used - live;
    }
}

// Looks only at cached headers and throws for an unknown offset. Loading a header would change the
// cache, which a shared lock does not permit.
bool SegmentTracker::isSlotActive(std::uint64_t offset, std::uint32_t slot) const {
    checkSlotRange(offset, slot, 1);
    std::shared_lock lock(mutex_);
    auto it = headers_.find(offset);
    if (it == headers_.end())
        throw std::runtime_error("Segment not found at offset " + std::to_string(offset));
    return it->second.bit(slot);
}

std::vector<bool> SegmentTracker::getSlotBits(std::uint64_t offset) const {
    std::shared_lock lock(mutex_);
    auto it = headers_.find(offset);
    if (it == headers_.end())
        throw std::runtime_error("Segment not found");
    const SegmentHeader &header = it->second;
    // The result has one entry per used slot, not per possible slot, so its size also tells the
    // caller how many slots are in use.
    std::uint32_t count = std::min(header.used, kSlotsPerSegment);
    std::vector<bool> bits(count);
    for (std::uint32_t slot = 0; slot < count; ++slot)
        bits[slot] = header.bit(slot);
    return bits;
}

std::vector<std::uint32_t> SegmentTracker::collectSegmentChecksums() const {
    std::shared_lock lock(mutex_);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> byOffset;
    byOffset.reserve(headers_.size());
    for (const auto &[offset, header] : headers_)
        byOffset.emplace_back(offset, header.dataCrc);
    // Sorting by file offset gives the checksums a fixed order that does not depend on how
    // headers_ is iterated.
    std::sort(byOffset.begin(), byOffset.end());
    std::vector<std::uint32_t> checksums;
    checksums.reserve(byOffset.size());
    for (const auto &entry : byOffset)
        checksums.push_back(entry.second);
    return checksums;
}

// The buffer starts as zeros, so a data area cut short by the end of the file is summed as if
// zeros followed. When readAny comes back false, the result is merely the checksum of zeros and
// the callers do not use it.
std::uint32_t SegmentTracker::dataChecksumFromFile(std::uint64_t offset, bool &readAny) {
    std::vector<std::uint8_t> data(kSegmentDataSize, 0);
    readAny = io_->readAt(offset + kSegmentHeaderSize, data.data(), data.size()) > 0;
    return crcOf(data);
}

// Works in two passes: the first puts the current data checksum into each pending header, the
// second encodes and writes the headers. A checksum set after the encoding would miss the file.
void SegmentTracker::flushDirtySegments() {
    std::unique_lock lock(mutex_);
    if (dirty_.empty())
        return;
    std::vector<std::uint64_t> offsets(dirty_.begin(), dirty_.end());
    // Ascending offsets make both passes move forward through the file.
    std::sort(offsets.begin(), offsets.end());

    // Null when the offset has left the cache or its header has nothing to write; both passes skip
    // such entries.
    auto pendingHeader = [this](std::uint64_t offset) -> SegmentHeader * {
        auto it = headers_.find(offset);
        return it != headers_.end() && it->second.headerDirty ? &it->second : nullptr;
    };

    // The early flush is needed only if some checksum must be read back from the file. Where
    // fileDataCrc_ knows every pending segment, it is skipped.
    bool readsBack = std::any_of(offsets.begin(), offsets.end(), [&](std::uint64_t offset) {
        return pendingHeader(offset) && fileDataCrc_.count(offset) == 0;
    });
    if (readsBack)
        io_->flush();

    for (std::uint64_t offset : offsets) {
        SegmentHeader *header = pendingHeader(offset);
        if (!header)
            continue;
        auto known = fileDataCrc_.find(offset);
        if (known != fileDataCrc_.end()) {
            setDataCrcLocked(offset, *header, known->second);
        } else {
            bool readAny = false;
            std::uint32_t crc = dataChecksumFromFile(offset, readAny);
            // If nothing could be read, the header keeps the checksum it had and fileDataCrc_
            // gains no entry.
            if (readAny) {
                setDataCrcLocked(offset, *header, crc);
                setFileDataChecksumLocked(offset, crc);
            }
        }
    }

    for (std::uint64_t offset : offsets) {
        SegmentHeader *header = pendingHeader(offset);
        if (!header)
            continue;
        std::uint8_t bytes[kSegmentHeaderSize];
        header->encode(bytes);
        io_->writeAt(offset, bytes, kSegmentHeaderSize);
        // Cleared only after the write. If writeAt throws, this header and those after it stay
        // dirty, and dirty_ is still whole, so the next flush tries them again.
        header->headerDirty = 0;
    }
    dirty_.clear();
    io_->flush();
}

// Writes one header at once and makes the cache match it. The caller's offset, inactive count and,
// when data can be read, checksum are replaced by values worked out here, so those fields need not
// be current in the argument.
void SegmentTracker::persistSegmentHeader(std::uint64_t offset, const SegmentHeader &header) {
    std::unique_lock lock(mutex_);
    // Compaction writes headers here behind the index, and rebuilds it after.
    if (auto index = index_.lock())
        index->markBehind();
    io_->flush();
    SegmentHeader written = header;
    written.segmentOffset = offset;
    written.inactive = written.countInactive();
    bool readAny = false;
    std::uint32_t crc = dataChecksumFromFile(offset, readAny);
    if (readAny) {
        written.dataCrc = crc;
        setFileDataChecksumLocked(offset, crc);
    } else {
        // No data was found, so a checksum remembered for this offset no longer describes anything
        // in the file.
        forgetDataChecksumLocked(offset);
    }
    std::uint8_t bytes[kSegmentHeaderSize];
    written.encode(bytes);
    io_->writeAt(offset, bytes, kSegmentHeaderSize);
    written.headerDirty = 0;
    auto cached = headers_.find(offset);
    // A new offset changes the set of segments, so the combined checksum is dropped. For a known
    // one, the old and new checksums are passed on instead. Both notes must precede the
    // assignment, which overwrites the old header they read.
    if (cached == headers_.end()) {
        forgetCombinedChecksumLocked();
        noteHolderLocked(offset, nullptr, &written);
        headers_.emplace(offset, written);
    } else {
        noteDataCrcChangeLocked(offset, cached->second.dataCrc, written.dataCrc);
        noteHolderLocked(offset, &cached->second, &written);
        cached->second = written;
    }
    // File and cache now agree, so no flush is owed. The verified mark goes too, which makes the
    // next read check the data against the new header.
    dirty_.erase(offset);
    verified_.erase(offset);
}

// Callers hold mutex_ exclusively. copy may point at a data area of kSegmentDataSize bytes already
// in memory; null means it is read from the file. An offset without a cached header returns
// without being marked.
void SegmentTracker::verifySegmentData(std::uint64_t offset, const std::uint8_t *copy) {
    auto it = headers_.find(offset);
    if (it == headers_.end())
        return;
    const SegmentHeader &header = it->second;
    // While changes are pending, dataCrc still describes older data, because flushDirtySegments is
    // what renews it. Comparing now would report damage that is not there.
    if (header.used == 0 || header.headerDirty || dirty_.count(offset)) {
        verified_.insert(offset);
        return;
    }
    // Checksummed from the file by this process and kept current by every write
    // since: the header agrees, so the file was already checked.
    auto known = fileDataCrc_.find(offset);
    if (known != fileDataCrc_.end() && known->second == header.dataCrc) {
        verified_.insert(offset);
        return;
    }
    std::uint32_t crc = copy != nullptr ? computeCRC32(copy, kSegmentDataSize) : 0;
    std::vector<std::uint8_t> data;
    // A mismatch in the caller's copy is not final, as the copy may be older than the file. The
    // data is read afresh, and only a second mismatch throws.
    if (copy == nullptr || crc != header.dataCrc) {
        io_->flush();
        data.assign(kSegmentDataSize, 0);
        // Only a read of zero bytes fails here. A partial one leaves zeros behind it, the same
        // padding that dataChecksumFromFile sums.
        if (io_->readAt(offset + kSegmentHeaderSize, data.data(), data.size()) == 0)
            throw std::runtime_error("Failed to read segment data at offset " + std::to_string(offset));
        crc = crcOf(data);
        copy = data.data();
    }
    const auto damage = [this](const std::string &what) {
        return filePath_.empty() ? DamageError(what) : DamageError::namingFile(filePath_, what);
    };
    // The message gives an inclusive id range: startId 101 with capacity 50 prints [101, 150].
    if (crc != header.dataCrc)
        throw damage("Segment data corruption detected at offset " + std::to_string(offset) + ", entity ID range [" +
                     std::to_string(header.startId) + ", " + std::to_string(header.startId + header.capacity - 1) +
                     "]");
    // The checksum covers the slots, not the header: a bitmap damaged in step
    // with its counts shows only against the records.
    if (const std::string why = findBitDisagreement(header, copy); !why.empty())
        throw damage("Segment header damaged (" + why + ") at offset " + std::to_string(offset));
    // Reached only when both the checksum and the bitmap agree, so a segment that failed is
    // examined again on its next read.
    setFileDataChecksumLocked(offset, crc);
    verified_.insert(offset);
    dropUncheckedLocked(offset);
}

} // namespace graph::storage
