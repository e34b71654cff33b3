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
// owners, blob and state chain links, B+tree parents, children and leaf links.
// Reads and writes slots directly through the
// tracker, with no pending change in between: compaction runs right after a save,
// with nothing pending, and its writes must all reach the file through StorageIO
// so that one compaction is one undoable change of the file. Looks up ids through
// the cached headers, since the segment index is stale until compaction ends.
//
// Some ids are named where no record link leads back to them: a token is the
// head id of the blob chain holding its name (in label slots, edge types and
// the token tree), index payloads and vector records name blob chains by head,
// and tree roots are held by their owners and in system state. mustKeepId says
// which records those are; compaction leaves them in their slots. Owned by the
// file storage; no lock of its own, called only on the compacting thread.
class EntityReferenceUpdater {
public:
    explicit EntityReferenceUpdater(std::shared_ptr<SegmentTracker> tracker);

    // moved carries its new id; nothing happens when it equals oldId.
    void updateReferences(std::int64_t oldId, const Node &moved);
    void updateReferences(std::int64_t oldId, const Edge &moved);
    void updateReferences(std::int64_t oldId, const Property &moved);
    void updateReferences(std::int64_t oldId, const Blob &moved);
    void updateReferences(std::int64_t oldId, const State &moved);
    void updateReferences(std::int64_t oldId, const Index &moved);

    // True for a record that must keep its id: a blob chain head that its owner
    // (node, edge or state) does not name back, and a tree root.
    bool mustKeepId(const Blob &record);
    bool mustKeepId(const Index &record) const { return record.parentId == 0; }
    template <typename T>
    bool mustKeepId(const T &) const {
        return false;
    }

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
