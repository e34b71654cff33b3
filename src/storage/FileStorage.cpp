#include "storage/FileStorage.hpp"

#include "core/Logger.hpp"
#include "storage/DamageError.hpp"

#include "storage/IStorageEventListener.hpp"
#include "storage/StorageWriter.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/segments/EntityReferenceUpdater.hpp"
#include "storage/segments/FileHeaderManager.hpp"
#include "storage/segments/FileTruncator.hpp"
#include "storage/segments/IDAllocator.hpp"
#include "storage/segments/SegmentAllocator.hpp"
#include "storage/segments/SegmentCompactor.hpp"
#include "storage/segments/SegmentIndexManager.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/SpaceManager.hpp"
#include "storage/segments/StorageIO.hpp"
#include "storage/state/SystemStateManager.hpp"
#include "storage/wal/CompactionJournal.hpp"
#include "storage/wal/WALManager.hpp"
#include "storage/wal/WALRecovery.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <stdexcept>

namespace graph::storage {

using platform::NativeFile;

FileStorage::FileStorage(std::string path, std::uint64_t pagePoolCapacity, std::int32_t openMode)
    : path_(std::move(path)), pagePoolCapacity_(pagePoolCapacity), openMode_(openMode) {}

FileStorage::~FileStorage() {
    try {
        close();
    } catch (const std::exception &e) {
        std::cerr << "Exception during close: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Unknown exception during close" << std::endl;
    }
    releaseAll();
}

void FileStorage::open() {
    if (open_) {
        // A child made by fork() copies the open storage; the file, its lock
        // and its log stay the parent's.
        if (!fileLock_.heldByThisProcess())
            throw std::runtime_error("Database file is in use by another open database: " + path_ +
                                     " (the process this one was forked from opened it)");
        return;
    }
    // Errors other than a missing file (permissions, a bad path) surface here.
    const bool exists = std::filesystem::exists(path_);
    bool create = false;
    switch (openMode_) {
    case Create:
        if (exists)
            throw std::runtime_error("Database file already exists: " + path_);
        create = true;
        break;
    case Open:
        if (!exists)
            throw std::runtime_error("Database file does not exist: " + path_);
        break;
    case OpenOrCreate:
        create = !exists;
        break;
    default:
        if (!exists)
            throw std::runtime_error("Cannot open database file: " + path_);
        break;
    }

    try {
        header_ = FileHeader{};
        // The log and the journal are named from this, so that every name of
        // the file finds them (a link to the file, the folder by another path).
        canonicalPath_ = NativeFile::canonicalPath(path_);
        // A creation a crash or kill stopped leaves its temporary behind; no
        // one else will ever remove it.
        NativeFile::removeOrphanedSiblings(canonicalPath_, kCreationSuffix, kOrphanMinAgeSeconds);
        // An unfinished compaction is undone before anything reads the file; a
        // journal without its file would otherwise meet the new one.
        if (create) {
            wal::CompactionJournal::discardStale(canonicalPath_);
            refuseLogWithoutFile();
            createFileDurably();
            canonicalPath_ = NativeFile::canonicalPath(path_);
        }
        lockFile();
        if (!create)
            wal::CompactionJournal::undoAtOpen(canonicalPath_);
        journalUndoPending_ = false;
        // The stream only reads (the header at open); every write goes through
        // the native write handle.
        stream_ = std::make_shared<platform::FileReadStream>(path_);
        if (!stream_->is_open())
            throw std::runtime_error("Cannot open database file: " + path_);
        headerManager_ = std::make_shared<FileHeaderManager>(stream_, &header_);
        headerManager_->readAndValidate();
        header_.requireIntactTie(path_);
        writeHandle_ = NativeFile::openReadWrite(path_);
        if (writeHandle_ == platform::kInvalidHandle)
            throw std::runtime_error("Cannot open native write handle for parallel writes: " + path_);
        readHandle_ = NativeFile::openReadOnly(path_);
        if (readHandle_ == platform::kInvalidHandle)
            throw std::runtime_error("Cannot open native read handle for parallel reads: " + path_);
        io_ = std::make_shared<StorageIO>(stream_, writeHandle_, readHandle_);
        headerManager_->writeThrough(io_);
        initializeComponents();
    } catch (const DamageError &e) {
        releaseAll();
        throw DamageError::namingFile(path_, e.what());
    } catch (...) {
        releaseAll();
        throw;
    }
    open_ = true;
}

void FileStorage::lockFile() {
    // Another opener would replay and reset this one's live log, or undo its
    // compaction: the file, its log and its journal are used under this lock only.
    switch (fileLock_.acquire(path_, true)) {
    case platform::FileLock::Result::Acquired:
        return;
    case platform::FileLock::Result::Busy:
        throw std::runtime_error("Database file is in use by another open database: " + path_);
    case platform::FileLock::Result::Failed:
        throw std::runtime_error("Cannot lock database file: " + path_ + ": " + fileLock_.error());
    }
}

void FileStorage::createFileDurably() {
    // Built whole under another name and renamed into place, so a power loss
    // leaves either no database (the next open creates one) or a complete one,
    // never an empty or partial file that fails to open. Each creator builds
    // its own temporary, so creators racing for one name never write into
    // another's; the first rename wins and the others open its file.
    const std::string temporary = NativeFile::uniqueSiblingName(canonicalPath_, kCreationSuffix);
    const platform::NativeHandle handle = NativeFile::createReadWrite(temporary);
    if (handle == platform::kInvalidHandle) {
        // The system's reason (a missing folder, no permission) is the one a
        // caller can act on.
        const int error = errno;
        throw std::runtime_error("Cannot create database file: " + path_ + ": " + std::strerror(error));
    }
    std::uint8_t bytes[FileHeader::kSize];
    FileHeader fresh;
    fresh.fileId = newFileId();
    fresh.encode(bytes);
    const bool written = NativeFile::writeAt(handle, 0, bytes, sizeof bytes).ok && NativeFile::flushToDisk(handle);
    const std::string reason = written ? "" : NativeFile::lastErrorText();
    NativeFile::close(handle);
    bool alreadyExists = false;
    if (!written || !NativeFile::renameNoReplace(temporary, canonicalPath_, alreadyExists)) {
        NativeFile::removeFile(temporary);
        // Another opener created it meanwhile; opening it is what that mode asks.
        if (alreadyExists && openMode_ == OpenOrCreate)
            return;
        throw std::runtime_error(alreadyExists ? "Database file already exists: " + path_
                                               : "Cannot create database file: " + path_ + ": " +
                                                     (written ? NativeFile::lastErrorText() : reason));
    }
    // The log created next may hold commits within moments; the name must
    // survive a power loss before that.
    if (!NativeFile::syncDirectoryOf(canonicalPath_))
        throw std::runtime_error("Cannot sync the directory of database file: " + path_ + ": " +
                                 NativeFile::lastErrorText());
}

void FileStorage::refuseLogWithoutFile() const {
    // A log with commits whose file is gone (deleted, moved) is their only
    // copy; a new file could never take it, and a refused open makes nothing.
    wal::WALManager log;
    // Another opener may have made the file since it was looked for; its open
    // takes the log under the file's lock.
    if (!log.openIfPresent(canonicalPath_) || std::filesystem::exists(canonicalPath_))
        return;
    wal::WALFileHeader header;
    const bool intact = log.foundHeader(header);
    if (log.needsRecovery())
        throw std::runtime_error("Write-ahead log " + log.path() +
                                 (header.fileId == 0 ? " was written before logs named their database file, and" : "") +
                                 " holds commits of database file " + path_ +
                                 ", which does not exist (moved or deleted?); no file was made, and the log was "
                                 "left as it is");
    if (intact)
        log.checkValidEnd(wal::WALFileHeader::kSize);
    // An emptied log that names a file is that file's: moved away from it, the
    // file asks for it at its next open after a crash, and a new file made here
    // would take it over and delete it at its close.
    if (intact && header.fileId != 0)
        throw std::runtime_error(wal::WALRecovery::anotherFilesLog(log.path(), path_, false));
}

std::uint64_t FileStorage::newFileId() {
    std::random_device source;
    std::uint64_t id = 0;
    while (id == 0)
        id = (std::uint64_t{source()} << 32) ^ source();
    return id;
}

void FileStorage::writeLogTie(std::uint64_t fileId, std::uint32_t checkpoint, bool live) {
    std::lock_guard lock(saveMutex_);
    header_.fileId = fileId;
    header_.checkpoint = checkpoint;
    header_.flags = live ? (header_.flags | FileHeader::kLogLive) : (header_.flags & ~FileHeader::kLogLive);
    writeLogTieBytesLocked();
    io_->sync();
}

void FileStorage::writeLogTieBytesLocked() {
    std::uint8_t bytes[FileHeader::kLogTieSize];
    header_.encodeLogTie(bytes);
    io_->writeAt(FileHeader::kLogTieAt, bytes, sizeof bytes);
}

namespace {

std::uint32_t readFileState(StorageIO &io) {
    std::uint8_t bytes[FileHeader::kSize];
    if (io.readAt(0, bytes, sizeof bytes) != sizeof bytes)
        throw std::runtime_error("Cannot read the database file's header");
    return FileHeader::stateCheck(bytes);
}

} // namespace

std::uint32_t FileStorage::fileStateOnDisk() const {
    if (!io_)
        throw std::runtime_error("Database must be open to read its header: " + path_);
    return readFileState(*io_);
}

std::function<std::uint32_t()> FileStorage::fileStateSource() const {
    return [io = std::weak_ptr<StorageIO>(io_), path = path_] {
        const auto file = io.lock();
        if (!file)
            throw std::runtime_error("Database must be open to read its header: " + path);
        return readFileState(*file);
    };
}

void FileStorage::resetLogLocked() {
    if (wal_->emptied())
        return;
    const std::uint32_t next = header_.checkpoint + 1;
    wal_->setOwner(header_.fileId, next, header_.fileId);
    wal_->reset();
    header_.checkpoint = next;
    writeLogTieBytesLocked();
}

void FileStorage::initializeComponents() {
    headerManager_->loadMaxIds();
    tracker_ = std::make_shared<SegmentTracker>(io_, header_);
    tracker_->setFilePath(path_);
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        allocators_[type] = std::make_shared<IDAllocator>(static_cast<std::int32_t>(type), tracker_,
                                                          headerManager_->maxIdCounter(type));
        allocators_[type]->resetScanState();
    }
    segmentAllocator_ = std::make_shared<SegmentAllocator>(io_, tracker_, headerManager_);
    compactor_ = std::make_shared<SegmentCompactor>(io_, tracker_, segmentAllocator_, headerManager_);
    // Every type changes id: the updater rewrites the records that name a moved
    // one, and the flush listeners re-file the index entries of moved nodes and
    // edges inside the same pass. Tokens, chains named from payloads and tree
    // roots keep their ids (the updater's mustKeepId).
    truncator_ = std::make_shared<FileTruncator>(io_, tracker_);
    spaceManager_ = std::make_shared<SpaceManager>(segmentAllocator_, compactor_, truncator_, tracker_);
    dataManager_ = std::make_shared<DataManager>(stream_, pagePoolCapacity_, &header_, allocators_, tracker_, io_);

