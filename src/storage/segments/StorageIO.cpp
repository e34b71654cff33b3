/*
 * Carries reads, writes and length changes to one database file. A write goes straight to the
 * file, is held in memory to be issued later, or is staged, depending on the atomic flags; reads
 * consult the same places so that they see bytes not yet in the file. heldMutex_ guards both held
 * and staged state. Held writes are issued before an append, a length change or a sync, as those
 * depend on the file being current. The ranges written are noted for a taker to collect.
 */
#include "storage/segments/StorageIO.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace graph::storage {

using platform::NativeFile;

// The write handle is required, the read handle is not: without it, reads go through the stream.
StorageIO::StorageIO(std::shared_ptr<platform::FileReadStream> stream, platform::NativeHandle writeHandle,
                     platform::NativeHandle readHandle)
    : stream_(std::move(stream)), writeHandle_(writeHandle), readHandle_(readHandle) {
    if (writeHandle_ == platform::kInvalidHandle)
        throw std::invalid_argument("StorageIO needs a native write handle");
}

std::runtime_error StorageIO::failure(const char *action, const std::string &detail) const {
    return std::runtime_error(std::string("Cannot ") + action + " database file " + NativeFile::pathOf(writeHandle_) +
                              detail + ": " + NativeFile::lastErrorText());
}

namespace {

std::string atOffset(std::uint64_t offset) { return " at offset " + std::to_string(offset); }

} // namespace

// Sources are tried from newest to oldest: staged state, held writes, retained bytes, then the
// file. A result below size means the data ended early; a null buffer or zero size reads nothing.
std::uint64_t StorageIO::readAt(std::uint64_t offset, void *buffer, std::uint64_t size) {
    if (buffer == nullptr || size == 0)
        return 0;
    if (staging_.load(std::memory_order_acquire))
        return readStaged(offset, static_cast<std::uint8_t *>(buffer), size);
    if (holding_.load(std::memory_order_acquire)) {
        // Held across the file read, so that no issue lands between it and the
        // overlay (the overlay would then be gone and the read old).
        std::shared_lock lock(heldMutex_);
        if (!held_.empty()) {
            auto *bytes = static_cast<std::uint8_t *>(buffer);
            // upper_bound finds the first run starting after offset, so the one before it is the
            // only run that can contain the start. A run at 1000 with 200 bytes serves a read of
            // 50 at 1100 from its byte 100, without touching the file.
            auto run = held_.upper_bound(offset);
            if (run != held_.begin()) {
                --run;
                if (offset + size <= run->first + run->second.bytes.size()) {
                    std::memcpy(bytes, run->second.bytes.data() + (offset - run->first), size);
                    return size;
                }
            }
            const std::uint64_t read = readFile(offset, bytes, size);
            // Held bytes may lie past the end of the file; a hole before them reads
            // as zeros, as it will once they are issued.
            if (read < size)
                std::memset(bytes + read, 0, size - read);
            // The larger of the two counts, because held bytes may reach further than the file
            // does.
            return std::max(read, overlayHeldLocked(offset, bytes, size));
        }
    }
    // Retained bytes serve a read only if they cover all of it; otherwise the file supplies the
    // whole range.
    if (retaining_.load(std::memory_order_acquire) && readRetained(offset, buffer, size))
        return size;
    return readFile(offset, buffer, size);
}

std::uint64_t StorageIO::readFile(std::uint64_t offset, void *buffer, std::uint64_t size) {
    if (readHandle_ != platform::kInvalidHandle) {
        auto result = NativeFile::readAt(readHandle_, offset, buffer, size);
        if (!result.ok)
            throw failure("read", atOffset(offset));
        return result.bytes;
    }
    // The stream has a single position, so the seek and the read must stay under one lock.
    std::lock_guard lock(streamMutex_);
    if (!stream_)
        return 0;
    // A failed state left on the stream would make the seek and the read do nothing.
    stream_->clear();
    stream_->seekg(static_cast<std::streamoff>(offset));
    stream_->read(static_cast<char *>(buffer), static_cast<std::streamsize>(size));
    auto count = static_cast<std::uint64_t>(stream_->gcount());
    // Reading past the end sets eof and fail; only a lasting bad state should remain.
    stream_->clear(stream_->rdstate() & ~(std::ios::eofbit | std::ios::failbit));
    return count;
}

