#pragma once

#include "storage/records/EntityType.hpp"
#include "storage/segments/FileHeader.hpp"
#include "storage/segments/SegmentHeader.hpp"
#include "storage/segments/StorageIO.hpp"

#include <cstdint>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace graph::storage {

class SegmentIndexManager;

// The in-memory authority over segment headers: caches every header of every
// chain (loaded at construction), knows each type's chain head and tail, the free
// segments, the headers to rewrite at the next flush (dirty set) and the segments
// whose data checksum was verified. Shared by all storage components. A cached
// header's inactive always equals the clear bits among its used slots.
//
// Locking: one reader/writer lock. Pure cache lookups take it shared; everything
// that may load a header or change state takes it exclusively, including the whole
// of a single-slot read or write. While holding it the tracker calls into the
// attached segment index (order: tracker, then index), never into an allocator.
class SegmentTracker {
public:
    using SlotBits = std::vector<std::pair<std::uint32_t, bool>>;

    // Loads every chain named by the file header (reloadChains).
    SegmentTracker(std::shared_ptr<StorageIO> io, const FileHeader &fileHeader);

    // Rebuilds the cache from the chain heads. Throws for a chain that loops, a
    // link that is misaligned, points past the end of the file or reaches a
    // segment of another type, and a header whose fields cannot be trusted.
    void reloadChains(const FileHeader &fileHeader);

    // Header of a segment, loaded into the cache when absent. Returned by value:
    // another thread may change the cached header at any time.
    SegmentHeader getSegmentHeader(std::uint64_t offset);
    // Cached header, else read from the file without caching.
    SegmentHeader readSegmentHeader(std::uint64_t offset) const;

    // The headers of the chain starting at head, in chain order (loaded when
    // absent). Throws when the chain loops or reaches a segment of another type
    // than its head.
    std::vector<SegmentHeader> chainHeaders(std::uint64_t head);
    // Throws "Segment chain of type T links to a segment of type U at offset O"
    // unless the header at offset, reached through a link of type's chain, is of
    // that type. A segment changes type only when freed (type 255) and reused,
    // and the allocator unlinks it before freeing it, so such a link is damage:
    // ending the chain there would drop every later segment of the type unseen.
    static void checkChainType(std::uint32_t type, std::uint64_t offset, const SegmentHeader &header);

    std::uint64_t getChainHead(std::uint32_t type) const;
    std::uint64_t getChainTail(std::uint32_t type) const;
    void setChainHead(std::uint32_t type, std::uint64_t offset);
    void setChainTail(std::uint32_t type, std::uint64_t offset);

    std::vector<std::uint64_t> getFreeSegments() const;
    void removeFreeSegment(std::uint64_t offset);
    // Unlinked segment → free set, blank header written at once.
    void addFreeSegment(std::uint64_t offset);

    // Caches a new segment's header (clean) and adds it to the index. With
    // dataAreaZeroed the caller has just written zeros over the whole data area:
    // its checksums are then known without reading it and kept current by every
    // slot write, so the flush never reads the area back, nor does a later write
    // unless a run longer than half the area dropped the slot checksums.
    void registerSegment(const SegmentHeader &header, bool dataAreaZeroed = false);
    // Segments registered since the tracker was built: a change tells a save
    // that it allocated one.
    std::uint64_t registeredSegmentCount() const;
    // Sets both links; refuses to make a segment its own neighbour.
    void updateLinks(std::uint64_t offset, std::uint64_t prev, std::uint64_t next);
    // Applies fn to the cached header, flags it dirty and refreshes the index entry.
    // inactive is recounted afterwards: a value fn gives it is not kept.
    void updateSegmentHeader(std::uint64_t offset, const std::function<void(SegmentHeader &)> &fn);
    // Writes a header at once with a fresh data checksum (compaction).
    void persistSegmentHeader(std::uint64_t offset, const SegmentHeader &header);

    // Live bits. Only bits that differ change the header; inactive is recounted.
    void setSlotActive(std::uint64_t offset, std::uint32_t slot, bool active);
    void setSlotRangeActive(std::uint64_t offset, std::uint32_t first, std::uint32_t count, bool active);
    void updateSlotBits(std::uint64_t offset, const SlotBits &bits);
    // Recovery: for every dirty header, clears the bits at or past used and sets
    // inactive to the used slots whose bit is clear.
    void recountDirtySlots();
    // Cached headers only; "Segment not found at offset N" otherwise.
    bool isSlotActive(std::uint64_t offset, std::uint32_t slot) const;
    // The first `used` bits of a cached segment.
    std::vector<bool> getSlotBits(std::uint64_t offset) const;

