#include "storage/data/DataManager.hpp"

#include "storage/data/BlobChainManager.hpp"
#include "storage/data/BlobManager.hpp"
#include "storage/data/DeletionManager.hpp"
#include "storage/data/EdgeManager.hpp"
#include "storage/data/FlushSnapshot.hpp"
#include "storage/data/IndexEntityManager.hpp"
#include "storage/data/NodeManager.hpp"
#include "storage/data/PagePool.hpp"
#include "storage/data/PendingWriteRegistry.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "storage/data/PropertyManager.hpp"
#include "storage/data/RelationshipTraversal.hpp"
#include "storage/data/StateChainManager.hpp"
#include "storage/data/StateManager.hpp"
#include "storage/segments/FileHeader.hpp"
#include "storage/segments/IDAllocator.hpp"
#include "storage/segments/SegmentIndexManager.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "storage/segments/StorageIO.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace graph::storage {

namespace {

// What one read costs beside its bytes, in bytes copied: the page refresh
// after a save reads the span of a segment's written parts at once when it is
// at most this much per part.
constexpr std::uint64_t kBytesPerPartRead = 4096;

template <typename T>
void installUnsavedIdCheck(IDAllocator &allocator, std::shared_ptr<PersistenceManager> persistence) {
    // Runs under the allocator's mutex; takes only the registry's per-type lock.
    allocator.setUnsavedIdCheck(
        [persistence = std::move(persistence)](std::int64_t id) { return persistence->isPending<T>(id); });
}

template <typename T>
void collectSegments(const FlushSnapshot &snapshot, const SegmentIndexManager &index,
                     std::set<std::uint64_t> &offsets) {
    for (const auto &[id, entry] : snapshot.of<T>())
        if (std::uint64_t offset = index.findSegment(entityTypeOf<T>, id); offset != 0)
            offsets.insert(offset);
}

} // namespace

DataManager::DataManager(std::shared_ptr<platform::FileReadStream> file, std::uint64_t pagePoolCapacity,
                         FileHeader *fileHeader, Allocators allocators, std::shared_ptr<SegmentTracker> tracker,
                         std::shared_ptr<StorageIO> io)
    : file_(std::move(file)), fileHeader_(fileHeader), pagePool_(std::make_shared<PagePool>(pagePoolCapacity)),
      allocators_(std::move(allocators)), tracker_(std::move(tracker)),
      persistence_(std::make_shared<PersistenceManager>()), pendingWrites_(std::make_shared<PendingWriteRegistry>()),
      io_(std::move(io)) {
    for (const auto &allocator : allocators_)
        if (!allocator)
            throw std::invalid_argument("DataManager needs an identifier allocator for every entity type");
    if (!tracker_)
        throw std::invalid_argument("DataManager needs a segment tracker");
    segmentIndex_ = std::make_shared<SegmentIndexManager>(tracker_);
    tracker_->setIndexManager(segmentIndex_);
    installUnsavedIdCheck<Node>(*allocators_[kNodeType], persistence_);
    installUnsavedIdCheck<Edge>(*allocators_[kEdgeType], persistence_);
    installUnsavedIdCheck<Property>(*allocators_[kPropertyType], persistence_);
    installUnsavedIdCheck<Blob>(*allocators_[kBlobType], persistence_);
    installUnsavedIdCheck<Index>(*allocators_[kIndexType], persistence_);
    installUnsavedIdCheck<State>(*allocators_[kStateType], persistence_);
}

DataManager::~DataManager() {
    // The allocators may outlive this object; their check must not keep asking a
    // registry that no longer receives changes.
    for (const auto &allocator : allocators_)
        allocator->setUnsavedIdCheck({});
}

void DataManager::initialize(bool segmentIndexReady) {
    // Later components keep references to this object; refuse one not owned by a
    // shared_ptr before creating anything.
    const auto self = shared_from_this();
    deletionManager_ = std::make_shared<DeletionManager>(self, tracker_);
    traversal_ = std::make_shared<traversal::RelationshipTraversal>(self);
    if (!segmentIndexReady) {
        std::array<const std::uint64_t *, kEntityTypeCount> heads{};
        for (std::uint32_t t = 0; t < kEntityTypeCount; ++t)
            heads[t] = &fileHeader_->chainHeads[t];
        segmentIndex_->setChainHeads(heads, false);
    }
    blobChainManager_ = std::make_shared<BlobChainManager>(self);
    stateChainManager_ = std::make_shared<StateChainManager>(self);
    propertyManager_ = std::make_shared<PropertyManager>(this);
    nodeManager_ = std::make_shared<NodeManager>(this);
    edgeManager_ = std::make_shared<EdgeManager>(this);
    blobManager_ = std::make_shared<BlobManager>(this, blobChainManager_);
    indexEntityManager_ = std::make_shared<IndexEntityManager>(this);
    // Rebuilds its key index from the stored states, so it comes last.
    stateManager_ = std::make_shared<StateManager>(this, stateChainManager_);
}