void StorageIO::writeAt(std::uint64_t offset, const void *buffer, std::uint64_t size) {
    if (buffer == nullptr || size == 0)
        return;
    // Announced before the bytes change anywhere, also when they will only be held or staged.
    announce(offset, size);
    if (combining_.load(std::memory_order_acquire) || holding_.load(std::memory_order_acquire) ||
        staging_.load(std::memory_order_acquire)) {
        std::unique_lock lock(heldMutex_);
        // The flags are read again under the lock, as they may have changed since the test above.
        // That first test spares a plain write the lock.
        if (staging_.load(std::memory_order_relaxed)) {
            stageLocked(offset, static_cast<const std::uint8_t *>(buffer), size);
            return;
        }
        if (combining_.load(std::memory_order_relaxed) && size <= kMaxHeldWrite) {
            // What is held goes out first if this write would take the total past the limit.
            if (heldTotal_ + size > kMaxHeldBytes)
                issueHeldLocked();
            holdLocked(offset, static_cast<const std::uint8_t *>(buffer), size);
            return;
        }
        // Too big to copy, or made outside a span: what is held goes first, as it
        // was written first.
        issueHeldLocked();
        if (!held_.empty()) {
            // A held run failed and waits for its retry, which must not land over
            // this write: it joins them.
            holdLocked(offset, static_cast<const std::uint8_t *>(buffer), size);
            return;
        }
        dropRetained();
        writeNow(offset, buffer, size);
        return;
    }
    // Retained bytes copy what the file held before; kept past this write, they could answer a
    // read with old data.
    dropRetained();
    writeNow(offset, buffer, size);
}

// Runs are sorted by offset, and at is where a run's bytes begin in retainedBytes_. For a run with
// offset 8192 and at 512, a read at 8200 copies from index 520. A read reaching past the run's end
// is refused as a whole.
bool StorageIO::readRetained(std::uint64_t offset, void *buffer, std::uint64_t size) {
    std::shared_lock lock(retainedMutex_);
    auto run = std::upper_bound(retainedRuns_.begin(), retainedRuns_.end(), offset,
                                [](std::uint64_t at, const RetainedRun &r) { return at < r.offset; });
    if (run == retainedRuns_.begin())
        return false;
    --run;
    if (offset + size > run->end)
        return false;
    std::memcpy(buffer, retainedBytes_.data() + run->at + (offset - run->offset), size);
    return true;
}

// A reader that saw the flag just before it was cleared still finds no runs once it gets the lock,
// and falls back to the file.
void StorageIO::dropRetained() noexcept {
    if (!retaining_.load(std::memory_order_acquire))
        return;
    std::unique_lock lock(retainedMutex_);
    retainedRuns_.clear();
    retainedBytes_.clear();
    retaining_.store(false, std::memory_order_release);
}

// Writes to the file at once, and throws on a short write as on a failed one. noted decides
// whether the range is recorded for takeWrittenRanges.
void StorageIO::writeNow(std::uint64_t offset, const void *buffer, std::uint64_t size, bool noted) {
    fileChanges_.fetch_add(1, std::memory_order_relaxed);
    // Noted once the write is over, failed or not (a failure may have changed
    // part of the range): a taker then finds the bytes in the file.
    struct NoteWhenDone {
        StorageIO &io;
        std::uint64_t offset, size;
        bool noted;
        ~NoteWhenDone() {
            if (noted)
                io.noteWritten(offset, size);
        }
    } note{*this, offset, size, noted};
    auto result = NativeFile::writeAt(writeHandle_, offset, buffer, size);
    if (!result.ok || result.bytes != size) {
        // Part of it may have landed past the old end.
        forgetFileSize();
        throw failure("write", atOffset(offset));
    }
    // Only after full success, since the cached size must not pass the real end of the file.
    raiseFileSize(offset + size);
}

