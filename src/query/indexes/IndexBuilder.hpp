#pragma once

#include "query/indexes/EntityTypeIndexManager.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace graph::storage {
class DataManager;
class FileStorage;
} // namespace graph::storage

namespace graph::query::indexes {

class IndexManager;

// Fills a label or property index from the entities that exist: those stored in
// the kind's segments and those still pending (added in the active write
// transaction, or since the last save), one tree insertion per entity. Owned by
// the index manager, which flushes before a build (outside a transaction) and
// writes the index metadata itself. No state between calls; runs on the
// caller's thread under the caller's index locks, with the automatic flush
// deferred until the build is over (a flush must not save a half-built index).
class IndexBuilder {
public:
    // Both ends included.
    using IdRange = std::pair<std::int64_t, std::int64_t>;

    static constexpr std::size_t kBatchSize = 1000;

    // Takes the index manager's node and edge index sets once, here.
    IndexBuilder(IndexManager &indexManager, std::shared_ptr<storage::FileStorage> storage,
                 std::shared_ptr<storage::DataManager> dataManager);
    // For an owner without an index manager: the two index sets directly.
    IndexBuilder(std::shared_ptr<EntityTypeIndexManager> nodeIndexes,
                 std::shared_ptr<EntityTypeIndexManager> edgeIndexes,
                 std::shared_ptr<storage::DataManager> dataManager);

    // Each clears its target first (the label index's whole tree, or the
    // property's trees and recorded type), then inserts every live entity.
    // true on success; false after any exception, the target then holding what
    // was inserted before it. Label builds end by saving the label index's state.
    // Each entity ticks the statement's guard (QueryGuard::current()), whose
    // time-out or memory error passes through, the target again partial.
    bool buildNodeLabelIndex();
    bool buildEdgeTypeIndex();
    bool buildNodePropertyIndex(const std::string &key);
    bool buildEdgePropertyIndex(const std::string &key);

    // The used id range of each of the kind's segments, in the tracker's order
    // (a segment with no used slot gives none).
    std::vector<IdRange> collectNodeIdRanges() const;
    std::vector<IdRange> collectEdgeIdRanges() const;

private:
    enum class Kind { Node, Edge };

    bool build(Kind kind, LabelIndex *labels, PropertyIndex *properties, const std::string &key);
    std::vector<IdRange> collectIdRanges(Kind kind) const;
    // Pending ids of the kind outside every range, ascending: entities not yet
    // saved into a segment.
    std::vector<std::int64_t> collectPendingIds(Kind kind, const std::vector<IdRange> &ranges) const;
    // Exactly one of labels / properties is given.
    void processNodeBatch(const std::vector<std::int64_t> &ids, LabelIndex *labels, PropertyIndex *properties,
                          const std::string &key);
    void processEdgeBatch(const std::vector<std::int64_t> &ids, LabelIndex *labels, PropertyIndex *properties,
                          const std::string &key);

    std::shared_ptr<EntityTypeIndexManager> nodeIndexes_;
    std::shared_ptr<EntityTypeIndexManager> edgeIndexes_;
    std::shared_ptr<storage::DataManager> dataManager_;
};

} // namespace graph::query::indexes
