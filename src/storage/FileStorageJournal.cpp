// FileStorage: passes that rewrite the file in place, under the rollback journal.
#include "storage/FileStorage.hpp"

#include "core/Logger.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/StateManager.hpp"
#include "storage/segments/FileHeaderManager.hpp"
#include "storage/segments/IDAllocator.hpp"
#include "storage/segments/SegmentIndexManager.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"
#include "storage/wal/CompactionJournal.hpp"
#include "storage/wal/WALManager.hpp"

#include <exception>
#include <stdexcept>

namespace graph::storage {

void FileStorage::runJournaled(const std::function<void()> &pass) {
    std::lock_guard lock(saveMutex_);
    runJournaledLocked(pass);
}

void FileStorage::runJournaledLocked(const std::function<void()> &pass) {
    if (!open_)
        throw std::runtime_error("Database must be open before compacting");
    if (journalUndoPending_)
        throw unsettledCompaction("compact");
    // A pass may renumber entities: a log record from before it, replayed over
    // its result, would write an entity into another's slot. So the log must be
    // emptyable, which it is not beside an open transaction or a failed save.
    if (writeTransactionOpen_.load(std::memory_order_acquire) || loggedSaveFailed_ || (wal_ && wal_->awaitingReplay()))
        throw std::runtime_error("Cannot compact while the write-ahead log holds the only copy of a commit");
    // The journal reads originals from the file, so the file must hold
    // everything, and a pass must never be undone past a write made before it.
    syncDeferredLocked();
    if (wal_ && wal_->isOpen() && wal_->holdsRecords())
        resetLogLocked();
    // The journal names the file's tie as the disk holds it: a reset's tie
    // (this one's or an earlier one's) may not be synced yet.
    io_->sync();
    const std::vector<std::uint64_t> freeBefore = tracker_->getFreeSegments();
    wal::CompactionJournal journal(canonicalPath_, readHandle_, io_->fileSize());
    io_->setChangeObserver(&journal);
    try {
        pass();
        io_->setChangeObserver(nullptr);
        io_->sync();
        journal.commit();
        return;
    } catch (...) {
        io_->setChangeObserver(nullptr);
        // A span the pass left open would hold the restoring writes; what it
        // holds goes first, and the restore writes over it.
        io_->endCombiningHeld();
        try {
            journal.undo(*io_);
            reloadAfterUndoLocked(freeBefore);
        } catch (const std::exception &e) {
            journalUndoPending_ = true;
            journalUndoReason_ = e.what();
            Logger::error("Cannot undo the failed compaction in place ({}); the next open undoes it from {}", e.what(),
                          journal.path());
        }
        throw;
    }
}

std::runtime_error FileStorage::unsettledCompaction(const char *action) const {
    return std::runtime_error(std::string("Cannot ") + action + ": a failed compaction of " + path_ +
                              " could not be undone in place (" + journalUndoReason_ +
                              ") and is settled only when the database is opened again");
}

// What the storage holds in memory about the file, read again as at open: the
// failed pass may have left chains, free segments, index entries, pages or
// identifier caches that describe its bytes, not the restored ones. The free
// set is not in the file; the one from before the pass is true again.
void FileStorage::reloadAfterUndoLocked(const std::vector<std::uint64_t> &freeSegments) {
    headerManager_->readAndValidate();
    headerManager_->loadMaxIds();
    tracker_->reloadChains(header_);
    tracker_->adoptFreeSegments(freeSegments);
    dataManager_->getSegmentIndexManager()->rebuildAll();
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        allocators_[type]->resetAllCaches();
        const auto highest = SegmentIndexManager::scanChain(*tracker_, header_.chainHeads[type]).first;
        allocators_[type]->reconcileWithPhysicalMax(static_cast<std::uint64_t>(highest));
    }
    dataManager_->clearCache();
    if (const auto &states = dataManager_->getStateManager())
        states->rebuildKeyIndex();
}

} // namespace graph::storage
