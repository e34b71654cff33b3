// DataManager: loading entities by identifier and by range.
#include "storage/data/CommittedSnapshot.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/PagePool.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "storage/segments/EntityDecoding.hpp"
#include "storage/segments/SegmentIndexManager.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"

#include <algorithm>
#include <unordered_set>

namespace graph::storage {

namespace {

// A decoded record counts only when it is live; a never-written slot reads as
// absent, a record of another id as damage (checkSlotId).
template <typename T>
T acceptIf(T entity, std::int64_t id, std::uint64_t slotOffset) {
    checkSlotId(entity.id, id, slotOffset);
    return entity.id == id && entity.active ? entity : emptyEntity<T>();
}

} // namespace

template <typename T>
std::uint64_t DataManager::findSegmentOffset(std::int64_t id) const {
    return segmentIndex_->findSegment(entityTypeOf<T>, id);
}

template <typename T>
SlotHint DataManager::prefetchSlot(std::int64_t id) {
    SlotHint hint;
    // Read before the page is taken, as for a read of the file.
    hint.generation = pagePool_->generation();
    const SegmentIndexManager::Location at = segmentIndex_->locate(entityTypeOf<T>, id);
    if (at.segmentOffset == 0 || !at.exact || at.slot >= kSlotsPerSegment)
        return hint;
    hint.page = pagePool_->getIfCached(at.segmentOffset);
    if (hint.page) {
        hint.segmentOffset = at.segmentOffset;
        hint.slot = at.slot;
        const std::uint8_t *slot = hint.page->data() + kSegmentHeaderSize + std::uint64_t{at.slot} * kSlotSize;
        // Node and edge images fit in 96 bytes; these three touch each line.
        __builtin_prefetch(slot);
        __builtin_prefetch(slot + 64);
        __builtin_prefetch(slot + 95);
    }
    return hint;
}

template <typename T>
T DataManager::loadEntity(std::int64_t id, const SlotHint *hint) {
    if (id <= 0)
        return emptyEntity<T>();
    if (const auto &snapshot = currentReadSnapshot())
        return loadEntityFromSnapshot<T>(id, *snapshot, hint);
    if (const auto pending = persistence_->getDirtyInfo<T>(id)) {
        if (pending->changeType == EntityChangeType::DELETED)
            return emptyEntity<T>();
        if (pending->entity)
            return *pending->entity;
    }
    return readFromStorage<T>(id, hint);
}

template <typename T>
T DataManager::loadEntityFromSnapshot(std::int64_t id, const CommittedSnapshot &snapshot, const SlotHint *hint) {
    const auto &map = snapshot.of<T>();
    if (auto it = map.find(id); it != map.end()) {
        if (it->second.changeType == EntityChangeType::DELETED)
            return emptyEntity<T>();
        if (it->second.entity)
            return *it->second.entity;
    }
    return readFromStorage<T>(id, hint);
}

bool DataManager::hintHolds(const SlotHint *hint) const {
    return hint != nullptr && hint->page && pagePool_->generation() == hint->generation;
}

template <typename T>
std::optional<DataManager::StoredRecord> DataManager::storedRecord(std::int64_t id, const SlotHint *hint) {
    if (hintHolds(hint))
        return StoredRecord{hint->page, hint->segmentOffset,
                            kSegmentHeaderSize + std::uint64_t{hint->slot} * kSlotSize};
    // The slot comes from the segment index or the tracker's header, not the
    // page's own bytes: until a save writes the headers, the file's copy of a
    // header may lag behind. The index follows every header change but
    // compaction's, which marks it behind.
    const SegmentIndexManager::Location at = segmentIndex_->locate(entityTypeOf<T>, id);
    if (at.segmentOffset == 0)
        return std::nullopt;
    std::uint32_t slot = at.slot;
    if (!at.exact) {
        const SegmentHeader header = tracker_->readSegmentHeader(at.segmentOffset);
        if (id < header.startId ||
            static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(header.startId) >= header.used)
            return std::nullopt;
        slot = static_cast<std::uint32_t>(id - header.startId);
    }
    if (slot >= kSlotsPerSegment)
        return std::nullopt;
    return StoredRecord{segmentPage<T>(at.segmentOffset), at.segmentOffset,
                        kSegmentHeaderSize + std::uint64_t{slot} * kSlotSize};
}

template <typename T>
T DataManager::readFromStorage(std::int64_t id, const SlotHint *hint) {
    const std::optional<StoredRecord> at = storedRecord<T>(id, hint);
    if (!at)
        return emptyEntity<T>();
    if (!at->page)
        return loadEntityFromDisk<T>(id);
    return acceptIf(decodeSlot<T>(at->page->data() + at->slotAt), id, at->segmentOffset + at->slotAt);
}

template <typename T>
PagePool::Page DataManager::segmentPage(std::uint64_t offset) {
    if (auto page = pagePool_->get(offset))
        return page;
    if (!io_ || !io_->hasReadHandle())
        return nullptr;
    const std::uint64_t generation = pagePool_->generation();
    static_assert(kSegmentSize <= platform::PageMemory::kBlock, "a cached segment takes one block of page memory");
    auto page = pagePool_->newPage(kSegmentSize);
    if (io_->readAt(offset, page->data(), kSegmentSize) < kSegmentSize)
        return nullptr;
    // The page bypasses the tracker's single-slot reads; the tracker checks the
    // segment's data checksum once, from these bytes, before they are trusted.
    if (!tracker_->isVerified(offset))
        tracker_->verifyPage<T>(offset, page->data());
    // A save that invalidated pages while this read ran may have rewritten the
    // segment; such bytes must not be cached.
    pagePool_->putIfUnchanged(offset, page, generation);
    return page;
}

template <typename T>
T DataManager::loadEntityFromDisk(std::int64_t id) {
    const std::uint64_t offset = findSegmentOffset<T>(id);
    if (offset == 0)
        return emptyEntity<T>();
    const SegmentHeader header = tracker_->getSegmentHeader(offset);
    if (id < header.startId ||
        static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(header.startId) >= header.used)
        return emptyEntity<T>();
    const auto slot = static_cast<std::uint32_t>(id - header.startId);
    if ((!io_ || !io_->hasReadHandle()) && !tracker_->isSlotActive(offset, slot))
        return emptyEntity<T>();
    if (!tracker_->isVerified(offset))
        tracker_->readEntity<T>(offset, 0, kSlotSize);
    const auto entity = readEntityAt<T>(slotOffset(offset, slot), id);
    return entity && entity->id == id ? *entity : emptyEntity<T>();
}

template <typename T>
std::optional<T> DataManager::readEntityAt(std::uint64_t fileOffset, std::int64_t id) {
    T entity;
    if (io_) {
        // StorageIO falls back to the shared stream, under its own lock, when the
        // positional read handle is not open.
        std::uint8_t slot[kSlotSize];
        if (io_->readAt(fileOffset, slot, kSlotSize) < kSlotSize)
            return std::nullopt;
        entity = decodeSlot<T>(slot);
    } else {
        if (!file_)
            return std::nullopt;
        file_->clear();
        file_->seekg(static_cast<std::streamoff>(fileOffset));
        entity = T::deserialize(*file_);
    }
    checkSlotId(entity.id, id, fileOffset);
    if (!entity.active)
        return std::nullopt;
    return entity;
}

template <typename T>
std::vector<T> DataManager::getEntitiesInRange(std::int64_t startId, std::int64_t endId, std::uint64_t limit) {
    std::vector<T> result;
    if (startId > endId || limit == 0)
        return result;

    // Pending pass, ascending. Probing every id costs the width of the range;
    // listing the pending ids costs their number: take the cheaper, same result.
    std::unordered_set<std::int64_t> seen;
    const auto width = static_cast<std::uint64_t>(endId) - static_cast<std::uint64_t>(startId);
    std::vector<std::int64_t> candidates;
    if (width < persistence_->totalCount()) {
        for (std::uint64_t i = 0; i <= width; ++i)
            candidates.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(startId) + i));
    } else {
        candidates = persistence_->pendingIdsInRange<T>(startId, endId);
    }
    for (std::int64_t id : candidates) {
        if (result.size() >= limit)
            return result;
        const auto pending = persistence_->getDirtyInfo<T>(id);
        if (!pending)
            continue;
        seen.insert(id);
        if (pending->changeType != EntityChangeType::DELETED && pending->entity)
            result.push_back(*pending->entity);
    }
    if (result.size() >= limit)
        return result;

    // Stored pass: slots of the segments the range meets, skipping ids seen
    // above. Segments go by startId so that a limit cuts the range at a stable
    // point.
    for (const SegmentIndexEntry &listed : segmentIndex_->entriesBetween(entityTypeOf<T>, startId, endId)) {
        const std::uint64_t offset = listed.segmentOffset;
        if (offset == 0)
            continue;
        const SegmentHeader header = tracker_->getSegmentHeader(offset);
        if (header.used == 0)
            continue;
        const std::int64_t lo = std::max(startId, header.startId);
        const std::int64_t hi = std::min(endId, header.startId + static_cast<std::int64_t>(header.used) - 1);
        if (hi < lo)
            continue;
        if (!tracker_->isVerified(offset))
            tracker_->readEntity<T>(offset, 0, kSlotSize);
        // One read of the whole segment instead of one per slot.
        const auto page = segmentPage<T>(offset);
        for (std::int64_t id = lo; id <= hi; ++id) {
            const auto slot = static_cast<std::uint32_t>(id - header.startId);
            std::optional<T> entity;
            if (page) {
                const std::uint64_t slotAt = kSegmentHeaderSize + std::uint64_t{slot} * kSlotSize;
                T decoded = decodeSlot<T>(page->data() + slotAt);
                checkSlotId(decoded.id, id, offset + slotAt);
                if (decoded.active)
                    entity = std::move(decoded);
            } else {
                entity = readEntityAt<T>(slotOffset(offset, slot), id);
            }
            if (!entity || entity->id != id || seen.count(id) != 0)
                continue;
            result.push_back(std::move(*entity));
            if (result.size() >= limit)
                return result;
        }
    }
    return result;
}

