#pragma once

#include "storage/platform/FileLock.hpp"
#include "storage/platform/FileReadStream.hpp"
#include "storage/platform/NativeFile.hpp"
#include "storage/records/EntityType.hpp"
#include "storage/segments/FileHeader.hpp"
#include "storage/segments/SegmentHeader.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace graph::concurrent {
class ThreadPool;
}

namespace graph::storage::state {
class SystemStateManager;
}

namespace graph::storage::wal {
class WALManager;
}

namespace graph::storage {

// Identifiers of each entity type, ascending and each once: those a log about
// to be replayed rewrites.
using LoggedIds = std::array<std::vector<std::int64_t>, kEntityTypeCount>;
inline bool isLogged(const LoggedIds &logged, std::uint32_t type, std::int64_t id) {
    return std::binary_search(logged[type].begin(), logged[type].end(), id);
}

class DataManager;
class PersistenceManager;
class EntityReferenceUpdater;
struct FlushSnapshot;
class FileHeaderManager;
class FileTruncator;
class IDAllocator;
class IStorageEventListener;
struct RenumberedEntities;
class SegmentAllocator;
class SegmentCompactor;
class SegmentTracker;
class SpaceManager;
class StorageIO;
class StorageWriter;

// One open database file and every storage component built over it: opens or
// creates the file by mode, wires the components in a fixed order, saves pending
// changes, flushes (listeners, save, compaction when due) and closes.
//
// Locking, outermost first: flushMutex_ (recursive; the automatic flush only
// try-locks it, so a flush triggered from inside a flush returns at once), then
// saveMutex_ (held by every save, whoever calls it: commits, host saves and the
// automatic flush never overlap, and neither do the header writes that end them).
// listenerMutex_ guards the listener list only; listeners run outside it.
//
// An open write transaction owns every pending change (its begin saved the
// others), and only its own commit may write them: between beginWriteTransaction
// and endWriteTransaction, save, flush, checkedFlush and checkpointLog called by
// anyone else bring the committed state to disk (held writes issued, fsync) and
// write nothing pending, run no listeners and keep the log. The mark is set under
// both mutexes, so a save or flush that found it clear finishes before a
// transaction can change anything or append to the log.
class FileStorage {
public:
    // 0 create (the file must not exist), 1 open (it must exist), 2 either;
    // any other value opens an existing file only.
    enum OpenMode : std::int32_t { Create = 0, Open = 1, OpenOrCreate = 2 };

    FileStorage(std::string path, std::uint64_t pagePoolCapacity, std::int32_t openMode);
    // Closes when open. A final save that fails is reported on standard error and
    // the file is released all the same.
    ~FileStorage();

    FileStorage(const FileStorage &) = delete;
    FileStorage &operator=(const FileStorage &) = delete;

    // Opens or creates the file and builds the components; nothing when open.
    // A failure leaves nothing open: every handle is closed and every component
    // built so far released. In a child made by fork() after the open, it
    // throws "Database file is in use by another open database ...": the
    // file stays its parent's, and a child that wrote it would damage it.
    void open();

    // Writes every pending change into the file and forces it to disk: slots,
    // segment headers, header checksum, file header, fsync. Throws
    // "Database must be open before saving" when closed, and whatever the write
    // reports; after a failure the pending changes stay pending for the next save.
    // Waits for a save running on another thread. While a write transaction is
    // open it writes none of its changes: it only issues held writes and syncs,
    // so the file then holds every committed change.
    void save();

    // Write transactions; the transaction manager calls these holding the lock
    // word as the writer. begin waits for a running flush or save, saves pending
    // changes the transaction will not own (a rollback drops every pending
    // change) and marks the transaction open; a failed save throws and leaves it
    // unmarked. After a compaction that could not be undone in place, begin
    // throws (unsettledCompaction): a commit would be logged and then fail its
    // save. end clears the mark once the commit or rollback is complete.
    void beginWriteTransaction();
    void endWriteTransaction() noexcept { writeTransactionOpen_.store(false, std::memory_order_release); }
    // After a rollback: the id counters go back to where the transaction found
    // them, as nothing it numbered was kept (else the header would name ids
    // that no segment holds).
    void forgetRolledBackIds() noexcept;
    bool writeTransactionOpen() const { return writeTransactionOpen_.load(std::memory_order_acquire); }

    // The committing transaction's save of every pending change, its own
    // included. logged: the write-ahead log already holds on disk every image it
    // writes, so its small writes stay held in memory (reads see them) and the
    // file's fsync waits for the log's next checkpoint, the next host or
    // unlogged save, or close; after a failure the pending changes stay and the
    // log keeps covering them until a save completes. Unlogged, it is save().
    void saveTransaction(bool logged);

