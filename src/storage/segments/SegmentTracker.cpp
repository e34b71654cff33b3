/*
 * Caches segment headers by offset and keeps derived records in step with them: chain heads and
 * tails, free segments, dirty offsets, pending data checks and the identifier starts in holders_.
 * Opening walks each type's chain from the file header, and later calls load missing headers on
 * demand. updateLinks, updateSegmentHeader and markForCompaction edit a cached header under the
 * exclusive lock and pass through flagDirty, which settles a pending data check before it marks
 * the header dirty. Changes to identifier ranges are then passed on to the index, if one is
 * attached.
 */
#include "storage/segments/SegmentTracker.hpp"
#include "storage/DamageError.hpp"

#include "storage/segments/SegmentIndexManager.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

namespace graph::storage {

namespace {

std::string at(std::uint64_t offset) { return std::to_string(offset); }

[[noreturn]] void throwChainLoop(std::uint32_t type, std::uint64_t offset) {
    throw DamageError("Segment chain of type " + std::to_string(type) + " loops back to offset " + at(offset));
}

void checkType(std::uint32_t type) {
    if (type >= kEntityTypeCount)
        throw std::invalid_argument("Invalid segment type");
}

// A header read from the file: refused when a field cannot be trusted or its
// bitmap disagrees with its counts.
void checkLoadedHeader(const SegmentHeader &header, std::uint64_t offset) {
    // findBitmapDamage needs used <= capacity, so it runs only once the field checks have passed.
    auto damage = header.findDamage();
    if (!damage)
        damage = header.findBitmapDamage();
    if (damage)
        throw DamageError("Segment header damaged (" + *damage + ") at offset " + at(offset));
}

// A header whose used slots hold identifiers of an entity type.
bool holdsIds(const SegmentHeader *header) {
    return header != nullptr && header->entityType < kEntityTypeCount && header->used > 0;
}

} // namespace

SegmentTracker::SegmentTracker(std::shared_ptr<StorageIO> io, const FileHeader &fileHeader) : io_(std::move(io)) {
    reloadChains(fileHeader);
}

// Drops the cached state, unflushed header changes included, and reads the chains again from the
// given heads. The index is marked behind rather than rebuilt here, because a rebuild calls
// chainHeaders, which needs the mutex this method holds.
void SegmentTracker::reloadChains(const FileHeader &fileHeader) {
    std::unique_lock lock(mutex_);
    if (auto index = index_.lock())
        index->markBehind();
    chains_.clear();
    for (std::uint32_t t = 0; t < kEntityTypeCount; ++t)
        chains_[t] = Chain{fileHeader.chainHeads[t], 0};
    headers_.clear();
    free_.clear();
    dirty_.clear();
    unchecked_.clear();
    for (auto &starts : uncheckedByStart_)
        starts.clear();
    for (auto &holders : holders_)
        holders.clear();
    fileDataCrc_.clear();
    slotCrcs_.clear();
    forgetCombinedChecksumLocked();
    const std::uint64_t fileSize = io_->fileSize();
    for (std::uint32_t t = 0; t < kEntityTypeCount; ++t)
        loadChain(t, chains_[t].head, fileSize);
}

// Every link comes from the file and is checked before it is followed: a damaged
// link must stop the open with a clear error rather than loop, read garbage as a
// header or silently drop the rest of the chain.
void SegmentTracker::loadChain(std::uint32_t type, std::uint64_t head, std::uint64_t fileSize) {
    std::unordered_set<std::uint64_t> seen;
    std::uint64_t last = 0;
    for (std::uint64_t current = head; current != 0;) {
        const std::string prefix = "Segment chain of type " + std::to_string(type);
        if (!isSegmentAligned(current))
            throw DamageError(prefix + " links to misaligned offset " + at(current));
        if (!seen.insert(current).second)
            throwChainLoop(type, current);
        std::uint8_t bytes[kSegmentHeaderSize];
        // Comparing with fileSize - 128 avoids overflow in current + 128, and the first test keeps
        // that subtraction from wrapping when the file is shorter than a header.
        bool headerInFile = fileSize >= kSegmentHeaderSize && current <= fileSize - kSegmentHeaderSize;
        if (!headerInFile || io_->readAt(current, bytes, kSegmentHeaderSize) < kSegmentHeaderSize)
            throw DamageError(prefix + " links beyond the end of the file at offset " + at(current));

        SegmentHeader header = SegmentHeader::decode(bytes);
        // A freed segment's blank header passes the damage checks, so this comparison is what
        // stops a chain that runs into one.
        checkChainType(type, current, header);
        checkLoadedHeader(header, current);
        header.segmentOffset = current;
        // The forward links are the chain; a back link is only their mirror,
        // which a damaged byte must not turn into a relink of another
        // segment when this one is freed or moved.
        header.prevSegment = last;
        // The header flush writes the dirty flag as 1; a loaded header is clean, and
        // only a clean header gets its data checksum verified on first read.
        header.headerDirty = 0;
        // reloadChains emptied the cache, and a chain holds a segment once.
        noteHolderLocked(current, nullptr, &header);
        headers_[current] = header;
        noteUncheckedLocked(current, header);
        last = current;
        current = header.nextSegment;
    }
    if (last != 0)
        chains_[type].tail = last;
}

// Returns the cached header, reading it from the file on a miss. The caller must hold mutex_
// exclusively, since a miss fills several maps, and may use the reference only while it holds the
// lock.
SegmentHeader &SegmentTracker::loadSegmentHeader(std::uint64_t offset) {
    auto it = headers_.find(offset);
    if (it != headers_.end())
        return it->second;
    std::uint8_t bytes[kSegmentHeaderSize];
    if (io_->readAt(offset, bytes, kSegmentHeaderSize) < kSegmentHeaderSize)
        throw std::runtime_error("Failed to read segment header at offset " + at(offset));
    SegmentHeader header = SegmentHeader::decode(bytes);
    checkLoadedHeader(header, offset);
    header.segmentOffset = offset;
    header.needsCompaction = 0;
    header.headerDirty = 0;
    forgetCombinedChecksumLocked();
    noteUncheckedLocked(offset, header);
    noteHolderLocked(offset, nullptr, &header);
    return headers_.emplace(offset, header).first->second;
}

SegmentHeader SegmentTracker::getSegmentHeader(std::uint64_t offset) {
    std::unique_lock lock(mutex_);
    return loadSegmentHeader(offset);
}

// Works under the shared lock, so a header missing from the cache is decoded and returned without
// being cached or noted for a data check.
SegmentHeader SegmentTracker::readSegmentHeader(std::uint64_t offset) const {
    std::shared_lock lock(mutex_);
    auto it = headers_.find(offset);
    if (it != headers_.end())
        return it->second;
    std::uint8_t bytes[kSegmentHeaderSize];
    if (io_->readAt(offset, bytes, kSegmentHeaderSize) < kSegmentHeaderSize)
        throw std::runtime_error("Segment not found at offset " + at(offset));
    SegmentHeader header = SegmentHeader::decode(bytes);
    checkLoadedHeader(header, offset);
    header.segmentOffset = offset;
    return header;
}

// Returns copies in link order and loads uncached headers on the way, hence the exclusive lock.
// The first segment's type is the one the rest must match; a head of 0 gives an empty result.
std::vector<SegmentHeader> SegmentTracker::chainHeaders(std::uint64_t head) {
    std::unique_lock lock(mutex_);
    std::vector<SegmentHeader> chain;
    std::unordered_set<std::uint64_t> seen;
    for (std::uint64_t current = head; current != 0;) {
        if (!seen.insert(current).second)
            throwChainLoop(chain.empty() ? 0 : chain.front().entityType, current);
        const SegmentHeader &header = loadSegmentHeader(current);
        if (!chain.empty())
            checkChainType(chain.front().entityType, current, header);
        chain.push_back(header);
        current = header.nextSegment;
    }
    return chain;
}

void SegmentTracker::checkChainType(std::uint32_t type, std::uint64_t offset, const SegmentHeader &header) {
    if (header.entityType != type)
        throw DamageError("Segment chain of type " + std::to_string(type) + " links to a segment of type " +
                          std::to_string(header.entityType) + " at offset " + at(offset));
}

std::uint64_t SegmentTracker::getChainHead(std::uint32_t type) const {
    std::shared_lock lock(mutex_);
    auto it = chains_.find(type);
    return it == chains_.end() ? 0 : it->second.head;
}

std::uint64_t SegmentTracker::getChainTail(std::uint32_t type) const {
    std::shared_lock lock(mutex_);
    auto it = chains_.find(type);
    return it == chains_.end() ? 0 : it->second.tail;
}

void SegmentTracker::setChainHead(std::uint32_t type, std::uint64_t offset) {
    std::unique_lock lock(mutex_);
    chains_[type].head = offset;
}

void SegmentTracker::setChainTail(std::uint32_t type, std::uint64_t offset) {
    std::unique_lock lock(mutex_);
    chains_[type].tail = offset;
}

std::vector<std::uint64_t> SegmentTracker::getFreeSegments() const {
    std::shared_lock lock(mutex_);
    return {free_.begin(), free_.end()};
}

void SegmentTracker::removeFreeSegment(std::uint64_t offset) {
    std::unique_lock lock(mutex_);
    free_.erase(offset);
}

// Blanks the segment in the file, then removes it from the cache, the index and the pending
// checks. The chain's tail is moved here, but its head and the neighbours' links are not, so those
// are left to the caller.
void SegmentTracker::addFreeSegment(std::uint64_t offset) {
    std::unique_lock lock(mutex_);
    if (!isSegmentAligned(offset))
        throw std::runtime_error("Invalid segment offset alignment");
    // Blank the header on disk first: if that fails, memory still describes the file.
    std::uint8_t bytes[kSegmentHeaderSize];
    SegmentHeader::blank().encode(bytes);
    io_->writeAt(offset, bytes, kSegmentHeaderSize);

    auto it = headers_.find(offset);
    if (it != headers_.end()) {
        const SegmentHeader &header = it->second;
        // The holders_, tail and index updates read the cached header, so they have to precede
        // headers_.erase below.
        noteHolderLocked(offset, &header, nullptr);
        if (header.entityType < kEntityTypeCount) {
            Chain &chain = chains_[header.entityType];
            if (chain.tail == offset)
                chain.tail = header.prevSegment;
            if (auto index = index_.lock())
                index->removeSegment(header);
        }
    }
    free_.insert(offset);
    dropUncheckedLocked(offset);
    if (headers_.erase(offset) != 0)
        forgetCombinedChecksumLocked();
    dirty_.erase(offset);
    verified_.erase(offset);
    forgetDataChecksumLocked(offset);
}

void SegmentTracker::registerSegment(const SegmentHeader &header, bool dataAreaZeroed) {
    std::unique_lock lock(mutex_);
    const auto [slot, fresh] = headers_.try_emplace(header.segmentOffset);
    // Has to run before the assignment below: when the offset was already cached, the former
    // startId is needed to remove its holders_ entry.
    noteHolderLocked(header.segmentOffset, fresh ? nullptr : &slot->second, &header);
    SegmentHeader &cached = slot->second;
    cached = header;
    cached.inactive = cached.countInactive();
    forgetCombinedChecksumLocked();
    dropUncheckedLocked(header.segmentOffset);
    // A reused free segment keeps the bytes of its former life.
    forgetDataChecksumLocked(header.segmentOffset);
    if (dataAreaZeroed)
        setZeroedDataChecksumsLocked(header.segmentOffset);
    ++registeredSegments_;
    refreshIndex(header, -1);
}

std::uint64_t SegmentTracker::registeredSegmentCount() const {
    std::shared_lock lock(mutex_);
    return registeredSegments_;
}

// Refuses a changed link that points back at the segment itself before anything is modified. The
// index is not told, since its entries hold no links.
void SegmentTracker::updateLinks(std::uint64_t offset, std::uint64_t prev, std::uint64_t next) {
    std::unique_lock lock(mutex_);
    SegmentHeader &header = loadSegmentHeader(offset);
    bool prevChanges = header.prevSegment != prev;
    bool nextChanges = header.nextSegment != next;
    if ((prevChanges && prev == offset) || (nextChanges && next == offset))
        throw std::runtime_error("Self-loop detected");
    if (!prevChanges && !nextChanges)
        return;
    header.prevSegment = prev;
    header.nextSegment = next;
    flagDirty(offset, header);
    if (next == 0 && header.entityType < kEntityTypeCount)
        chains_[header.entityType].tail = offset;
}

// Lets fn edit the cached header in place, then brings the derived records in line. fn runs under
// the exclusive lock, so it must not call a tracker method that takes it. It may flip bitmap bits
// without touching inactive, which flagDirty recounts.
void SegmentTracker::updateSegmentHeader(std::uint64_t offset, const std::function<void(SegmentHeader &)> &fn) {
    std::unique_lock lock(mutex_);
    SegmentHeader &header = loadSegmentHeader(offset);
    const SegmentHeader before = header;
    fn(header);
    noteHolderLocked(offset, &before, &header);
    noteDataCrcChangeLocked(offset, before.dataCrc, header.dataCrc);
    flagDirty(offset, header);
    // If startId stays 513 and used grows from 3 to 4, the index entry [513, 515] becomes [513,
    // 516]. The old startId lets the index find and drop the former entry when the start has
    // moved.
    refreshIndex(header, before.startId);
}

void SegmentTracker::markForCompaction(std::uint64_t offset, bool flag) {
    std::unique_lock lock(mutex_);
    SegmentHeader &header = loadSegmentHeader(offset);
    // Setting the flag to its present value must not dirty the header or set off the data check in
    // flagDirty.
    if ((header.needsCompaction != 0) == flag)
        return;
    header.needsCompaction = flag ? 1 : 0;
    flagDirty(offset, header);
}

bool SegmentTracker::isIdInSegment(std::uint64_t offset, std::int64_t id) {
    std::unique_lock lock(mutex_);
    const SegmentHeader &header = loadSegmentHeader(offset);
    // With startId 513 and used 3 this accepts 513 to 515, whether live or not, as the bitmap is
    // not consulted. used = 0 accepts nothing.
    return header.startId <= id && id < header.startId + static_cast<std::int64_t>(header.used);
}

// Scans the cache, so the result leaves out segments not yet loaded and does not follow chain
// order.
std::vector<SegmentHeader> SegmentTracker::getSegmentsByType(std::uint32_t type) const {
    std::shared_lock lock(mutex_);
    std::vector<SegmentHeader> result;
    for (const auto &[offset, header] : headers_)
        if (header.entityType == type)
            result.push_back(header);
    return result;
}

std::uint64_t SegmentTracker::findSegmentForId(std::uint32_t type, std::int64_t id) const {
    checkType(type);
    return findCachedSegmentHolding(type, id);
}

// holders_ keeps, per entity type, the (startId, offset) pairs of cached segments with at least
// one used slot. before is null for a header new to the cache, after for one leaving it. Going
// from used 0 to 1 at startId 513 inserts a pair; going from 1 to 2 changes nothing.
void SegmentTracker::noteHolderLocked(std::uint64_t offset, const SegmentHeader *before, const SegmentHeader *after) {
    const bool held = holdsIds(before);
    const bool holds = holdsIds(after);
    if (held && holds && before->entityType == after->entityType && before->startId == after->startId)
        return;
    if (held)
        holders_[before->entityType].erase({before->startId, offset});
    if (holds)
        holders_[after->entityType].insert({after->startId, offset});
}

void SegmentTracker::setIndexManager(const std::shared_ptr<SegmentIndexManager> &index) {
    std::unique_lock lock(mutex_);
    // Held weakly: the index owns a shared_ptr to the tracker, so an owning pointer back would
    // keep both alive for good.
    index_ = index;
}

bool SegmentTracker::isDirty(std::uint64_t offset) const {
    std::shared_lock lock(mutex_);
    return dirty_.count(offset) != 0;
}

bool SegmentTracker::isVerified(std::uint64_t offset) const {
    std::shared_lock lock(mutex_);
    return verified_.count(offset) != 0;
}

void SegmentTracker::flagDirty(std::uint64_t offset, SegmentHeader &header) {
    // Every change to a cached header passes here. The data checksum changes
    // only at the flush, so the check still compares the file with it.
    verifyBeforeChangeLocked(offset);
    header.inactive = header.countInactive();
    header.headerDirty = 1;
    // Must follow the check above, which passes over segments already in dirty_.
    dirty_.insert(offset);
}

// Once a check has succeeded, later calls find nothing in unchecked_ and return at once. During
// replay, or for a segment already dirty, the pending check is dropped without being run. If
// verifySegmentData throws, the entry stays and the next attempt checks again.
void SegmentTracker::verifyBeforeChangeLocked(std::uint64_t offset) {
    if (unchecked_.count(offset) == 0)
        return;
    if (!replaying_ && dirty_.count(offset) == 0)
        verifySegmentData(offset);
    dropUncheckedLocked(offset);
}

// Records the pending check both by offset and by type and startId, so it can be found from a
// segment or from an identifier. A header with no used slots has nothing to check.
void SegmentTracker::noteUncheckedLocked(std::uint64_t offset, const SegmentHeader &header) {
    if (header.used == 0 || header.entityType >= kEntityTypeCount)
        return;
    unchecked_[offset] = {header.entityType, header.startId};
    uncheckedByStart_[header.entityType][header.startId] = offset;
}

void SegmentTracker::dropUncheckedLocked(std::uint64_t offset) {
    const auto it = unchecked_.find(offset);
    if (it == unchecked_.end())
        return;
    auto &starts = uncheckedByStart_[it->second.first];
    // The type and start come from the note, because the header may have changed since. The offset
    // is compared because a segment noted later with the same start replaces the value, and that
    // entry must stay.
    if (const auto at = starts.find(it->second.second); at != starts.end() && at->second == offset)
        starts.erase(at);
    unchecked_.erase(it);
}

// Settles the pending checks of the segments these identifiers fall in. With unchecked segments
// starting at 1 and 1025, id 500 selects the first (499 < 512) and id 600 selects none (599). The
// test uses the slot count rather than used, so an identifier about to be appended counts too.
void SegmentTracker::verifyBeforeWrites(std::uint32_t type, const std::vector<std::int64_t> &ids) {
    checkType(type);
    std::unique_lock lock(mutex_);
    auto &starts = uncheckedByStart_[type];
    std::vector<std::uint64_t> due;
    for (const std::int64_t id : ids) {
        auto at = starts.upper_bound(id);
        if (at == starts.begin())
            continue;
        --at;
        if (id - at->first < static_cast<std::int64_t>(kSlotsPerSegment))
            due.push_back(at->second);
    }
    // Needs a pass of its own, because settling a check erases from starts, which the search above
    // reads. A duplicate in due finds its check already settled.
    for (const std::uint64_t offset : due)
        verifyBeforeChangeLocked(offset);
}

void SegmentTracker::verifyBeforeUse(std::uint64_t offset) {
    std::unique_lock lock(mutex_);
    verifyBeforeChangeLocked(offset);
}

void SegmentTracker::setReplaying(bool replaying) {
    std::unique_lock lock(mutex_);
    replaying_ = replaying;
}

// Callers hold mutex_, so the index's lock is taken inside the tracker's. Nothing happens for a
// freed segment's type, or when no index is attached or it no longer exists.
void SegmentTracker::refreshIndex(const SegmentHeader &header, std::int64_t previousStartId) {
    if (header.entityType >= kEntityTypeCount)
        return;
    if (auto index = index_.lock())
        index->upsertSegment(header, previousStartId);
}

} // namespace graph::storage
