#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/records/Edge.hpp"
#include "storage/records/Node.hpp"
#include "values/PropertyValue.hpp"

namespace graph::storage {
class DataManager;
struct CommittedSnapshot;
} // namespace graph::storage

namespace graph::query::indexes {
class IndexManager;
}

namespace graph::query::execution {
class StatementWrites;
}

namespace graph::query {

// The reads of the stored graph that operators and expressions make: nodes,
// edges, their property maps, adjacency, tokens and index lookups. Keeps the
// query engine off the data layer's wider interface (and its header). A small
// copyable value: it owns neither the data manager nor the index manager, both
// outlive it. No lock of its own; every read is as thread-safe as the call it
// forwards to, and sees what that call sees (the calling thread's open write
// transaction or read-only snapshot included).
class GraphReader {
public:
    // Adjacency directions; edgesOf treats any other value as BOTH.
    static constexpr int32_t OUTGOING = 0;
    static constexpr int32_t INCOMING = 1;
    static constexpr int32_t BOTH = 2;

    // Without an index manager the index lookups throw std::logic_error.
    explicit GraphReader(storage::DataManager &data, indexes::IndexManager *indexes = nullptr)
        : data_(&data), indexes_(indexes) {}

    // An inactive node (edge) with identifier 0 when none has the id, a deleted
    // one included.
    Node node(int64_t id) const;
    Edge edge(int64_t id) const;
    // Live nodes (edges) of [startId, endId], pending ones first in ascending
    // order, then stored ones in slot order; at most limit.
    std::vector<Node> nodesInRange(int64_t startId, int64_t endId, uint64_t limit) const;
    std::vector<Edge> edgesInRange(int64_t startId, int64_t endId, uint64_t limit) const;
    // The highest node identifier ever handed out; 0 in an empty database.
    int64_t maxNodeId() const;
    // The highest edge identifier ever handed out; 0 in an empty database.
    int64_t maxEdgeId() const;
    // Sorted, disjoint [first, last] identifier ranges, up to maxNodeId
    // (maxEdgeId), outside which no live node (edge) lies: a full scan walks
    // nodesInRange over them, never over identifiers no segment holds.
    using IdRanges = std::vector<std::pair<int64_t, int64_t>>;
    IdRanges nodeScanRanges() const;
    IdRanges edgeScanRanges() const;
    // The identifiers of nodeScanRanges, ascending.
    std::vector<int64_t> nodeScanIds() const;

    PropertyMap nodeProperties(int64_t nodeId) const;
    PropertyMap edgeProperties(int64_t edgeId) const;
    // Installs every node's property map, as nodeProperties would read it.
    // When this thread's view equals the saved file (no unsaved change, no
    // read-only snapshot), the property records come in one bulk read; any
    // record the bulk read misses is read singly. Non-null keys installs only
    // the entries of those keys, leaving the other values undecoded; an empty
    // list reads no record at all.
    void loadNodeProperties(std::vector<Node> &nodes, const std::vector<std::string> *keys = nullptr) const;
    // The same for edges.
    void loadEdgeProperties(std::vector<Edge> &edges) const;

    // Active edges of the node in list order: outgoing, incoming, or outgoing
    // then incoming (BOTH or any other value), where a self-loop comes once.
    std::vector<Edge> edgesOf(int64_t nodeId, int32_t direction) const;
    // edgesOf of each node, in order; faster than one call per node.
    std::vector<std::vector<Edge>> edgesOf(const std::vector<int64_t> &nodeIds, int32_t direction) const;
    // The end of edge that is not node (the source for a self-loop's target).
    static int64_t farEnd(const Edge &edge, int64_t node) {
        return edge.sourceNodeId == node ? edge.targetNodeId : edge.sourceNodeId;
    }

    // The label or edge-type token of name; never creates one, 0 when the name
    // has none (or is empty). Throws std::runtime_error before the token
    // registry exists (a data layer not yet given its system state).
    int64_t tokenId(const std::string &name) const;
    // The name of a token; empty for 0 or an unknown token. Under a read-only
    // transaction's snapshot no writer runs, so a token a record names and that
    // is not there is damage: throws "Corrupted data: token T is missing".
    std::string tokenName(int64_t tokenId) const;

    // Index lookups, answered exactly (a scan stands in where an index tree
    // cannot). Ids come in index order, not sorted; a null range bound is open.
    std::vector<int64_t> nodeIdsByLabel(const std::string &label) const;
    std::vector<int64_t> nodeIdsByProperty(const std::string &key, const PropertyValue &value) const;
    std::vector<int64_t> nodeIdsByPropertyRange(const std::string &key, const PropertyValue &low,
                                                const PropertyValue &high) const;
    std::vector<int64_t> nodeIdsByComposite(const std::vector<std::string> &keys,
                                            const std::vector<PropertyValue> &values) const;
    std::vector<int64_t> edgeIdsByProperty(const std::string &key, const PropertyValue &value) const;

    // The calling thread's view of the graph beyond the shared pending changes:
    // its read-only transaction's snapshot, if any, and the entities its write
    // statement changed. Pool threads that read for the calling thread install
    // it with a ViewScope, so they see what it sees.
    struct ThreadView {
        std::shared_ptr<const storage::CommittedSnapshot> snapshot;
        bool readOnly = false;
        execution::StatementWrites *writes = nullptr;
    };
    static ThreadView currentView();
    // Installs view on this thread for the scope; restores the previous one.
    class ViewScope {
    public:
        explicit ViewScope(const ThreadView &view);
        ~ViewScope();
        ViewScope(const ViewScope &) = delete;
        ViewScope &operator=(const ViewScope &) = delete;

    private:
        ThreadView saved_;
    };

private:
    // The index manager; throws std::logic_error naming call when there is none.
    indexes::IndexManager &requireIndexes(const char *call) const;

    // Pointers rather than references so that a reader can be reassigned.
    storage::DataManager *data_;
    indexes::IndexManager *indexes_;
};

} // namespace graph::query