    void markForCompaction(std::uint64_t offset, bool flag);

    // Space accounting over the cached headers of one type (shared lock):
    // 1 - live / capacity summed over the type's segments, 0 without capacity.
    double getTypeFragmentation(std::uint32_t type) const;
    // Copies of the type's headers that are flagged or whose free fraction is at
    // least threshold, highest free fraction first.
    std::vector<SegmentHeader> findCompactionCandidates(std::uint32_t type, double threshold) const;
    // The cached segment of a type whose used slots hold id, 0 when none. Reads
    // the tracker's own map of the cached headers, never the segment index:
    // compaction changes headers behind the index and rebuilds it afterwards.
    std::uint64_t findCachedSegmentHolding(std::uint32_t type, std::int64_t id) const;
    // Puts segments known to be free back into the free set without writing
    // (after reloadChains, which forgets the set); cached ones are skipped.
    void adoptFreeSegments(const std::vector<std::uint64_t> &offsets);
    // startId <= id < startId + used.
    bool isIdInSegment(std::uint64_t offset, std::int64_t id);

    std::vector<SegmentHeader> getSegmentsByType(std::uint32_t type) const;
    // The segment of a type whose used slots hold id, 0 when none (an id past
    // every segment's used slots was never saved). A lookup in a map kept in
    // step with every header change, never a walk of a chain; the answer of
    // findCachedSegmentHolding.
    std::uint64_t findSegmentForId(std::uint32_t type, std::int64_t id) const;
    template <typename T>
    std::uint64_t findSegmentFor(std::int64_t id) const {
        return findSegmentForId(entityTypeOf<T>, id);
    }

    // dataCrc of every cached header, ascending by offset.
    std::vector<std::uint32_t> collectSegmentChecksums() const;
    // CRC-32 of collectSegmentChecksums() as four little-endian bytes each (the
    // file header's checksum), 0 when no header is cached. Kept current as data
    // checksums change, rebuilt after the set of cached headers changes.
    std::uint32_t combinedSegmentChecksum();
    // Gives dirty headers their data checksums and writes them, ascending. A
    // checksum comes from the one kept current by writeSlotImages, else from
    // reading the data area back.
    void flushDirtySegments();

    // Writes whole slot images (length a multiple of the slot size, inside the
    // data area) from firstSlot on and flags the header dirty. When the data
    // area's checksum is known it is brought up to date from the old and new
    // checksums of the written slots, so the header flush need not read the
    // segment. The write runs under the tracker's lock.
    // Every write to a data area goes through here or writeEntity; a write that
    // bypasses both must call forgetDataChecksum, else the next flush records a
    // checksum that the file does not match.
    void writeSlotImages(std::uint64_t segmentOffset, std::uint32_t firstSlot, const std::uint8_t *images,
                         std::size_t length);
    // The data area was written behind the tracker: the next flush reads it back.
    void forgetDataChecksum(std::uint64_t offset);
    // Writes into these file ranges ({offset, length}) failed after the tracker
    // counted them: each segment they touch gets its header rewritten at the next
    // flush, with the data checksum read back from the file.
    void distrustRanges(const std::vector<std::pair<std::uint64_t, std::uint64_t>> &ranges);

    // Single-slot I/O for the six record types. A read verifies the segment's data
    // checksum first unless it was verified since it last changed; a write flags
    // the header dirty so the next flush refreshes the checksum.
    template <typename T>
    T readEntity(std::uint64_t segmentOffset, std::uint32_t slotIndex, std::uint64_t slotSize);
    template <typename T>
    void writeEntity(std::uint64_t segmentOffset, std::uint32_t slotIndex, const T &record, std::uint64_t slotSize);

    // The check readEntity's first read makes, for a whole segment the caller
    // has just read (header and slots, as in the file): its data against the
    // checksum, from the caller's bytes when they match (else read again, as
    // they may predate a save that ran meanwhile), and slot 0 against startId.
    // Throws as readEntity.
    template <typename T>
    void verifyPage(std::uint64_t segmentOffset, const std::uint8_t *page);

    void setIndexManager(const std::shared_ptr<SegmentIndexManager> &index);
    // The file named by the damage a segment's first use meets ("Damaged
    // database file <path>: ..."), which a statement reports long after the open.
    void setFilePath(std::string path) { filePath_ = std::move(path); }

    bool isDirty(std::uint64_t offset) const;
    bool isVerified(std::uint64_t offset) const;

