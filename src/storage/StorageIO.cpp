/*
 * Reads, writes, appends and syncs one file through native handles, or through a shared stream
 * where a handle is invalid. Between beginCombining and endCombining, small writes are copied into
 * memory instead of being issued; they reach the file as merged runs when combining ends, when too
 * many bytes are held, or when a read, append, sync or size query needs the file current. Merged
 * runs may then stay in memory to serve reads until the next write drops them. Issuing held writes
 * does not throw: failures are recorded, raised later by endCombining, append or sync, and their
 * ranges are handed out by takeFailedRanges.
 */
#include "storage/StorageIO.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

namespace graph::storage {

using platform::NativeFile;

// Either handle may be kInvalidHandle: reads and writes then fall back to the stream, each on its
// own. Appends use the stream in any case.
StorageIO::StorageIO(std::shared_ptr<std::fstream> stream, platform::NativeHandle writeHandle,
                     platform::NativeHandle readHandle)
    : stream_(std::move(stream)), writeHandle_(writeHandle), readHandle_(readHandle) {}

// Returns the number of bytes read, which can be less than size near the end of the file, so
// callers compare the two. A null buffer or a zero size reads nothing.
std::uint64_t StorageIO::readAt(std::uint64_t offset, void *buffer, std::uint64_t size) {
    if (buffer == nullptr || size == 0)
        return 0;
    if (holding_.load(std::memory_order_acquire)) {
        std::lock_guard lock(heldMutex_);
        // Held bytes are not in the file yet, so they are issued before the read looks there. A
        // write that fails here is not thrown at the reader; it stays recorded for the writing
        // side.
        issueHeldLocked();
    }
    if (retaining_.load(std::memory_order_acquire) && readRetained(offset, buffer, size))
        return size;
    if (readHandle_ != platform::kInvalidHandle) {
        auto result = NativeFile::readAt(readHandle_, offset, buffer, size);
        if (!result.ok)
            throw std::runtime_error("StorageIO::readAt pread failed at offset " + std::to_string(offset));
        return result.bytes;
    }
    std::lock_guard lock(streamMutex_);
    if (!stream_)
        return 0;
    // A fail state left by an earlier operation would turn the seek and the read into no-ops.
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
    if (combining_.load(std::memory_order_acquire)) {
        std::lock_guard lock(heldMutex_);
        // Asked again under the lock, since endCombining may have run between the first look and
        // here; the write then goes out directly below.
        if (combining_.load(std::memory_order_relaxed)) {
            if (size <= kMaxHeldWrite) {
                // The limit counts copied bytes, not distinct ones: rewriting the same slot twice
                // uses its size twice. Issuing here empties the buffer, and combining goes on.
                if (heldBytes_.size() + size > kMaxHeldBytes)
                    issueHeldLocked();
                // Held writes refer to their bytes by position, not by pointer, because the buffer
                // moves when it grows.
                const std::uint64_t at = heldBytes_.size();
                const auto *bytes = static_cast<const std::uint8_t *>(buffer);
                heldBytes_.insert(heldBytes_.end(), bytes, bytes + size);
                held_.push_back({offset, at, size});
                holding_.store(true, std::memory_order_release);
                return;
            }
            // Too big to copy: what is held goes first, as it was written first.
            issueHeldLocked();
            // Issuing may just have retained its runs, and this write may overlap them; a later
            // read would get the old bytes.
            dropRetained();
            writeNow(offset, buffer, size);
            return;
        }
    }
    dropRetained();
    writeNow(offset, buffer, size);
}

// Serves a read only if one run covers it whole. With runs 100-200 and 300-350, 50 bytes at 150
// come from the first run, 50 bytes into its image; 20 bytes at 190 would end at 210, past that
// run, so the file is read instead.
bool StorageIO::readRetained(std::uint64_t offset, void *buffer, std::uint64_t size) {
    std::shared_lock lock(retainedMutex_);
    // Finds the first run that starts after offset; the one before it is the only run that can
    // contain the offset, as runs are sorted and do not touch.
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

void StorageIO::dropRetained() noexcept {
    if (!retaining_.load(std::memory_order_acquire))
        return;
    std::unique_lock lock(retainedMutex_);
    retainedRuns_.clear();
    retainedBytes_.clear();
    retaining_.store(false, std::memory_order_release);
}

// Writes straight to the file, bypassing the holding. Callers drop the retained runs first, or
// reads could still be served the replaced bytes.
void StorageIO::writeNow(std::uint64_t offset, const void *buffer, std::uint64_t size) {
    // Noted once the write is over, failed or not (a failure may have changed
    // part of the range): a taker then finds the bytes in the file.
    struct NoteWhenDone {
        StorageIO &io;
        std::uint64_t offset, size;
        ~NoteWhenDone() { io.noteWritten(offset, size); }
    } note{*this, offset, size};
    if (writeHandle_ != platform::kInvalidHandle) {
        auto result = NativeFile::writeAt(writeHandle_, offset, buffer, size);
        // A short write counts as a failure, even when the call itself reported success.
        if (!result.ok || result.bytes != size) {
            // Part of it may have landed past the old end.
            forgetFileSize();
            throw std::runtime_error("StorageIO::writeAt pwrite failed at offset " + std::to_string(offset));
        }
        raiseFileSize(offset + size);
        return;
    }
    std::lock_guard lock(streamMutex_);
    bool failed = !stream_;
    if (!failed) {
        stream_->clear();
        stream_->seekp(static_cast<std::streamoff>(offset));
        stream_->write(static_cast<const char *>(buffer), static_cast<std::streamsize>(size));
        failed = stream_->fail();
        // Tells flush() that the stream may buffer bytes; without the mark it returns without
        // taking the lock.
        streamPending_ = true;
    }
    if (failed) {
        forgetFileSize();
        throw std::runtime_error("StorageIO::writeAt fstream write failed at offset " + std::to_string(offset));
    }
    raiseFileSize(offset + size);
}

void StorageIO::beginCombining() {
    std::lock_guard lock(heldMutex_);
    combining_.store(true, std::memory_order_release);
}

// Stops the holding, issues what is held and throws if a held write failed, including one issued
// earlier by a read or a size query and not reported since.
void StorageIO::endCombining() {
    std::lock_guard lock(heldMutex_);
    combining_.store(false, std::memory_order_release);
    issueHeldLocked();
    throwHeldFailureLocked();
}

// Runs under heldMutex_. It cannot throw, so readers may call it too; issueLocked records each
// failure.
void StorageIO::issueHeldLocked() noexcept {
    if (held_.empty())
        return;
    // Readers must not meet the old bytes of a range once its write has begun.
    dropRetained();
    try {
        // Its allocations all come before its first write, so when memory runs out nothing has
        // been issued yet and the fallback writes nothing twice.
        issueRunsLocked();
    } catch (...) {
        // Out of memory while merging: each write on its own, in order.
        for (const HeldWrite &write : held_)
            issueLocked(write.offset, heldBytes_.data() + write.at, write.size, write.offset);
    }
    held_.clear();
    heldBytes_.clear();
    holding_.store(false, std::memory_order_release);
}

// Example: writes of 100 bytes at 4096, 64 at 0 and 50 at 4196 give two runs, 0-64 and 4096-4246.
// Their images sit at 0 and 64 in a buffer of 214 bytes. The run at 4096 is issued first, since it
// holds the earliest write.
void StorageIO::issueRunsLocked() {
    // Runs of touching or overlapping writes, by offset; a gap is never filled.
    std::vector<std::size_t> order(held_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorting indexes leaves held_ in write order, which the copy loop below depends on.
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return held_[a].offset < held_[b].offset; });
    std::vector<RetainedRun> runs;
    std::vector<std::size_t> first; // per run, the earliest write in it
    std::vector<std::size_t> runOf(held_.size());
    for (std::size_t index : order) {
        const HeldWrite &write = held_[index];
        // A write starting exactly at the end of the run joins it; only a real gap starts a new
        // one.
        if (runs.empty() || write.offset > runs.back().end) {
            runs.push_back({write.offset, write.offset + write.size, 0});
            first.push_back(index);
        } else {
            runs.back().end = std::max(runs.back().end, write.offset + write.size);
            first.back() = std::min(first.back(), index);
        }
        runOf[index] = runs.size() - 1;
    }
    std::uint64_t total = 0;
    for (RetainedRun &run : runs) {
        run.at = total;
        total += run.end - run.offset;
    }
    std::vector<std::uint8_t> image(total);
    // In write order, so the later of two overlapping writes wins.
    for (std::size_t index = 0; index < held_.size(); ++index) {
        const HeldWrite &write = held_[index];
        const RetainedRun &run = runs[runOf[index]];
        std::memcpy(image.data() + run.at + (write.offset - run.offset), heldBytes_.data() + write.at, write.size);
    }
    // Issued in the order their first writes came (slots before the headers that
    // count them), as a crash between two of them would have found it unheld.
    std::vector<std::size_t> issue(runs.size());
    std::iota(issue.begin(), issue.end(), std::size_t{0});
    std::sort(issue.begin(), issue.end(), [&](std::size_t a, std::size_t b) { return first[a] < first[b]; });
    bool allWritten = true;
    for (std::size_t r : issue) {
        const RetainedRun &run = runs[r];
        allWritten &= issueLocked(run.offset, image.data() + run.at, run.end - run.offset, held_[first[r]].offset);
    }
    // After a failure the image may differ from the file, so nothing is retained; a very large
    // image is not worth its memory either.
    if (!allWritten || total > kMaxRetainedBytes)
        return;
    std::unique_lock lock(retainedMutex_);
    // The runs were built in ascending offset order, which the binary search in readRetained
    // needs.
    retainedRuns_ = std::move(runs);
    retainedBytes_ = std::move(image);
    retaining_.store(true, std::memory_order_release);
}

bool StorageIO::issueLocked(std::uint64_t offset, const std::uint8_t *bytes, std::uint64_t size,
                            std::uint64_t callerOffset) noexcept {
    try {
        writeNow(offset, bytes, size);
        return true;
    } catch (...) {
    }
    // Named by the caller's write, not by the run it was merged into.
    if (failureReported_)
        failedWriteOffset_ = callerOffset;
    failureReported_ = false;
    try {
        failedRanges_.emplace_back(offset, size);
    } catch (...) {
        // With no memory to note the range, the flag makes takeFailedRanges answer for the whole
        // file.
        failedRangesLost_ = true;
    }
    return false;
}

// Raises a recorded failure once; later calls pass until another write fails. The failed ranges
// stay until takeFailedRanges collects them.
void StorageIO::throwHeldFailureLocked() {
    if (failureReported_)
        return;
    failureReported_ = true;
    throw std::runtime_error("StorageIO::writeAt pwrite failed at offset " + std::to_string(failedWriteOffset_));
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> StorageIO::takeFailedRanges() {
    std::lock_guard lock(heldMutex_);
    // Taking the ranges counts as reporting, so a later sync does not throw for the same failure.
    failureReported_ = true;
    if (std::exchange(failedRangesLost_, false))
        failedRanges_.assign(1, {0, kUnknownSize});
    return std::exchange(failedRanges_, {});
}

void StorageIO::raiseFileSize(std::uint64_t end) noexcept {
    std::lock_guard lock(sizeMutex_);
    // An unknown size stays unknown, because the end of one write does not tell where the file
    // ends. A write inside the file leaves the size as it is.
    if (knownSize_ != kUnknownSize && end > knownSize_)
        knownSize_ = end;
}

void StorageIO::forgetFileSize() {
    // FileTruncator calls this after a cut: retained bytes beyond the new end must not be served
    // any more.
    dropRetained();
    std::lock_guard lock(sizeMutex_);
    knownSize_ = kUnknownSize;
}

void StorageIO::noteWritten(std::uint64_t offset, std::uint64_t size) noexcept {
    std::lock_guard lock(writtenMutex_);
    auto &ranges = written_.ranges;
    // Only a write that continues the last range is merged: 50 bytes at 100, then 10 at 150,
    // become 60 at 100. Once the list is full or memory runs out, overflowed says that it is
    // incomplete.
    if (!ranges.empty() && ranges.back().first + ranges.back().second == offset) {
        ranges.back().second += size;
        return;
    }
    if (ranges.size() >= kMaxWrittenRanges) {
        written_.overflowed = true;
        return;
    }
    try {
        ranges.emplace_back(offset, size);
    } catch (...) {
        written_.overflowed = true;
    }
}

StorageIO::WrittenRanges StorageIO::takeWrittenRanges() {
    std::lock_guard lock(writtenMutex_);
    return std::exchange(written_, {});
}

// Writes at the end of the file and returns the offset where the data starts. Unlike writeAt, it
// refuses a null buffer or a zero size, having no offset to return.
std::uint64_t StorageIO::append(const void *buffer, std::uint64_t size) {
    if (buffer == nullptr || size == 0)
        throw std::invalid_argument("StorageIO::append called with null buffer or zero size");
    {
        // The end of the file is where the held writes leave it.
        std::lock_guard held(heldMutex_);
        issueHeldLocked();
        // An unreported held failure stops the append before it adds anything.
        throwHeldFailureLocked();
    }
    dropRetained();
    std::lock_guard lock(streamMutex_);
    if (!stream_)
        throw std::runtime_error("StorageIO::append fstream write failed");
    stream_->clear();
    stream_->seekp(0, std::ios::end);
    auto position = static_cast<std::streamoff>(stream_->tellp());
    if (position >= 0) {
        stream_->write(static_cast<const char *>(buffer), static_cast<std::streamsize>(size));
        // Pushes the bytes out of the stream's buffer so native reads can see them, and lets the
        // fail check below catch an error in that step too.
        stream_->flush();
        // A page cached for this range (the file was shorter once) must learn of it.
        noteWritten(static_cast<std::uint64_t>(position), size);
    }
    if (position < 0 || stream_->fail()) {
        forgetFileSize();
        throw std::runtime_error("StorageIO::append fstream write failed");
    }
    raiseFileSize(static_cast<std::uint64_t>(position) + size);
    return static_cast<std::uint64_t>(position);
}

// Hands the stream's buffer to the system only; reaching the disk takes sync().
void StorageIO::flush() {
    if (!streamPending_.load())
        return;
    std::lock_guard lock(streamMutex_);
    if (stream_)
        stream_->flush();
    streamPending_ = false;
}

void StorageIO::sync() {
    {
        std::lock_guard held(heldMutex_);
        issueHeldLocked();
        // Thrown before the disk flush, so a sync does not succeed over a write failure nobody has
        // been told of.
        throwHeldFailureLocked();
    }
    if (writeHandle_ != platform::kInvalidHandle) {
        if (!NativeFile::flushToDisk(writeHandle_))
            throw std::runtime_error("StorageIO::sync failed to flush file buffers");
        return;
    }
    std::lock_guard lock(streamMutex_);
    if (stream_)
        stream_->flush();
    streamPending_ = false;
}

std::uint64_t StorageIO::fileSize() {
    if (holding_.load(std::memory_order_acquire)) {
        std::lock_guard held(heldMutex_);
        issueHeldLocked();
    }
    // Bytes still buffered in the stream would be missing from the size a native handle reports.
    flush();
    std::lock_guard lock(sizeMutex_);
    if (knownSize_ != kUnknownSize)
        return knownSize_;
    auto handle = readHandle_ != platform::kInvalidHandle ? readHandle_ : writeHandle_;
    if (handle != platform::kInvalidHandle) {
        auto size = NativeFile::size(handle);
        if (size < 0)
            throw std::runtime_error("StorageIO::fileSize cannot determine the file size");
        // Kept from here on: later writes raise it, and forgetFileSize makes the next call ask the
        // system again.
        knownSize_ = static_cast<std::uint64_t>(size);
        return knownSize_;
    }
    // Without a native handle the stream's end is asked each time (tests only).
    std::lock_guard streamLock(streamMutex_);
    if (!stream_)
        return 0;
    stream_->clear();
    stream_->seekg(0, std::ios::end);
    auto end = static_cast<std::streamoff>(stream_->tellg());
    stream_->clear();
    if (end < 0)
        throw std::runtime_error("StorageIO::fileSize cannot determine the file size");
    return static_cast<std::uint64_t>(end);
}

} // namespace graph::storage
