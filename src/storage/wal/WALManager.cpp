#include "storage/wal/WALManager.hpp"

#include "storage/format/Crc32.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace graph::storage::wal {

using platform::NativeFile;

namespace {

std::uint64_t roundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

} // namespace

WALManager::WALManager() = default;

WALManager::~WALManager() {
    if (!isOpen_)
        return;
    try {
        std::lock_guard lock(mutex_);
        writeBuffer();
    } catch (...) {
        // Only records of unfinished transactions can still be buffered.
    }
    NativeFile::close(fileHandle_);
    fileHandle_ = platform::kInvalidHandle;
    isOpen_ = false;
}

void WALManager::open(const std::string &databasePath) {
    if (isOpen_)
        return;
    if (openIfPresent(databasePath)) {
        if (!blankFound_)
            return;
        // Records appended behind a bad header could never be read back, so no
        // later commit would be recoverable: start the log afresh.
        try {
            reset();
        } catch (...) {
            NativeFile::close(fileHandle_);
            fileHandle_ = platform::kInvalidHandle;
            isOpen_ = false;
            throw;
        }
        return;
    }
    fileHandle_ = NativeFile::createReadWrite(path_);
    if (fileHandle_ == platform::kInvalidHandle)
        throw failure("create");
    try {
        writeHeader();
        if (!NativeFile::syncDirectoryOf(path_))
            throw failure("sync the directory of");
    } catch (...) {
        NativeFile::close(fileHandle_);
        fileHandle_ = platform::kInvalidHandle;
        throw;
    }
    writtenOffset_ = flushedOffset_ = allocatedEnd_ = dirtyEnd_ = WALFileHeader::kSize;
    isOpen_ = true;
}

bool WALManager::openIfPresent(const std::string &databasePath) {
    if (isOpen_)
        return true;
    path_ = pathFor(databasePath);
    found_ = false;
    blankFound_ = false;
    if (!std::filesystem::exists(path_))
        return false;
    fileHandle_ = NativeFile::openReadWrite(path_);
    if (fileHandle_ == platform::kInvalidHandle)
        throw std::runtime_error("Cannot open WAL file with native fd: " + path_);
    const std::int64_t size = NativeFile::size(fileHandle_);
    if (size < 0) {
        NativeFile::close(fileHandle_);
        fileHandle_ = platform::kInvalidHandle;
        throw std::runtime_error("Cannot query the size of WAL file: " + path_);
    }
    writtenOffset_ = flushedOffset_ = allocatedEnd_ = dirtyEnd_ = static_cast<std::uint64_t>(size);
    isOpen_ = true;
    WALFileHeader header;
    const bool intact = readHeader(header);
    found_ = true;
    foundHeader_ = header;
    if (!intact) {
        // A torn creation leaves an empty or all-zero file; anything else behind
        // a bad header may be the only copy of acknowledged commits, and a reset
        // would drop them without a word.
        bool blank = false;
        try {
            blank = holdsOnlyZeros();
        } catch (...) {
        }
        if (!blank) {
            NativeFile::close(fileHandle_);
            fileHandle_ = platform::kInvalidHandle;
            isOpen_ = false;
            throw std::runtime_error("Damaged WAL file " + path_ +
                                     ": its header fails its checks and the file holds data; it was left as it is");
        }
        blankFound_ = true;
        return true;
    }
    // Anything past the header goes through recovery, whose reset also zeros a
    // torn tail before new records follow the valid ones.
    awaitingReplay_ = writtenOffset_ > WALFileHeader::kSize;
    return true;
}

void WALManager::close() {
    if (!isOpen_)
        return;
    {
        std::lock_guard lock(mutex_);
        if (!buffer_.empty()) {
            writeBuffer();
            syncLocked();
            flushedOffset_ = writtenOffset_;
        }
    }
    NativeFile::close(fileHandle_);
    fileHandle_ = platform::kInvalidHandle;
    isOpen_ = false;
    // A log that recovery has not replayed is the only copy of its commits.
    if (awaitingReplay_)
        return;
    if (NativeFile::removeFile(path_))
        NativeFile::syncDirectoryOf(path_);
}