// An unknown size stays unknown: this write's end says nothing of what lies beyond it, so
// physicalSize must ask the system.
void StorageIO::raiseFileSize(std::uint64_t end) noexcept {
    std::lock_guard lock(sizeMutex_);
    if (knownSize_ != kUnknownSize && end > knownSize_)
        knownSize_ = end;
}

void StorageIO::forgetFileSize() {
    dropRetained();
    std::lock_guard lock(sizeMutex_);
    knownSize_ = kUnknownSize;
}

// Adjoining writes grow the last range: (0, 256) followed by (256, 256) becomes (0, 512). Only the
// last range is compared, so scattered writes each add an entry. Past the limit, the overflow flag
// tells the taker that the list is incomplete.
void StorageIO::noteWritten(std::uint64_t offset, std::uint64_t size) noexcept {
    std::lock_guard lock(writtenMutex_);
    auto &ranges = written_.ranges;
    if (!ranges.empty() && ranges.back().first + ranges.back().second == offset) {
        ranges.back().second += size;
        return;
    }
    if (ranges.size() >= kMaxWrittenRanges) {
        written_.overflowed = true;
        return;
    }
    // Must not throw: writeNow calls this from a destructor, possibly while its own write error is
    // on the way out.
    try {
        ranges.emplace_back(offset, size);
    } catch (...) {
        written_.overflowed = true;
    }
}

StorageIO::WrittenRanges StorageIO::takeWrittenRanges() {
    std::lock_guard lock(writtenMutex_);
    // Leaves an empty list with the overflow flag cleared, so each range is handed out once.
    return std::exchange(written_, {});
}

// Returns the position where the bytes begin. A null buffer or zero size throws, unlike in
// writeAt, since there would be no position to return.
std::uint64_t StorageIO::append(const void *buffer, std::uint64_t size) {
    if (buffer == nullptr || size == 0)
        throw std::invalid_argument("StorageIO::append called with null buffer or zero size");
    if (staging_.load(std::memory_order_acquire)) {
        std::unique_lock lock(heldMutex_);
        const std::uint64_t position = stagedLength_;
        stageLocked(position, static_cast<const std::uint8_t *>(buffer), size);
        return position;
    }
    // The end of the file is where the held writes leave it.
    issueHeld();
    dropRetained();
    // Held from the size lookup to the end of the write; otherwise two appends could pick the same
    // position.
    std::lock_guard lock(appendMutex_);
    const std::uint64_t position = physicalSize();
    announce(position, size);
    const auto result = NativeFile::writeAt(writeHandle_, position, buffer, size);
    // A page cached for this range (the file was shorter once) must learn of it,
    // also when only part of it landed.
    noteWritten(position, size);
    if (!result.ok || result.bytes != size) {
        forgetFileSize();
        throw failure("write", atOffset(position));
    }
    raiseFileSize(position + size);
    return position;
}

// Lengthens the file by moving its end instead of writing a buffer of zeros. While staging, only
// the staged length grows.
std::uint64_t StorageIO::appendZeros(std::uint64_t size) {
    if (size == 0)
        throw std::invalid_argument("StorageIO::appendZeros called with zero size");
    if (staging_.load(std::memory_order_acquire)) {
        std::unique_lock lock(heldMutex_);
        const std::uint64_t position = stagedLength_;
        stagedLength_ += size;
        noteWritten(position, size);
        return position;
    }
    fileChanges_.fetch_add(1, std::memory_order_relaxed);
    issueHeld();
    dropRetained();
    std::lock_guard lock(appendMutex_);
    const std::uint64_t position = physicalSize();
    announce(position, size);
    if (!NativeFile::setEndOfFile(writeHandle_, position + size)) {
        // Built at once, while the last system error is still the one from setEndOfFile.
        const std::runtime_error error = failure("lengthen", " to " + std::to_string(position + size) + " bytes");
        forgetFileSize();
        throw error;
    }
    noteWritten(position, size);
    raiseFileSize(position + size);
    return position;
}