    // Issues the writes logged saves held, forces the file to disk, then empties
    // the write-ahead log. A failed write or sync throws and keeps the log (the
    // failed writes stay held for the next try); after a failed logged save only
    // the sync is done, as the log is then the one complete copy of that commit.
    // While a write transaction is open the log is kept too: from its commit
    // record until its save, it is the only copy of that commit.
    void checkpointLog();
    // True once since a host save beside an open write transaction, or a
    // commit's save that added segments, synced the file: the log then holds
    // records the file has, and the commit that ends the transaction should
    // checkpoint.
    bool takeCheckpointWanted() noexcept;

    // The log that commits write; set once, before the first transaction.
    // Saves that write changes the log lacks checkpoint it first, and a clean
    // close deletes it once the file is on disk.
    void setWriteAheadLog(std::shared_ptr<wal::WALManager> log);
    std::shared_ptr<wal::WALManager> getWriteAheadLog();

    // Brings a file that ends inside a segment (a lengthening a power loss
    // cut short) back to whole segments. Its first write at open: before
    // anything appends, since a new segment starts where the file ends, and
    // after every check that may refuse the open (WALRecovery::openAndRecover).
    void mendPartialTail();
    // Lets go of an open that was refused, writing nothing: the file, and any
    // log beside it, stay as the open found them (a close would save, write
    // the header and cut the file).
    void abandonOpen() noexcept;

    // Checks of the file that hold only once the log is replayed (a power loss
    // may leave headers and slots apart until then): the file header's checksum
    // covers the chains' data checksums, no live bit lies past a segment's used
    // slots, slot 0 of every used segment holds its startId (or nothing), and
    // no segment that no chain reaches holds a live record outside every
    // chain's identifier ranges (a chain head or link lost to damage, which the
    // reclaim would otherwise throw away). Throws "Damaged database file
    // <path>: ..." naming what failed. Reads one slot per segment and the
    // header of every segment no chain reaches.
    void checkAfterRecovery();
    // The same checks before a log is replayed, as far as a save cut short
    // cannot fail them; logged holds the identifiers of each type the log
    // rewrites. A segment header is written whole, so live bits past used
    // slots are damage anywhere; slot 0 may lag its header only where the log
    // rewrites that record; a live record outside every chain must be the
    // log's. The file header checksum is not checked: a save cut short may
    // leave it apart from the segments the log rewrites, and the replay
    // writes it anew. Writes nothing.
    void checkBeforeReplay(const LoggedIds &logged);
    // Before a commit is logged: the data of every segment whose identifier
    // range holds a pending entity and that this process has not checked yet is
    // verified against its checksum. Once logged, the commit would be replayed
    // into a damaged segment, and a replay cannot tell damage from a save cut
    // short. Throws "Segment data corruption detected ...".
    void verifySegmentsBeforeCommit(const PersistenceManager &pending);
    // The same for a save the store logs itself.
    void verifySegmentsBeforeSave(const FlushSnapshot &snapshot);

    // Runs pass, which rewrites the file in place (compaction), so that a crash
    // at any point leaves the file as it was before the pass or as after it.
    // Held writes are issued, the file synced and the log emptied first (a log
    // record from before the pass must never be replayed over its result; this
    // throws beside an open write transaction or after a failed logged save,
    // when the log holds the only copy of a commit); then, until the pass
    // returns, the original bytes of each segment or file header it changes go
    // to the journal "<path>-journal" and are synced before the change (its
    // length too: growth and cuts are undone), through StorageIO's change
    // observer. Afterwards the file is synced and the journal removed; an open
    // that finds a journal undoes the pass before it reads anything.
    // When the pass throws, or its end cannot be made durable, the file is
    // restored at once from the journal, what the storage holds about it is
    // read again as at open (file header, chains, segment index, identifier
    // caches, pages), and the exception rethrown; the caller puts back what it
    // holds itself (secondary indexes). If the restore fails as well, the
    // journal stays for the next open and every save throws until then (commits
    // stay in the log). Takes saveMutex_; throws "Database must be open" when closed.
    void runJournaled(const std::function<void()> &pass);

    // The automatic flush: listeners and save. Returns at once when a flush is
    // running (also on this thread). Never throws: a failure is written to
    // standard error ("Exception during flush operation: ..."). It never
    // compacts: it runs inside a caller's sequence of writes (or an index
    // command), which may hold records that name ids compaction would change.
    void flush();

