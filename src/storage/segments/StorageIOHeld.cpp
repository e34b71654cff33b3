// StorageIO: held writes (combining, serving reads from them, issuing them).
#include "storage/segments/StorageIO.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace graph::storage {

using platform::NativeFile;

void StorageIO::beginCombining() {
    std::unique_lock lock(heldMutex_);
    combining_.store(true, std::memory_order_release);
}

void StorageIO::endCombining() {
    std::unique_lock lock(heldMutex_);
    combining_.store(false, std::memory_order_release);
    issueHeldLocked();
    throwHeldFailureLocked();
}

void StorageIO::endCombiningHeld() {
    std::unique_lock lock(heldMutex_);
    combining_.store(false, std::memory_order_release);
}

void StorageIO::issueHeld() {
    std::unique_lock lock(heldMutex_);
    issueHeldLocked();
    throwHeldFailureLocked();
}

void StorageIO::holdLocked(std::uint64_t offset, const std::uint8_t *bytes, std::uint64_t size) {
    // Readers take the range from the held bytes from now on, and so does the
    // page refresh after the save.
    noteWritten(offset, size);
    holdInto(held_, heldTotal_, offset, bytes, size, heldSeq_++);
    holding_.store(true, std::memory_order_release);
}

void StorageIO::holdInto(Runs &runs, std::uint64_t &total, std::uint64_t offset, const std::uint8_t *bytes,
                         std::uint64_t size, std::uint64_t seq, std::uint64_t chunk) {
    const std::uint64_t end = offset + size;
    const auto joins = [&](std::uint64_t start) { return chunk == 0 || start / chunk == offset / chunk; };
    auto first = runs.upper_bound(offset);
    if (first != runs.begin()) {
        auto before = std::prev(first);
        if (before->first + before->second.bytes.size() >= offset && joins(before->first))
            first = before;
    }
    if (first == runs.end() || first->first > end) {
        runs.emplace_hint(first, offset, HeldRun{std::vector<std::uint8_t>(bytes, bytes + size), seq, offset});
        total += size;
        return;
    }

    // Runs that touch or overlap the write become one: the first one's buffer
    // grows in place when the write does not start before it (a slot beside the
    // previous one), so a run built slot by slot is copied once, not per write.
    std::uint64_t newEnd = end;
    auto last = first;
    while (last != runs.end() && last->first <= newEnd && joins(last->first)) {
        newEnd = std::max(newEnd, last->first + last->second.bytes.size());
        ++last;
    }
    const bool extendFirst = first->first <= offset;
    const std::uint64_t start = extendFirst ? first->first : offset;
    HeldRun merged = extendFirst ? std::move(first->second) : HeldRun{{}, seq, offset};
    const std::uint64_t before = extendFirst ? merged.bytes.size() : 0;
    // Within a chunk a run grows as a vector does, but never past the chunk:
    // a run filled slot by slot ends as large as its bytes.
    if (chunk != 0 && merged.bytes.capacity() < newEnd - start)
        merged.bytes.reserve(
            std::min(std::max(2 * merged.bytes.capacity(), newEnd - start), (start / chunk + 1) * chunk - start));
    merged.bytes.resize(newEnd - start);
    total += merged.bytes.size() - before;
    for (auto run = extendFirst ? std::next(first) : first; run != last; ++run) {
        const HeldRun &absorbed = run->second;
        std::memcpy(merged.bytes.data() + (run->first - start), absorbed.bytes.data(), absorbed.bytes.size());
        total -= absorbed.bytes.size();
        if (absorbed.seq < merged.seq) {
            merged.seq = absorbed.seq;
            merged.firstOffset = absorbed.firstOffset;
        }
    }
    std::memcpy(merged.bytes.data() + (offset - start), bytes, size);
    auto hint = runs.erase(first, last);
    runs.emplace_hint(hint, start, std::move(merged));
}

void StorageIO::cutRuns(Runs &runs, std::uint64_t &total, std::uint64_t size) {
    auto run = runs.lower_bound(size);
    if (run != runs.begin()) {
        auto before = std::prev(run);
        const std::uint64_t end = before->first + before->second.bytes.size();
        if (end > size) {
            total -= end - size;
            before->second.bytes.resize(size - before->first);
        }
    }
    for (auto it = run; it != runs.end(); ++it)
        total -= it->second.bytes.size();
    runs.erase(run, runs.end());
}

