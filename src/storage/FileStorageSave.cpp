// FileStorage: save, flush and the listeners.
#include "storage/FileStorage.hpp"

#include "core/TimingStatistics.hpp"
#include "storage/IStorageEventListener.hpp"
#include "storage/StorageWriter.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/FlushSnapshot.hpp"
#include "storage/segments/FileHeaderManager.hpp"
#include "storage/segments/IDAllocator.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"
#include "storage/wal/WALManager.hpp"

#include <chrono>
#include <iostream>
#include <stdexcept>

namespace graph::storage {

void FileStorage::save() {
    std::lock_guard lock(saveMutex_);
    saveOutsideTransactionLocked();
}

void FileStorage::saveOutsideTransactionLocked() {
    if (!writeTransactionOpen_.load(std::memory_order_acquire)) {
        saveLocked(false);
        return;
    }
    if (!open_)
        throw std::runtime_error("Database must be open before saving");
    // Everything pending belongs to the open transaction, which may still roll
    // back; what it may not lose is on disk once the held writes are.
    syncDeferredLocked();
}

void FileStorage::beginWriteTransaction() {
    // A flush that found no transaction open runs its listeners and saves
    // before this one may change anything.
    std::lock_guard flushLock(flushMutex_);
    std::lock_guard lock(saveMutex_);
    if (!open_)
        throw std::runtime_error("Database must be open for transactions");
    // Its commit would reach the log and then fail its save: refused before
    // anything is written.
    if (journalUndoPending_)
        throw unsettledCompaction("write");
    if (dataManager_->hasUnsavedChanges())
        saveLocked(false);
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        transactionStartMaxIds_[type] = allocators_[type]->getMaxId();
    writeTransactionOpen_.store(true, std::memory_order_release);
}

void FileStorage::forgetRolledBackIds() noexcept {
    std::lock_guard lock(saveMutex_);
    if (!open_ || !writeTransactionOpen_.load(std::memory_order_acquire))
        return;
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        allocators_[type]->lowerMaxIdTo(transactionStartMaxIds_[type]);
}

void FileStorage::saveTransaction(bool logged) {
    std::lock_guard lock(saveMutex_);
    saveLocked(logged);
}

void FileStorage::saveLocked(bool logged) {
    if (!open_)
        throw std::runtime_error("Database must be open before saving");
    if (journalUndoPending_) {
        // Written now, it would be undone with the pass by the next open, after
        // the log that covers it may have been reset.
        if (logged)
            loggedSaveFailed_ = true;
        throw unsettledCompaction("save");
    }
    if (!dataManager_->hasUnsavedChanges()) {
        if (!logged)
            syncDeferredLocked();
        return;
    }

    const auto started = std::chrono::steady_clock::now();
    FlushSnapshot snapshot;
    dataManager_->collectFlushSnapshot(snapshot);
    if (snapshot.empty()) {
        if (!logged)
            syncDeferredLocked();
        return;
    }
    const std::uint64_t logEnd = logged ? 0 : prepareUnloggedSaveLocked(snapshot);

    const auto ioStarted = std::chrono::steady_clock::now();
    // A small commit writes a few slots, their segments' headers and the file
    // header: held and merged, the touching ones go in one system call each. A
    // logged save leaves them held until the checkpoint (the log has them all),
    // so a run of small commits writes each slot and header once per checkpoint.
    if (logged)
        syncDeferred_ = true;
    io_->beginCombining();
    try {
        try {
            const std::uint64_t segmentsBefore = tracker_->registeredSegmentCount();
            const std::uint64_t changesBefore = io_->fileChangeCount();
            writer_->writeSnapshot(snapshot, threadPool_.load());
            // Until the next sync a power loss may keep any part of what a save
            // writes. A chain link that reached the disk without the segment it
            // names would stop the open before the log is replayed: new segments
            // (their headers with startId and back link, the file's new length)
            // go to disk before the headers and file header that link them are
            // written. A link lost instead leaves the segment unreachable; the log
            // places a logged save's records again.
            if (tracker_->registeredSegmentCount() != segmentsBefore)
                io_->sync();
            tracker_->flushDirtySegments();
            headerManager_->setChecksum(tracker_->combinedSegmentChecksum());
            headerManager_->writeHeader();
            // Writes reached the file early (through that sync, a write too
            // large to hold, or too many held bytes): those of earlier commits,
            // or this commit's own into segments whose headers on disk do not
            // count them yet. The commit checkpoints the log then, or a log
            // found cut before this point would replay an older prefix over a
            // file holding newer data, or leave this commit's bytes under
            // headers that fail them.
            if (logged && io_->fileChangeCount() != changesBefore)
                checkpointWanted_ = true;
            // A commit that fills the log checkpoints right after this save: its
            // writes go now, as holding them would only delay them to the sync.
            if (logged && !(wal_ && wal_->writtenOffset() > wal_->checkpointThreshold()))
                io_->endCombiningHeld();
            else
                io_->endCombining();
        } catch (...) {
            endCombiningAfterFailure();
            throw;
        }
        if (!logged) {
            io_->sync();
            syncDeferred_ = false;
        }
    } catch (...) {
        if (logged)
            loggedSaveFailed_ = true;
        throw;
    }
    // The collection merged any failed save's leftovers, so the file now holds
    // them: written (logged) or on disk (unlogged). Once on disk, the log's
    // records are covered, unless a commit appended more since.
    if (!logged && logEnd != 0 && wal_->endOffset() == logEnd)
        resetLogLocked();
    loggedSaveFailed_ = false;
    TimingStatistics::record("save.io", TimingStatistics::nanosSince(ioStarted));

    // Pages first: while the entities are still pending, readers take them from
    // the pending changes, so no reader can meet a page from before the save.
    dataManager_->invalidateSavedPages(snapshot);
    dataManager_->clearFlushedEntities();
    TimingStatistics::record("save.total", TimingStatistics::nanosSince(started));
}

void FileStorage::endCombiningAfterFailure() noexcept {
    // The tracker counted the held writes into its data checksums and headers:
    // they go to the file as they would have without holding. Segments that a
    // failed one touched get their checksums from the file at the next flush.
    try {
        io_->endCombining();
    } catch (...) {
    }
    distrustFailedWrites();
}

void FileStorage::distrustFailedWrites() noexcept {
    try {
        tracker_->distrustRanges(io_->takeFailedRanges());
    } catch (...) {
    }
}

void FileStorage::syncDeferredLocked() {
    if (!syncDeferred_ && !io_->holdsWrites())
        return;
    try {
        io_->sync();
    } catch (...) {
        // A held run that failed stays held for the next try; the segments it
        // touched take their checksums from what reads see at the next flush.
        distrustFailedWrites();
        throw;
    }
    syncDeferred_ = false;
}

std::uint64_t FileStorage::prepareUnloggedSaveLocked(const FlushSnapshot &snapshot) {
    if (!wal_ || !wal_->isOpen())
        return 0;
    if (wal_->awaitingReplay())
        throw std::runtime_error("Cannot save before the write-ahead log is replayed: " + wal_->path());
    // Written in place, a save torn by a power loss would leave segments that
    // fail their checksums, and nothing could rebuild them: the save goes
    // through the log first. Its images follow any older ones there, so a
    // replay ends with them.
    verifySegmentsBeforeSave(snapshot);
    const std::uint64_t start = wal_->endOffset();
    try {
        wal_->logImages(wal::WALManager::kUnloggedSaveId, snapshot);
        wal_->logCommit(wal::WALManager::kUnloggedSaveId);
    } catch (...) {
        // Nothing of the save reached the file: its records go, or each retry
        // on a full disk would add all of them again.
        try {
            wal_->discardRecordsFrom(start);
        } catch (...) {
        }
        throw;
    }
    return wal_->endOffset();
}

void FileStorage::checkpointLog() {
    std::lock_guard lock(saveMutex_);
    if (!open_)
        return;
    syncDeferredLocked();
    if (wal_ && wal_->isOpen() && !wal_->awaitingReplay() && !loggedSaveFailed_ &&
        !writeTransactionOpen_.load(std::memory_order_acquire) && wal_->holdsRecords())
        resetLogLocked();
}

void FileStorage::setWriteAheadLog(std::shared_ptr<wal::WALManager> log) {
    std::lock_guard lock(saveMutex_);
    // A reset leaves the file's new tie written but not synced; it must be on
    // disk before the new generation holds a record, or a copy of the file
    // from before the reset would take the log for its own.
    if (log) {
        std::weak_ptr<StorageIO> io = io_;
        log->setBeforeFirstRecord([io] {
            if (const auto file = io.lock())
                file->sync();
        });
        log->setFileStateSource(fileStateSource());
    }
    wal_ = std::move(log);
}

std::shared_ptr<wal::WALManager> FileStorage::getWriteAheadLog() {
    std::lock_guard lock(saveMutex_);
    return wal_;
}

void FileStorage::closeWriteAheadLogLocked() noexcept {
    if (!wal_)
        return;
    try {
        // The log may be deleted only once the file holds everything it covers
        // (close rewrote the header after the last save).
        io_->sync();
        syncDeferred_ = false;
        if (!loggedSaveFailed_)
            wal_->close();
    } catch (const std::exception &e) {
        // The log stays and is replayed at the next open, which is harmless.
        std::cerr << "Exception while closing the write-ahead log: " << e.what() << std::endl;
    }
    wal_.reset();
}

void FileStorage::flush() {
    std::unique_lock lock(flushMutex_, std::try_to_lock);
    if (!lock.owns_lock() || flushing_.exchange(true))
        return;
    try {
        runFlushSteps(false);
    } catch (const std::exception &e) {
        std::cerr << "Exception during flush operation: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Unknown exception during flush operation" << std::endl;
    }
    flushing_ = false;
}

void FileStorage::checkedFlush() {
    std::unique_lock lock(flushMutex_);
    // Called from inside a flush on this thread (a listener): the outer flush saves.
    if (flushing_.exchange(true))
        return;
    try {
        runFlushSteps(true);
    } catch (...) {
        flushing_ = false;
        throw;
    }
    flushing_ = false;
}

void FileStorage::runFlushSteps(bool compactWhenDue) {
    // Listeners write their in-memory state into pending changes, which an open
    // write transaction owns: they wait for the next flush. The mark cannot be
    // set while this flush holds flushMutex_.
    if (writeTransactionOpen_.load(std::memory_order_acquire)) {
        save();
        // The log keeps records the file now holds; the commit resets it.
        if (compactWhenDue)
            checkpointWanted_ = true;
        return;
    }
    notifyListeners();
    save();
    if (compactWhenDue && deletionsPending_ && compactionEnabled_) {
        std::lock_guard lock(saveMutex_);
        compactIfDue();
    }
    // The file is now synced with everything the log holds. Kept, the log
    // could later be found cut short before this point, and its older prefix
    // replayed over the newer file would match no committed state.
    if (compactWhenDue)
        checkpointLog();
}

bool FileStorage::takeCheckpointWanted() noexcept { return checkpointWanted_.exchange(false); }

void FileStorage::notifyListeners() {
    // Called outside the list's lock: listeners write through the data layer,
    // whose gate comes before every storage lock but the flush's.
    std::vector<std::shared_ptr<IStorageEventListener>> listeners;
    {
        std::lock_guard lock(listenerMutex_);
        for (auto it = listeners_.begin(); it != listeners_.end();) {
            if (auto listener = it->lock()) {
                listeners.push_back(std::move(listener));
                ++it;
            } else {
                it = listeners_.erase(it);
            }
        }
    }
    for (const auto &listener : listeners)
        listener->onStorageFlush();
}

} // namespace graph::storage
