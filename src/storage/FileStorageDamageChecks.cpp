// FileStorage: checks that keep damage in the file from being read as nothing
// or stamped over: at open, after recovery, and before a commit is logged.
#include "storage/FileStorage.hpp"

#include "core/Logger.hpp"
#include "storage/data/FlushSnapshot.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "storage/format/ByteOrder.hpp"
#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"
#include "storage/segments/FileHeaderManager.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace graph::storage {

// Lowers a type's max id counter to the highest id its segment chain has room for, and never
// raises it. With segments of capacity 1024 starting at ids 1 and 1025, the bound is 1025 + 1024 -
// 1 = 2048: a counter of 5000 becomes 2048, one of 1500 stays. A type with an empty chain has
// bound 0, so its counter drops to 0.
void FileStorage::boundMaxIdsBySegments() {
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        std::uint64_t bound = 0;
        // Taking the maximum over the whole chain keeps the bound independent of the order in
        // which the segments are linked.
        for (const SegmentHeader &header : tracker_->chainHeaders(header_.chainHeads[type]))
            bound = std::max(bound, static_cast<std::uint64_t>(header.startId) + header.capacity - 1);
        auto *counter = headerManager_->maxIdCounter(type);
        const std::uint64_t maxId = counter->load();
        if (maxId <= bound)
            continue;
        // Said as what will be: an open refused later writes nothing.
        Logger::warn("Max id {} of type {} lies beyond its segments in {}; it is taken as {}, which the file keeps "
                     "once the open has passed its checks",
                     maxId, type, path_, bound);
        counter->store(bound);
    }
}

// Nothing is excused here: both shared checks get a null id set, so a mismatch in slot 0 or a lost
// record ends in an exception. The checksum is compared first, before the checks that read
// individual records.
void FileStorage::checkAfterRecovery() {
    if (!open_)
        return;
    const std::uint32_t expected = tracker_->combinedSegmentChecksum();
    if (header_.checksum != expected)
        throw std::runtime_error("Damaged database file " + path_ + ": the file header checksum " +
                                 std::to_string(header_.checksum) + " does not match its segments (" +
                                 std::to_string(expected) + ")");
    checkChainSegments(nullptr);
    std::lock_guard lock(saveMutex_);
    if (const std::string lost = findLostRecordLocked(nullptr); !lost.empty())
        throw std::runtime_error("Damaged database file " + path_ + ": " + lost);
}

// Runs the same slot and lost-record checks as checkAfterRecovery, but passes the logged ids on,
// so a slot the replay is going to write is not taken for damage. The header checksum is not
// compared at this stage.
void FileStorage::checkBeforeReplay(const LoggedIds &logged) {
    if (!open_)
        return;
    checkChainSegments(&logged);
    std::lock_guard lock(saveMutex_);
    if (const std::string lost = findLostRecordLocked(&logged); !lost.empty())
        throw std::runtime_error("Damaged database file " + path_ + ": " + lost +
                                 "; the log beside it was left as it is");
}

// Reads only the first 8 bytes of each segment in use and compares them with the startId in its
// header. A null logged set means no segment is exempt.
void FileStorage::checkChainSegments(const LoggedIds *logged) {
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        for (const SegmentHeader &header : tracker_->chainHeaders(header_.chainHeads[type])) {
            // The tracker refused a live bit past used when it loaded the header.
            if (header.used == 0)
                continue;
            // A save cut short may have written the header of a segment it
            // opened and not yet its first slot, which the replay writes.
            if (logged != nullptr && isLogged(*logged, type, header.startId))
                continue;
            // Every record begins with its id; the data checksum does not cover
            // the header, so a changed startId shows only here.
            std::uint8_t bytes[8] = {};
            const std::uint64_t at = slotOffset(header.segmentOffset, 0);
            // A short read leaves the rest of the buffer zero, which could pass as an empty slot
            // below, so the byte count is tested before the id is decoded.
            if (io_->readAt(at, bytes, sizeof bytes) < sizeof bytes)
                throw std::runtime_error("Damaged database file " + path_ + ": the segment at offset " +
                                         std::to_string(header.segmentOffset) + " ends before its first slot");
            const auto id = byteorder::load<std::int64_t>(bytes);
            // An id of 0 is accepted as a slot without a record. For startId 1025, slot 0 may hold
            // 1025 or 0, while 1 throws.
            if (id != 0 && id != header.startId)
                throw std::runtime_error("Damaged database file " + path_ + ": slot 0 of the segment at offset " +
                                         std::to_string(header.segmentOffset) + " holds id " + std::to_string(id) +
                                         ", its header says startId " + std::to_string(header.startId));
        }
    }
}

namespace {

// Gathers the ids first so that the tracker gets one call per type; a type without pending changes
// makes no call. The entry itself is ignored, so the kind of change makes no difference.
template <typename T>
void verifyPendingOf(SegmentTracker &tracker, const PersistenceManager &pending) {
    std::vector<std::int64_t> ids;
    pending.forEachPending<T>([&ids](std::int64_t id, const DirtyEntry<T> &) { ids.push_back(id); });
    if (!ids.empty())
        tracker.verifyBeforeWrites(entityTypeOf<T>, ids);
}

// Counterpart of verifyPendingOf for a snapshot's maps. The ids come out in hash order, so the
// tracker receives them unsorted.
template <typename T>
void verifyEntriesOf(SegmentTracker &tracker, const std::unordered_map<std::int64_t, DirtyEntry<T>> &entries) {
    std::vector<std::int64_t> ids;
    ids.reserve(entries.size());
    for (const auto &entry : entries)
        ids.push_back(entry.first);
    if (!ids.empty())
        tracker.verifyBeforeWrites(entityTypeOf<T>, ids);
}

} // namespace

// An exception from the tracker passes straight to the caller, leaving the later types unchecked.
// An entity type left out of this list would be saved without its segments being verified.
void FileStorage::verifySegmentsBeforeSave(const FlushSnapshot &snapshot) {
    verifyEntriesOf<Node>(*tracker_, snapshot.nodes);
    verifyEntriesOf<Edge>(*tracker_, snapshot.edges);
    verifyEntriesOf<Property>(*tracker_, snapshot.properties);
    verifyEntriesOf<Blob>(*tracker_, snapshot.blobs);
    verifyEntriesOf<Index>(*tracker_, snapshot.indexes);
    verifyEntriesOf<State>(*tracker_, snapshot.states);
}

// Works on the pending changes directly, so no snapshot has to be collected first. Its list of
// types has to stay in step with verifySegmentsBeforeSave.
void FileStorage::verifySegmentsBeforeCommit(const PersistenceManager &pending) {
    verifyPendingOf<Node>(*tracker_, pending);
    verifyPendingOf<Edge>(*tracker_, pending);
    verifyPendingOf<Property>(*tracker_, pending);
    verifyPendingOf<Blob>(*tracker_, pending);
    verifyPendingOf<Index>(*tracker_, pending);
    verifyPendingOf<State>(*tracker_, pending);
}

} // namespace graph::storage