std::uint64_t StorageIO::overlayHeldLocked(std::uint64_t offset, std::uint8_t *buffer, std::uint64_t size) const {
    return overlayRuns(held_, offset, buffer, size);
}

std::uint64_t StorageIO::overlayRuns(const Runs &runs, std::uint64_t offset, std::uint8_t *buffer, std::uint64_t size) {
    const std::uint64_t end = offset + size;
    auto run = runs.upper_bound(offset);
    if (run != runs.begin() && std::prev(run)->first + std::prev(run)->second.bytes.size() > offset)
        --run;
    std::uint64_t covered = 0;
    for (; run != runs.end() && run->first < end; ++run) {
        const std::uint64_t from = std::max(offset, run->first);
        const std::uint64_t to = std::min(end, run->first + run->second.bytes.size());
        std::memcpy(buffer + (from - offset), run->second.bytes.data() + (from - run->first), to - from);
        covered = to - offset;
    }
    return covered;
}

void StorageIO::issueHeldLocked() noexcept {
    // Staged writes wait for commitStaged.
    if (held_.empty() || staging_.load(std::memory_order_relaxed))
        return;
    fileChanges_.fetch_add(1, std::memory_order_relaxed);
    // Readers must not meet the old bytes of a range once its write has begun.
    dropRetained();
    using Run = decltype(held_)::iterator;
    std::vector<Run> order;
    try {
        order.reserve(held_.size());
        for (auto run = held_.begin(); run != held_.end(); ++run)
            order.push_back(run);
    } catch (...) {
        order.clear(); // out of memory: by offset, below
    }
    // In the order their first writes came (slots before the headers that count
    // them), as a crash between two of them would have found it unheld.
    std::stable_sort(order.begin(), order.end(), [](Run a, Run b) { return a->second.seq < b->second.seq; });

    // Small issues stay readable from memory: the page refresh after a save and
    // the next commit's slot reads then need no system call.
    std::vector<RetainedRun> runs;
    std::vector<std::uint8_t> image;
    bool retain = heldTotal_ <= kMaxRetainedBytes;
    if (retain) {
        try {
            image.reserve(heldTotal_);
            for (const auto &[offset, run] : held_) {
                runs.push_back({offset, offset + run.bytes.size(), image.size()});
                image.insert(image.end(), run.bytes.begin(), run.bytes.end());
            }
        } catch (...) {
            retain = false;
        }
    }

    auto issue = [this](Run run) {
        if (!issueLocked(run->first, run->second.bytes.data(), run->second.bytes.size(), run->second.firstOffset))
            return false; // stays held: read from memory, tried again at the next issue
        heldTotal_ -= run->second.bytes.size();
        held_.erase(run);
        return true;
    };
    bool allWritten = true;
    if (order.empty()) {
        for (auto run = held_.begin(); run != held_.end();) {
            auto next = std::next(run);
            allWritten &= issue(run);
            run = next;
        }
    } else {
        for (Run run : order)
            allWritten &= issue(run);
    }
    holding_.store(!held_.empty(), std::memory_order_release);
    if (!retain || !allWritten)
        return;
    std::unique_lock lock(retainedMutex_);
    retainedRuns_ = std::move(runs);
    retainedBytes_ = std::move(image);
    retaining_.store(true, std::memory_order_release);
}

bool StorageIO::issueLocked(std::uint64_t offset, const std::uint8_t *bytes, std::uint64_t size,
                            std::uint64_t callerOffset) noexcept {
    try {
        writeNow(offset, bytes, size, false);
        return true;
    } catch (...) {
    }
    // Named by the caller's write, not by the run it was merged into.
    if (failureReported_) {
        failedWriteOffset_ = callerOffset;
        try {
            failedWriteReason_ = NativeFile::lastErrorText();
        } catch (...) {
            failedWriteReason_.clear();
        }
    }
    failureReported_ = false;
    try {
        failedRanges_.emplace_back(offset, size);
    } catch (...) {
        failedRangesLost_ = true;
    }
    return false;
}

