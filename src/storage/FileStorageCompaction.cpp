// FileStorage: compaction within a flush.
#include "storage/FileStorage.hpp"

#include "core/Logger.hpp"
#include "storage/IStorageEventListener.hpp"
#include "storage/StorageWriter.hpp"
#include "storage/data/AutoFlushDeferral.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/FlushSnapshot.hpp"
#include "storage/data/PassGate.hpp"
#include "storage/segments/FileHeaderManager.hpp"
#include "storage/segments/FileTruncator.hpp"
#include "storage/segments/IDAllocator.hpp"
#include "storage/segments/SegmentAllocator.hpp"
#include "storage/segments/SegmentCompactor.hpp"
#include "storage/segments/SegmentIndexManager.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/SpaceManager.hpp"
#include "storage/segments/StorageIO.hpp"
#include "storage/wal/WALManager.hpp"

#include <iostream>

namespace graph::storage {

bool FileStorage::compactIfDue() {
    if (!open_ || !spaceManager_)
        return false;
    // Postponed, not dropped: moved entries would name other entities.
    if (renumberingListenerRequired_.load() && !hasLiveListener())
        return false;
    if (!spaceManager_->shouldCompact()) {
        deletionsPending_ = false;
        return false;
    }
    // Postponed, not dropped: the deletions stay noted for the next flush.
    if (exclusiveGate_.tryEnter && !exclusiveGate_.tryEnter())
        return false;
    struct Leave {
        const ExclusiveGate &gate;
        ~Leave() {
            if (gate.leave)
                gate.leave();
        }
    } leave{exclusiveGate_};
    // Transactions are kept out above; reads and writes outside them (on any
    // thread) by the data layer's gate, which the pass holds for its length.
    PassGate &passGate = dataManager_->getPassGate();
    if (!passGate.tryClose())
        return false;
    struct Reopen {
        PassGate &gate;
        ~Reopen() { gate.open(); }
    } reopen{passGate};
    // Checked with both held: nothing can add a pending change any more.
    if (!readyToRenumberLocked())
        return false;
    const bool progressed = runCompactionLocked();
    // One pass packs a bounded share of the file: later saves go on while the
    // passes still win space, even with no new deletions.
    deletionsPending_ = progressed && spaceManager_->shouldCompact();
    return progressed;
}

bool FileStorage::readyToRenumberLocked() {
    // A pending change or a log record names entities by the ids they have now;
    // applied over a compacted file they would hit other entities.
    if (dataManager_->hasUnsavedChanges() || loggedSaveFailed_)
        return false;
    syncDeferredLocked();
    if (wal_ && wal_->isOpen()) {
        if (wal_->awaitingReplay())
            return false;
        // Nothing when a commit's checkpoint emptied it already (its tie may
        // not be on disk yet).
        resetLogLocked();
    }
    return true;
}

bool FileStorage::runCompactionLocked() {
    SegmentState before{header_, tracker_->getFreeSegments(), {}};
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        before.maxIds[type] = headerManager_->maxIdCounter(type)->load();
    // Ids of deleted never-saved entities wait here to be reused; after the
    // moves they may name moved entities. Handed over now, they go with the
    // allocator caches.
    dataManager_->releaseDeferredFrees();
    try {
        // A crash or a failure inside leaves the file as before the passes.
        bool ran = false;
        runJournaledLocked([&] { ran = compactPassesLocked(); });
        return ran;
    } catch (...) {
        restoreSegmentStateLocked(before);
        throw;
    }
}

std::size_t FileStorage::segmentsInUse() const {
    std::size_t count = 0;
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        count += tracker_->getSegmentsByType(type).size();
    return count;
}

bool FileStorage::compactPassesLocked() {
    const std::size_t segmentsBefore = segmentsInUse();
    const std::uint64_t sizeBefore = io_->fileSize();
    if (!spaceManager_->compact())
        return false;
    // Pages, decoded tree nodes, the state key index and free-id caches describe
    // the file before the moves; the segment index was bypassed by the passes.
    // Nothing is pending (checked before the pass), so dropping it all loses
    // nothing.
    dataManager_->discardPendingChanges();
    for (const auto &allocator : allocators_)
        allocator->resetAllCaches();
    Logger::debug("Identifier caches of {} reset after compaction", path_);
    segmentAllocator_->syncHeaderChainHeads();
    dataManager_->getSegmentIndexManager()->rebuildAll();
    const auto moves = compactor_->takeMoves();
    RenumberedEntities renumbered{moves[kNodeType], moves[kEdgeType]};
    if (!renumbered.empty()) {
        notifyRenumberedLocked(renumbered);
        saveInsidePassLocked();
    }
    tracker_->flushDirtySegments();
    headerManager_->setChecksum(tracker_->combinedSegmentChecksum());
    headerManager_->writeHeader();
    // The segments moved forward left free ones at the end: the file shrinks
    // now, not only at close. Held bytes go first, as a cut must not precede them.
    io_->issueHeld();
    truncator_->truncate(writeHandle_);
    io_->sync();
    bool moved = false;
    for (const auto &typeMoves : moves)
        moved = moved || !typeMoves.empty();
    return moved || segmentsInUse() < segmentsBefore || io_->fileSize() < sizeBefore;
}

bool FileStorage::hasLiveListener() {
    std::lock_guard lock(listenerMutex_);
    for (const auto &weak : listeners_)
        if (!weak.expired())
            return true;
    return false;
}

void FileStorage::notifyRenumberedLocked(const RenumberedEntities &renumbered) {
    std::vector<std::shared_ptr<IStorageEventListener>> listeners;
    {
        std::lock_guard lock(listenerMutex_);
        for (const auto &weak : listeners_)
            if (auto listener = weak.lock())
                listeners.push_back(std::move(listener));
    }
    // The listeners' writes belong to this pass; an automatic flush from
    // inside one would try to save them half made.
    AutoFlushDeferral deferral;
    for (const auto &listener : listeners)
        listener->onEntitiesRenumbered(renumbered);
}

// The listeners' re-filed entries, written under the journal like the moves:
// never through the log, whose replay after an undone pass would put them over
// the old ids.
void FileStorage::saveInsidePassLocked() {
    FlushSnapshot snapshot;
    dataManager_->collectFlushSnapshot(snapshot);
    if (snapshot.empty())
        return;
    writer_->writeSnapshot(snapshot, nullptr);
    dataManager_->invalidateSavedPages(snapshot);
    dataManager_->clearFlushedEntities();
}

void FileStorage::restoreSegmentStateLocked(const SegmentState &before) noexcept {
    try {
        compactor_->takeMoves();
        // Re-filed index entries name the new ids the undone pass gave out.
        dataManager_->discardPendingChanges();
        header_ = before.header;
        for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
            headerManager_->maxIdCounter(type)->store(before.maxIds[type]);
        for (const auto &allocator : allocators_)
            allocator->resetAllCaches();
        tracker_->reloadChains(header_);
        tracker_->adoptFreeSegments(before.freeSegments);
        dataManager_->getSegmentIndexManager()->rebuildAll();
    } catch (const std::exception &e) {
        std::cerr << "Cannot restore the segment state after a failed compaction: " << e.what() << std::endl;
    }
}

void FileStorage::setExclusiveGate(ExclusiveGate gate) {
    std::lock_guard lock(saveMutex_);
    exclusiveGate_ = std::move(gate);
}

void FileStorage::clearExclusiveGate(const void *owner) {
    std::lock_guard lock(saveMutex_);
    if (exclusiveGate_.owner == owner)
        exclusiveGate_ = {};
}

} // namespace graph::storage
