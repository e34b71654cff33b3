#include "storage/wal/WALRecovery.hpp"

#include "core/Logger.hpp"
#include "storage/DamageError.hpp"
#include "storage/FileStorage.hpp"
#include "storage/segments/StorageIO.hpp"
#include "storage/wal/WALManager.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace graph::storage::wal {

namespace {

// Checkpoints count up and wrap; a is later than b within half the range.
bool later(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

// The log header's identity and checkpoint carry no check of their own: a
// refusal that rests on them may be the header's damage.
constexpr const char *kOrHeaderDamaged = ", or its header is damaged (it carries no checksum)";

} // namespace

WALRecovery::Ownership WALRecovery::checkOwnership(const FileHeader &file, std::uint32_t fileState, bool logFound,
                                                   bool headerIntact, const WALFileHeader &log, bool holdsRecords,
                                                   const std::string &databasePath, const std::string &logPath) {
    const bool sameFile = headerIntact && log.fileId == file.fileId && log.fileId != 0;
    const bool tied = sameFile && log.checkpoint == file.checkpoint;
    // A reset writes the log's header first and the file's tie after it; the
    // tie is on disk before the log's first record, so only an empty log may
    // stand one ahead of its file.
    // The open that reset it may have drawn the file a new identity, which
    // the lost tie write was to carry; the log names the one it replaced.
    const bool replacedId = headerIntact && file.fileId != 0 && log.hasPreviousId &&
                            log.previousId == static_cast<std::uint32_t>(file.fileId);
    const bool emptyAhead = (sameFile || replacedId) && log.checkpoint == file.checkpoint + 1;
    // An earlier version mended that lost tie under the file's old identity
    // before it reset the log; a kill between the two left the log at the
    // file's checkpoint under the identity the lost write was to carry.
    const bool drawnAtCheckpoint = replacedId && !sameFile && log.checkpoint == file.checkpoint;
    const std::string needs = "Database file " + databasePath + " needs its write-ahead log " + logPath +
                              ", which may hold commits not yet in the file";
    if (!holdsRecords) {
        // An empty log holds nothing, but it does not stand for the one a
        // file left open for writing asks for (found under another name).
        if (file.logLive() && !tied && !emptyAhead && !drawnAtCheckpoint)
            throw std::runtime_error(needs + (logFound ? std::string("; the log found there is not that log") +
                                                             kOrHeaderDamaged
                                                       : std::string("; it was not found (it lies beside the name "
                                                                     "that last opened the file for writing)")));
        // One ahead, it is this file's log only where the file holds the
        // state the reset followed: an older copy of the file (its own
        // commits in the log that reset dropped) holds another.
        if (file.logLive() && emptyAhead && !(log.hasFileState && log.fileState == fileState))
            throw std::runtime_error(
                needs + (log.hasFileState
                             ? "; the log found there was emptied at a later checkpoint, over a state this file "
                               "does not hold (an older copy of the file?)"
                             : "; the log found there was emptied at a later checkpoint and does not name the state "
                               "it was emptied over"));
        if (file.logLive() && drawnAtCheckpoint && !(log.hasFileState && log.fileState == fileState))
            throw std::runtime_error(needs + "; the log found there was emptied over a state this file does not "
                                             "hold (an older copy of the file?)");
        if (headerIntact && log.fileId != 0 && !sameFile && !replacedId)
            throw std::runtime_error(anotherFilesLog(logPath, databasePath, true));
        // The lost tie is the one the empty log stands for: its identity too.
        if (emptyAhead)
            return {false, false, log.checkpoint, log.fileId};
        return {false, false, file.checkpoint, file.fileId};
    }
    if (tied)
        return {true, false, log.checkpoint, file.fileId};
    if (headerIntact && log.fileId == 0) {
        // A log written before identities is replayed only into a file that
        // had none either when this open began (an older file's first open by
        // this version); a file with an identity, or one this open created,
        // cannot be its file.
        if (file.fileId == 0)
            return {true, false, file.checkpoint, file.fileId};
        throw std::runtime_error("Write-ahead log " + logPath +
                                 " was written before logs named their database file, and " + databasePath +
                                 " has an identity of its own, so the log cannot be its; it was left as it is");
    }
    // This version writes a file's tie before the first record of any log
    // naming it: a blank tie beside such a log is the file's damage.
    if (file.fileId == 0)
        throw std::runtime_error("Damaged database file " + databasePath +
                                 ": its tie to its log (bytes 112..127) is blank, but the write-ahead log " + logPath +
                                 " beside it holds commits of a file with an identity (the tie was zeroed, or a "
                                 "file from before logs named their file was put in its place); both were left as "
                                 "they are");
    if (log.fileId != file.fileId)
        throw std::runtime_error("Write-ahead log " + logPath + " belongs to another database file than " +
                                 databasePath +
                                 " (or to a byte copy of it, or to an open of it other than the last); it was left "
                                 "as it is");
    if (later(log.checkpoint, file.checkpoint))
        throw std::runtime_error("Database file " + databasePath + " is older than its write-ahead log " + logPath +
                                 " (a copy from before the log's checkpoint), or the log's header is damaged (it "
                                 "carries no checksum, so the two cannot be told apart); the log was left as it is");
    // An older generation of this file's log: every commit in it reached the
    // file before a later checkpoint.
    if (file.logLive())
        throw std::runtime_error(needs + "; the log found there is an older one" + kOrHeaderDamaged);
    return {false, true, file.checkpoint, file.fileId};
}

std::string WALRecovery::anotherFilesLog(const std::string &logPath, const std::string &databasePath,
                                         bool fileExists) {
    return "Write-ahead log " + logPath + " belongs to another database file than " + databasePath +
           (fileExists ? "" : ", which does not exist") +
           "; it holds no commits, but the file it belongs to (moved away from it, or replaced by this one?) may "
           "need it to open after a crash. Move the log beside that file, named after it with \"-wal\", or remove "
           "it if that file is gone; " +
           (fileExists ? "nothing was written" : "no file was made") + ", and the log was left as it is";
}

std::shared_ptr<WALManager> WALRecovery::openAndRecover(FileStorage &storage,
                                                        const std::function<void()> &checkBeforeWrites) {
    try {
        return recoverAtOpen(storage, checkBeforeWrites);
    } catch (const DamageError &e) {
        throw DamageError::namingFile(storage.getPath(), e.what());
    }
}

std::shared_ptr<WALManager> WALRecovery::recoverAtOpen(FileStorage &storage,
                                                       const std::function<void()> &checkBeforeWrites) {
    const std::string &databasePath = storage.getPath();
    const std::string logPath = WALManager::pathFor(storage.getCanonicalPath());
    const FileHeader file = storage.getFileHeader();
    const std::uint32_t fileState = storage.fileStateOnDisk();
    auto log = std::make_shared<WALManager>();
    // Read only until every check has passed: an open that is refused leaves
    // the file and a log beside it as it found them, and makes no log.
    const bool logFound = log->openIfPresent(storage.getCanonicalPath());
    WALFileHeader found;
    const bool intact = logFound && log->foundHeader(found);
    const bool holdsRecords = logFound && log->needsRecovery();
    const Ownership owner =
        checkOwnership(file, fileState, logFound, intact, found, holdsRecords, databasePath, logPath);

    // Every open draws the file a new identity: a byte copy keeps the one it
    // was copied with, and without a new one each would take the other's log,
    // records and all. The log's header names the identity it replaces, so an
    // emptied log whose tie write a crash lost is still known as the file's.
    const std::uint64_t fileId = FileStorage::newFileId();
    const std::uint32_t next = owner.checkpoint + 1;
    log->setOwner(fileId, next, owner.fileId);
    // Every reset from here on names the state it empties the log over.
    log->setFileStateSource(storage.fileStateSource());
    // The checks that hold only on the state the open leaves (the replayed
    // one, when there is a log to replay).
    const auto check = [&] {
        storage.checkAfterRecovery();
        if (checkBeforeWrites)
            checkBeforeWrites();
    };
    // The open's first writes once every check has passed.
    const auto prepare = [&] {
        storage.mendPartialTail();
        // A tie write lost in a crash is done before the log is reset, so the
        // log is never two ahead of the file. It carries the identity the log
        // names: under the file's old one, a kill before the reset would leave
        // the log at the file's checkpoint under another identity, which an
        // earlier version refuses (the tie table in WALRecovery.hpp).
        if (owner.checkpoint != file.checkpoint || owner.fileId != file.fileId)
            storage.writeLogTie(owner.fileId, owner.checkpoint, file.logLive());
    };
    // A log longer than its header goes through recovery even without valid
    // records: it checks that what follows them is no damage.
    if (owner.replay || (!owner.setAside && log->awaitingReplay())) {
        // The file's checks run before the replay, as far as a save cut short
        // cannot fail them. The replay is then staged: its writes stay in
        // memory, where the rest of the checks read them, and reach the file
        // only once every check has passed. A refusal leaves file and log as
        // they were, and the next open replays the log again.
        Allocators allocators;
        for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
            allocators[type] = storage.getIdAllocator(type);
        WALRecovery recovery(*log, storage.getStorageWriter(), allocators, storage.getSegmentTracker(),
                             storage.getStorageIO(), storage.getDataManager(), storage.getFileHeaderManager(),
                             databasePath);
        const auto &io = storage.getStorageIO();
        io->beginStaging();
        // Space no chain reaches (a save or an earlier open cut short) takes
        // the records the replay cannot put back in place, so an open retried
        // after a crash never adds another copy of them to the file.
        std::vector<std::uint64_t> lent;
        try {
            recovery.recover([&](const LoggedIds &logged) { storage.checkBeforeReplay(logged); },
                             [&] {
                                 storage.mendPartialTail();
                                 lent = storage.lendUnreachableSegments();
                             },
                             [&] {
                                 storage.withdrawLentSegments(lent);
                                 check();
                                 io->commitStaged();
                                 prepare();
                             });
        } catch (...) {
            // What the storage holds in memory is the replay's, which the file
            // now lacks: nothing may write it (a close would write its header).
            io->discardStaged();
            storage.abandonOpen();
            throw;
        }
    } else {
        check();
        prepare();
        try {
            log->open(storage.getCanonicalPath());
            log->reset();
        } catch (...) {
            // A log this open made goes with its refusal.
            if (!logFound)
                log->close();
            throw;
        }
        log->markReplayed();
        // Said once it is done: a refused open empties nothing.
        if (owner.setAside)
            Logger::warn("Write-ahead log {} is older than the last checkpoint of {}, whose file holds all of it; "
                         "it was emptied without a replay",
                         logPath, databasePath);
    }
    // From here commits may go to the log: the file says it has one, so a name
    // that does not find it refuses to open after a crash.
    storage.writeLogTie(fileId, next, true);
    storage.setWriteAheadLog(log);
    // Space a crash left unreachable comes back; without it the file only
    // keeps its size, so a failure here does not stop the open.
    try {
        storage.reclaimUnreachableSegments();
    } catch (const std::exception &e) {
        Logger::warn("Cannot reclaim unreachable segments of {}: {}", storage.getPath(), e.what());
    }
    return log;
}

} // namespace graph::storage::wal
