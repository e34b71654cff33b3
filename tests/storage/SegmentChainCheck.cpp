/*
 * Checks the segment structure of a database file and returns the disagreements as text, an empty
 * list meaning none were found. Starting from the file header, it walks the chain of each entity
 * type, compares headers, links, checksums and slots, then looks for overlapping id ranges within
 * the type. The checksums gathered on the way are finally combined and compared with the one in
 * the file header. The walk reads through a callback, so the same checks serve a path and an open
 * StorageIO.
 */
#include "SegmentChainCheck.hpp"

#include "storage/format/Crc32.hpp"
#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/EntityType.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"
#include "storage/segments/EntityDecoding.hpp"
#include "storage/segments/FileHeader.hpp"
#include "storage/segments/SegmentHeader.hpp"
#include "storage/segments/StorageIO.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace graph::storage::testing {

namespace {

// The identifier a slot holds when it is live, or nothing when it is not.
template <typename T>
std::optional<std::int64_t> liveIdOf(const std::uint8_t *slot) {
    const T record = decodeSlot<T>(slot);
    if (!record.active)
        return std::nullopt;
    return record.id;
}

// Picks the record type to decode the slot as; a type without its own case is read as State.
// Decoding errors pass through to checkSlots.
std::optional<std::int64_t> liveId(std::uint32_t type, const std::uint8_t *slot) {
    switch (type) {
    case kNodeType:
        return liveIdOf<Node>(slot);
    case kEdgeType:
        return liveIdOf<Edge>(slot);
    case kPropertyType:
        return liveIdOf<Property>(slot);
    case kBlobType:
        return liveIdOf<Blob>(slot);
    case kIndexType:
        return liveIdOf<Index>(slot);
    default:
        return liveIdOf<State>(slot);
    }
}

// The id range a segment occupies, both ends included.
struct Claim {
    std::int64_t first, last;
    std::uint64_t offset;
};

// Compares three accounts of the same slots: the bitmap, the inactive count and the records
// themselves. Slots at or past used must have a clear bit and are not decoded. Slot mismatches are
// folded into one problem with their number and the first example, so a ruined segment does not
// flood the list.
void checkSlots(std::uint32_t type, const SegmentHeader &h, const std::vector<std::uint8_t> &data,
                const std::string &at, std::vector<std::string> &problems) {
    std::uint32_t clear = 0;
    std::vector<std::string> mismatches;
    for (std::uint32_t slot = 0; slot < h.capacity; ++slot) {
        if (slot >= h.used) {
            if (h.bit(slot))
                mismatches.push_back("bit " + std::to_string(slot) + " set past used");
            continue;
        }
        // Counted before decoding, so a slot that fails to decode still takes part in the inactive
        // check.
        clear += h.bit(slot) ? 0 : 1;
        std::optional<std::int64_t> id;
        try {
            id = liveId(type, data.data() + std::uint64_t{slot} * kSlotSize);
        } catch (const std::exception &e) {
            mismatches.push_back("slot " + std::to_string(slot) + " does not decode: " + e.what());
            continue;
        }
        // The position fixes the id: with startId 101, slot 4 must hold 105. A live record with
        // another id is reported as such, without comparing its bit.
        const bool live = id.has_value() && *id == h.startId + slot;
        if (id.has_value() && !live)
            mismatches.push_back("slot " + std::to_string(slot) + " holds id " + std::to_string(*id));
        else if (live != h.bit(slot))
            mismatches.push_back("slot " + std::to_string(slot) + (live ? " live, bit clear" : " empty, bit set"));
    }
    // With used 20 and bits 3 and 7 clear, inactive must be 2.
    if (clear != h.inactive)
        problems.push_back(at + ": inactive " + std::to_string(h.inactive) + ", clear bits among used " +
                           std::to_string(clear));
    if (!mismatches.empty())
        problems.push_back(at + ": " + std::to_string(mismatches.size()) + " slot(s) disagree with the bitmap, first " +
                           mismatches.front());
}

} // namespace

