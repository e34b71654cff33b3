/*
 * Refills one label or property index by clearing it and walking the ids of nodes or edges. The
 * four public build methods only choose a kind and a target, and one shared routine does the work.
 * It first lists the id ranges that segments use, then the pending ids outside them, and feeds
 * both through a batch buffer to a node or edge routine. That routine reads each entity by id,
 * skips dead slots and inserts what the target needs. Failures come back as false, except the
 * statement's limits, which are rethrown.
 */
#include "query/indexes/IndexBuilder.hpp"

#include "core/Logger.hpp"
#include "query/QueryExceptions.hpp"
#include "query/QueryGuard.hpp"
#include "query/indexes/IndexManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/LiveReadScope.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "storage/data/WriteOperationScope.hpp"
#include "storage/segments/SegmentTracker.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>

namespace graph::query::indexes {

IndexBuilder::IndexBuilder(IndexManager &indexManager, std::shared_ptr<storage::FileStorage> /*storage*/,
                           std::shared_ptr<storage::DataManager> dataManager)
    : IndexBuilder(indexManager.getNodeIndexes(), indexManager.getEdgeIndexes(), std::move(dataManager)) {}

IndexBuilder::IndexBuilder(std::shared_ptr<EntityTypeIndexManager> nodeIndexes,
                           std::shared_ptr<EntityTypeIndexManager> edgeIndexes,
                           std::shared_ptr<storage::DataManager> dataManager)
    : nodeIndexes_(std::move(nodeIndexes)), edgeIndexes_(std::move(edgeIndexes)), dataManager_(std::move(dataManager)) {
}

bool IndexBuilder::buildNodeLabelIndex() {
    // A missing index set becomes a null target, which build() reports as false. The empty key is
    // not read in a label build.
    return build(Kind::Node, nodeIndexes_ ? nodeIndexes_->getLabelIndex().get() : nullptr, nullptr, {});
}

bool IndexBuilder::buildEdgeTypeIndex() {
    return build(Kind::Edge, edgeIndexes_ ? edgeIndexes_->getLabelIndex().get() : nullptr, nullptr, {});
}

bool IndexBuilder::buildNodePropertyIndex(const std::string &key) {
    return build(Kind::Node, nullptr, nodeIndexes_ ? nodeIndexes_->getPropertyIndex().get() : nullptr, key);
}

bool IndexBuilder::buildEdgePropertyIndex(const std::string &key) {
    return build(Kind::Edge, nullptr, edgeIndexes_ ? edgeIndexes_->getPropertyIndex().get() : nullptr, key);
}

bool IndexBuilder::build(Kind kind, LabelIndex *labels, PropertyIndex *properties, const std::string &key) {
    // Must come before the scope below, which dereferences the pointer.
    if (!dataManager_)
        return false;
    const storage::WriteOperationScope operation(*dataManager_);
    // The index is live: it must hold what the writer sees, also when the
    // caller's thread reads a read-only snapshot.
    const storage::LiveReadScope live;
    try {
        // Checked before anything is cleared; the throw is caught below and turns into false.
        if (labels == nullptr && properties == nullptr)
            throw std::logic_error("index builder has no target index");
        // Old entries must go first, or values that entities no longer have would stay findable. A
        // property build clears its own key only and leaves the other keys' entries alone.
        if (labels != nullptr)
            labels->clear();
        else
            properties->clearKey(key);

        const std::vector<IdRange> ranges = collectIdRanges(kind);
        // Needs the ranges: a pending id that already lies in a segment is dropped here, or its
        // entity would be inserted twice.
        const std::vector<std::int64_t> pending = collectPendingIds(kind, ranges);

        std::vector<std::int64_t> buffer;
        buffer.reserve(kBatchSize);
        const auto flushBuffer = [&] {
            if (kind == Kind::Node)
                processNodeBatch(buffer, labels, properties, key);
            else
                processEdgeBatch(buffer, labels, properties, key);
            buffer.clear();
        };
        const auto append = [&](std::int64_t id) {
            buffer.push_back(id);
            // With 2500 ids the buffer is flushed at 1000 and at 2000; the last 500 wait for the
            // flush after both loops.
            if (buffer.size() == kBatchSize)
                flushBuffer();
        };
        for (const auto &[first, last] : ranges)
            for (std::int64_t id = first; id <= last; ++id)
                append(id);
        for (std::int64_t id : pending)
            append(id);
        if (!buffer.empty())
            flushBuffer();

        // Reached only if no batch threw, so a partial label tree is not saved from here.
        if (labels != nullptr)
            labels->saveState();
        return true;
    } catch (const QueryLimitException &) {
        // The statement's limits: the caller undoes the build and reports them.
        throw;
    } catch (const std::exception &e) {
        Logger::debug("Index build failed: {}", e.what());
        // IndexManager::createIndex answers false by dropping the partial index and throwing its
        // own error.
        return false;
    } catch (...) {
        return false;
    }
}

std::vector<IndexBuilder::IdRange> IndexBuilder::collectNodeIdRanges() const { return collectIdRanges(Kind::Node); }

std::vector<IndexBuilder::IdRange> IndexBuilder::collectEdgeIdRanges() const { return collectIdRanges(Kind::Edge); }

std::vector<IndexBuilder::IdRange> IndexBuilder::collectIdRanges(Kind kind) const {
    std::vector<IdRange> ranges;
    const auto &tracker = dataManager_->getSegmentTracker();
    // With no ranges, every pending id is kept and the build covers pending entities alone.
    if (!tracker)
        return ranges;
    const std::uint32_t type = kind == Kind::Node ? 0 : 1;
    for (const auto &header : tracker->getSegmentsByType(type)) {
        // A header whose range would overflow cannot come from a valid file;
        // the tracker rejects such headers, this only keeps the loop finite.
        if (header.used == 0 || header.startId < 1 ||
            header.startId > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(header.used))
            continue;
        // The end is inclusive: startId 1001 with 3 used slots gives 1001 to 1003. The check above
        // keeps the end below the largest int64, so the caller's ++id cannot overflow.
        ranges.emplace_back(header.startId, header.startId + static_cast<std::int64_t>(header.used) - 1);
    }
    return ranges;
}

std::vector<std::int64_t> IndexBuilder::collectPendingIds(Kind kind, const std::vector<IdRange> &ranges) const {
    const auto &persistence = dataManager_->getPersistenceManager();
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> ids = kind == Kind::Node ? persistence->pendingIdsInRange<Node>(1, top)
                                                       : persistence->pendingIdsInRange<Edge>(1, top);
    std::vector<IdRange> sorted = ranges;
    std::sort(sorted.begin(), sorted.end());
    const auto inRange = [&](std::int64_t id) {
        // Pairs compare by start first, so probing with the largest end finds the first range
        // starting after id; the one before it is the only candidate. With ranges 1-10 and 21-25,
        // id 21 falls in the second and is removed, while 15 is checked against 1-10 and kept.
        auto next = std::upper_bound(sorted.begin(), sorted.end(), IdRange{id, top});
        if (next == sorted.begin())
            return false;
        return id <= std::prev(next)->second;
    };
    std::erase_if(ids, inRange);
    return ids;
}

void IndexBuilder::processNodeBatch(const std::vector<std::int64_t> &ids, LabelIndex *labels, PropertyIndex *properties,
                                    const std::string &key) {
    for (std::int64_t id : ids) {
        // A build over many entities is the statement's work.
        QueryGuard::tickCurrent();
        const Node node = dataManager_->getNode(id);
        // A used range can include slots whose entity is gone, so an id alone does not prove a
        // live node.
        if (node.id == 0 || !node.active)
            continue;
        if (labels != nullptr) {
            for (std::int64_t labelId : node.getLabels()) {
                // Zero is an empty label slot; later slots may still hold labels, so the loop goes
                // on.
                if (labelId == 0)
                    continue;
                const std::string name = dataManager_->getTokenName(labelId);
                if (!name.empty())
                    labels->add(id, name);
            }
        }
        if (properties != nullptr) {
            const PropertyMap map = dataManager_->getNodeProperties(id);
            // A node without the key gets no entry, so the index holds only nodes that have it.
            if (auto value = map.find(key); value != map.end())
                properties->insert(id, key, value->second);
        }
    }
}

void IndexBuilder::processEdgeBatch(const std::vector<std::int64_t> &ids, LabelIndex *labels, PropertyIndex *properties,
                                    const std::string &key) {
    for (std::int64_t id : ids) {
        QueryGuard::tickCurrent();
        const Edge edge = dataManager_->getEdge(id);
        if (edge.id == 0 || !edge.active)
            continue;
        // An edge has a single type, so it adds at most one entry, where a node adds one per
        // label.
        if (labels != nullptr && edge.typeTokenId != 0) {
            const std::string name = dataManager_->getTokenName(edge.typeTokenId);
            if (!name.empty())
                labels->add(id, name);
        }
        if (properties != nullptr) {
            const PropertyMap map = dataManager_->getEdgeProperties(id);
            if (auto value = map.find(key); value != map.end())
                properties->insert(id, key, value->second);
        }
    }
}

} // namespace graph::query::indexes