// Reports a failed change by its return value, where the appends throw. A failure to issue or to
// find the size can still throw.
bool StorageIO::setLength(std::uint64_t size) {
    if (staging_.load(std::memory_order_acquire)) {
        std::unique_lock lock(heldMutex_);
        if (size < stagedLength_) {
            // Every stretch is cut, not just the last, or bytes past the cut could come back when
            // the length grows again. stagedLow_ keeps the lowest length reached.
            for (StagedStretch &stretch : stretches_)
                cutRuns(stretch.runs, stretch.total, size);
            stagedLow_ = std::min(stagedLow_, size);
        } else if (size > stagedLength_) {
            noteWritten(stagedLength_, size - stagedLength_);
        }
        stagedLength_ = size;
        return true;
    }
    issueHeld();
    std::lock_guard lock(appendMutex_);
    const std::uint64_t current = physicalSize();
    // The range between the two lengths is announced, whichever is larger: 1000 to 600 and 600 to
    // 1000 both announce 400 bytes at 600.
    if (size != current)
        announce(std::min(size, current), size > current ? size - current : current - size);
    const bool ok = NativeFile::setEndOfFile(writeHandle_, size);
    // Pages refreshed from these written ranges see the cut or the zeros.
    if (ok && size > current)
        noteWritten(current, size - current);
    // Forgotten on failure too, so the next query asks the system. This also drops retained bytes,
    // which may lie past a cut.
    forgetFileSize();
    return ok;
}

void StorageIO::sync() {
    if (staging_.load(std::memory_order_acquire)) {
        // The writes so far must reach the disk before any that follow.
        std::unique_lock lock(heldMutex_);
        // Later writes go into a new stretch, which keeps the two groups apart. An empty last
        // stretch is reused, so repeated syncs add nothing. stretches_ must not be empty while
        // staging.
        if (!stretches_.back().runs.empty())
            stretches_.emplace_back();
        return;
    }
    // Held writes exist only in memory, so a disk flush without this would leave them out.
    issueHeld();
    if (!NativeFile::flushToDisk(writeHandle_))
        throw failure("sync", "");
}

// The size as callers see it, counting writes not yet in the file; physicalSize gives that of the
// file alone.
std::uint64_t StorageIO::fileSize() {
    if (staging_.load(std::memory_order_acquire)) {
        std::shared_lock lock(heldMutex_);
        return stagedLength_;
    }
    const std::uint64_t size = physicalSize();
    if (!holding_.load(std::memory_order_acquire))
        return size;
    std::shared_lock lock(heldMutex_);
    if (held_.empty())
        return size;
    // Runs are ordered by offset, so the last one reaches furthest. A 4096-byte file with a last
    // run of 200 bytes at 8000 reports 8200.
    const auto &[offset, last] = *held_.rbegin();
    return std::max(size, offset + last.bytes.size());
}

std::uint64_t StorageIO::physicalSize() {
    std::lock_guard lock(sizeMutex_);
    // The system is asked only when the size is unknown; the writers here keep the cached value
    // current.
    if (knownSize_ != kUnknownSize)
        return knownSize_;
    auto handle = readHandle_ != platform::kInvalidHandle ? readHandle_ : writeHandle_;
    auto size = NativeFile::size(handle);
    if (size < 0)
        throw failure("determine the size of", "");
    knownSize_ = static_cast<std::uint64_t>(size);
    return knownSize_;
}

} // namespace graph::storage
