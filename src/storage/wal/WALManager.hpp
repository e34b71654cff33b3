#pragma once

#include "storage/data/TransactionContext.hpp"
#include "storage/platform/NativeFile.hpp"
#include "storage/wal/WALFormat.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace graph::storage {
struct CommittedSnapshot;
struct FlushSnapshot;
class PersistenceManager;
} // namespace graph::storage

namespace graph::storage::wal {

// The write-ahead log of one database (format in WALFormat.hpp): appends records
// through a memory buffer, forces commit records to disk (group commit), resets
// the log at checkpoints and after recovery, reads the valid records back, and
// deletes the file at a clean close. Shared by the database root, the transaction
// manager and the store (which checkpoints it around saves that it does not log).
//
// Locking: mutex_ guards the buffer, the offsets and the commit state;
// the group-commit leader holds it while it writes and syncs. Reads (recovery)
// and open/close/reset run where no other thread appends.
class WALManager : public EntityChangeLog {
public:
    static constexpr std::uint64_t kBufferFlushThreshold = 65536;
    static constexpr std::uint32_t kGroupCommitDelayMicros = 1000;
    static constexpr std::uint64_t kCheckpointThreshold = 1048576;
    // Longest entity image a record carries (one slot); images are logged at
    // their serialized length.
    static constexpr std::uint64_t kImageSize = 256;
    // Up to preallocationLimit() the file is extended with written zeros this
    // many bytes at a time, so that a commit's data sync rarely has to record a
    // new file length or block allocation as well. Past it (a large transaction)
    // the writes extend the file.
    static constexpr std::uint64_t kPreallocationChunk = 1048576;
    // Transaction id of a save the store logs itself (see FileStorage); never
    // handed to a transaction.
    static constexpr std::int64_t kUnloggedSaveId = -1;

    WALManager();
    // Closes the handle after writing what is buffered, but keeps the file: only
    // close() deletes it, and the store calls that after the database file is
    // on disk. Never throws.
    ~WALManager() override;

    WALManager(const WALManager &) = delete;
    WALManager &operator=(const WALManager &) = delete;

    static std::string pathFor(const std::string &databasePath) { return databasePath + "-wal"; }

    // The database file's identity and checkpoint that the header takes when
    // the log is created or reset (WALFormat.hpp), and the identity the file
    // holds on disk until its tie names fileId (it differs when an open drew
    // the file a new one); set before open and before each reset. Zero until set.
    void setOwner(std::uint64_t fileId, std::uint32_t checkpoint, std::uint64_t previousFileId);
    // Called, under the log's lock, before the first record after each
    // reset() may be appended: the store syncs the file's tie to the new
    // checkpoint there, so a log with records never stands ahead of its file
    // on disk. A hook that throws fails the append; the next one calls it again.
    void setBeforeFirstRecord(std::function<void()> hook);
    // Asked, at each reset, for the check of the database file's state on
    // disk (FileHeader::stateCheck) that the emptied log's header names: an
    // open that finds the empty log one checkpoint ahead of a file left open
    // takes it only beside a file in that state. Without a source the header
    // names none. A source that throws fails the reset before it changes anything.
    void setFileStateSource(std::function<std::uint32_t()> source);
    // The header as open() found it, before any reset; false when the file was
    // absent or its header failed its checks (the output is then untouched).
    bool foundHeader(WALFileHeader &header) const;

    // Opens databasePath + "-wal", creating it with its header when absent. An
    // existing file that is empty or all zeros (a torn creation) is reset; one
    // with records is kept for recovery, and appends are refused until
    // markReplayed. Throws "Cannot create write-ahead log <path>: <reason>" / "Cannot open WAL
    // file with native fd: <path>", and "Damaged WAL file <path>: its header
    // fails its checks ..." when a bad header stands before non-zero bytes,
    // leaving the file as it is. Nothing when already open.
    void open(const std::string &databasePath);
    // Opens databasePath + "-wal" only when it exists, and writes nothing: an
    // open that is then refused leaves the log as it found it. A torn creation
    // (empty or all zeros) stays so until reset(), which must precede any
    // append. Returns false when there is no log; throws as open() does.
    bool openIfPresent(const std::string &databasePath);
    // Writes what is buffered, forces it, closes the handle and deletes the file
    // (keeps it while records await replay). Nothing when not open.
    void close();
    // Empties the log to its header, which then names the owner last set. The caller guarantees that the database file
    // already holds, on disk, everything the log covers. Nothing when not open.
    // With a valid header the records are overwritten with zeros and the file
    // keeps its preallocated length (cut back to preallocationLimit()); a bad
    // header is replaced in an emptied file. Returns once the empty log is on
    // disk. A power loss inside leaves the whole old log or an empty one, never
    // a part of the old log (its older images would be replayed over newer ones
    // the database file holds). If it throws, the next append finishes it first.
    void reset();

