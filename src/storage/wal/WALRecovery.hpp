#pragma once

#include "storage/records/EntityType.hpp"
#include "storage/segments/FileHeader.hpp"
#include "storage/segments/SegmentHeader.hpp"
#include "storage/wal/WALFormat.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace graph::storage {
class DataManager;
class FileHeaderManager;
class FileStorage;
class IDAllocator;
class SegmentTracker;
class StorageIO;
class StorageWriter;
} // namespace graph::storage

namespace graph::storage::wal {

class WALManager;

// Replays a write-ahead log left by an unclean stop into the database file: for
// every entity a committed transaction changed, its last logged image goes into
// its slot (inactive when the last change deleted it); then the segment headers
// are brought into agreement with the chains and slots and written with the
// header checksum and file header, all synced, the caches that could hold older
// state are dropped, and the log is emptied. Segment headers on disk may be
// older than the slots they describe (a power loss keeps any part of the writes
// since the last sync): placement does not trust their used counts, and back
// links, inactive counts and data checksums are rebuilt.
//
// Lives for one recover() call, on the opening thread, before anything reads or
// writes the data layer. A failure leaves the log as it was (and kept at close),
// so a later open replays it again; a replay is idempotent.
class WALRecovery {
public:
    using Allocators = std::array<std::shared_ptr<IDAllocator>, kEntityTypeCount>;

    WALRecovery(WALManager &log, std::shared_ptr<StorageWriter> writer, Allocators allocators,
                std::shared_ptr<SegmentTracker> tracker, std::shared_ptr<StorageIO> io,
                std::shared_ptr<DataManager> dataManager, std::shared_ptr<FileHeaderManager> headerManager);

    // beforeLogReset runs once the file holds the replay, before the log is
    // emptied: the checks that may still refuse the open.
    void recover(const std::function<void()> &beforeLogReset = {});

    // Opens the log beside an open storage (creating it when absent), replays it
    // when an unclean stop left records, and hands it to the storage. Call it
    // first after FileStorage::open, before indexes, constraints, tokens or
    // configuration are read. Returns the open log for the transaction manager.
    //
    // The log is the one beside the file's canonical path, and it must belong
    // to the file (checkOwnership). Before commits may follow, the log's header
    // and then the file header name a new identity of the file (drawn at every
    // open) and a new checkpoint, and the file is marked as having a live log
    // (cleared by a clean close).
    //
    // Nothing is written, to the file or a log, and no log is made, before the
    // ownership check, the file's checks (FileStorage::checkAfterRecovery) and
    // checkBeforeWrites (the caller's own reads of the file) have passed;
    // a refused open then leaves both as it found them (release the storage
    // with FileStorage::abandonOpen). The exception is a log with records: its
    // replay writes the file first, as those checks hold only on the replayed
    // file, and a refusal keeps the log for the next open.
    static std::shared_ptr<WALManager> openAndRecover(FileStorage &storage,
                                                      const std::function<void()> &checkBeforeWrites = {});

