#pragma once

#include "storage/records/EntityType.hpp"
#include "storage/segments/FileHeader.hpp"
#include "storage/segments/SegmentHeader.hpp"
#include "storage/wal/WALFormat.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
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
// header checksum and file header, the caches that could hold older state are
// dropped, and the log is emptied. Segment headers on disk may be older than
// the slots they describe (a power loss keeps any part of the writes since the
// last sync): placement does not trust their used counts, and back links,
// inactive counts and data checksums are rebuilt.
//
// Lives for one recover() call, on the opening thread, before anything reads or
// writes the data layer. openAndRecover stages the replay (StorageIO): its
// writes stay in memory until every check has passed on the replayed state,
// so a refusal leaves file and log as they were, and a later open replays the
// log again; a replay is idempotent.
class WALRecovery {
public:
    using Allocators = std::array<std::shared_ptr<IDAllocator>, kEntityTypeCount>;
    // The identifiers of each type the log rewrites, ascending (FileStorage's LoggedIds).
    using LoggedIds = std::array<std::vector<std::int64_t>, kEntityTypeCount>;

    // databasePath names the file in messages about it.
    WALRecovery(WALManager &log, std::shared_ptr<StorageWriter> writer, Allocators allocators,
                std::shared_ptr<SegmentTracker> tracker, std::shared_ptr<StorageIO> io,
                std::shared_ptr<DataManager> dataManager, std::shared_ptr<FileHeaderManager> headerManager,
                std::string databasePath);

    // The log's own checks, then checkFile (the file's, given what the log
    // rewrites), then what the logged records name (each must be live once the
    // replay is done: in the log, or in the file where the log leaves it), all
    // before the replay writes; beforeFirstWrite runs then. beforeLogReset
    // runs once the replay is written, before the log is emptied (with the
    // replay staged: the checks that hold only on the replayed state, then the
    // commit of the staged writes). Without committed changes only
    // beforeLogReset runs.
    void recover(const std::function<void(const LoggedIds &)> &checkFile = {},
                 const std::function<void()> &beforeFirstWrite = {}, const std::function<void()> &beforeLogReset = {});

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
    // with FileStorage::abandonOpen; a refusal after a staged replay has
    // released it already, as its memory holds the replay the file lacks).
    // Before a log with records is replayed,
    // the file's checks run as far as a save cut short cannot fail them
    // (FileStorage::checkBeforeReplay) and what the logged records name is
    // checked; the replay is then staged in memory (the bytes it writes,
    // into segments no chain reaches before the file grows), the rest of
    // checkAfterRecovery and checkBeforeWrites run on that state, and only
    // an open that passes them writes the replay to the file, synced before
    // the log is emptied. Damage the open meets is reported as "Damaged
    // database file <db>: ..." (or names the log, when the log is damaged).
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
    // - an open: [the lost tie, when an empty log stands one ahead: the log's
    //   identity and checkpoint] -> [a replay into the file] -> the log's
    //   header (created or reset): a new identity, checkpoint + 1, the
    //   identity it replaces, the file's state -> the file's tie with that
    //   identity and checkpoint, marked live;
    // - a checkpoint (a save, a compaction, a full log): the log's header at
    //   checkpoint + 1 under the same identity -> the file's tie, synced before
    //   the next record (before its journal, for a compaction, whose undo puts
    //   back the tie it was written under);
    // - a commit: records, only behind a tie on disk;
    // - a clean close: the tie without live -> the log removed.
    // The pairs of file tie and log header these leave, for a file at identity
    // X and checkpoint c whose bytes 0..111 check to S (Y: an identity an open
    // drew, the log naming X as the one it replaced), and the open's verdict
    // (TieProtocolTest kills every step and opens what each leaves):
    //
    //   file tie   log beside it               left by                    the open
    //   ---------  --------------------------  -------------------------  -----------------------------
    //   X c        none                        a creation, a close        opens at c
    //   X c        blank (a torn creation),    an open, a close           opens at c
    //              or empty at X c
    //   X c        empty at X c+1 or Y c+1     an open before its tie     opens at c+1, writing the
    //                                                                     log's tie first
    //   X c live   X c, with records           commits                    replays
    //   X c live   empty at X c                an open, a checkpoint      opens at c
    //   X c live   empty at X c+1, names S     a checkpoint before its    opens at c+1, writing the
    //                                          tie                        tie X c+1 first
    //   X c live   empty at Y c+1, names S     an open before its tie     opens at c+1, writing the
    //                                                                     tie Y c+1 first
    //   X c live   empty at Y c, names S       an earlier version's open  opens at c
    //                                          of the row above, killed
    //                                          after writing X c+1
    //
    // None of these steps leaves any other pair; a move, a link, a copy, a
    // deleted log or another file's log does, and is refused (the files left
    // as they are):
    //
    //   X c live   none, another's, an older   a moved or linked file,    "needs its write-ahead log"
    //              one, or empty one ahead     a deleted log, an older
    //              over another state          copy of the file
    //   X c        Z c, with records           a byte copy's log          "belongs to another database
    //                                                                     file"
    //   blank      Z c, with records           a zeroed tie, a file from  "Damaged database file": its
    //                                          before ties put in place   tie is blank
    //   X c        X c+1, with records         an older copy of the file  "is older than its
    //                                                                     write-ahead log"
    //   X c        identity 0, with records    a log from before          "written before logs named
    //                                          identities                 their database file"
    //   X c        X c-1 or older, records     a log kept aside           set aside (emptied unreplayed)
    //   (closed)
    //
    // A log with records is replayed when it belongs to the file: the same
    // identity and the file's checkpoint, or a log written before identities
    // (zeros there) beside a file that has none either. An empty log may stand
    // one checkpoint ahead (a reset whose tie write was lost; under the
    // identity an open drew, when the log names the file's as the one it
    // replaced; the returned tie is then the log's, which the open writes
    // first), or at the file's checkpoint under such a drawn identity (an
    // earlier version's mend of that), beside a file left open only when
    // fileState (FileHeader::stateCheck of the file as found) is the state the
    // log names; one with records never does, as the tie is synced before a
    // generation's first record. An older generation of the file's own log is
    // set aside, unless the file is marked as having a live log. Any other log with records is
    // refused, left as it is: "Write-ahead log <log> belongs to another
    // database file than <db> ...", "Write-ahead log <log> was written before
    // logs named their database file ...", "Database file <db> is older than
    // its write-ahead log <log> ...". A file marked as having a live log that
    // finds no log of its own (a link to it, a moved file) is refused:
    // "Database file <db> needs its write-ahead log <log>, which may hold
    // commits not yet in the file ...", and so is one beside an empty log one
    // ahead that names another state or none. An empty log naming another
    // identity is refused too (anotherFilesLog): this open would take it over
    // and its close delete it, while the file it belongs to may need it.
    static Ownership checkOwnership(const FileHeader &file, std::uint32_t fileState, bool logFound, bool headerIntact,
                                    const WALFileHeader &log, bool holdsRecords, const std::string &databasePath,
                                    const std::string &logPath);

