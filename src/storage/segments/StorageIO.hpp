#pragma once

#include "storage/platform/FileReadStream.hpp"
#include "storage/platform/NativeFile.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace graph::storage {

// Told of each change to the database file's bytes before it is made, while
// set on StorageIO (a rollback journal saves the range's original bytes).
// Throwing stops the change: the write, append or length change then throws.
class IFileChangeObserver {
public:
    virtual ~IFileChangeObserver() = default;
    // [offset, offset + size) is about to be written, or cut or added by a
    // length change. Called without any StorageIO lock, except appendMutex_
    // for appends.
    virtual void beforeChange(std::uint64_t offset, std::uint64_t size) = 0;
};

// The gateway through which the storage layer reads and writes the database file
// by offset. One file is open three times: a native read-write handle through
// which every write goes (positional writes, appends, length changes), a native
// read-only handle for positional reads, and a stream the header manager reads
// at open. Without the read handle, reads go through the stream.
//
// Owns neither handle (FileStorage opens and closes them). Positional calls may
// run on many threads (reads share heldMutex_ while writes are held); reads made
// here through the stream are serialized by streamMutex_, and appends by
// appendMutex_. Other owners of the stream (the header manager) must not use it
// while a call here is running. The record of written ranges, the held writes,
// the retained runs and the cached file length each have their own lock;
// heldMutex_ (shared by readers of held bytes) may be held while any other is
// taken, never the other way round; appendMutex_ may be held while the written
// ranges' or the length's lock is taken; no other two are held together.
//
// Held writes may outlive their span (endCombiningHeld): a logged save leaves its
// small writes in memory until the log's checkpoint, as the log holds every byte
// of them. Reads see them; the file does not until they are issued.
class StorageIO {
public:
    // File ranges changed by writeAt, as {offset, length}, adjacent ones merged.
    // overflowed: more ranges were written than are kept; treat all as changed.
    struct WrittenRanges {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        bool overflowed = false;
    };
    // A save of scattered records (the list heads an edge load relinks) writes
    // tens of thousands of ranges; past this many the page pool is dropped.
    static constexpr std::size_t kMaxWrittenRanges = 65536;

    // Throws std::invalid_argument without a write handle: no write may bypass
    // the platform layer.
    StorageIO(std::shared_ptr<platform::FileReadStream> stream, platform::NativeHandle writeHandle,
              platform::NativeHandle readHandle);

    // Returns the bytes read, held writes included: fewer than size at the end of
    // the file, 0 for a null buffer or a size of 0. Throws "StorageIO::readAt pread failed at offset N".
    std::uint64_t readAt(std::uint64_t offset, void *buffer, std::uint64_t size);

    // Writes all bytes or throws; a null buffer or a size of 0 does nothing.
    // Every failure of a write, length change or sync throws naming the file
    // and the system's reason: "Cannot write database file <path> at offset
    // N: No space left on device".
    void writeAt(std::uint64_t offset, const void *buffer, std::uint64_t size);

    // The ranges written since the last call (including by writes that failed,
    // which may have changed part of their range), and starts a new record. The
    // page cache refreshes exactly these from the file after a save.
    WrittenRanges takeWrittenRanges();

    // Appends at the end of the file (held writes issued first) and returns the
    // offset of the first byte.
    std::uint64_t append(const void *buffer, std::uint64_t size);
    // Lengthens the file by size zero bytes and returns the offset of the first.
    // The length is set, not written: the range reads as zeros and takes disk
    // blocks only where it is written later.
    std::uint64_t appendZeros(std::uint64_t size);

    // Sets the file's length (bytes past it are discarded, a longer file reads
    // as zeros there) through the write handle, held writes issued first; false
    // when the system refused. Throws when the observer refuses.
    bool setLength(std::uint64_t size);

    // Sets or clears (nullptr) the observer told of every change below. The
    // caller keeps it alive while set and sets it when no write is running.
    // Unset, a change pays one atomic load.
    void setChangeObserver(IFileChangeObserver *observer) { observer_.store(observer, std::memory_order_release); }

    // Does nothing: every write reaches the file through the native handle when
    // it is issued, so no bytes wait in a buffer here. Callers that order a
    // read of the file after their writes may still call it.
    void flush() {}

    // Issues held writes, then forces written data to the disk (fsync on the
    // write handle). Throws for a failed held write (as endCombining) or when
    // the system reports a failure.
    void sync();