void WALManager::reset() {
    if (!isOpen_)
        return;
    std::lock_guard lock(mutex_);
    const std::uint32_t fileState = fileStateSource_ ? fileStateSource_() : 0;
    owner_.hasFileState = static_cast<bool>(fileStateSource_);
    owner_.fileState = fileState;
    buffer_.clear();
    if (fileHandle_ == platform::kInvalidHandle)
        throw std::runtime_error("Cannot reset WAL file: " + path_);
    writtenOffset_ = flushedOffset_ = WALFileHeader::kSize;
    syncFailed_ = false;
    blankFound_ = false;
    transactionStart_ = WALFileHeader::kSize;
    transactionStartId_ = 0;
    firstRecordPending_ = static_cast<bool>(beforeFirstRecord_);
    WALFileHeader header;
    if (readHeader(header)) {
        zeroingPending_ = true;
        zeroRecords();
        // Only once no record follows it: a header naming this owner must
        // never stand before records of the generation before.
        if (!header.sameOwner(owner_))
            writeHeader();
        return;
    }
    zeroingPending_ = false;
    if (!NativeFile::setEndOfFile(fileHandle_, 0))
        throw failure("reset");
    allocatedEnd_ = dirtyEnd_ = 0;
    // Only after the emptied file is on disk: a valid header must never come
    // to stand before records that were meant to be dropped.
    syncLocked();
    writeHeader();
    allocatedEnd_ = dirtyEnd_ = WALFileHeader::kSize;
}

void WALManager::zeroRecords() {
    constexpr std::uint64_t first = WALFileHeader::kSize;
    if (dirtyEnd_ > first) {
        // The first record header alone, inside one sector: once it is zero on
        // disk the log reads empty, however the rest of the zeroing lands. Zeroing
        // all at once could leave a prefix of the old log readable.
        if (!writeZeros(first, std::min(dirtyEnd_, first + WALRecordHeader::kSize)))
            throw failure("reset");
        syncLocked();
        const std::uint64_t limit = preallocationLimit();
        if (std::max(allocatedEnd_, dirtyEnd_) > limit) {
            if (!NativeFile::setEndOfFile(fileHandle_, limit))
                throw failure("reset");
            allocatedEnd_ = limit;
            dirtyEnd_ = std::min(dirtyEnd_, limit);
        }
        // Zeros rather than a shorter file: commits keep overwriting allocated
        // blocks. They must be on disk before a new record can follow the header,
        // or a power loss could keep the record and the old ones behind it.
        if (!writeZeros(first + WALRecordHeader::kSize, dirtyEnd_))
            throw failure("reset");
        syncLocked();
        dirtyEnd_ = first;
    }
    zeroingPending_ = false;
    // Everything behind the header was rewritten and synced since any failed sync.
    syncFailed_ = false;
}

bool WALManager::writeZeros(std::uint64_t from, std::uint64_t to) {
    static const std::vector<std::uint8_t> zeros(kPreallocationChunk, 0);
    for (std::uint64_t at = from; at < to;) {
        const std::uint64_t length = std::min<std::uint64_t>(zeros.size(), to - at);
        const auto result = NativeFile::writeAt(fileHandle_, at, zeros.data(), length);
        if (!result.ok || result.bytes != length)
            return false;
        at += length;
        allocatedEnd_ = std::max(allocatedEnd_, at);
    }
    return true;
}

void WALManager::markReplayed() { awaitingReplay_ = false; }

void WALManager::setBeforeFirstRecord(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    beforeFirstRecord_ = std::move(hook);
    firstRecordPending_ = false;
}

void WALManager::setFileStateSource(std::function<std::uint32_t()> source) {
    std::lock_guard lock(mutex_);
    fileStateSource_ = std::move(source);
}

void WALManager::setOwner(std::uint64_t fileId, std::uint32_t checkpoint, std::uint64_t previousFileId) {
    std::lock_guard lock(mutex_);
    owner_.fileId = fileId;
    owner_.checkpoint = checkpoint;
    owner_.previousId = static_cast<std::uint32_t>(previousFileId);
    owner_.hasPreviousId = true;
    owner_.hasFileState = false;
    owner_.fileState = 0;
}

bool WALManager::foundHeader(WALFileHeader &header) const {
    if (!found_ || !foundHeader_.valid())
        return false;
    header = foundHeader_;
    return true;
}