    // The host's save (and close's): listeners, save, compaction when due. It
    // waits for a running flush instead of skipping, and a failure reaches the
    // caller.
    void checkedFlush();

    // Final flush, header, truncation of trailing free segments, handles closed;
    // nothing when closed. Throws when the final save fails, and stays open then,
    // so the caller may retry. After a compaction that could not be undone in
    // place it writes nothing and lets go: the next open undoes it.
    void close();

    bool isOpen() const { return open_.load(); }
    // Open, by this process (not copied by fork() from the one that opened it).
    bool isOpenInThisProcess() const { return open_.load() && fileLock_.heldByThisProcess(); }

    void addStorageEventListener(std::weak_ptr<IStorageEventListener> listener);
    // From now on a compacting pass runs only while a listener is registered:
    // set by an owner whose listener re-files what the file's index trees name
    // by id. Without it the pass waits for a later save.
    void requireRenumberingListener() { renumberingListenerRequired_.store(true); }

    // Set by the engine root; null runs the save's update jobs on the saving thread.
    void setThreadPool(concurrent::ThreadPool *pool) { threadPool_.store(pool); }
    // Written by the configuration manager (off by default).
    void setCompactionEnabled(bool enabled) { compactionEnabled_.store(enabled); }
    bool isCompactionEnabled() const { return compactionEnabled_.load(); }
    // True while entities were deleted since the last compaction check, the
    // last pass won space and left the file fragmented past the threshold, or
    // no save checked since the open.
    bool hasPendingDeletions() const { return deletionsPending_.load(); }

    // Keeps transactions out while compaction renumbers entities: tryEnter
    // takes the transaction lock word as the one writer when no transaction of
    // either kind holds it (and readers have nothing older to read), leave gives
    // it back. Set by the transaction manager; without one there are no
    // transactions to keep out.
    struct ExclusiveGate {
        std::function<bool()> tryEnter;
        std::function<void()> leave;
        const void *owner = nullptr;
    };
    void setExclusiveGate(ExclusiveGate gate);
    // Removes the gate when owner set it (a later one stays).
    void clearExclusiveGate(const void *owner);

    // The compaction of one flush, run under saveMutex_ once the file holds
    // every change and the log is empty (compactIfDue checks): the passes, then
    // what must follow them (compactPassesLocked). True when it won space. A failure
    // propagates after the in-memory segment state is put back as it was before
    // the passes (restoreSegmentStateLocked), which presumes the file was put
    // back too: a failed pass leaves the file as it stopped, and only the
    // compaction journal around compactPassesLocked restores it.
    bool runCompactionLocked();

    // After recovery at open: whole segments that no chain reaches and the free
    // set lacks join the free set. Those freed in an earlier session already
    // have blank headers and are only adopted; others (left by a crash before
    // their first link) get blank headers first. Free segments that end the
    // file are cut off, all under the journal (runJournaled's conditions and
    // failures apply). Returns how many needed a blank header, so a segment is
    // counted at one open only.
    std::size_t reclaimUnreachableSegments();
    // Before a replay places records (after mendPartialTail): whole segments
    // that no chain reaches join the free set in memory only, so the replay
    // reuses the space a save or an earlier open cut short claimed rather
    // than lengthen the file again; returns them. The open's checks passed
    // first hold that they keep nothing a chain lacks.
    std::vector<std::uint64_t> lendUnreachableSegments();
    // After the replay: those of lent it did not take leave the free set, so
    // the checks and the reclaim see them as they found them.
    void withdrawLentSegments(const std::vector<std::uint64_t> &lent);

    const std::string &getPath() const { return path_; }
    // The file's name with symbolic links resolved, set at open: its log and
    // compaction journal lie beside it, whatever name opened it.
    const std::string &getCanonicalPath() const { return canonicalPath_; }