    // Current length of the file in bytes, counting held writes past its end.
    // Asks the system once and then follows the writes made here.
    std::uint64_t fileSize();
    // Whoever changes the file behind this object (its length, or bytes through
    // another handle) calls this: the cached length and retained runs are dropped.
    // Held writes stay: whoever cuts the file issues them first.
    void forgetFileSize();

    // Write combining for the span of one save. Writes of up to kMaxHeldWrite
    // bytes are held, merged with the held writes they touch or overlap (the later
    // write wins), and served to reads from memory. Larger writes, and writes made
    // outside a span, issue what is held first. Held bytes are issued sorted by
    // their earliest write (slots before the headers that count them), one system
    // call per merged run: when the span ends, when more than kMaxHeldBytes are
    // held, and by append, sync and issueHeld. Held writes enter the written-range
    // record when they are made.
    void beginCombining();
    // Issues every held write (also those of earlier spans) and ends the span.
    // Throws "Cannot write database file <path> at offset N: <reason>" when a held write
    // failed and was not reported yet; takeFailedRanges returns its range. A run
    // that failed stays held (reads see it) and is tried again at the next issue.
    void endCombining();
    // Ends the span and keeps its writes held until the next issue. Never throws:
    // a failure of an issue made for the bound is reported by the next issue.
    void endCombiningHeld();
    // Issues what is held; throws as endCombining. Nothing is forced to disk.
    void issueHeld();
    // Counts the changes that reached the file (writes issued or made now, held
    // runs issued, lengths set by appends): a save that sees it move wrote
    // something outside holding.
    std::uint64_t fileChangeCount() const { return fileChanges_.load(std::memory_order_relaxed); }
    // True while writes are held that the file does not have.
    bool holdsWrites() const { return holding_.load(std::memory_order_acquire); }
    // Ranges of held writes that failed since the last call, as {offset, length}.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> takeFailedRanges();
    static constexpr std::uint64_t kMaxHeldWrite = 16 * 1024;
    static constexpr std::uint64_t kMaxHeldBytes = 4 * 1024 * 1024;
    // The runs issued by the latest flush of held writes (up to this many bytes)
    // are read from memory until the next write of any kind or forgetFileSize, so
    // the page refresh after a save and the next commit's reads of the slots it
    // just wrote need no system call. They are copies of what the file holds.
    static constexpr std::uint64_t kMaxRetainedBytes = 64 * 1024;

    // Staging, for an open that may still be refused: from beginStaging until
    // commitStaged or discardStaged no change reaches the file. Every write,
    // append and length change is kept in memory, and reads, fileSize and
    // appends see them as made; a sync only marks the point by which the
    // writes before it must be on disk. commitStaged then makes the changes:
    // the file's length (a cut first, so a regrown range reads as zeros), then
    // the writes between two such points, each stretch issued in the order of
    // its first writes and synced before the next, as they would have been
    // unstaged. A failure there throws, ends staging and leaves the file part
    // written, as a crash at that point would. discardStaged drops them: the
    // file stays as it was. Memory: every byte written while staging (the
    // caller bounds it). Only one thread uses the file meanwhile.
    void beginStaging();
    void commitStaged();
    void discardStaged() noexcept;
    bool staging() const { return staging_.load(std::memory_order_acquire); }

    bool hasReadHandle() const { return readHandle_ != platform::kInvalidHandle; }
    platform::NativeHandle writeHandle() const { return writeHandle_; }
    const std::shared_ptr<platform::FileReadStream> &stream() const { return stream_; }

private:
    // Bytes of touching or overlapping held writes, merged. seq orders runs by
    // their earliest write; firstOffset is that write's offset (named on failure).
    struct HeldRun {
        std::vector<std::uint8_t> bytes;
        std::uint64_t seq;
        std::uint64_t firstOffset;
    };
    static constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
    using Runs = std::map<std::uint64_t, HeldRun>;
    // Writes between two syncs while staging, merged as held runs are.
    struct StagedStretch {
        Runs runs;
        std::uint64_t total = 0;
    };

