#include "storage/wal/WALRecovery.hpp"

#include "core/Logger.hpp"
#include "storage/DataManager.hpp"
#include "storage/FileHeaderManager.hpp"
#include "storage/FileStorage.hpp"
#include "storage/IDAllocator.hpp"
#include "storage/MemoryStreams.hpp"
#include "storage/SegmentIndexManager.hpp"
#include "storage/SegmentTracker.hpp"
#include "storage/StateManager.hpp"
#include "storage/StorageIO.hpp"
#include "storage/StorageWriter.hpp"
#include "storage/wal/WALManager.hpp"

#include <algorithm>
#include <array>
#include <istream>
#include <unordered_set>

namespace graph::storage::wal {

namespace {

// Images are logged at their serialized length; the rest of the slot reads as
// zeros, as it does in a segment.
template <typename T>
T decodeImage(const std::vector<std::uint8_t> &image) {
    std::array<std::uint8_t, WALManager::kImageSize> slot{};
    const std::uint8_t *bytes = image.data();
    std::size_t size = image.size();
    if (size < slot.size()) {
        std::copy(image.begin(), image.end(), slot.begin());
        bytes = slot.data();
        size = slot.size();
    }
    MemoryReader source(bytes, size);
    std::istream in(&source);
    return T::deserialize(in);
}

} // namespace

WALRecovery::WALRecovery(WALManager &log, std::shared_ptr<StorageWriter> writer, Allocators allocators,
                         std::shared_ptr<SegmentTracker> tracker, std::shared_ptr<StorageIO> io,
                         std::shared_ptr<DataManager> dataManager, std::shared_ptr<FileHeaderManager> headerManager)
    : log_(log), writer_(std::move(writer)), allocators_(std::move(allocators)), tracker_(std::move(tracker)),
      io_(std::move(io)), dataManager_(std::move(dataManager)), headerManager_(std::move(headerManager)) {}

void WALRecovery::recover() {
    std::unordered_set<std::int64_t> committed;
    std::uint64_t recordCount = 0;
    log_.forEachRecord([&](const WALRecord &record) {
        ++recordCount;
        if (record.header.type == WALRecordType::COMMIT)
            committed.insert(record.header.transactionId);
    });

    std::array<Changes, kEntityTypeCount> changes;
    bool anyChange = false;
    if (!committed.empty()) {
        log_.forEachRecord([&](const WALRecord &record) {
            if (record.header.type != WALRecordType::ENTITY_CHANGE ||
                committed.count(record.header.transactionId) == 0 ||
                record.payload.size() < WALEntityChangeHeader::kSize)
                return;
            const auto sub = WALEntityChangeHeader::decode(record.payload.data());
            if (sub.entityType >= kEntityTypeCount)
                return;
            Change change;
            change.operation = sub.operation;
            const std::uint64_t end = WALEntityChangeHeader::kSize + std::uint64_t{sub.dataLength};
            if (sub.dataLength != 0 && end <= record.payload.size())
                change.image.assign(record.payload.begin() + WALEntityChangeHeader::kSize,
                                    record.payload.begin() + static_cast<std::ptrdiff_t>(end));
            changes[sub.entityType].insert_or_assign(sub.entityId, std::move(change));
            anyChange = true;
        });
    }

    if (anyChange) {
        Logger::info("WAL recovery: replaying {} records of {} committed transactions from {}", recordCount,
                     committed.size(), log_.path());
        replayType<Node>(changes[kNodeType]);
        replayType<Edge>(changes[kEdgeType]);
        replayType<Property>(changes[kPropertyType]);
        replayType<Blob>(changes[kBlobType]);
        replayType<Index>(changes[kIndexType]);
        replayType<State>(changes[kStateType]);
        tracker_->flushDirtySegments();
        headerManager_->updateChecksum(tracker_->collectSegmentChecksums());
        headerManager_->writeHeader();
        io_->sync();
        dropStaleCaches();
    }
    // Only now that the file holds the replayed changes on disk may the log go.
    log_.reset();
    log_.markReplayed();
}

template <typename T>
void WALRecovery::replayType(const Changes &changes) {
    constexpr std::uint32_t type = entityTypeOf<T>;
    const auto &allocator = allocators_[type];
    std::vector<T> upserts;
    for (const auto &[id, change] : changes) {
        if (change.image.empty())
            continue;
        T record = decodeImage<T>(change.image);
        // The log keys the change; an image naming another id is not trusted.
        record.id = id;
        if (change.operation == static_cast<std::uint8_t>(EntityChangeType::DELETED)) {
            record.active = 0;
            if (std::uint64_t offset = dataManager_->findSegmentOffset<T>(id)) {
                writer_->updateEntity(record, offset);
                allocator->free(id);
            }
            continue;
        }
        allocator->updateMaxId(static_cast<std::uint64_t>(id));
        upserts.push_back(std::move(record));
    }
    // One batch: records whose segment exists go into their slots, the rest are
    // placed at the end of the type's chain.
    writer_->upsertEntities(std::move(upserts));
}

void WALRecovery::dropStaleCaches() {
    dataManager_->clearCache();
    if (const auto &states = dataManager_->getStateManager())
        states->rebuildKeyIndex();
    // Identifiers the allocators took for gaps at open may now be live, and the
    // replay may have freed others: start their bookkeeping from the file again.
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        allocators_[type]->resetAllCaches();
        const auto highest = SegmentIndexManager::scanChain(*tracker_, tracker_->getChainHead(type)).first;
        allocators_[type]->reconcileWithPhysicalMax(static_cast<std::uint64_t>(highest));
    }
}

std::shared_ptr<WALManager> WALRecovery::openAndRecover(FileStorage &storage) {
    auto log = std::make_shared<WALManager>();
    log->open(storage.getPath());
    if (log->awaitingReplay()) {
        Allocators allocators;
        for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
            allocators[type] = storage.getIdAllocator(type);
        WALRecovery recovery(*log, storage.getStorageWriter(), allocators, storage.getSegmentTracker(),
                             storage.getStorageIO(), storage.getDataManager(), storage.getFileHeaderManager());
        recovery.recover();
    }
    storage.setWriteAheadLog(log);
    return log;
}

} // namespace graph::storage::wal
