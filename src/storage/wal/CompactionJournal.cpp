/*
 * Keeps the original bytes of a database file while a compaction changes it, so that an unfinished
 * pass can be taken back. The constructor makes a journal header durable, and beforeChange must
 * then run ahead of each overwrite to append the originals of the ranges it touches. A pass ends
 * with commit, which removes the journal, or with undo, which writes the originals back first. If
 * the process dies in between, the journal is still there and undoAtOpen restores the file from
 * it. Both ways of undoing share readRecords, which checks each record before handing it on.
 */
#include "storage/wal/CompactionJournal.hpp"

#include "core/Logger.hpp"
#include "storage/format/ByteOrder.hpp"
#include "storage/format/Crc32.hpp"
#include "storage/segments/FileHeader.hpp"
#include "storage/segments/SegmentHeader.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace graph::storage::wal {

using platform::NativeFile;

namespace {

// The journaled range holding offset: the file header, or one segment.
std::pair<std::uint64_t, std::uint64_t> journalRangeAt(std::uint64_t offset) {
    if (offset < kFileHeaderSize)
        return {0, kFileHeaderSize};
    // Segments are counted from the end of the file header, not from 0: offset kFileHeaderSize +
    // kSegmentSize + 5 rounds down to kFileHeaderSize + kSegmentSize. The test above keeps the
    // unsigned subtraction from wrapping.
    const std::uint64_t start = offset - (offset - kFileHeaderSize) % kSegmentSize;
    return {start, start + kSegmentSize};
}

// The checksum covers the offset, the length and the data, with its own field (bytes 12 to 15)
// taken as zero. It clears that field in the caller's record, so a reader must load the stored
// checksum first.
std::uint32_t recordChecksum(std::vector<std::uint8_t> &record) {
    std::fill(record.begin() + 12, record.begin() + 16, std::uint8_t{0});
    return computeCRC32(record.data(), record.size());
}

std::runtime_error damaged(const std::string &path, const std::string &why) {
    return std::runtime_error("Compaction journal " + path + " is damaged (" + why +
                              "); the database file may hold an unfinished compaction and is left as it is");
}

// The file header as the disk holds it; throws when it cannot be read or its
// tie fails its check.
FileHeader readFileHeader(platform::NativeHandle handle, const std::string &databasePath) {
    std::uint8_t bytes[FileHeader::kSize];
    const auto read = NativeFile::readAt(handle, 0, bytes, sizeof bytes);
    // A file shorter than the header is refused too, so decode does not see a partly filled
    // buffer.
    if (!read.ok || read.bytes != sizeof bytes)
        throw std::runtime_error("Cannot read the header of database file " + databasePath);
    FileHeader header = FileHeader::decode(bytes);
    header.requireIntactTie(databasePath);
    return header;
}

// Closes the handle on each way out of a scope, exceptions included. Copying one would close the
// same handle twice.
struct HandleCloser {
    platform::NativeHandle handle;
    ~HandleCloser() {
        if (handle != platform::kInvalidHandle)
            NativeFile::close(handle);
    }
};

} // namespace

