#include "storage/StorageWriter.hpp"

#include "core/ThreadPool.hpp"
#include "core/TimingStatistics.hpp"
#include "storage/DataManager.hpp"
#include "storage/SegmentHeader.hpp"
#include "storage/SegmentTracker.hpp"
#include "storage/StorageIO.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <zlib.h>

namespace graph::storage {

namespace {

using Batches = std::tuple<SaveBatch<Node>, SaveBatch<Edge>, SaveBatch<Property>, SaveBatch<Blob>, SaveBatch<Index>,
                           SaveBatch<State>>;

std::uint64_t nanosSince(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

std::uint32_t crcOf(const std::vector<std::uint8_t> &bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    return static_cast<std::uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

} // namespace

StorageWriter::StorageWriter(std::shared_ptr<StorageIO> io, std::shared_ptr<SegmentTracker> tracker,
                             std::shared_ptr<SegmentAllocator> segments, std::shared_ptr<DataManager> dataManager,
                             Allocators allocators, FileHeader *header)
    : io_(std::move(io)), tracker_(std::move(tracker)), segments_(std::move(segments)),
      dataManager_(std::move(dataManager)), allocators_(std::move(allocators)), header_(header) {}

void StorageWriter::writeSnapshot(const FlushSnapshot &snapshot, concurrent::ThreadPool *pool) {
    endSnapshot();
    rewritten_.clear();
    const auto started = std::chrono::steady_clock::now();
    try {
        appendedFrom_ = io_->fileSize();
        Batches batches{SaveBatch<Node>::split(snapshot.nodes),         SaveBatch<Edge>::split(snapshot.edges),
                        SaveBatch<Property>::split(snapshot.properties), SaveBatch<Blob>::split(snapshot.blobs),
                        SaveBatch<Index>::split(snapshot.indexes),       SaveBatch<State>::split(snapshot.states)};
        TimingStatistics::record("save.prepare", nanosSince(started));

        // Every addition is on disk before any update job starts: an update may
        // name a slot that this snapshot's additions create.
        std::apply(
            [this](auto &...batch) {
                auto add = [this](auto &b) {
                    using T = std::remove_cv_t<std::remove_pointer_t<typename std::decay_t<decltype(b.added)>::value_type>>;
                    if (!b.added.empty())
                        writeEntities(b.added, header_->chainHeads[entityTypeOf<T>], kSlotsPerNewSegment);
                };
                (add(batch), ...);
            },
            batches);

        if (pool != nullptr && pool->getThreadCount() >= 2) {
            std::vector<std::future<void>> jobs;
            std::exception_ptr submitFailure;
            std::apply(
                [&](auto &...batch) {
                    auto submit = [&](auto &b) {
                        if (submitFailure || (b.updated.empty() && b.deleted.empty()))
                            return;
                        try {
                            jobs.push_back(pool->submit([this, &b] { applyUpdatesAndDeletes(b.updated, b.deleted); }));
                        } catch (...) {
                            submitFailure = std::current_exception();
                        }
                    };
                    (submit(batch), ...);
                },
                batches);
            // The jobs read the batches owned here: wait for every one before
            // anything leaves this scope, then report the first failure.
            std::exception_ptr firstFailure;
            for (auto &job : jobs) {
                try {
                    job.get();
                } catch (...) {
                    if (!firstFailure)
                        firstFailure = std::current_exception();
                }
            }
            if (!firstFailure)
                firstFailure = submitFailure;
            if (firstFailure)
                std::rethrow_exception(firstFailure);
        } else {
            std::apply([this](auto &...batch) { (applyUpdatesAndDeletes(batch.updated, batch.deleted), ...); },
                       batches);
        }

        handOverChecksums();
    } catch (...) {
        // No image of a failed snapshot may feed a later checksum.
        endSnapshot();
        throw;
    }
    endSnapshot();
}

void StorageWriter::endSnapshot() {
    segmentImages_.clear();
    finishedImageCrcs_.clear();
    appendedFrom_ = kNoSnapshot;
}

// Only a segment appended during this snapshot (zero-filled by the allocator)
// and never rewritten in place has an image equal to its data area on disk;
// every other touched segment is checksummed from the file by the header flush.
void StorageWriter::handOverChecksums() {
    for (const auto &[offset, crc] : finishedImageCrcs_)
        if (rewritten_.count(offset) == 0)
            tracker_->setPrecomputedDataCrc(offset, crc);
    for (const auto &[offset, image] : segmentImages_)
        if (rewritten_.count(offset) == 0)
            tracker_->setPrecomputedDataCrc(offset, crcOf(image));
}

void StorageWriter::keepImage(std::uint64_t segmentOffset, std::uint32_t startSlot, const std::uint8_t *slots,
                              std::size_t length) {
    if (segmentOffset < appendedFrom_)
        return;
    const bool fills = startSlot * kSlotSize + length == kSegmentDataSize;
    if (fills && startSlot == 0) {
        // The whole data area in one write: its checksum needs no copy.
        finishedImageCrcs_[segmentOffset] = static_cast<std::uint32_t>(
            crc32(crc32(0L, Z_NULL, 0), slots, static_cast<uInt>(length)));
        segmentImages_.erase(segmentOffset);
        return;
    }
    auto [it, created] = segmentImages_.try_emplace(segmentOffset);
    if (created)
        it->second.assign(kSegmentDataSize, 0);
    std::copy(slots, slots + length, it->second.begin() + static_cast<std::ptrdiff_t>(startSlot * kSlotSize));
    // Once its last slot is written no later placement of this snapshot touches
    // the segment (in-place rewrites are tracked apart), so the checksum is final.
    if (fills) {
        finishedImageCrcs_[segmentOffset] = crcOf(it->second);
        segmentImages_.erase(it);
    }
}

void StorageWriter::noteRewritten(std::uint64_t segmentOffset) {
    std::lock_guard lock(rewrittenMutex_);
    rewritten_.insert(segmentOffset);
}

void StorageWriter::updateBitmapRange(std::uint64_t segmentOffset, std::int64_t firstId, std::uint32_t count,
                                      bool active) {
    if (segmentOffset == 0 || count == 0)
        return;
    const SegmentHeader header = tracker_->getSegmentHeader(segmentOffset);
    const auto index = static_cast<std::uint64_t>(firstId) - static_cast<std::uint64_t>(header.startId);
    if (index > header.capacity || count > header.capacity - index)
        throw std::runtime_error("Entity range out of bounds for segment bitmap batch update");
    tracker_->setSlotRangeActive(segmentOffset, static_cast<std::uint32_t>(index), count, active);
}

template <typename T>
std::uint64_t StorageWriter::findSegment(std::int64_t id) const {
    return dataManager_->findSegmentOffset<T>(id);
}

template <typename T>
void StorageWriter::upsertEntities(std::vector<T> records) {
    std::vector<const T *> pointers;
    pointers.reserve(records.size());
    for (const T &record : records)
        pointers.push_back(&record);
    if (!pointers.empty())
        writeEntities(pointers, header_->chainHeads[entityTypeOf<T>], kSlotsPerNewSegment);
}

#define QOB_INSTANTIATE_WRITER_LOOKUP(T)                                                                         \
    template std::uint64_t StorageWriter::findSegment<T>(std::int64_t) const;                                   \
    template void StorageWriter::upsertEntities<T>(std::vector<T>);

QOB_INSTANTIATE_WRITER_LOOKUP(Node)
QOB_INSTANTIATE_WRITER_LOOKUP(Edge)
QOB_INSTANTIATE_WRITER_LOOKUP(Property)
QOB_INSTANTIATE_WRITER_LOOKUP(Blob)
QOB_INSTANTIATE_WRITER_LOOKUP(Index)
QOB_INSTANTIATE_WRITER_LOOKUP(State)

#undef QOB_INSTANTIATE_WRITER_LOOKUP

} // namespace graph::storage