void StorageIO::throwHeldFailureLocked() {
    if (failureReported_)
        return;
    failureReported_ = true;
    throw std::runtime_error("Cannot write database file " + NativeFile::pathOf(writeHandle_) + " at offset " +
                             std::to_string(failedWriteOffset_) + ": " + failedWriteReason_);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> StorageIO::takeFailedRanges() {
    std::unique_lock lock(heldMutex_);
    failureReported_ = true;
    if (std::exchange(failedRangesLost_, false))
        failedRanges_.assign(1, {0, kUnknownSize});
    return std::exchange(failedRanges_, {});
}

void StorageIO::beginStaging() {
    issueHeld();
    const std::uint64_t length = physicalSize();
    std::unique_lock lock(heldMutex_);
    dropRetained();
    stretches_.assign(1, {});
    stagedLength_ = stagedLow_ = length;
    staging_.store(true, std::memory_order_release);
}

void StorageIO::stageLocked(std::uint64_t offset, const std::uint8_t *bytes, std::uint64_t size) {
    noteWritten(offset, size);
    const std::uint64_t seq = heldSeq_++;
    StagedStretch &stretch = stretches_.back();
    for (std::uint64_t at = offset, end = offset + size; at < end;) {
        const std::uint64_t piece = std::min(end, (at / kStagedChunk + 1) * kStagedChunk) - at;
        holdInto(stretch.runs, stretch.total, at, bytes + (at - offset), piece, seq, kStagedChunk);
        at += piece;
    }
    stagedLength_ = std::max(stagedLength_, offset + size);
}

std::uint64_t StorageIO::readStaged(std::uint64_t offset, std::uint8_t *buffer, std::uint64_t size) {
    std::shared_lock lock(heldMutex_);
    if (offset >= stagedLength_)
        return 0;
    const std::uint64_t length = std::min(size, stagedLength_ - offset);
    // Below the shortest staged length the file holds the bytes; past it the
    // range was cut or added, and reads as zeros where nothing was written.
    const std::uint64_t fromFile = offset < stagedLow_ ? std::min(length, stagedLow_ - offset) : 0;
    const std::uint64_t read = fromFile != 0 ? readFile(offset, buffer, fromFile) : 0;
    if (read < length)
        std::memset(buffer + read, 0, length - read);
    // Later stretches over earlier ones, as the writes were made.
    for (const StagedStretch &stretch : stretches_)
        overlayRuns(stretch.runs, offset, buffer, length);
    return length;
}

void StorageIO::clearStagedLocked() noexcept {
    stretches_.clear();
    staging_.store(false, std::memory_order_release);
}

void StorageIO::commitStaged() {
    std::unique_lock lock(heldMutex_);
    if (!staging_.load(std::memory_order_relaxed))
        return;
    struct EndStaging {
        StorageIO &io;
        ~EndStaging() {
            io.clearStagedLocked();
            io.forgetFileSize();
        }
    } end{*this};
    fileChanges_.fetch_add(1, std::memory_order_relaxed);
    bool synced = false;
    const std::uint64_t physical = physicalSize();
    // A cut before a regrowth: the regrown range must read as zeros on disk too.
    if (stagedLow_ < physical) {
        announce(stagedLow_, physical - stagedLow_);
        if (!platform::NativeFile::setEndOfFile(writeHandle_, stagedLow_))
            throw failure("set the length of", " to " + std::to_string(stagedLow_) + " bytes");
    }
    if (stagedLength_ > stagedLow_) {
        announce(stagedLow_, stagedLength_ - stagedLow_);
        if (!platform::NativeFile::setEndOfFile(writeHandle_, stagedLength_))
            throw failure("set the length of", " to " + std::to_string(stagedLength_) + " bytes");
    }
    for (StagedStretch &stretch : stretches_) {
        std::vector<Runs::iterator> order;
        order.reserve(stretch.runs.size());
        for (auto run = stretch.runs.begin(); run != stretch.runs.end(); ++run)
            order.push_back(run);
        std::stable_sort(order.begin(), order.end(),
                         [](Runs::iterator a, Runs::iterator b) { return a->second.seq < b->second.seq; });
        for (Runs::iterator run : order) {
            announce(run->first, run->second.bytes.size());
            writeNow(run->first, run->second.bytes.data(), run->second.bytes.size(), false);
        }
        if (order.empty())
            continue;
        if (!platform::NativeFile::flushToDisk(writeHandle_))
            throw failure("sync", "");
        synced = true;
    }
    if (!synced && !platform::NativeFile::flushToDisk(writeHandle_))
        throw failure("sync", "");
}

void StorageIO::discardStaged() noexcept {
    {
        std::unique_lock lock(heldMutex_);
        if (!staging_.load(std::memory_order_relaxed))
            return;
        clearStagedLocked();
    }
    forgetFileSize();
}

} // namespace graph::storage