// Either a complete header and its directory entry are on disk when this returns, or it throws.
// The header records the length to restore, and the file's identity and checkpoint, by which
// undoAtOpen tells whether the journal belongs to the file it finds.
CompactionJournal::CompactionJournal(const std::string &databasePath, platform::NativeHandle databaseHandle,
                                     std::uint64_t originalLength)
    : path_(pathFor(databasePath)), databaseHandle_(databaseHandle), originalLength_(originalLength) {
    // Read before the journal exists: a refusal leaves nothing to remove.
    const FileHeader file = readFileHeader(databaseHandle_, databasePath);
    handle_ = NativeFile::createReadWrite(path_);
    if (handle_ == platform::kInvalidHandle)
        throw std::runtime_error("Cannot create compaction journal " + path_ + ": " + NativeFile::lastErrorText());
    // Layout: magic at 0, version at 4, original length at 8, checksum of bytes 0 to 15 at 16,
    // file identity at 20, checkpoint at 28. readRecords loads the fields from the same places, so
    // a change here must be made there too.
    std::uint8_t header[kHeaderSize] = {};
    byteorder::store(header, kMagic);
    byteorder::store(header + 4, kVersion);
    byteorder::store(header + 8, originalLength_);
    byteorder::store(header + 16, computeCRC32(header, 16));
    byteorder::store(header + 20, file.fileId);
    byteorder::store(header + 28, file.checkpoint);
    // The name too must be durable before the first change: a journal lost
    // with its directory entry would leave that change without its original.
    const auto written = NativeFile::writeAt(handle_, 0, header, kHeaderSize);
    if (!written.ok || written.bytes != kHeaderSize || !NativeFile::flushDataToDisk(handle_) ||
        !NativeFile::syncDirectoryOf(path_)) {
        // Taken before the clean-up calls, which could replace the last error with their own.
        const std::string reason = NativeFile::lastErrorText();
        NativeFile::close(handle_);
        handle_ = platform::kInvalidHandle;
        NativeFile::removeFile(path_);
        throw std::runtime_error("Cannot write compaction journal " + path_ + ": " + reason);
    }
}

// Closes the handle but leaves the file on disk: if the pass was neither committed nor undone, the
// next undoAtOpen needs it.
CompactionJournal::~CompactionJournal() {
    if (handle_ != platform::kInvalidHandle)
        NativeFile::close(handle_);
}

// Must return before the caller writes to the given bytes, since it reads the originals from the
// database file itself. A normal return means they are flushed to the journal, or needed no
// saving.
void CompactionJournal::beforeChange(std::uint64_t offset, std::uint64_t size) {
    // Bytes past the original length have no original, because undo cuts the file back there. With
    // originalLength_ 1000, a change of 200 bytes at 900 is journaled up to 1000, and one at 1000
    // returns at once.
    const std::uint64_t end = std::min(offset + size, originalLength_);
    if (size == 0 || offset >= end)
        return;
    // Held until the flush is done, so a second thread changing the same range cannot see it as
    // journaled before its originals are durable.
    std::lock_guard lock(mutex_);
    if (removed_)
        throw std::logic_error("Compaction journal used after it was closed: " + path_);
    std::vector<std::uint8_t> batch;
    std::vector<std::uint64_t> added;
    for (std::uint64_t at = offset; at < end;) {
        auto [start, stop] = journalRangeAt(at);
        // Moves on by the whole range before stop is clipped; the last range of the file may give
        // a shorter record.
        at = stop;
        stop = std::min(stop, originalLength_);
        // A range must not be saved twice: the file may already hold changed bytes there, and undo
        // would apply that later record over the true original.
        if (journaled_.count(start) != 0)
            continue;
        const std::uint64_t length = stop - start;
        std::vector<std::uint8_t> record(kRecordHeaderSize + length);
        byteorder::store(record.data(), start);
        byteorder::store(record.data() + 8, static_cast<std::uint32_t>(length));
        const auto read = NativeFile::readAt(databaseHandle_, start, record.data() + kRecordHeaderSize, length);
        // The range lies below the length the pass began with and nothing
        // changed it since, so all of it is there.
        if (!read.ok || read.bytes != length)
            throw std::runtime_error("Cannot read the original bytes at " + std::to_string(start) +
                                     " for the compaction journal");
        // Done last, when offset, length and data are all in place.
        byteorder::store(record.data() + 12, recordChecksum(record));
        batch.insert(batch.end(), record.begin(), record.end());
        added.push_back(start);
    }
    if (batch.empty())
        return;
    // All new ranges of one call share a single write and flush. end_ and journaled_ move only
    // after both succeed, so after a failure the ranges stay unmarked and the next attempt writes
    // at the same position.
    const auto written = NativeFile::writeAt(handle_, end_, batch.data(), batch.size());
    if (!written.ok || written.bytes != batch.size() || !NativeFile::flushDataToDisk(handle_))
        throw std::runtime_error("Cannot write compaction journal " + path_ + ": " + NativeFile::lastErrorText());
    end_ += batch.size();
    journaled_.insert(added.begin(), added.end());
}

