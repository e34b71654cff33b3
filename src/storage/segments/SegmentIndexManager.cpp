/*
 * Answers which segment holds an identifier from sorted per-type range lists kept in memory.
 * rebuildAll and replaceTypeEntries fill the lists wholesale, while upsertSegment and
 * removeSegment adjust one segment at a time. Lookups bisect on endId, which works because the
 * ranges of a type do not overlap, so both bounds ascend together. A counter of marks, compared
 * with the count the last rebuild started from, tells locate whether an entry can stand in for the
 * segment's header.
 */
#include "storage/segments/SegmentIndexManager.hpp"

#include "storage/segments/SegmentTracker.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace graph::storage {

namespace {

bool byStartId(const SegmentIndexEntry &a, const SegmentIndexEntry &b) { return a.startId < b.startId; }

SegmentIndexManager::Entries::iterator firstAtOrAfter(SegmentIndexManager::Entries &entries, std::int64_t startId) {
    return std::lower_bound(entries.begin(), entries.end(), startId,
                            [](const SegmentIndexEntry &e, std::int64_t id) { return e.startId < id; });
}

} // namespace

SegmentIndexEntry SegmentIndexEntry::of(const SegmentHeader &header) {
    // An empty segment still gets an entry, with the same range as a segment with one used slot.
    // With startId 513 and used 3 the range is [513, 515].
    std::int64_t end = header.used == 0 ? header.startId : header.startId + header.used - 1;
    return {header.startId, end, header.segmentOffset};
}

SegmentIndexManager::SegmentIndexManager(std::shared_ptr<SegmentTracker> tracker) : tracker_(std::move(tracker)) {}

SegmentIndexManager::Entries &SegmentIndexManager::typeEntries(std::uint32_t type) {
    if (type >= kEntityTypeCount)
        throw std::invalid_argument("Invalid segment type");
    return entries_[type];
}

const SegmentIndexManager::Entries &SegmentIndexManager::typeEntries(std::uint32_t type) const {
    if (type >= kEntityTypeCount)
        throw std::invalid_argument("Invalid segment type");
    return entries_[type];
}

void SegmentIndexManager::setChainHeads(std::array<const std::uint64_t *, kEntityTypeCount> heads, bool skipRebuild) {
    {
        // The inner scope ends this lock before rebuildAll, which locks the same non-recursive
        // mutex.
        std::unique_lock lock(mutex_);
        heads_ = heads;
    }
    if (!skipRebuild)
        rebuildAll();
}

void SegmentIndexManager::rebuildAll() {
    // Headers are gathered before the index lock is taken, so this never waits for
    // the tracker while the tracker may be waiting for the index.
    std::array<Entries, kEntityTypeCount> rebuilt;
    std::array<const std::uint64_t *, kEntityTypeCount> heads;
    // Taken before the headers: a mark made while they are gathered keeps the
    // index behind.
    const std::uint64_t marks = behindMarks_.load(std::memory_order_acquire);
    {
        std::shared_lock lock(mutex_);
        heads = heads_;
    }
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        // The head is read through the pointer at each rebuild, so the words pointed to must still
        // exist then; a null pointer counts as an empty chain.
        std::uint64_t head = heads[type] ? *heads[type] : 0;
        for (const SegmentHeader &header : tracker_->chainHeaders(head))
            rebuilt[type].push_back(SegmentIndexEntry::of(header));
        std::sort(rebuilt[type].begin(), rebuilt[type].end(), byStartId);
    }
    std::unique_lock lock(mutex_);
    entries_ = std::move(rebuilt);
    // If marks was 3 and a reload raised the counter to 4 during the gathering, 3 is recorded here
    // and locate stays inexact until a later rebuild.
    caughtUpMarks_ = marks;
}

std::uint64_t SegmentIndexManager::findSegment(std::uint32_t type, std::int64_t id) const {
    std::shared_lock lock(mutex_);
    const Entries &entries = typeEntries(type);
    // Finds the first entry with endId >= id, which holds id only if it also starts at or before
    // it. With ranges [1, 512] and [1025, 1030], id 600 lands on the second, whose startId is
    // larger, so the result is 0.
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const SegmentIndexEntry &e, std::int64_t value) { return e.endId < value; });
    if (it != entries.end() && it->startId <= id)
        return it->segmentOffset;
    return 0;
}