std::vector<std::string> segmentChainProblems(const ReadAt &read, std::uint64_t fileSize) {
    std::vector<std::string> problems;
    std::uint8_t headerBytes[FileHeader::kSize] = {};
    // Without a full header there are no chain heads to follow, so this is the only problem
    // returned.
    if (read(0, headerBytes, sizeof headerBytes) < sizeof headerBytes)
        return {"file shorter than its header"};
    const FileHeader file = FileHeader::decode(headerBytes);
    std::map<std::uint64_t, std::uint32_t> dataCrcs; // by offset, as the file header checksum takes them
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        std::vector<Claim> claims;
        std::set<std::uint64_t> seen;
        std::uint64_t prev = 0;
        // Offset 0 holds the file header, so it can serve as the end of a chain. A break below
        // abandons only this type's chain; the other types are still walked.
        for (std::uint64_t offset = file.chainHeads[type]; offset != 0;) {
            const std::string at = "type " + std::to_string(type) + " segment " + std::to_string(offset);
            if (!isSegmentAligned(offset)) {
                problems.push_back(at + ": misaligned link from " + std::to_string(prev));
                break;
            }
            if (offset + kSegmentHeaderSize > fileSize) {
                problems.push_back(at + ": past the end of the file (" + std::to_string(fileSize) + ")");
                break;
            }
            // Without this check a link back to an earlier segment would keep the walk going
            // forever.
            if (!seen.insert(offset).second) {
                problems.push_back(at + ": the chain loops");
                break;
            }
            std::uint8_t bytes[kSegmentHeaderSize] = {};
            read(offset, bytes, sizeof bytes);
            const SegmentHeader h = SegmentHeader::decode(bytes);
            // The next link comes from this same header, so the walk stops here.
            if (auto damage = h.findDamage()) {
                problems.push_back(at + ": " + *damage);
                break;
            }
            if (h.entityType != type)
                problems.push_back(at + ": entity type " + std::to_string(h.entityType));
            // The first segment of a chain must carry 0 here, since prev starts at 0.
            if (h.prevSegment != prev)
                problems.push_back(at + ": prevSegment " + std::to_string(h.prevSegment) + ", reached from " +
                                   std::to_string(prev));
            // Zero-filled, so where a file ends inside the segment the checks see zeros for what
            // was not read.
            std::vector<std::uint8_t> data(kSegmentDataSize, 0);
            read(offset + kSegmentHeaderSize, data.data(), data.size());
            if (computeCRC32(data.data(), data.size()) != h.dataCrc)
                problems.push_back(at + ": data checksum mismatch");
            checkSlots(type, h, data, at, problems);
            // Takes the stored checksum, not the computed one, so damaged data alone is not
            // reported again as a file header mismatch.
            dataCrcs[offset] = h.dataCrc;
            // Startid 101 with used 20 claims 101 to 120. An empty segment claims just its
            // startId, so two segments starting at the same id are still found.
            claims.push_back({h.startId, h.used == 0 ? h.startId : h.startId + h.used - 1, offset});
            prev = offset;
            offset = h.nextSegment;
        }
        std::sort(claims.begin(), claims.end(), [](const Claim &a, const Claim &b) { return a.first < b.first; });
        // Compares with the range reaching furthest so far, not with the neighbour. Among 1-100,
        // 10-20 and 50-60, the last overlaps the first although it lies clear of the second.
        for (std::size_t i = 1, widest = 0; i < claims.size(); ++i) {
            if (claims[i].first <= claims[widest].last)
                problems.push_back("type " + std::to_string(type) + ": segments " +
                                   std::to_string(claims[widest].offset) + " and " + std::to_string(claims[i].offset) +
                                   " both claim id " + std::to_string(claims[i].first));
            if (claims[i].last > claims[widest].last)
                widest = i;
        }
    }
    // The map yields offsets in ascending order across all types, and each checksum adds its bytes
    // lowest first: 0x11223344 becomes 44 33 22 11. Changing either order changes the result.
    std::vector<std::uint8_t> combined;
    for (const auto &[offset, crc] : dataCrcs)
        for (int shift = 0; shift < 32; shift += 8)
            combined.push_back(static_cast<std::uint8_t>(crc >> shift));
    const std::uint32_t expected = combined.empty() ? 0 : computeCRC32(combined.data(), combined.size());
    if (file.checksum != expected)
        problems.push_back("file header checksum " + std::to_string(file.checksum) + ", segments give " +
                           std::to_string(expected));
    return problems;
}

std::vector<std::string> segmentChainProblems(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::uint64_t size = std::filesystem::file_size(path);
    return segmentChainProblems(
        [&](std::uint64_t offset, void *buffer, std::uint64_t length) -> std::uint64_t {
            // A read that hit the end of the file leaves the stream failed, and later seeks and
            // reads would fail with it.
            in.clear();
            in.seekg(static_cast<std::streamoff>(offset));
            in.read(static_cast<char *>(buffer), static_cast<std::streamsize>(length));
            return static_cast<std::uint64_t>(in.gcount());
        },
        size);
}

std::vector<std::string> segmentChainProblems(StorageIO &io) {
    return segmentChainProblems(
        [&](std::uint64_t offset, void *buffer, std::uint64_t length) { return io.readAt(offset, buffer, length); },
        io.fileSize());
}

} // namespace graph::storage::testing