// The database file is not flushed here, so the caller must have made its changes durable first:
// once the journal is gone they cannot be taken back. The lock keeps the handle from being closed
// while beforeChange is appending.
void CompactionJournal::commit() {
    std::lock_guard lock(mutex_);
    removeFile();
    // The pass is complete once the name is gone: the caller's memory already
    // holds its result, and undoing it now would part the file from it.
    if (!NativeFile::syncDirectoryOf(path_))
        Logger::error("Cannot sync the directory after removing compaction journal {}", path_);
}

void CompactionJournal::undo(StorageIO &io) {
    {
        std::lock_guard lock(mutex_);
        if (removed_)
            throw std::logic_error("Compaction journal undone after it was closed: " + path_);
    }
    // The caller has detached the journal from the file, so nothing reaches it
    // but this call; writing back without the lock keeps it out of the file's
    // own locks, which take the journal's lock while the journal is attached.
    std::uint64_t length = 0;
    readRecords(handle_, path_, length, [&](std::uint64_t offset, const std::uint8_t *bytes, std::uint64_t size) {
        io.writeAt(offset, bytes, size);
    });
    // Set after the records are written, which undoes growth as well as shrinking: bytes added by
    // the pass are cut off, and a file the pass had shortened gets its old length again.
    if (!io.setLength(length))
        throw std::runtime_error("Cannot restore the database file's length from compaction journal " + path_);
    // The restored bytes must be on disk before the journal goes; a crash between the two steps in
    // the other order could lose both.
    io.sync();
    removeFile();
    if (!NativeFile::syncDirectoryOf(path_))
        throw std::runtime_error("Cannot sync the directory after removing compaction journal: " + path_);
}

void CompactionJournal::removeFile() {
    // Kept open until the name is gone, so a failed removal can still undo.
    if (!NativeFile::removeFile(path_))
        throw std::runtime_error("Cannot remove compaction journal: " + path_);
    // From here on undo throws, and so does a beforeChange that reaches below the original length.
    removed_ = true;
    NativeFile::close(handle_);
    handle_ = platform::kInvalidHandle;
}