    // What the open does with the log found beside the file.
    struct Ownership {
        bool replay = false;
        // Records of an older generation that the file holds: emptied unreplayed.
        bool setAside = false;
        // The tie the file stands at: the log's when an empty log stands one
        // ahead (a tie write a crash lost, which the open then writes).
        std::uint32_t checkpoint = 0;
        std::uint64_t fileId = 0;
    };
    // The tie protocol. Each step writes and syncs in this order, so a kill or
    // a power loss stops it between two of these writes:
    // - an open: [the lost tie, when the log stands for one] -> [a replay into
    //   the file] -> the log's header (created or reset) naming a new identity,
    //   checkpoint + 1, the identity it replaces and the file's state -> the
    //   file's tie with that identity and checkpoint, marked live;
    // - a checkpoint (a save, a compaction, a full log): the log's header under
    //   the same identity at checkpoint + 1 -> the file's tie, synced before
    //   the first record after it (a compaction syncs it before its journal,
    //   whose undo puts back the tie the journal was written under);
    // - a commit: records only behind a tie on disk;
    // - a clean close: the file's tie cleared of live -> the log removed.
    // Every pair of file tie and log header that these leave, for a file at
    // identity X, checkpoint c, with header bytes 0..111 checking to S, and
    // the open's verdict (Y is another identity that names X as replaced):
    //
    //   file tie      log beside it              left by                 open
    //   ------------  -------------------------  ----------------------  --------------------------
    //   X c           none                       creation, close         opens, makes a log
    //   X c           empty or blank, any owner  close, an open          opens at c
    //   X c           X c+1 or Y c+1, empty      an open (first log)     opens at c+1 (writes the
    //                                                                    log's tie first)
    //   X c (live)    X c, with records          commits; a close        replays (a close's records
    //                                                                    are in the file already)
    //   X c           X c, with records          a close                 replays
    //   X c live      X c, empty                 an open, a checkpoint   opens at c
    //   X c live      X c+1 empty, names S       a checkpoint            opens at c+1: the file takes
    //                                                                    the tie X c+1 first
    //   X c live      Y c+1 empty, names S       an open                 opens at c+1: the file takes
    //                                                                    the tie Y c+1 first
    //   X c live      Y c empty, names S         an earlier version's    opens at c
    //                                            open mending the above
    //
    // No step of this file leaves any other pair. These are refused, and left
    // as they are (a move, a link, a copy, a deleted log, another file's log):
    //
    //   X c live      none, another's, older,    a moved or linked file, "needs its write-ahead log"
    //                 or one ahead over not S    an older copy
    //   X c           Z c, with records          a byte copy's log       "belongs to another database
    //                                                                    file"
    //   X c           X c+1, with records        an older copy           "is older than its write-ahead
    //                                                                    log"
    //   X c           0 with records (X != 0)    an older version's      "written before logs named
    //                                                                    their database file"
    //   X c closed    X older, with records      a kept older log        set aside (emptied unreplayed)
    //
    // A log with records is replayed when it belongs to the file: the same
    // identity and the file's checkpoint, or a log written before identities
    // (zeros there) beside a file that has none either. An empty log may stand
    // one checkpoint ahead (a reset whose tie write was lost; under the
    // identity an open drew, when the log names the file's as the one it
    // replaced), beside a file
    // left open only when fileState (FileHeader::stateCheck of the file as
    // found) is the state the log names; one with records never does, as the
    // tie is synced before a generation's first record. An older generation of the file's own log is set aside, unless
    // the file is marked as having a live log. Any other log with records is
    // refused, left as it is: "Write-ahead log <log> belongs to another
    // database file than <db> ...", "Write-ahead log <log> was written before
    // logs named their database file ...", "Database file <db> is older than
    // its write-ahead log <log> ...". A file marked as having a live log that
    // finds no log of its own (a link to it, a moved file) is refused:
    // "Database file <db> needs its write-ahead log <log>, which may hold
    // commits not yet in the file ...", and so is one beside an empty log one
    // ahead that names another state or none.
    static Ownership checkOwnership(const FileHeader &file, std::uint32_t fileState, bool logFound, bool headerIntact,
                                    const WALFileHeader &log, bool holdsRecords, const std::string &databasePath,
                                    const std::string &logPath);

private:
    // Last logged change of one entity: its operation and image.
    struct Change {
        std::uint8_t operation = 0;
        std::vector<std::uint8_t> image;
    };
    using Changes = std::map<std::int64_t, Change>;

    template <typename T>
    void replayType(const Changes &changes);
    // After the replay: every record a replayed image names and readers
    // follow (a node's first edges and property storage, an edge's nodes, next
    // edges and property storage, a blob's next piece) is live in the file.
    // Throws "Damaged WAL file <path>: ..." otherwise: the log lacks a
    // transaction, and opening would leave dangling references.
    void checkReferences(const std::array<Changes, kEntityTypeCount> &changes);
    template <typename T>
    void checkReferencesOf(const std::array<Changes, kEntityTypeCount> &changes);
    bool liveInFile(std::uint32_t type, std::int64_t id);
    // Back links, inactive counts and data checksums after the replay; writes the
    // segment headers.
    void settleSegmentHeaders();
    void dropStaleCaches();

    WALManager &log_;
    std::shared_ptr<StorageWriter> writer_;
    Allocators allocators_;
    std::shared_ptr<SegmentTracker> tracker_;
    std::shared_ptr<StorageIO> io_;
    std::shared_ptr<DataManager> dataManager_;
    std::shared_ptr<FileHeaderManager> headerManager_;
};

} // namespace graph::storage::wal
