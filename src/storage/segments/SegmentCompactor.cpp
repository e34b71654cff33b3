// SegmentCompactor: freeing empty segments, packing in place, max ids and the
// record of moves.
#include "storage/segments/SegmentCompactor.hpp"

#include "storage/segments/EntityReferenceUpdater.hpp"
#include "storage/segments/FileHeaderManager.hpp"
#include "storage/segments/RecordTypeDispatch.hpp"
#include "storage/segments/SegmentAllocator.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"

#include <algorithm>
#include <deque>

namespace graph::storage {

namespace {

// A segment is packed in place only when more than this share of it is free,
// whatever threshold picked it as a candidate.
constexpr double kInPlaceFreeShare = 0.3;
constexpr std::size_t kInPlacePerType = 5;

} // namespace

SegmentCompactor::SegmentCompactor(std::shared_ptr<StorageIO> io, std::shared_ptr<SegmentTracker> tracker,
                                   std::shared_ptr<SegmentAllocator> allocator,
                                   std::shared_ptr<FileHeaderManager> headerManager)
    : io_(std::move(io)), tracker_(std::move(tracker)), allocator_(std::move(allocator)),
      headerManager_(std::move(headerManager)) {}

void SegmentCompactor::freeEmptySegments() {
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        for (const SegmentHeader &header : tracker_->getSegmentsByType(type))
            if (header.liveCount() == 0)
                allocator_->freeSegment(header.segmentOffset);
}

void SegmentCompactor::compactType(std::uint32_t type, double threshold) {
    auto candidates = tracker_->findCompactionCandidates(type, threshold);
    if (candidates.empty())
        return;
    if (candidates.size() > kInPlacePerType)
        candidates.resize(kInPlacePerType);
    withRecordType(type, [&]<typename T>(std::type_identity<T>) {
        for (const SegmentHeader &candidate : candidates)
            compactSegment<T>(candidate.segmentOffset);
    });
}

template <typename T>
void SegmentCompactor::compactSegment(std::uint64_t offset) {
    tracker_->verifyBeforeUse(offset);
    SegmentHeader header = tracker_->getSegmentHeader(offset);
    if (header.used == header.inactive) {
        allocator_->freeSegment(offset);
        return;
    }
    if (header.capacity == 0 || header.freeFraction() <= kInPlaceFreeShare || !renumbered_[entityTypeOf<T>])
        return;

    // Each live entity moves to the lowest free slot below it; one that must
    // keep its id stays, and the ones behind it may still move below it.
    std::array<std::uint8_t, SegmentHeader::kBitmapBytes> packed{};
    std::deque<std::uint32_t> freeSlots;
    std::uint32_t end = 0;
    auto place = [&](std::uint32_t slot) {
        packed[slot / 8] |= static_cast<std::uint8_t>(1u << (slot % 8));
        end = std::max(end, slot + 1);
    };
    for (std::uint32_t slot = 0; slot < header.used; ++slot) {
        if (!header.bit(slot)) {
            freeSlots.push_back(slot);
            continue;
        }
        if (freeSlots.empty()) {
            place(slot);
            continue;
        }
        T entity = tracker_->readEntity<T>(offset, slot, kSlotSize);
        if (updater_ && updater_->mustKeepId(entity)) {
            place(slot);
            continue;
        }
        const std::uint32_t target = freeSlots.front();
        freeSlots.pop_front();
        const std::int64_t oldId = entity.id;
        entity.id = header.startId + target;
        tracker_->writeEntity(offset, target, entity, kSlotSize);
        if (updater_)
            updater_->updateReferences(oldId, entity);
        recordMove(entityTypeOf<T>, oldId, entity.id);
        place(target);
        freeSlots.push_back(slot);
    }
    std::uint32_t live = 0;
    for (std::uint32_t slot = 0; slot < end; ++slot)
        live += (packed[slot / 8] >> (slot % 8)) & 1u;
    // Every slot a record left is cleared, also past the new used mark.
    for (std::uint32_t slot : freeSlots)
        if (header.bit(slot))
            clearSlots(offset, slot, 1);
    header.used = end;
    header.inactive = end - live;
    header.bitmapBytes = (end + 7) / 8;
    header.bitmap = packed;
    tracker_->persistSegmentHeader(offset, header);
}

template void SegmentCompactor::compactSegment<Node>(std::uint64_t);
template void SegmentCompactor::compactSegment<Edge>(std::uint64_t);
template void SegmentCompactor::compactSegment<Property>(std::uint64_t);
template void SegmentCompactor::compactSegment<Blob>(std::uint64_t);
template void SegmentCompactor::compactSegment<Index>(std::uint64_t);
template void SegmentCompactor::compactSegment<State>(std::uint64_t);

void SegmentCompactor::recomputeMaxIds() {
    // The counter covers every slot in a segment's used range, live or not: the
    // allocator's bitmap scan hands out the clear ones, and a counter below them
    // would hand the same identifier out a second time.
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        std::int64_t highest = 0;
        for (const SegmentHeader &header : tracker_->getSegmentsByType(type)) {
            const std::uint32_t used = std::min(header.used, kSlotsPerSegment);
            if (used == 0)
                continue;
            highest = std::max(highest, header.startId + static_cast<std::int64_t>(used) - 1);
        }
        headerManager_->maxIdCounter(type)->store(static_cast<std::uint64_t>(highest));
    }
}

void SegmentCompactor::clearSlots(std::uint64_t offset, std::uint32_t first, std::uint32_t count) {
    if (count == 0)
        return;
    const std::vector<std::uint8_t> zeros(std::size_t{count} * kSlotSize, 0);
    tracker_->writeSlotImages(offset, first, zeros.data(), zeros.size());
}

void SegmentCompactor::recordMove(std::uint32_t type, std::int64_t oldId, std::int64_t newId) {
    IdMap &origins = origins_[type];
    std::int64_t original = oldId;
    if (auto it = origins.find(oldId); it != origins.end()) {
        original = it->second;
        origins.erase(it);
    }
    origins[newId] = original;
}

std::array<SegmentCompactor::IdMap, kEntityTypeCount> SegmentCompactor::takeMoves() {
    std::array<IdMap, kEntityTypeCount> moves;
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        for (const auto &[current, original] : origins_[type])
            if (current != original)
                moves[type].emplace(original, current);
        origins_[type].clear();
    }
    return moves;
}

} // namespace graph::storage