// Returns false when the journal never got a header, true after passing the valid records to apply
// in file order, and throws when it is damaged or unreadable. originalLength is set only once the
// header has passed its checks.
bool CompactionJournal::readRecords(platform::NativeHandle handle, const std::string &path,
                                    std::uint64_t &originalLength, const Apply &apply,
                                    const CheckOwner &checkOwner) {
    const std::int64_t signedSize = NativeFile::size(handle);
    if (signedSize < 0)
        throw std::runtime_error("Cannot read compaction journal: " + path);
    const auto size = static_cast<std::uint64_t>(signedSize);
    // The constructor makes the header durable before a pass can change anything, so a shorter
    // file means that no change had begun and there is nothing to undo.
    if (size < kHeaderSize)
        return false;
    std::uint8_t header[kHeaderSize];
    const auto read = NativeFile::readAt(handle, 0, header, kHeaderSize);
    if (!read.ok || read.bytes != kHeaderSize)
        throw std::runtime_error("Cannot read compaction journal: " + path);
    // After a crash a file can have its new size but still read as zeros; this too is a journal
    // whose creation did not finish, not a damaged one.
    if (std::all_of(header, header + kHeaderSize, [](std::uint8_t b) { return b == 0; }))
        return false;
    if (byteorder::load<std::uint32_t>(header) != kMagic)
        throw damaged(path, "bad magic");
    if (byteorder::load<std::uint32_t>(header + 4) != kVersion)
        throw damaged(path, "unknown version " + std::to_string(byteorder::load<std::uint32_t>(header + 4)));
    if (byteorder::load<std::uint32_t>(header + 16) != computeCRC32(header, 16))
        throw damaged(path, "header checksum mismatch");
    originalLength = byteorder::load<std::uint64_t>(header + 8);
    // Runs before the first apply, so a refusal by the owner check leaves the database file
    // untouched.
    if (checkOwner)
        checkOwner({byteorder::load<std::uint64_t>(header + 20), byteorder::load<std::uint32_t>(header + 28)});

    // The record at `at`, when it is whole, in bounds and passes its checksum.
    std::vector<std::uint8_t> record;
    // Once the record header is read, next is set even if the record then proves bad, because the
    // loop below uses it to look for a good record behind a bad one. On success the shared buffer
    // holds the whole record.
    auto validAt = [&](std::uint64_t at, std::uint64_t &next) {
        if (size - at < kRecordHeaderSize)
            return false;
        std::uint8_t head[kRecordHeaderSize];
        const auto got = NativeFile::readAt(handle, at, head, kRecordHeaderSize);
        if (!got.ok || got.bytes != kRecordHeaderSize)
            throw std::runtime_error("Cannot read compaction journal: " + path);
        const auto offset = byteorder::load<std::uint64_t>(head);
        const std::uint64_t length = byteorder::load<std::uint32_t>(head + 8);
        next = at + kRecordHeaderSize + length;
        // The order of the tests matters: with originalLength 1000, an offset of 1200 must fail
        // before 1000 - 1200 wraps to a huge number. At offset 950 a length of 100 fails because
        // only 50 bytes remain. Checking the length first also keeps a garbage value from sizing
        // the buffer.
        if (length == 0 || length > kSegmentSize || offset > originalLength || length > originalLength - offset ||
            length > size - at - kRecordHeaderSize)
            return false;
        record.resize(kRecordHeaderSize + length);
        const auto body = NativeFile::readAt(handle, at, record.data(), record.size());
        if (!body.ok || body.bytes != record.size())
            throw std::runtime_error("Cannot read compaction journal: " + path);
        // Loaded first, because recordChecksum zeroes this field in the buffer.
        const auto stored = byteorder::load<std::uint32_t>(record.data() + 12);
        return stored == recordChecksum(record);
    };

    std::uint64_t at = kHeaderSize;
    while (at < size) {
        std::uint64_t next = 0;
        if (!validAt(at, next)) {
            // Only the last record may be torn; one that a good record follows
            // was synced once and has been damaged since.
            std::uint64_t after = 0;
            // The first two tests make sure that the bad record claims some data and that
            // something follows it. The probe overwrites the shared buffer, which does no harm as
            // both outcomes leave the loop.
            if (next > at + kRecordHeaderSize && next < size && validAt(next, after))
                throw damaged(path, "bad record at " + std::to_string(at) + " before a good one");
            // For a torn tail the flush in beforeChange had not returned, so the change it was to
            // cover had not been let through and needs no undoing.
            break;
        }
        // Writing originals gives the same bytes however often it is done, so an undo that was cut
        // short can be run again from the first record.
        apply(byteorder::load<std::uint64_t>(record.data()), record.data() + kRecordHeaderSize,
              record.size() - kRecordHeaderSize);
        at = next;
    }
    return true;
}

