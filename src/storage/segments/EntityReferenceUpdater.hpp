#pragma once

#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace graph::storage {

class SegmentTracker;

// Rewrites the stored references to an entity that compaction moved to another
// slot (and so to another id): adjacency lists and end nodes, property and blob
// owners, blob and state chain links. Reads and writes slots directly through the
// tracker, with no pending change in between: compaction runs right after a save,
// with nothing pending, and its writes must all reach the file through StorageIO
// so that one compaction is one undoable change of the file. Looks up ids through
// the cached headers, since the segment index is stale until compaction ends.
//
// Index records are not handled: their child ids live in payloads that only the
// index layer decodes, and tree roots are named in system state. Compaction
// therefore never renumbers them. Owned by the file storage; no lock of its own,
// called only on the compacting thread.
class EntityReferenceUpdater {
public:
    explicit EntityReferenceUpdater(std::shared_ptr<SegmentTracker> tracker);

    // moved carries its new id; nothing happens when it equals oldId.
    void updateReferences(std::int64_t oldId, const Node &moved);
    void updateReferences(std::int64_t oldId, const Edge &moved);
    void updateReferences(std::int64_t oldId, const Property &moved);
    void updateReferences(std::int64_t oldId, const Blob &moved);
    void updateReferences(std::int64_t oldId, const State &moved);
    // Throws std::logic_error unless the id is unchanged (see above).
    void updateReferences(std::int64_t oldId, const Index &moved);

private:
    // The live record of that id, or nothing when no used slot holds it.
    template <typename T>
    std::optional<T> read(std::int64_t id);
    template <typename T>
    void write(const T &record);
    // A node's or edge's property storage names its owner.
    void updateOwnedStorage(std::int64_t storageId, std::int32_t storageType, std::int64_t ownerId,
                            std::int32_t ownerType);
    template <typename Owner>
    void repointOwner(std::int64_t ownerId, std::int64_t oldId, std::int64_t newId, std::int32_t storageType);

    std::shared_ptr<SegmentTracker> tracker_;
};

} // namespace graph::storage