void WALManager::writeHeader() {
    std::uint8_t bytes[WALFileHeader::kSize];
    const WALFileHeader header = owner_;
    header.encode(bytes);
    if (fileHandle_ == platform::kInvalidHandle)
        throw std::runtime_error("Failed to write WAL header");
    const auto result = NativeFile::writeAt(fileHandle_, 0, bytes, sizeof bytes);
    if (!result.ok || result.bytes != sizeof bytes)
        throw failure("write the header of");
    if (!NativeFile::flushDataToDisk(fileHandle_))
        throw failure("sync");
}

void WALManager::prepareAppend() {
    if (!isOpen_)
        throw std::runtime_error("WAL is not open");
    if (awaitingReplay_)
        throw std::runtime_error("WAL holds records that recovery has not replayed: " + path_);
    if (zeroingPending_)
        zeroRecords();
    if (firstRecordPending_) {
        beforeFirstRecord_();
        firstRecordPending_ = false;
    }
}

void WALManager::appendRecord(WALRecordType type, std::int64_t transactionId, const std::uint8_t *payload,
                              std::uint64_t length) {
    if (!isOpen_)
        throw std::runtime_error("WAL is not open");
    std::lock_guard lock(mutex_);
    prepareAppend();
    appendLocked(type, transactionId, payload, length);
}

void WALManager::appendLocked(WALRecordType type, std::int64_t transactionId, const std::uint8_t *payload,
                              std::uint64_t length) {
    WALRecordHeader header;
    header.totalLength = static_cast<std::uint32_t>(WALRecordHeader::kSize + length);
    header.transactionId = transactionId;
    header.type = type;
    header.checksum = payload != nullptr && length != 0 ? computeCRC32(payload, length) : 0;
    const std::size_t start = buffer_.size();
    buffer_.resize(start + WALRecordHeader::kSize + length);
    header.encode(buffer_.data() + start);
    if (payload != nullptr && length != 0)
        std::copy(payload, payload + length, buffer_.data() + start + WALRecordHeader::kSize);
    if (buffer_.size() >= bufferFlushThreshold_)
        writeBuffer();
}

void WALManager::writeBuffer() {
    if (buffer_.empty())
        return;
    if (fileHandle_ == platform::kInvalidHandle)
        throw std::runtime_error("Failed to write WAL buffer");
    extendFile(writtenOffset_ + buffer_.size());
    dirtyEnd_ = std::max(dirtyEnd_, writtenOffset_ + buffer_.size());
    const auto result = NativeFile::writeAt(fileHandle_, writtenOffset_, buffer_.data(), buffer_.size());
    if (!result.ok || result.bytes != buffer_.size())
        throw failure("write");
    writtenOffset_ += buffer_.size();
    allocatedEnd_ = std::max(allocatedEnd_, writtenOffset_);
    buffer_.clear();
}

std::uint64_t WALManager::preallocationLimit() const {
    return roundUp(std::max<std::uint64_t>(checkpointThreshold_, 1), kPreallocationChunk) + kPreallocationChunk;
}

void WALManager::extendFile(std::uint64_t end) {
    if (end <= allocatedEnd_)
        return;
    // Zeros only past the bytes about to be written, and only inside the
    // preallocated region: beyond it a transaction is large enough that one
    // more length change in its sync does not matter.
    if (!writeZeros(end, std::min(roundUp(end, kPreallocationChunk), preallocationLimit())))
        throw failure("lengthen");
}

void WALManager::syncLocked() {
    if (fileHandle_ == platform::kInvalidHandle || !NativeFile::flushDataToDisk(fileHandle_)) {
        syncFailed_ = true;
        throw failure("sync");
    }
}

void WALManager::logBegin(std::int64_t transactionId) {
    if (!isOpen_)
        throw std::runtime_error("WAL is not open");
    std::lock_guard lock(mutex_);
    prepareAppend();
    transactionStart_ = endOffsetLocked();
    transactionStartId_ = transactionId;
    appendLocked(WALRecordType::BEGIN, transactionId, nullptr, 0);
}