    // The file's tie to its log (file header offset 112): identity, checkpoint
    // and the live-log flag, set in the header image, written and synced.
    // Recovery calls it at open, while nothing else runs.
    void writeLogTie(std::uint64_t fileId, std::uint32_t checkpoint, bool live);
    // A new random identity, never 0.
    static std::uint64_t newFileId();
    // Reads the file's header bytes and returns their FileHeader::stateCheck,
    // held writes included (a log reset follows a sync, so these are on disk).
    // The returned function does the same for as long as the storage is open,
    // and throws once it is closed: the log's state source (WALManager).
    std::uint32_t fileStateOnDisk() const;
    std::function<std::uint32_t()> fileStateSource() const;
    const std::shared_ptr<DataManager> &getDataManager() const { return dataManager_; }
    const std::shared_ptr<state::SystemStateManager> &getSystemStateManager() const { return systemState_; }
    const std::shared_ptr<SegmentTracker> &getSegmentTracker() const { return tracker_; }
    const std::shared_ptr<SegmentAllocator> &getSegmentAllocator() const { return segmentAllocator_; }
    const std::shared_ptr<FileHeaderManager> &getFileHeaderManager() const { return headerManager_; }
    const std::shared_ptr<StorageIO> &getStorageIO() const { return io_; }
    const std::shared_ptr<StorageWriter> &getStorageWriter() const { return writer_; }
    const std::shared_ptr<SpaceManager> &getSpaceManager() const { return spaceManager_; }
    const std::shared_ptr<SegmentCompactor> &getSegmentCompactor() const { return compactor_; }
    const std::shared_ptr<IDAllocator> &getIdAllocator(std::uint32_t type) const { return allocators_.at(type); }
    const FileHeader &getFileHeader() const { return header_; }

private:
    // New file: written and synced under a temporary name (path + suffix) in the
    // same directory, renamed into place, and the directory synced, before
    // anything else may use the file.
    void createFileDurably();
    // Before a file is created: throws when a log beside the name holds
    // commits or damage (the file it belongs to is gone), so the open that
    // refuses it leaves no file behind.
    void refuseLogWithoutFile() const;
    // Takes the file lock without waiting; throws "Database file is in use ..." when held.
    void lockFile();
    static constexpr const char *kCreationSuffix = ".creating";
    // A creation temporary is removed only past this age once its process is
    // gone, so one of a creator in another pid namespace is never taken.
    static constexpr std::int64_t kOrphanMinAgeSeconds = 60;
    // Empties the log for the next checkpoint: its header takes the file's
    // identity and checkpoint + 1, then the file header's tie follows
    // (written; the log's first record after the reset syncs it first, see
    // setWriteAheadLog). So the file's checkpoint on disk is the log's, or one
    // behind it while the log is empty. The caller has the file on disk with
    // everything the log holds. An emptied log is left as it is: a second
    // reset before the first one's tie is synced would leave the log two
    // checkpoints ahead of the file on disk, which no open takes.
    void resetLogLocked();
    void writeLogTieBytesLocked();
    // Component initialization, in wiring order.
    void initializeComponents();
    // A max id above every identifier the type's segments can hold can only be
    // damage or ids never written (a rolled-back transaction's); it is lowered
    // to that bound so nothing walks or reserves ids no segment holds.
    void boundMaxIdsBySegments();
    // Releases every component and closes every handle (failed open, destructor).
    void releaseAll() noexcept;
    void closeNativeHandles() noexcept;
    // Flush steps after the lock: listeners, save, compaction when due and asked.
    void runFlushSteps(bool compactWhenDue);
    void notifyListeners();
    bool hasLiveListener();
    // Under saveMutex_, after the flush's save: compacts when deletions were
    // noted and the file is fragmented past the threshold. Postponed, with the
    // deletions still noted, while a change is pending, a logged save failed,
    // a transaction holds the lock word (any of them may name present ids), a
    // read or write outside transactions is inside the data layer's gate, or
    // no listener is registered while one is required;
    // once started, the pass holds both, so nothing else runs until it ends.
    bool compactIfDue();
    // runJournaled under saveMutex_ (FileStorageJournal.cpp).
    void runJournaledLocked(const std::function<void()> &pass);
    void reloadAfterUndoLocked(const std::vector<std::uint64_t> &freeSegments);
    // "Cannot <action>: a failed compaction of <path> could not be undone in
    // place (<why>) and is settled only when the database is opened again".
    std::runtime_error unsettledCompaction(const char *action) const;
    // The passes, then the page cache and allocator caches dropped, the segment
    // index rebuilt, segment headers, checksum and file header written, the
    // free run at the end cut and the file synced: every file change of one
    // compaction. True when the passes won something (an entity moved, a
    // segment freed, the file shortened).
    bool compactPassesLocked();
    std::size_t segmentsInUse() const;
    // Inside the pass: the listeners re-file what names moved nodes and edges,
    // and their changes are saved without the log.
    void notifyRenumberedLocked(const RenumberedEntities &renumbered);
    void saveInsidePassLocked();
    // What the passes change in memory, taken before them.
    struct SegmentState {
        FileHeader header;
        std::vector<std::uint64_t> freeSegments;
        std::array<std::uint64_t, kEntityTypeCount> maxIds{};
    };
    // Reloads chains, free set, segment index and counters as they were, and
    // drops the page and allocator caches. Reports its own failure on standard
    // error: the caller is already propagating one.
    void restoreSegmentStateLocked(const SegmentState &before) noexcept;
    // Segment offsets of the file in no chain and not free (FileStorageReclaim.cpp).
    std::vector<std::uint64_t> findUnreachableSegmentsLocked();
    // The first segment no chain reaches that holds a live record no chain's
    // identifier range covers and logged (when given) lacks, described; ""
    // when there is none.
    std::string findLostRecordLocked(const LoggedIds *logged);
    // Live bits past used slots and slot 0's id, for every chain segment; slot
    // 0 is skipped where logged (when given) rewrites it.
    void checkChainSegments(const LoggedIds *logged);
    bool holdsBlankHeader(std::uint64_t offset) const;
    // Whether the file and log allow ids to change now (nothing pending, log
    // checkpointed); checkpoints the log when it may.
    bool readyToRenumberLocked();
    // Save steps under saveMutex_; logged saves defer the sync (FileStorageSave.cpp).
    void saveLocked(bool logged);
    // A save by anyone but the open write transaction: everything pending, or
    // with a transaction open only the committed state.
    void saveOutsideTransactionLocked();
    void endCombiningAfterFailure() noexcept;
    // Segments touched by a failed file write re-read their checksums at the next flush.
    void distrustFailedWrites() noexcept;
    void syncDeferredLocked();
    // Before an unlogged save: logs its images with a commit record, so a power
    // loss that tears the save is repaired by the replay. Returns the log's end
    // after that record (0 without a log).
    std::uint64_t prepareUnloggedSaveLocked(const FlushSnapshot &snapshot);
    void closeWriteAheadLogLocked() noexcept;