void DataManager::requireInitialized() const {
    if (!stateManager_)
        throw std::logic_error("DataManager used before initialize");
}

void DataManager::setAutoFlushCallback(AutoFlushCallback callback) {
    persistence_->setAutoFlushCallback(std::move(callback));
}

bool DataManager::hasUnsavedChanges() const { return persistence_->hasDirtyEntities() || pendingWrites_->hasPending(); }

FlushSnapshot &DataManager::collectFlushSnapshot(FlushSnapshot &out) {
    // Tree nodes held in memory join the pending changes before they are taken.
    pendingWrites_->writeAll();
    persistence_->collectFlushSnapshot(out);
    return out;
}

void DataManager::clearFlushedEntities() {
    persistence_->clearFlushed();
    // Outside a write transaction the save is what makes deletions final; a
    // commit releases its own after its save.
    if (!transactionContext_.isActive())
        releaseDeferredFrees();
}

void DataManager::invalidateSavedPages(const FlushSnapshot &snapshot) {
    StorageIO::WrittenRanges written;
    if (io_)
        written = io_->takeWrittenRanges();
    // Nothing cached (the usual case after a bulk write), too many writes to
    // follow, or writes that may sit in the stream's buffer: clearing refuses
    // pages whose file read began before this point, without a lookup per entity.
    if (pagePool_->size() == 0 || written.overflowed || !io_ || !io_->hasReadHandle() ||
        io_->writeHandle() == platform::kInvalidHandle) {
        pagePool_->clear();
        return;
    }
    // Segment offset -> the parts of it written since the last save, relative to
    // the segment's start. A cached page keeps its place and takes those bytes
    // back from the file: the next commit need not read the whole segment again.
    std::map<std::uint64_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> touched;
    for (auto [offset, length] : written.ranges) {
        const std::uint64_t end = offset + length;
        if (end <= kFileHeaderSize)
            continue;
        std::uint64_t at = std::max(offset, kFileHeaderSize);
        while (at < end) {
            const std::uint64_t segment = at - (at - kFileHeaderSize) % kSegmentSize;
            const std::uint64_t upTo = std::min(end, segment + kSegmentSize);
            touched[segment].emplace_back(at - segment, upTo - at);
            at = upTo;
        }
    }
    for (const auto &[segment, parts] : touched) {
        pagePool_->refresh(segment, [&, segment = segment](PageBytes &page) {
            if (page.size() != kSegmentSize)
                return false;
            // Many small parts cost a read each; one read of the span they
            // cover costs a copy of the bytes between them, worth it when
            // they lie close together.
            std::uint64_t from = kSegmentSize, to = 0;
            for (auto [at, length] : parts) {
                from = std::min(from, at);
                to = std::max(to, at + length);
            }
            if (parts.size() > 1 && to - from <= parts.size() * kBytesPerPartRead)
                return io_->readAt(segment + from, page.data() + from, to - from) == to - from;
            for (auto [from, length] : parts)
                if (io_->readAt(segment + from, page.data() + from, length) != length)
                    return false;
            return true;
        });
    }
    // A saved segment no recorded write reached was changed some other way: drop it.
    std::set<std::uint64_t> offsets;
    collectSegments<Node>(snapshot, *segmentIndex_, offsets);
    collectSegments<Edge>(snapshot, *segmentIndex_, offsets);
    collectSegments<Property>(snapshot, *segmentIndex_, offsets);
    collectSegments<Blob>(snapshot, *segmentIndex_, offsets);
    collectSegments<Index>(snapshot, *segmentIndex_, offsets);
    collectSegments<State>(snapshot, *segmentIndex_, offsets);
    for (std::uint64_t offset : offsets)
        if (!touched.contains(offset))
            pagePool_->remove(offset);
}

void DataManager::clearCache() { pagePool_->clear(); }

void DataManager::discardPendingChanges() {
    requireInitialized();
    pendingWrites_->discardAll();
    persistence_->clearAll();
    pagePool_->clear();
    stateManager_->rebuildKeyIndex();
}

// Every change to the file's records reaches the page pool (refresh, remove or
// clear), each of which advances its generation.
std::uint64_t DataManager::storedGeneration() const { return pagePool_->generation(); }

std::int64_t DataManager::readRawBytes(char *buffer, std::uint64_t length, std::uint64_t offset) {
    if (!io_ || !io_->hasReadHandle())
        return -1;
    return static_cast<std::int64_t>(io_->readAt(offset, buffer, length));
}

bool DataManager::writeTransactionActive() const {
    return transactionContext_.isActive() || persistence_->inTransaction();
}

void DataManager::checkAutoFlush() {
    if (!writeTransactionActive())
        persistence_->checkAndTriggerAutoFlush();
}

} // namespace graph::storage
