#include "storage/segments/EntityReferenceUpdater.hpp"

#include "query/indexes/IndexNodeCodec.hpp"
#include "storage/segments/SegmentTracker.hpp"

#include <stdexcept>
#include <string>
#include <unordered_set>

namespace graph::storage {

namespace {
// Records name their owner's type by the entity type number, stored signed.
constexpr auto kOwnerNode = static_cast<std::int32_t>(kNodeType);
constexpr auto kOwnerEdge = static_cast<std::int32_t>(kEdgeType);
constexpr auto kOwnerIndex = static_cast<std::int32_t>(kIndexType);
constexpr auto kOwnerState = static_cast<std::int32_t>(kStateType);

// An edge whose end names no live node sits in no list of that end; moved
// past, its end would come to name whatever node takes the id (older builds
// could leave such an edge at a node deleted under it).
[[noreturn]] void refuseDanglingEnd(std::int64_t edgeId, std::int64_t nodeId) {
    throw std::runtime_error("Damaged database: relationship " + std::to_string(edgeId) + " names node " +
                             std::to_string(nodeId) + ", which does not exist; compaction cannot move it or that "
                                                      "node's id, which would join the relationship to another node");
}
} // namespace

EntityReferenceUpdater::EntityReferenceUpdater(std::shared_ptr<SegmentTracker> tracker)
    : tracker_(std::move(tracker)) {}

template <typename T>
std::optional<T> EntityReferenceUpdater::read(std::int64_t id) {
    if (id <= 0)
        return std::nullopt;
    const std::uint64_t offset = tracker_->findCachedSegmentHolding(entityTypeOf<T>, id);
    if (offset == 0)
        return std::nullopt;
    const SegmentHeader header = tracker_->getSegmentHeader(offset);
    // No bit test: an entity moved earlier in this compaction sits in a slot the
    // cached bitmap still shows free until its segment's header is rewritten.
    T record = tracker_->readEntity<T>(offset, static_cast<std::uint32_t>(id - header.startId), kSlotSize);
    if (record.id != id || record.active == 0)
        return std::nullopt;
    return record;
}

template <typename T>
void EntityReferenceUpdater::write(const T &record) {
    const std::uint64_t offset = tracker_->findCachedSegmentHolding(entityTypeOf<T>, record.id);
    if (offset == 0)
        throw std::logic_error("No segment holds entity " + std::to_string(record.id));
    const SegmentHeader header = tracker_->getSegmentHeader(offset);
    tracker_->writeEntity(offset, static_cast<std::uint32_t>(record.id - header.startId), record, kSlotSize);
}

template <typename Owner>
void EntityReferenceUpdater::repointOwner(std::int64_t ownerId, std::int64_t oldId, std::int64_t newId,
                                          std::int32_t storageType) {
    // Property records and blobs number apart: the same id of the other kind
    // is another entity.
    auto owner = read<Owner>(ownerId);
    if (!owner || owner->propertyEntityId != oldId || owner->propertyStorageType != storageType)
        return;
    owner->setPropertyStorage(newId, storageType);
    write(*owner);
}

void EntityReferenceUpdater::updateOwnedStorage(std::int64_t storageId, std::int32_t storageType, std::int64_t ownerId,
                                                std::int32_t ownerType) {
    if (storageId == 0)
        return;
    if (storageType == kPropertyEntityStorage) {
        if (auto property = read<Property>(storageId)) {
            property->ownerEntityId = ownerId;
            property->ownerEntityType = ownerType;
            write(*property);
        }
    } else if (storageType == kBlobChainStorage) {
        // Only the head names the owner's id in a way readers follow.
        if (auto head = read<Blob>(storageId)) {
            head->ownerEntityId = ownerId;
            head->ownerEntityType = ownerType;
            write(*head);
        }
    }
}

void EntityReferenceUpdater::updateReferences(std::int64_t oldId, const Node &moved) {
    const std::int64_t n = moved.id;
    if (oldId == n)
        return;
    // The node takes a free slot: an edge of its lists already naming that id
    // names a node that is gone, and would turn into a loop. The node's own
    // loops name it at both ends once the outgoing pass has run.
    std::unordered_set<std::int64_t> loops;
    for (std::int64_t e = moved.firstOutEdgeId; e != 0;) {
        auto edge = read<Edge>(e);
        if (!edge)
            break;
        if (edge->targetNodeId == n)
            refuseDanglingEnd(e, n);
        if (edge->targetNodeId == oldId)
            loops.insert(e);
        edge->sourceNodeId = n;
        write(*edge);
        e = edge->nextOutEdgeId;
    }
    for (std::int64_t e = moved.firstInEdgeId; e != 0;) {
        auto edge = read<Edge>(e);
        if (!edge)
            break;
        if (edge->sourceNodeId == n && loops.count(e) == 0)
            refuseDanglingEnd(e, n);
        edge->targetNodeId = n;
        write(*edge);
        e = edge->nextInEdgeId;
    }
    updateOwnedStorage(moved.propertyEntityId, moved.propertyStorageType, n, kOwnerNode);
}

void EntityReferenceUpdater::updateReferences(std::int64_t oldId, const Edge &moved) {
    const std::int64_t o = oldId;
    const std::int64_t n = moved.id;
    if (o == n)
        return;
    auto source = read<Node>(moved.sourceNodeId);
    if (!source)
        refuseDanglingEnd(o, moved.sourceNodeId);
    if (source->firstOutEdgeId == o) {
        source->firstOutEdgeId = n;
        write(*source);
    }
    // Read again: for a loop edge this is the node just written.
    auto target = read<Node>(moved.targetNodeId);
    if (!target)
        refuseDanglingEnd(o, moved.targetNodeId);
    if (target->firstInEdgeId == o) {
        target->firstInEdgeId = n;
        write(*target);
    }
    auto relink = [&](std::int64_t neighbourId, std::int64_t Edge::*link) {
        if (neighbourId == 0)
            return;
        if (auto neighbour = read<Edge>(neighbourId); neighbour && (*neighbour).*link == o) {
            (*neighbour).*link = n;
            write(*neighbour);
        }
    };
    relink(moved.prevOutEdgeId, &Edge::nextOutEdgeId);
    relink(moved.nextOutEdgeId, &Edge::prevOutEdgeId);
    relink(moved.prevInEdgeId, &Edge::nextInEdgeId);
    relink(moved.nextInEdgeId, &Edge::prevInEdgeId);
    updateOwnedStorage(moved.propertyEntityId, moved.propertyStorageType, n, kOwnerEdge);
}

void EntityReferenceUpdater::updateReferences(std::int64_t oldId, const Property &moved) {
    if (oldId == moved.id)
        return;
    if (moved.ownerEntityType == kOwnerNode)
        repointOwner<Node>(moved.ownerEntityId, oldId, moved.id, kPropertyEntityStorage);
    else if (moved.ownerEntityType == kOwnerEdge)
        repointOwner<Edge>(moved.ownerEntityId, oldId, moved.id, kPropertyEntityStorage);
}

void EntityReferenceUpdater::updateReferences(std::int64_t oldId, const Blob &moved) {
    const std::int64_t o = oldId;
    const std::int64_t n = moved.id;
    if (o == n)
        return;
    if (moved.ownerEntityType == kOwnerNode) {
        repointOwner<Node>(moved.ownerEntityId, o, n, kBlobChainStorage);
    } else if (moved.ownerEntityType == kOwnerEdge) {
        repointOwner<Edge>(moved.ownerEntityId, o, n, kBlobChainStorage);
    } else if (moved.ownerEntityType == kOwnerState) {
        if (auto state = read<State>(moved.ownerEntityId); state && state->blobHeadId == o) {
            state->blobHeadId = n;
            write(*state);
        }
    }
    // Owner fields stay as they are: only the head's are kept current (a moved
    // owner rewrites its head alone), so a piece's would spread a stale one.
    auto relink = [&](std::int64_t neighbourId, std::int64_t Blob::*link) {
        auto neighbour = read<Blob>(neighbourId);
        if (!neighbour || (*neighbour).*link != o)
            return;
        (*neighbour).*link = n;
        write(*neighbour);
    };
    relink(moved.nextChunkId, &Blob::prevChunkId);
    relink(moved.prevChunkId, &Blob::nextChunkId);
}

void EntityReferenceUpdater::updateReferences(std::int64_t oldId, const State &moved) {
    const std::int64_t o = oldId;
    const std::int64_t n = moved.id;
    if (o == n)
        return;
    if (auto prev = read<State>(moved.prevChunkId); prev && prev->nextChunkId == o) {
        prev->nextChunkId = n;
        write(*prev);
    }
    if (auto next = read<State>(moved.nextChunkId); next && next->prevChunkId == o) {
        next->prevChunkId = n;
        write(*next);
    }
    // The blob that holds a compressed value finds its state by owner id.
    if (auto head = read<Blob>(moved.blobHeadId);
        head && head->ownerEntityType == kOwnerState && head->ownerEntityId == o) {
        head->ownerEntityId = n;
        write(*head);
    }
}

void EntityReferenceUpdater::updateReferences(std::int64_t oldId, const Index &moved) {
    using query::indexes::IndexNodeCodec;
    const std::int64_t o = oldId;
    const std::int64_t n = moved.id;
    if (o == n)
        return;
    if (auto parent = read<Index>(moved.parentId); parent && IndexNodeCodec::replaceChildId(*parent, o, n))
        write(*parent);
    // The chains it names keep their ids (payloads name them) and learn their owner's.
    for (std::int64_t headId : IndexNodeCodec::inlineChainHeads(moved)) {
        if (auto head = read<Blob>(headId); head && head->ownerEntityType == kOwnerIndex && head->ownerEntityId == o) {
            head->ownerEntityId = n;
            write(*head);
        }
    }
    if (moved.nodeKind == Index::kLeaf) {
        auto relink = [&](std::int64_t neighbourId, std::int64_t Index::*link) {
            if (auto neighbour = read<Index>(neighbourId); neighbour && (*neighbour).*link == o) {
                (*neighbour).*link = n;
                write(*neighbour);
            }
        };
        relink(moved.prevLeafId, &Index::nextLeafId);
        relink(moved.nextLeafId, &Index::prevLeafId);
        return;
    }
    for (std::int64_t childId : IndexNodeCodec::inlineChildIds(moved)) {
        if (auto child = read<Index>(childId); child && child->parentId != n) {
            child->parentId = n;
            write(*child);
        }
    }
}

bool EntityReferenceUpdater::mustKeepId(const Blob &record) {
    if (record.prevChunkId != 0)
        return false;
    auto namedBack = [&](const auto &owner) {
        return owner && owner->propertyStorageType == kBlobChainStorage && owner->propertyEntityId == record.id;
    };
    if (record.ownerEntityType == kOwnerNode)
        return !namedBack(read<Node>(record.ownerEntityId));
    if (record.ownerEntityType == kOwnerEdge)
        return !namedBack(read<Edge>(record.ownerEntityId));
    if (record.ownerEntityType == kOwnerState) {
        const auto state = read<State>(record.ownerEntityId);
        return !state || state->blobHeadId != record.id;
    }
    return true;
}

} // namespace graph::storage