    std::string path_;
    std::string canonicalPath_;
    FileHeader header_;
    std::atomic<bool> open_{false};
    std::shared_ptr<platform::FileReadStream> stream_;
    std::uint64_t pagePoolCapacity_;
    std::int32_t openMode_;

    std::array<std::shared_ptr<IDAllocator>, kEntityTypeCount> allocators_;
    // The id counters when the open write transaction began.
    std::array<std::uint64_t, kEntityTypeCount> transactionStartMaxIds_{};
    std::shared_ptr<FileHeaderManager> headerManager_;
    std::shared_ptr<DataManager> dataManager_;
    // Holds the data manager; released before it.
    std::shared_ptr<state::SystemStateManager> systemState_;
    std::shared_ptr<SegmentAllocator> segmentAllocator_;
    std::shared_ptr<FileTruncator> truncator_;
    std::shared_ptr<SegmentTracker> tracker_;
    std::shared_ptr<SegmentCompactor> compactor_;
    std::shared_ptr<SpaceManager> spaceManager_;
    std::shared_ptr<EntityReferenceUpdater> referenceUpdater_;
    // Guarded by saveMutex_.
    ExclusiveGate exclusiveGate_;

    std::vector<std::weak_ptr<IStorageEventListener>> listeners_;
    std::mutex listenerMutex_;
    std::recursive_mutex flushMutex_;
    std::mutex saveMutex_;

    std::atomic<bool> flushing_{false};
    // Set under flushMutex_ and saveMutex_; read under saveMutex_ by saves.
    std::atomic<bool> writeTransactionOpen_{false};
    std::atomic<bool> deletionsPending_{false};
    std::atomic<bool> checkpointWanted_{false};
    std::atomic<bool> compactionEnabled_{false};
    std::atomic<bool> renumberingListenerRequired_{false};
    std::atomic<concurrent::ThreadPool *> threadPool_{nullptr};

    platform::NativeHandle writeHandle_ = platform::kInvalidHandle;
    platform::NativeHandle readHandle_ = platform::kInvalidHandle;
    // Held from before the first read of the file, its log or its compaction
    // journal until everything over them is released: one open at a time.
    platform::FileLock fileLock_;
    std::shared_ptr<StorageIO> io_;
    std::shared_ptr<StorageWriter> writer_;

    // Guarded by saveMutex_.
    std::shared_ptr<wal::WALManager> wal_;
    // A logged save wrote the file without forcing it.
    bool syncDeferred_ = false;
    // A logged save failed after its commit record: the file may be half
    // written, and only the log holds that commit whole.
    bool loggedSaveFailed_ = false;
    // A journaled pass failed and could not be undone in place: the journal
    // on disk must be undone by the next open before anything is written.
    // Transactions are refused from then on (unsettledCompaction).
    bool journalUndoPending_ = false;
    std::string journalUndoReason_; // why the undo failed
};

} // namespace graph::storage
