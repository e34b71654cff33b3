// FileStorage: passes that rewrite the file in place, under the rollback journal.
#include "storage/FileStorage.hpp"

#include "core/Logger.hpp"
#include "storage/data/DataManager.hpp"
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
        throw std::runtime_error("Cannot compact: an unfinished compaction of " + path_ +
                                 " is undone only when the database is opened again");
    // A pass may renumber entities: a log record from before it, replayed over
    // its result, would write an entity into another's slot. So the log must be
    // emptyable, which it is not beside an open transaction or a failed save.
    if (writeTransactionOpen_.load(std::memory_order_acquire) || loggedSaveFailed_ || (wal_ && wal_->awaitingReplay()))
        throw std::runtime_error("Cannot compact while the write-ahead log holds the only copy of a commit");
    // The journal reads originals from the file, so the file must hold
    // everything, and a pass must never be undone past a write made before it.
    syncDeferredLocked();
    if (wal_)
        wal_->reset();
    wal::CompactionJournal journal(path_, readHandle_, io_->fileSize());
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
        } catch (const std::exception &e) {
            journalUndoPending_ = true;
            Logger::error("Cannot undo the failed compaction in place ({}); the next open undoes it from {}", e.what(),
                          journal.path());
        }
        // Pages read during the pass may hold its bytes.
        try {
            dataManager_->clearCache();
        } catch (...) {
        }
        throw;
    }
}

} // namespace graph::storage