void WALManager::logCommit(std::int64_t transactionId) {
    if (!isOpen_)
        throw std::runtime_error("WAL is not open");
    std::unique_lock lock(mutex_);
    prepareAppend();
    appendLocked(WALRecordType::COMMIT, transactionId, nullptr, 0);
    const std::uint64_t target = endOffsetLocked();
    if (committers_ == 0 && !commitInProgress_ && !syncFailed_) {
        // Alone: no one to wait for or to wake. The lock stays held through the
        // write and the sync, so a committer arriving now queues behind this
        // one exactly as behind a group-commit leader.
        writeBuffer();
        syncLocked();
        flushedOffset_ = writtenOffset_;
        return;
    }
    ++committers_;
    try {
        while (flushedOffset_ < target) {
            if (syncFailed_)
                throw std::runtime_error("Cannot sync write-ahead log " + path_ +
                                         ": an earlier sync failed, and nothing after it counts as on disk until the "
                                         "log is emptied");
            if (commitInProgress_) {
                commitCondition_.wait(lock);
                continue;
            }
            commitInProgress_ = true;
            try {
                if (groupCommitDelayMicros_ != 0 && committers_ > 1) {
                    lock.unlock();
                    std::this_thread::sleep_for(std::chrono::microseconds(groupCommitDelayMicros_));
                    lock.lock();
                }
                writeBuffer();
                syncLocked();
                flushedOffset_ = writtenOffset_;
            } catch (...) {
                // Waiters wake to find the flag clear; each then flushes for itself
                // or meets the failure, and none returns before its record is synced.
                if (!lock.owns_lock())
                    lock.lock();
                commitInProgress_ = false;
                commitCondition_.notify_all();
                throw;
            }
            commitInProgress_ = false;
            commitCondition_.notify_all();
        }
    } catch (...) {
        --committers_;
        throw;
    }
    --committers_;
}

void WALManager::logRollback(std::int64_t transactionId) {
    {
        std::lock_guard lock(mutex_);
        if (!isOpen_)
            throw std::runtime_error("WAL is not open");
        if (transactionStartId_ == transactionId && flushedOffset_ <= transactionStart_)
            discardFrom(transactionStart_);
    }
    appendRecord(WALRecordType::ROLLBACK, transactionId, nullptr, 0);
    std::lock_guard lock(mutex_);
    writeBuffer();
}

void WALManager::discardRecordsFrom(std::uint64_t offset) {
    std::lock_guard lock(mutex_);
    if (isOpen_ && offset < endOffsetLocked())
        discardFrom(offset);
}

void WALManager::discardFrom(std::uint64_t offset) {
    if (offset >= writtenOffset_) {
        buffer_.resize(offset - writtenOffset_);
        return;
    }
    // Part of the transaction reached the file; its commit record may have too,
    // even though its sync failed. Cut it off, on disk as well.
    buffer_.clear();
    if (!NativeFile::setEndOfFile(fileHandle_, offset))
        throw failure("truncate");
    writtenOffset_ = allocatedEnd_ = dirtyEnd_ = offset;
    syncLocked();
    syncFailed_ = false;
}

void WALManager::logEntityChange(std::int64_t transactionId, std::uint8_t entityType, EntityChangeType operation,
                                 std::int64_t entityId, const std::vector<std::uint8_t> &image) {
    WALEntityChangeHeader sub;
    sub.entityType = entityType;
    sub.operation = static_cast<std::uint8_t>(operation);
    sub.entityId = entityId;
    sub.dataLength = static_cast<std::uint32_t>(image.size());
    std::vector<std::uint8_t> payload;
    payload.reserve(WALEntityChangeHeader::kSize + image.size());
    payload.resize(WALEntityChangeHeader::kSize);
    sub.encode(payload.data());
    payload.insert(payload.end(), image.begin(), image.end());
    appendRecord(WALRecordType::ENTITY_CHANGE, transactionId, payload.data(), payload.size());
}

std::runtime_error WALManager::failure(const char *action) const {
    return std::runtime_error(std::string("Cannot ") + action + " write-ahead log " + path_ + ": " +
                              NativeFile::lastErrorText());
}

std::uint64_t WALManager::writtenOffset() const {
    std::lock_guard lock(mutex_);
    return writtenOffset_;
}

std::uint64_t WALManager::flushedOffset() const {
    std::lock_guard lock(mutex_);
    return flushedOffset_;
}

std::uint64_t WALManager::endOffset() const {
    std::lock_guard lock(mutex_);
    return endOffsetLocked();
}

bool WALManager::holdsRecords() const {
    std::lock_guard lock(mutex_);
    return isOpen_ && endOffsetLocked() > WALFileHeader::kSize;
}

bool WALManager::emptied() const {
    std::lock_guard lock(mutex_);
    return isOpen_ && endOffsetLocked() == WALFileHeader::kSize && !zeroingPending_;
}

} // namespace graph::storage::wal