    const auto &index = dataManager_->getSegmentIndexManager();
    std::array<const std::uint64_t *, kEntityTypeCount> heads{};
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        heads[type] = &header_.chainHeads[type];
    index->setChainHeads(heads, true);
    boundMaxIdsBySegments();
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        auto [highest, entries] = SegmentIndexManager::scanChain(*tracker_, header_.chainHeads[type]);
        allocators_[type]->reconcileWithPhysicalMax(static_cast<std::uint64_t>(highest));
        index->replaceTypeEntries(type, std::move(entries));
    }

    dataManager_->initialize(true);
    dataManager_->setDeletionsPendingFlag(&deletionsPending_);
    // A file closed while passes still won space goes on at its next save.
    deletionsPending_ = true;
    referenceUpdater_ = std::make_shared<EntityReferenceUpdater>(tracker_);
    compactor_->setReferenceUpdater(referenceUpdater_);
    dataManager_->setAutoFlushCallback([this] { flush(); });
    systemState_ = std::make_shared<state::SystemStateManager>(dataManager_);
    dataManager_->setSystemStateManager(systemState_);
    writer_ = std::make_shared<StorageWriter>(io_, tracker_, segmentAllocator_, dataManager_, allocators_, &header_);
}

void FileStorage::close() {
    if (!open_)
        return;
    {
        std::lock_guard lock(saveMutex_);
        if (journalUndoPending_) {
            // The next open undoes the failed pass from its journal, and may
            // meet nothing written since: the file already holds every commit
            // (writes were refused from the pass on), and the log stays.
            Logger::warn("Closed {} without a save: the next open undoes a failed compaction first", path_);
            releaseAll();
            return;
        }
    }
    checkedFlush();

    std::lock_guard lock(saveMutex_);
    if (!open_)
        return;
    // The log is deleted below once the file is on disk; a log kept (a failed
    // logged save, or one never replayed) keeps the file asking for it.
    if (wal_ && wal_->isOpen() && !wal_->awaitingReplay() && !loggedSaveFailed_)
        header_.flags &= ~FileHeader::kLogLive;
    headerManager_->writeHeader();
    // Cutting the file must not precede bytes still held for it.
    io_->issueHeld();
    dataManager_->clearCache();
    truncator_->truncate(writeHandle_);
    closeWriteAheadLogLocked();
    // Every component goes, not only those over the handles: a tracker or an
    // allocator kept past close would read through descriptors that the process
    // may already have handed to another file.
    releaseAll();
}