    // The refusal of an open of databasePath beside an empty log, at logPath,
    // that names another file: "Write-ahead log <log> belongs to another
    // database file than <db>...", with what to do. fileExists false: the
    // open would have made the file.
    static std::string anotherFilesLog(const std::string &logPath, const std::string &databasePath,
                                       bool fileExists);

private:
    // openAndRecover, before damage found in the file is named with its path.
    static std::shared_ptr<WALManager> recoverAtOpen(FileStorage &storage,
                                                     const std::function<void()> &checkBeforeWrites);
    // Last logged change of one entity: its operation, whether it leaves the
    // entity live, and where its image lies in images_ (length 0: none).
    struct Change {
        std::int64_t id = 0;
        std::uint64_t imageOffset = 0;
        std::uint32_t imageLength = 0;
        std::uint8_t operation = 0;
        bool live = false;
    };
    // Ascending by id, one per entity.
    using Changes = std::vector<Change>;
    static const Change *findChange(const Changes &changes, std::int64_t id);
    // What the log's entity changes of each type take: the bound collectChanges reserves.
    struct Tally {
        std::array<std::uint64_t, kEntityTypeCount> changes{};
        std::array<std::uint64_t, kEntityTypeCount> imageBytes{};
    };
    // The committed changes of each type, the last one per entity, with their
    // images copied back to back into images_.
    std::array<Changes, kEntityTypeCount> collectChanges(const std::unordered_set<std::int64_t> &committed,
                                                         const Tally &tally);
    template <typename T>
    T decodeChange(const Change &change) const;

    // Places the type's records in bounded batches, ascending by id, and then
    // lets go of its changes and images.
    template <typename T>
    void replayType(Changes &changes);
    // Before the replay: every record a logged image names and readers
    // follow (a node's first edges and property storage, an edge's nodes, next
    // edges and property storage, a blob's next piece) will be live in the
    // file once the replay is done. Otherwise opening would leave dangling
    // references; throws "Damaged WAL file <log>: ..." when the log itself
    // deletes the record, "Damaged database file <db>: ..." when the file's
    // segment holding it fails its check, and "Damaged database file <db> or
    // write-ahead log <log>: ..." when neither holds it (the file lost it, or
    // the log lacks a transaction: nothing tells which).
    void checkReferences(const std::array<Changes, kEntityTypeCount> &changes, const LoggedIds &logged);
    template <typename T>
    void checkReferencesOf(const std::array<Changes, kEntityTypeCount> &changes, const LoggedIds &logged);
    // Whether the file holds the record live as the replay leaves it alone.
    // A segment the log rewrites may hold slots newer or older than its
    // header and data checksum (a save cut short): its slot is read as it
    // stands; any other segment is read through its checksum.
    bool liveInFileBeforeReplay(std::uint32_t type, std::int64_t id, const LoggedIds &logged);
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
    std::string databasePath_;
    // The chains as the file holds them before the replay, by startId.
    std::array<std::vector<SegmentHeader>, kEntityTypeCount> chains_;
    // The images of each type's committed changes, back to back: one block
    // per type, reserved to its size and let go once the type is replayed.
    std::array<std::vector<std::uint8_t>, kEntityTypeCount> images_;
};

} // namespace graph::storage::wal