    // "Cannot <action> database file <path><detail>: <reason>", the reason
    // being the system's for the last failed file call on this thread.
    std::runtime_error failure(const char *action, const std::string &detail) const;
    void noteWritten(std::uint64_t offset, std::uint64_t size) noexcept;
    void announce(std::uint64_t offset, std::uint64_t size) {
        if (auto *observer = observer_.load(std::memory_order_acquire))
            observer->beforeChange(offset, size);
    }
    // noted: whether the range enters the written-range record (held bytes
    // entered it when they were held).
    void writeNow(std::uint64_t offset, const void *buffer, std::uint64_t size, bool noted = true);
    // Require heldMutex_ (unique).
    void holdLocked(std::uint64_t offset, const std::uint8_t *bytes, std::uint64_t size);
    // Merges the write into runs (the later write wins); total counts their bytes.
    // With a chunk size, the write lies inside one chunk and joins only runs
    // of that chunk, so no run outgrows it.
    static void holdInto(Runs &runs, std::uint64_t &total, std::uint64_t offset, const std::uint8_t *bytes,
                         std::uint64_t size, std::uint64_t seq, std::uint64_t chunk = 0);
    // Staged runs stay inside aligned chunks of this size: a replay writing
    // segment after segment would otherwise make one run of them all, copied
    // whole each time it grows.
    static constexpr std::uint64_t kStagedChunk = 64 * 1024;
    // Drops the bytes of runs at or past size.
    static void cutRuns(Runs &runs, std::uint64_t &total, std::uint64_t size);
    // Staged counterparts, under heldMutex_ (unique except the read).
    void stageLocked(std::uint64_t offset, const std::uint8_t *bytes, std::uint64_t size);
    std::uint64_t readStaged(std::uint64_t offset, std::uint8_t *buffer, std::uint64_t size);
    void clearStagedLocked() noexcept;
    // A failed run stays held and is kept for the next report, not thrown.
    void issueHeldLocked() noexcept;
    bool issueLocked(std::uint64_t offset, const std::uint8_t *bytes, std::uint64_t size,
                     std::uint64_t callerOffset) noexcept;
    // Throws for a failure issueHeldLocked kept and not yet reported.
    void throwHeldFailureLocked();
    // Requires heldMutex_ (shared): copies the held bytes inside the range over
    // buffer; returns the end of the last one, relative to offset (0 for none).
    std::uint64_t overlayHeldLocked(std::uint64_t offset, std::uint8_t *buffer, std::uint64_t size) const;
    static std::uint64_t overlayRuns(const Runs &runs, std::uint64_t offset, std::uint8_t *buffer, std::uint64_t size);
    std::uint64_t readFile(std::uint64_t offset, void *buffer, std::uint64_t size);
    // The file's own length, without held writes.
    std::uint64_t physicalSize();
    void raiseFileSize(std::uint64_t end) noexcept;
    // True when [offset, offset + size) lies inside one retained run; copies it.
    bool readRetained(std::uint64_t offset, void *buffer, std::uint64_t size);
    void dropRetained() noexcept;

    std::shared_ptr<platform::FileReadStream> stream_;
    std::atomic<IFileChangeObserver *> observer_{nullptr};
    platform::NativeHandle writeHandle_;
    platform::NativeHandle readHandle_;
    std::mutex streamMutex_;
    std::mutex appendMutex_;
    std::mutex writtenMutex_;
    WrittenRanges written_; // guarded by writtenMutex_

    std::shared_mutex heldMutex_;
    std::atomic<std::uint64_t> fileChanges_{0};
    std::atomic<bool> combining_{false}; // changed under heldMutex_
    std::atomic<bool> holding_{false};   // held_ is not empty; changed under heldMutex_
    Runs held_;                          // guarded by heldMutex_: offset -> run, disjoint, not touching
    std::uint64_t heldTotal_ = 0;        // bytes in held_
    std::uint64_t heldSeq_ = 0;
    // Held writes that failed: all since the last take, and whether the first of
    // them was reported by a throw yet.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> failedRanges_;
    bool failureReported_ = true;
    bool failedRangesLost_ = false;       // a failed range could not be kept: all are in doubt
    std::uint64_t failedWriteOffset_ = 0; // the earliest held write of the first failed run
    std::string failedWriteReason_;       // the system's reason it failed

    // Staging, guarded by heldMutex_ (the flag changes under it): the staged
    // writes, apart by sync; reads lay them over the file in order.
    std::atomic<bool> staging_{false};
    std::vector<StagedStretch> stretches_;
    std::uint64_t stagedLength_ = 0; // the file's length as staged
    std::uint64_t stagedLow_ = 0;    // the shortest it was staged; the file's bytes past it read as zeros

    struct RetainedRun {
        std::uint64_t offset, end, at; // at: into retainedBytes_
    };
    std::shared_mutex retainedMutex_;
    std::atomic<bool> retaining_{false};    // retainedRuns_ is not empty
    std::vector<RetainedRun> retainedRuns_; // guarded by retainedMutex_, ascending
    std::vector<std::uint8_t> retainedBytes_;

    std::mutex sizeMutex_;
    std::uint64_t knownSize_ = kUnknownSize; // guarded by sizeMutex_
};

} // namespace graph::storage
