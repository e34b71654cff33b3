#include "SegmentChainCheck.hpp"

#include "StoreFixture.hpp"

#include "storage/EntityDecoding.hpp"
#include "storage/FileHeader.hpp"
#include "storage/SegmentHeader.hpp"
#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace graph::storage::testing {

namespace {

// The active flag of the record in a slot; throws for an image its type refuses.
bool slotIsLive(std::uint32_t type, const std::uint8_t *slot) {
    switch (type) {
    case kNodeType:
        return decodeSlot<Node>(slot).active != 0;
    case kEdgeType:
        return decodeSlot<Edge>(slot).active != 0;
    case kPropertyType:
        return decodeSlot<Property>(slot).active != 0;
    case kBlobType:
        return decodeSlot<Blob>(slot).active != 0;
    case kIndexType:
        return decodeSlot<Index>(slot).active != 0;
    default:
        return decodeSlot<State>(slot).active != 0;
    }
}

std::string at(std::uint64_t offset) { return " at " + std::to_string(offset); }

void checkSlots(std::uint32_t type, const SegmentHeader &header, const std::vector<std::uint8_t> &data,
                std::vector<std::string> &faults) {
    std::uint32_t live = 0;
    for (std::uint32_t slot = 0; slot < kSlotsPerSegment; ++slot) {
        const std::uint8_t *image = data.data() + std::uint64_t{slot} * kSlotSize;
        const std::string where = "slot " + std::to_string(slot) + at(header.segmentOffset);
        if (slot >= header.used) {
            if (header.bit(slot))
                faults.push_back(where + " is beyond used but marked live");
            continue;
        }
        const auto id = getLE<std::int64_t>(data, std::uint64_t{slot} * kSlotSize);
        if (id != header.startId + slot)
            faults.push_back(where + " holds id " + std::to_string(id) + ", expected " +
                             std::to_string(header.startId + slot));
        bool isLive = false;
        try {
            isLive = slotIsLive(type, image);
        } catch (const std::exception &e) {
            faults.push_back(where + " does not decode: " + e.what());
        }
        if (isLive != header.bit(slot))
            faults.push_back(where + (isLive ? " is live but its bit is clear" : " is deleted but its bit is set"));
        live += header.bit(slot) ? 1 : 0;
    }
    if (header.inactive != header.used - std::min(live, header.used))
        faults.push_back("inactive " + std::to_string(header.inactive) + " of used " + std::to_string(header.used) +
                         " with " + std::to_string(live) + " live" + at(header.segmentOffset));
    if (header.dataCrc != crc32Of(data))
        faults.push_back("data checksum mismatch" + at(header.segmentOffset));
}

} // namespace

std::vector<std::string> findSegmentChainFaults(const std::string &path) {
    std::vector<std::string> faults;
    const std::uint64_t size = fileSize(path);
    const auto headerBytes = readBytes(path, 0, FileHeader::kSize);
    if (headerBytes.size() < FileHeader::kSize)
        return {"file header truncated"};
    const FileHeader fileHeader = FileHeader::decode(headerBytes.data());

    std::map<std::uint64_t, std::uint32_t> dataCrcs;
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        // startId -> one past the last claimed id; a segment without used slots
        // claims its startId, as the segment index has it.
        std::multimap<std::int64_t, std::int64_t> claims;
        std::set<std::uint64_t> seen;
        std::uint64_t previous = 0;
        for (std::uint64_t offset = fileHeader.chainHeads[type]; offset != 0;) {
            const std::string where = "type " + std::to_string(type) + " segment" + at(offset);
            if (!isSegmentAligned(offset) || offset + kSegmentSize > size || !seen.insert(offset).second) {
                faults.push_back(where + ": misaligned, beyond the end or looping");
                break;
            }
            const auto raw = readBytes(path, offset, kSegmentHeaderSize);
            SegmentHeader header = SegmentHeader::decode(raw.data());
            header.segmentOffset = offset;
            if (header.entityType != type) {
                faults.push_back(where + ": has type " + std::to_string(header.entityType));
                break;
            }
            if (auto damage = header.findDamage()) {
                faults.push_back(where + ": " + *damage);
                break;
            }
            if (header.prevSegment != previous)
                faults.push_back(where + ": back link " + std::to_string(header.prevSegment) + ", expected " +
                                 std::to_string(previous));
            checkSlots(type, header, readBytes(path, offset + kSegmentHeaderSize, kSegmentDataSize), faults);
            claims.emplace(header.startId, header.startId + std::max<std::uint32_t>(header.used, 1));
            dataCrcs[offset] = header.dataCrc;
            previous = offset;
            offset = header.nextSegment;
        }
        std::int64_t end = 0;
        for (const auto &[first, past] : claims) {
            if (first < end)
                faults.push_back("type " + std::to_string(type) + ": two segments claim id " +
                                 std::to_string(first));
            end = std::max(end, past);
        }
    }
    std::vector<std::uint8_t> combined;
    for (const auto &[offset, crc] : dataCrcs) {
        combined.resize(combined.size() + 4);
        putLE(combined, combined.size() - 4, crc);
    }
    const std::uint32_t expected = combined.empty() ? 0 : crc32Of(combined);
    if (fileHeader.checksum != expected)
        faults.push_back("file header checksum " + std::to_string(fileHeader.checksum) + ", segments give " +
                         std::to_string(expected));
    return faults;
}

} // namespace graph::storage::testing