std::optional<PropertyMap> DataManager::getPropertyMap(std::int64_t id, const std::vector<std::string> *keys,
                                                       const SlotHint *hint) {
    if (id <= 0)
        return std::nullopt;
    // The same view as loadEntity: the read snapshot, else pending changes, else the file.
    std::optional<DirtyEntry<Property>> change;
    if (const auto &snapshot = currentReadSnapshot()) {
        const auto &map = snapshot->of<Property>();
        if (auto it = map.find(id); it != map.end())
            change = it->second;
    } else {
        change = persistence_->getDirtyInfo<Property>(id);
    }
    if (change && change->changeType == EntityChangeType::DELETED)
        return std::nullopt;
    if (change && change->entity)
        return change->entity->id != 0 ? std::optional<PropertyMap>(change->entity->map(keys)) : std::nullopt;
    return storedPropertyMap(id, keys, hint);
}

std::optional<PropertyMap> DataManager::storedPropertyMap(std::int64_t id, const std::vector<std::string> *keys,
                                                          const SlotHint *hint) {
    const std::optional<StoredRecord> at = storedRecord<Property>(id, hint);
    if (!at)
        return std::nullopt;
    if (!at->page) {
        const Property record = loadEntityFromDisk<Property>(id);
        return record.id != 0 ? std::optional<PropertyMap>(record.map(keys)) : std::nullopt;
    }
    Property::SlotMap slot = Property::mapFromSlot(at->page->data() + at->slotAt, keys);
    checkSlotId(slot.id, id, at->segmentOffset + at->slotAt);
    if (slot.id != id || !slot.active)
        return std::nullopt;
    return std::move(slot.map);
}

