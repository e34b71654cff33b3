#pragma once

#include "storage/platform/NativeFile.hpp"
#include "storage/segments/StorageIO.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

// The rollback journal beside the database file, named by the database path
// followed by "-journal". While a pass that rewrites the file in place runs
// (compaction), the original bytes of every range it changes are appended here
// and made durable before the change; a pass that does not finish is undone
// from it at the next open, before anything reads the file. All integers
// little-endian; reserved bytes are written as zero and not checked.
//
// File header, at offset 0, 32 bytes:
//
//   offset  width  field
//        0      4  magic           uint32 0x514C524A ("JRLQ" in file order)
//        4      4  version         uint32 1
//        8      8  originalLength  uint64, the database file's length when the pass began
//       16      4  checksum        uint32, CRC-32 of bytes 0..15
//       20      8  fileId          uint64, the database file's identity (file
//                                  header offset 112) when the pass began; 0
//                                  in a journal written before identities
//       28      4  checkpoint      uint32, the file's checkpoint then
//
// A journal is undone only into the file and the state it was written for:
// the same identity and checkpoint in the file header (a pass never changes
// them). A journal beside another file, or beside a copy of this one from
// another checkpoint (a restore), is refused and left as it is; one written
// before identities only beside a file that has none either.
//
// Records follow from offset 32, back to back, each a 24-byte header and the
// original bytes of one range:
//
//   offset  width  field
//        0      8  offset    uint64, where the range lies in the database file
//        8      4  length    uint32, 1 .. 131,200 (a segment; the file header is 128)
//       12      4  checksum  uint32, CRC-32 of the record with this field zero
//       16      8  reserved
//       24 length  bytes     the range as it was when the pass began
//
// A range is journaled once, by the first change that touches it, so its
// record holds the bytes from before the pass; ranges at or past
// originalLength are not journaled (the undo cuts the file back to it).
//
// Each batch of records is synced before the change it precedes, so only the
// last record can be torn: the journal ends at the first record that is cut
// short, out of bounds or fails its checksum, and that record's change never
// happened. A bad record followed by a good one is damage, as is a complete
// header that is neither valid nor all zeros; both stop the open. A journal
// shorter than its header, or whose header is all zeros, was never synced, so
// no change followed it: it is removed.
namespace graph::storage::wal {

// One pass's journal, owned by the storage for the pass. Thread-safe: changes
// may be announced from several threads (its mutex is taken under StorageIO's
// append lock and takes nothing else). Reads originals from the file through
// its own handle, never through StorageIO: a range is journaled before any
// write to it is held, and the pass starts with nothing held.
class CompactionJournal final : public IFileChangeObserver {
public:
    static constexpr std::uint32_t kMagic = 0x514C524A;
    static constexpr std::uint32_t kVersion = 1;
    static constexpr std::uint64_t kHeaderSize = 32;
    static constexpr std::uint64_t kRecordHeaderSize = 24;

    static std::string pathFor(const std::string &databasePath) { return databasePath + "-journal"; }

    // Creates the journal for a database file of originalLength bytes, read
    // through databaseHandle, and makes it and its name durable. The file's
    // identity and checkpoint are read from its header on disk, so the file
    // must hold its tie there. Throws when the journal cannot be created or
    // synced (the database file is untouched).
    CompactionJournal(const std::string &databasePath, platform::NativeHandle databaseHandle,
                      std::uint64_t originalLength);
    // Closes the journal's handle; the file stays unless commit removed it.
    ~CompactionJournal() override;
    CompactionJournal(const CompactionJournal &) = delete;
    CompactionJournal &operator=(const CompactionJournal &) = delete;

    // Journals the ranges of [offset, offset + size) not journaled yet and syncs
    // the journal. Throws when it cannot: the change must then not be made.
    void beforeChange(std::uint64_t offset, std::uint64_t size) override;

    // The pass is complete and the database file synced: removes the journal
    // and syncs the directory. Throws when the removal fails (undo still
    // works); a failed directory sync is only logged, as the pass then stands.
    void commit();

    // Restores the database file through io (whose observer must be cleared):
    // every journaled range, then the original length, then a sync; then removes
    // the journal and syncs the directory. Throws when any step fails; the
    // journal then stays for the next open.
    void undo(StorageIO &io);

    std::uint64_t originalLength() const { return originalLength_; }
    const std::string &path() const { return path_; }

    // At open, before anything reads the database file: undoes an unfinished
    // pass when a journal is there (restores, syncs, removes the journal, syncs
    // the directory). Returns true when it restored anything. Throws for a
    // damaged journal, a journal of another file or state ("Compaction journal
    // <journal> was written for another database file ..." / "... for another
    // state of <db> ..."), or a failed step, leaving the journal and the file.
    static bool undoAtOpen(const std::string &databasePath);
    // Removes a journal left beside a database file that no longer exists, so a
    // new file of that name never meets it. Throws when it stays.
    static void discardStale(const std::string &databasePath);

private:
    using Apply = std::function<void(std::uint64_t offset, const std::uint8_t *bytes, std::uint64_t size)>;
    // Reads the journal through handle and hands each record of the valid
    // prefix to apply, setting originalLength. False for a journal that was
    // never synced (nothing to apply). Throws for damage or a failed read.
    // checkOwner, when given, sees the journal's identity and checkpoint
    // before any record is handed over, and throws to stop.
    struct Owner {
        std::uint64_t fileId = 0;
        std::uint32_t checkpoint = 0;
    };
    using CheckOwner = std::function<void(const Owner &journal)>;
    static bool readRecords(platform::NativeHandle handle, const std::string &path, std::uint64_t &originalLength,
                            const Apply &apply, const CheckOwner &checkOwner = {});
    void removeFile();

    std::string path_;
    platform::NativeHandle databaseHandle_;
    std::uint64_t originalLength_;

    std::mutex mutex_;
    platform::NativeHandle handle_ = platform::kInvalidHandle; // guarded by mutex_
    std::uint64_t end_ = kHeaderSize;                          // guarded by mutex_
    std::set<std::uint64_t> journaled_;                        // guarded by mutex_: range starts
    bool removed_ = false;
};

} // namespace graph::storage::wal