void FileStorage::mendPartialTail() {
    std::lock_guard lock(saveMutex_);
    truncator_->mendPartialTail(writeHandle_);
}

void FileStorage::abandonOpen() noexcept {
    std::lock_guard lock(saveMutex_);
    releaseAll();
}

void FileStorage::closeNativeHandles() noexcept {
    if (writeHandle_ != platform::kInvalidHandle)
        NativeFile::close(writeHandle_);
    if (readHandle_ != platform::kInvalidHandle)
        NativeFile::close(readHandle_);
    writeHandle_ = readHandle_ = platform::kInvalidHandle;
}

void FileStorage::releaseAll() noexcept {
    open_ = false;
    // Not closed here: a log dropped without close keeps its file for recovery.
    wal_.reset();
    writer_.reset();
    systemState_.reset();
    if (dataManager_) {
        // The data layer may outlive this storage through references of its own;
        // it must not call the flush of a closed storage.
        try {
            dataManager_->setAutoFlushCallback({});
        } catch (...) {
        }
        dataManager_.reset();
    }
    spaceManager_.reset();
    compactor_.reset();
    referenceUpdater_.reset();
    truncator_.reset();
    segmentAllocator_.reset();
    allocators_ = {};
    tracker_.reset();
    io_.reset();
    headerManager_.reset();
    closeNativeHandles();
    if (stream_) {
        stream_->close();
        stream_.reset();
    }
    fileLock_.release();
}

void FileStorage::addStorageEventListener(std::weak_ptr<IStorageEventListener> listener) {
    std::lock_guard lock(listenerMutex_);
    listeners_.push_back(std::move(listener));
}

} // namespace graph::storage