    // True when the log holds at least one valid record.
    bool needsRecovery() const;
    bool validateHeader() const;
    // The valid records in file order (see WALFormat.hpp for where the valid log
    // ends); empty when not open or the header is bad.
    std::vector<WALRecord> readAllRecords() const;
    // The same walk without keeping the records (large logs); fn sees each valid
    // record in file order. Returns the offset where the valid records end.
    std::uint64_t forEachRecord(const std::function<void(const WALRecord &)> &fn) const;
    // Throws "Damaged WAL file <path>: record at offset <end> fails its checks
    // ..." unless the bytes at end (where forEachRecord stopped) are the end of
    // the file, zeros, or can be a torn append (WALFormat.hpp).
    void checkValidEnd(std::uint64_t end) const;
    // Recovery replayed the log (or found nothing to replay): appends and the
    // deletion at close are allowed again.
    void markReplayed();
    bool awaitingReplay() const { return awaitingReplay_; }

    // Buffers one record. Throws "WAL is not open".
    void appendRecord(WALRecordType type, std::int64_t transactionId, const std::uint8_t *payload,
                      std::uint64_t length);
    // Writes the buffer at writtenOffset; requires mutex_. Throws "Cannot write
    // write-ahead log <path>: <reason>", keeping buffer and offset so a retry
    // writes the same bytes. Every failed write or sync of the log names the
    // log and the system's reason.
    void writeBuffer();
    // Writes the 32-byte file header at offset 0 and forces it to disk.
    void writeHeader();

    // Buffered; remembers where the transaction's records start.
    void logBegin(std::int64_t transactionId);
    // Appends the commit record and returns once it is on disk.
    void logCommit(std::int64_t transactionId);
    // Drops the transaction's records that are not known to be on disk (a commit
    // record whose sync failed must not survive a rollback), then appends the
    // rollback record and writes the buffer without forcing it.
    void logRollback(std::int64_t transactionId);
    // Drops every record from offset (an endOffset() taken earlier) on, from
    // the file too, which is then synced: the records of a save that failed
    // to log itself, so that retries on a full disk do not pile them up. The
    // caller guarantees that no commit from offset on was acknowledged.
    void discardRecordsFrom(std::uint64_t offset);
    void logEntityChange(std::int64_t transactionId, std::uint8_t entityType, EntityChangeType operation,
                         std::int64_t entityId, const std::vector<std::uint8_t> &image) override;
    // One ENTITY_CHANGE record per entity image in snapshot, all six types: the
    // final state of everything the commit's save is about to write.
    void logImages(std::int64_t transactionId, const CommittedSnapshot &snapshot);
    void logImages(std::int64_t transactionId, const FlushSnapshot &snapshot);
    // The same for everything pending in the registry, read in place.
    void logPending(std::int64_t transactionId, const PersistenceManager &pending);