SegmentIndexManager::Location SegmentIndexManager::locate(std::uint32_t type, std::int64_t id) const {
    std::shared_lock lock(mutex_);
    const Entries &entries = typeEntries(type);
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const SegmentIndexEntry &e, std::int64_t value) { return e.endId < value; });
    if (it == entries.end() || it->startId > id)
        return {};
    const bool inStep = behindMarks_.load(std::memory_order_acquire) == caughtUpMarks_;
    return {it->segmentOffset, static_cast<std::uint32_t>(id - it->startId), inStep && it->endId != it->startId};
}

void SegmentIndexManager::upsertSegment(const SegmentHeader &header, std::int64_t previousStartId) {
    std::unique_lock lock(mutex_);
    Entries &entries = typeEntries(header.entityType);
    const SegmentIndexEntry entry = SegmentIndexEntry::of(header);

    if (previousStartId == -1) {
        // A new segment that starts past the last entry can be appended without breaking the
        // order; one with a lower start falls through to the sorted insert.
        if (entries.empty() || entry.startId > entries.back().startId) {
            entries.push_back(entry);
            return;
        }
    } else if (previousStartId != entry.startId) {
        auto old = firstAtOrAfter(entries, previousStartId);
        if (old != entries.end() && old->startId == previousStartId && old->segmentOffset == entry.segmentOffset) {
            entries.erase(old);
        } else {
            // The entry under the old start is missing or belongs to another segment, so the list
            // is searched by offset to leave no stale range for this segment beside the new one.
            std::erase_if(entries, [&](const SegmentIndexEntry &e) { return e.segmentOffset == entry.segmentOffset; });
        }
    }

    // An entry with the same start is overwritten even when its offset differs, so this step never
    // adds a second entry for one start.
    auto it = firstAtOrAfter(entries, entry.startId);
    if (it != entries.end() && it->startId == entry.startId) {
        it->endId = entry.endId;
        it->segmentOffset = entry.segmentOffset;
    } else {
        entries.insert(it, entry);
    }
}

void SegmentIndexManager::removeSegment(const SegmentHeader &header) {
    std::unique_lock lock(mutex_);
    Entries &entries = typeEntries(header.entityType);
    auto it = firstAtOrAfter(entries, header.startId);
    // The offset must match too: if another segment has taken over this start, its entry stays.
    if (it != entries.end() && it->startId == header.startId && it->segmentOffset == header.segmentOffset)
        entries.erase(it);
}

void SegmentIndexManager::replaceTypeEntries(std::uint32_t type, Entries entries) {
    // Sorting before the lock is taken leaves readers waiting for the move alone.
    std::sort(entries.begin(), entries.end(), byStartId);
    std::unique_lock lock(mutex_);
    typeEntries(type) = std::move(entries);
}

SegmentIndexManager::Entries SegmentIndexManager::entries(std::uint32_t type) const {
    std::shared_lock lock(mutex_);
    return typeEntries(type);
}

SegmentIndexManager::Entries SegmentIndexManager::entriesBetween(std::uint32_t type, std::int64_t firstId,
                                                                 std::int64_t lastId) const {
    std::shared_lock lock(mutex_);
    const Entries &entries = typeEntries(type);
    // Ranges do not overlap, so endIds ascend with startIds (as findSegment relies on).
    auto it = std::lower_bound(entries.begin(), entries.end(), firstId,
                               [](const SegmentIndexEntry &e, std::int64_t value) { return e.endId < value; });
    Entries result;
    // For [500, 600] over [1, 512], [513, 1024] and [1025, 1030], this copies the first two and
    // stops at 1025.
    for (; it != entries.end() && it->startId <= lastId; ++it)
        result.push_back(*it);
    return result;
}

std::pair<std::int64_t, SegmentIndexManager::Entries> SegmentIndexManager::scanChain(SegmentTracker &tracker,
                                                                                     std::uint64_t head) {
    std::int64_t highest = 0;
    Entries entries;
    for (const SegmentHeader &header : tracker.chainHeaders(head)) {
        // An empty segment has handed out no identifier, so it is left out of the maximum although
        // its entry shows endId = startId.
        if (header.used != 0 && header.startId + header.used - 1 > highest)
            highest = header.startId + header.used - 1;
        entries.push_back(SegmentIndexEntry::of(header));
    }
    return {highest, std::move(entries)};
}

} // namespace graph::storage