    // Verifies the data of each segment of type whose identifier range holds
    // one of ids and that was loaded with used slots but not checked since
    // (the check a first change makes). Throws "Segment data corruption
    // detected ..." for the first that fails.
    void verifyBeforeWrites(std::uint32_t type, const std::vector<std::int64_t> &ids);
    // Before its live bits are acted on (identifiers handed out, records moved
    // or dropped): a segment loaded with used slots and not checked since has
    // its data verified, and its bits against the records its slots hold.
    // Throws as readEntity; nothing for a segment checked or changed since.
    void verifyBeforeUse(std::uint64_t offset);

    // Log recovery writes replayed slots into segments whose headers may be
    // older than their data: while set, a first change skips the data check.
    void setReplaying(bool replaying);

private:
    struct Chain {
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
    };

    // All below require mutex_ held exclusively.
    SegmentHeader &loadSegmentHeader(std::uint64_t offset);
    // data: the caller's copy of the data area, taken when it matches the checksum.
    void verifySegmentData(std::uint64_t offset, const std::uint8_t *data = nullptr);
    // Before the first change of a segment loaded with used slots: its data
    // must match its checksum, or a write (or a header flush) would stamp a new
    // checksum over damage that the old one still shows.
    void verifyBeforeChangeLocked(std::uint64_t offset);
    void noteUncheckedLocked(std::uint64_t offset, const SegmentHeader &header);
    void dropUncheckedLocked(std::uint64_t offset);
    void flagDirty(std::uint64_t offset, SegmentHeader &header);
    void refreshIndex(const SegmentHeader &header, std::int64_t previousStartId);
    std::uint32_t dataChecksumFromFile(std::uint64_t offset, bool &readAny);
    void loadChain(std::uint32_t type, std::uint64_t head, std::uint64_t fileSize);
    void writeSlotsLocked(std::uint64_t segmentOffset, std::uint64_t byteOffset, const std::uint8_t *bytes,
                          std::size_t length);
    std::vector<std::uint32_t> *slotChecksumsLocked(std::uint64_t segmentOffset, std::size_t length);
    void setFileDataChecksumLocked(std::uint64_t offset, std::uint32_t crc);
    void setZeroedDataChecksumsLocked(std::uint64_t offset);
    void forgetDataChecksumLocked(std::uint64_t offset);
    void setDataCrcLocked(std::uint64_t offset, SegmentHeader &header, std::uint32_t crc);
    void noteDataCrcChangeLocked(std::uint64_t offset, std::uint32_t before, std::uint32_t after);
    void forgetCombinedChecksumLocked() { combinedValid_ = false; }
    // Keeps holders_ in step as a cached header appears (before null), changes
    // or goes (after null).
    void noteHolderLocked(std::uint64_t offset, const SegmentHeader *before, const SegmentHeader *after);

    std::shared_ptr<StorageIO> io_;
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::uint64_t, SegmentHeader> headers_;
    std::unordered_set<std::uint64_t> free_;
    std::unordered_set<std::uint64_t> dirty_;
    std::unordered_set<std::uint64_t> verified_;
    // Segments loaded from the file with used slots whose data was not yet
    // checked against their checksum (verifyBeforeChangeLocked): offset to
    // type and startId as loaded, and per type startId to offset.
    std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::int64_t>> unchecked_;
    std::array<std::map<std::int64_t, std::uint64_t>, kEntityTypeCount> uncheckedByStart_;
    bool replaying_ = false;
    // CRC-32 of the data area as it stands in the file, for segments whose area
    // this process checksummed from the file (verification, flush) or zero-filled
    // itself, kept current by every slot write since. Absent: the flush reads the
    // area.
    std::unordered_map<std::uint64_t, std::uint32_t> fileDataCrc_;
    // The checksum of each slot of such a segment, taken from the file at its
    // first write (known at once for a zero-filled one), so later writes need
    // not read the old bytes. Bounded in count; dropped for a segment by a run
    // longer than half its area (checksummed in one pass instead).
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> slotCrcs_;
    std::vector<std::uint8_t> scratch_;
    std::weak_ptr<SegmentIndexManager> index_;
    std::string filePath_;
    // Per type, (startId, offset) of every cached header with used slots: the
    // segment holding an id is the last entry starting at or before it, as
    // used ranges of a type never overlap.
    std::array<std::set<std::pair<std::int64_t, std::uint64_t>>, kEntityTypeCount> holders_;
    std::unordered_map<std::uint32_t, Chain> chains_;
    std::uint64_t registeredSegments_ = 0;
    // combinedSegmentChecksum's value and the cached offsets in ascending order,
    // valid while no header was added or dropped since they were built.
    std::vector<std::uint64_t> combinedOrder_;
    std::uint32_t combinedCrc_ = 0;
    bool combinedValid_ = false;
};

} // namespace graph::storage