// Has to run before the file's contents are relied on, as they may be half compacted. Returns true
// only if something was restored; without a journal it does nothing.
bool CompactionJournal::undoAtOpen(const std::string &databasePath) {
    const std::string path = pathFor(databasePath);
    if (!std::filesystem::exists(path))
        return false;
    bool restored = false;
    {
        HandleCloser journal{NativeFile::openReadOnly(path)};
        if (journal.handle == platform::kInvalidHandle)
            throw std::runtime_error("Cannot open compaction journal: " + path);
        HandleCloser database{NativeFile::openReadWrite(databasePath)};
        if (database.handle == platform::kInvalidHandle)
            throw std::runtime_error("Cannot open database file to undo compaction journal: " + databasePath);
        std::uint64_t length = 0;
        std::uint64_t ranges = 0;
        // Read before any range is written back, so the owner check judges the file as it was
        // found.
        const FileHeader file = readFileHeader(database.handle, databasePath);
        const auto checkOwner = [&](const Owner &owner) {
            // Every open draws the file a new identity, so a copy restored over
            // it from before the pass names another; checkpoints count up
            // across opens, so the copy's stands behind the journal's.
            const bool journalLater = static_cast<std::int32_t>(owner.checkpoint - file.checkpoint) > 0;
            // journalLater takes the difference as signed, so it holds across a wrap of the
            // counter: 2 against 4294967295 gives 3, which is later. This case comes first for its
            // more exact message; an identity of 0 on either side falls through to the tests
            // below. Only an equal identity and an equal checkpoint let the undo go on.
            if (owner.fileId != file.fileId && owner.fileId != 0 && file.fileId != 0 && journalLater)
                throw std::runtime_error("Compaction journal " + path + " was written for a later state of " +
                                         databasePath + ", or for another database file (checkpoint " +
                                         std::to_string(owner.checkpoint) + "; the file is at " +
                                         std::to_string(file.checkpoint) +
                                         " under another identity, a copy restored over it?); nothing was undone, "
                                         "and the journal and the file were left as they are");
            if (owner.fileId != file.fileId)
                throw std::runtime_error(
                    "Compaction journal " + path + " was written for another database file than " + databasePath +
                    (owner.fileId == 0 ? " (it predates file identities)" : "") +
                    "; nothing was undone, and the journal and the file were left as they are");
            if (owner.checkpoint != file.checkpoint)
                throw std::runtime_error("Compaction journal " + path + " was written for another state of " +
                                         databasePath + " (checkpoint " + std::to_string(owner.checkpoint) +
                                         "; the file is at " + std::to_string(file.checkpoint) +
                                         ", a copy restored over it?); nothing was undone, and the journal and "
                                         "the file were left as they are");
        };
        const bool valid = readRecords(
            journal.handle, path, length,
            [&](std::uint64_t offset, const std::uint8_t *bytes, std::uint64_t size) {
                const auto written = NativeFile::writeAt(database.handle, offset, bytes, size);
                // Throwing here leaves the journal in place, so the next open starts the undo
                // over.
                if (!written.ok || written.bytes != size)
                    throw std::runtime_error("Cannot write database file " + databasePath + " at offset " +
                                             std::to_string(offset) + " to undo compaction journal " + path + ": " +
                                             NativeFile::lastErrorText());
                ++ranges;
            },
            checkOwner);
        if (valid) {
            if (!NativeFile::setEndOfFile(database.handle, length) || !NativeFile::flushToDisk(database.handle))
                throw std::runtime_error("Cannot restore the length of database file " + databasePath +
                                         " from compaction journal " + path + ": " + NativeFile::lastErrorText());
            Logger::warn("Undid an unfinished compaction from {}: {} ranges restored, length {}", path, ranges, length);
            restored = true;
        }
    }
    // Reached only after the restored file was flushed, or when the journal had no header and the
    // file was left alone. A crash just before this line merely repeats the undo at the next open.
    if (!NativeFile::removeFile(path) || !NativeFile::syncDirectoryOf(path))
        throw std::runtime_error("Cannot remove compaction journal: " + path);
    return restored;
}

// Deletes the journal without reading it, so the originals in it are lost. It must not stand in
// for undoAtOpen while the file may still hold an unfinished pass.
void CompactionJournal::discardStale(const std::string &databasePath) {
    const std::string path = pathFor(databasePath);
    if (!std::filesystem::exists(path))
        return;
    // The directory is synced so that the removed name cannot come back after a crash and be taken
    // for a live journal.
    if (!NativeFile::removeFile(path) || !NativeFile::syncDirectoryOf(path))
        throw std::runtime_error("Cannot remove stale compaction journal: " + path);
}

} // namespace graph::storage::wal