// The reads by id without a hint pass the compaction gate; hinted reads come
// from query scans, which run inside transactions, and those the transaction
// lock word already keeps apart from a pass.
template <typename T>
T DataManager::loadGated(std::int64_t id) {
    const PassGate::Operation passage(passGate_);
    return loadEntity<T>(id);
}

Node DataManager::getNode(std::int64_t id) { return loadGated<Node>(id); }
Edge DataManager::getEdge(std::int64_t id) { return loadGated<Edge>(id); }
Node DataManager::getNode(std::int64_t id, const SlotHint &hint) { return loadEntity<Node>(id, &hint); }
Edge DataManager::getEdge(std::int64_t id, const SlotHint &hint) { return loadEntity<Edge>(id, &hint); }
Property DataManager::getPropertyEntity(std::int64_t id) { return loadGated<Property>(id); }
Blob DataManager::getBlob(std::int64_t id) { return loadGated<Blob>(id); }
Index DataManager::getIndexEntity(std::int64_t id) { return loadGated<Index>(id); }
State DataManager::getStateEntity(std::int64_t id) { return loadGated<State>(id); }

std::vector<Node> DataManager::getNodesInRange(std::int64_t startId, std::int64_t endId, std::uint64_t limit) {
    const PassGate::Operation passage(passGate_);
    return getEntitiesInRange<Node>(startId, endId, limit);
}

std::vector<Edge> DataManager::getEdgesInRange(std::int64_t startId, std::int64_t endId, std::uint64_t limit) {
    const PassGate::Operation passage(passGate_);
    return getEntitiesInRange<Edge>(startId, endId, limit);
}

#define QOB_DATA_MANAGER_READS(T)                                                                                      \
    template std::uint64_t DataManager::findSegmentOffset<T>(std::int64_t) const;                                      \
    template T DataManager::loadEntity<T>(std::int64_t, const SlotHint *);                                             \
    template T DataManager::loadEntityFromSnapshot<T>(std::int64_t, const CommittedSnapshot &, const SlotHint *);      \
    template SlotHint DataManager::prefetchSlot<T>(std::int64_t);                                                      \
    template T DataManager::loadEntityFromDisk<T>(std::int64_t);                                                       \
    template std::optional<DataManager::StoredRecord> DataManager::storedRecord<T>(std::int64_t, const SlotHint *);    \
    template std::optional<T> DataManager::readEntityAt<T>(std::uint64_t, std::int64_t);                               \
    template std::vector<T> DataManager::getEntitiesInRange<T>(std::int64_t, std::int64_t, std::uint64_t);

QOB_DATA_MANAGER_READS(Node)
QOB_DATA_MANAGER_READS(Edge)
QOB_DATA_MANAGER_READS(Property)
QOB_DATA_MANAGER_READS(Blob)
QOB_DATA_MANAGER_READS(Index)
QOB_DATA_MANAGER_READS(State)

#undef QOB_DATA_MANAGER_READS

} // namespace graph::storage
