/*
 * Saves a flush snapshot by splitting each type's records into added, updated and deleted ones,
 * placing the additions type by type, then handing the rest to pool jobs or a plain loop.
 * Placement receives a reference to the type's chain head in the caller's file header, so opening
 * a first segment changes that header in memory. The bitmap and lookup helpers serve the placement
 * code, translating identifiers into slots and segments.
 */
#include "storage/StorageWriter.hpp"

#include "core/ThreadPool.hpp"
#include "core/TimingStatistics.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/segments/SegmentHeader.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <stdexcept>
#include <tuple>
#include <type_traits>

namespace graph::storage {

namespace {

using Batches = std::tuple<SaveBatch<Node>, SaveBatch<Edge>, SaveBatch<Property>, SaveBatch<Blob>, SaveBatch<Index>,
                           SaveBatch<State>>;

} // namespace

// The file header is held as a plain pointer and not owned: it must stay valid for as long as
// snapshots are written.
StorageWriter::StorageWriter(std::shared_ptr<StorageIO> io, std::shared_ptr<SegmentTracker> tracker,
                             std::shared_ptr<SegmentAllocator> segments, std::shared_ptr<DataManager> dataManager,
                             Allocators allocators, FileHeader *header)
    : io_(std::move(io)), tracker_(std::move(tracker)), segments_(std::move(segments)),
      dataManager_(std::move(dataManager)), allocators_(std::move(allocators)), header_(header) {}

void StorageWriter::writeSnapshot(const FlushSnapshot &snapshot, concurrent::ThreadPool *pool) {
    const auto started = std::chrono::steady_clock::now();
    Batches batches{SaveBatch<Node>::split(snapshot.nodes),          SaveBatch<Edge>::split(snapshot.edges),
                    SaveBatch<Property>::split(snapshot.properties), SaveBatch<Blob>::split(snapshot.blobs),
                    SaveBatch<Index>::split(snapshot.indexes),       SaveBatch<State>::split(snapshot.states)};
    TimingStatistics::record("save.prepare", TimingStatistics::nanosSince(started));

    // Every addition is on disk before any update job starts: an update may
    // name a slot that this snapshot's additions create.
    std::apply(
        [this](auto &...batch) {
            // The batch holds pointers to const records, so both are stripped to get the type that
            // selects the chain head: const Node * gives Node.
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
                    // An exception leaving here would destroy the batches while earlier jobs may
                    // still read them, so it is kept until those have been waited for.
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
                // Jobs are collected in type order, so the failure kept is the first by type, not
                // by time.
                if (!firstFailure)
                    firstFailure = std::current_exception();
            }
        }
        if (!firstFailure)
            firstFailure = submitFailure;
        if (firstFailure)
            std::rethrow_exception(firstFailure);
    } else {
        // Here an exception skips the remaining types, whereas submitted pool jobs all run.
        std::apply([this](auto &...batch) { (applyUpdatesAndDeletes(batch.updated, batch.deleted), ...); }, batches);
    }
}

// The slot is derived from the header's startId, so writeSlots sets that before calling: with
// startId 1000, firstId 1010 and count 5 cover slots 10 to 14.
void StorageWriter::updateBitmapRange(std::uint64_t segmentOffset, std::int64_t firstId, std::uint32_t count,
                                      bool active) {
    if (segmentOffset == 0 || count == 0)
        return;
    const SegmentHeader header = tracker_->getSegmentHeader(segmentOffset);
    // Unsigned subtraction makes an identifier below startId wrap to a huge index, which the next
    // check rejects.
    const auto index = static_cast<std::uint64_t>(firstId) - static_cast<std::uint64_t>(header.startId);
    // Subtracting from capacity avoids overflow in index + count. With capacity 512 and index 510,
    // a count of 2 passes and 3 throws.
    if (index > header.capacity || count > header.capacity - index)
        throw std::runtime_error("Entity range out of bounds for segment bitmap batch update");
    tracker_->setSlotRangeActive(segmentOffset, static_cast<std::uint32_t>(index), count, active);
}

// Callers read a result of 0 as no segment holding the identifier.
template <typename T>
std::uint64_t StorageWriter::findSegment(std::int64_t id) const {
    return dataManager_->findSegmentOffset<T>(id);
}

// The template body is visible only here, so each type the placement code looks up needs an
// instantiation to link.
#define QOB_INSTANTIATE_WRITER_LOOKUP(T) template std::uint64_t StorageWriter::findSegment<T>(std::int64_t) const;

QOB_INSTANTIATE_WRITER_LOOKUP(Node)
QOB_INSTANTIATE_WRITER_LOOKUP(Edge)
QOB_INSTANTIATE_WRITER_LOOKUP(Property)
QOB_INSTANTIATE_WRITER_LOOKUP(Blob)
QOB_INSTANTIATE_WRITER_LOOKUP(Index)
QOB_INSTANTIATE_WRITER_LOOKUP(State)

#undef QOB_INSTANTIATE_WRITER_LOOKUP

} // namespace graph::storage