    bool isOpen() const { return isOpen_.load(); }
    std::uint64_t writtenOffset() const;
    std::uint64_t flushedOffset() const;
    std::uint64_t checkpointThreshold() const { return checkpointThreshold_; }
    const std::string &path() const { return path_; }
    // Records were appended since the last reset (written or buffered).
    bool holdsRecords() const;
    // No record since the last reset, and that reset finished: the log on
    // disk is empty. A new reset would only advance the checkpoint.
    bool emptied() const;
    // Where the next record goes: the written length plus what is buffered.
    std::uint64_t endOffset() const;
    void setGroupCommitDelayMicros(std::uint32_t micros) { groupCommitDelayMicros_ = micros; }
    void setCheckpointThreshold(std::uint64_t bytes) { checkpointThreshold_ = bytes; }
    // End of the region kept written (with zeros) across resets: the checkpoint
    // threshold rounded up to whole chunks, plus one chunk for the transaction
    // that crosses it.
    std::uint64_t preallocationLimit() const;

private:
    // "Cannot <action> write-ahead log <path>: <the system's reason>" for the
    // last failed file call on this thread.
    std::runtime_error failure(const char *action) const;
    // All below require mutex_.
    void syncLocked();
    // appendRecord's body: buffers one record, writing the buffer once it is full.
    void appendLocked(WALRecordType type, std::int64_t transactionId, const std::uint8_t *payload,
                      std::uint64_t length);
    // Throws unless appends are allowed; finishes a reset that failed part way.
    void prepareAppend();
    void discardFrom(std::uint64_t offset);
    void extendFile(std::uint64_t end);
    // False when a write failed; allocatedEnd_ follows what was written.
    bool writeZeros(std::uint64_t from, std::uint64_t to);
    // The zeroing half of reset(): from zeroingPending_ until it returns, the
    // offsets describe the empty log but the file may still hold old records.
    void zeroRecords();
    // Walks the valid records in file order until fn returns false; returns the
    // offset after the last record walked.
    std::uint64_t walkRecords(const std::function<bool(const WALRecord &)> &fn) const;
    // No byte of the file is other than zero.
    bool holdsOnlyZeros() const;
    // The file header when it is intact, read from the file.
    bool readHeader(WALFileHeader &header) const;
    std::uint64_t endOffsetLocked() const { return writtenOffset_ + buffer_.size(); }
    template <typename T>
    void appendImage(std::ostream &out, std::int64_t transactionId, std::int64_t id, const DirtyEntry<T> &entry);
    template <typename T>
    void appendImages(std::ostream &out, std::int64_t transactionId,
                      const std::unordered_map<std::int64_t, DirtyEntry<T>> &entries);
    template <typename T>
    void appendPending(std::ostream &out, std::int64_t transactionId, const PersistenceManager &pending);
    template <typename Snapshot>
    void appendAllImages(std::int64_t transactionId, const Snapshot &snapshot);

    std::string path_;
    WALFileHeader owner_;
    // The header open() found (valid or not).
    bool found_ = false;
    WALFileHeader foundHeader_;
    // openIfPresent found a torn creation, left for reset().
    bool blankFound_ = false;
    std::atomic<bool> isOpen_{false};
    platform::NativeHandle fileHandle_ = platform::kInvalidHandle;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t bufferFlushThreshold_ = kBufferFlushThreshold;

    mutable std::mutex mutex_;
    std::condition_variable commitCondition_;
    std::uint64_t writtenOffset_ = 0;
    // File length: records end at writtenOffset_, zeros follow.
    std::uint64_t allocatedEnd_ = 0;
    // End of the bytes that may not be zero: every record written or attempted
    // since the last reset, or the whole file as found at open.
    std::uint64_t dirtyEnd_ = 0;
    bool zeroingPending_ = false;
    std::uint64_t flushedOffset_ = 0;
    bool commitInProgress_ = false;
    // Committers inside logCommit; the leader waits for companions only when
    // another one is there to join.
    std::uint32_t committers_ = 0;
    // A failed sync may have dropped written pages: nothing after it counts as
    // durable until the log is reset.
    bool syncFailed_ = false;
    std::uint64_t transactionStart_ = 0;
    std::int64_t transactionStartId_ = 0;
    bool awaitingReplay_ = false;
    std::function<void()> beforeFirstRecord_;
    std::function<std::uint32_t()> fileStateSource_;
    // A reset happened since the hook last ran.
    bool firstRecordPending_ = false;
    std::uint32_t groupCommitDelayMicros_ = kGroupCommitDelayMicros;
    std::uint64_t checkpointThreshold_ = kCheckpointThreshold;
};

} // namespace graph::storage::wal
