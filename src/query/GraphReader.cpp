/*
 * Reads the stored graph for query operators by forwarding to the data manager and the index
 * manager, and adds the few steps those calls leave open. Property loading picks between one bulk
 * read and single reads, depending on what the calling thread may see. Adjacency reads in both
 * directions get a pass that removes the second copy of a self-loop. Index lookups first go
 * through a check that an index manager exists. The view functions copy and install per-thread
 * state, which must be in place on a thread before it reads for another one.
 */
#include "query/GraphReader.hpp"

#include "query/execution/StatementWrites.hpp"
#include "query/indexes/IndexManager.hpp"
#include "storage/data/CommittedSnapshot.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/PropertyManager.hpp"
#include "storage/records/EntityType.hpp"
#include "storage/segments/IDAllocator.hpp"

#include <algorithm>
#include <stdexcept>

namespace graph::query {

Node GraphReader::node(int64_t id) const { return data_->getNode(id); }

Edge GraphReader::edge(int64_t id) const { return data_->getEdge(id); }

std::vector<Node> GraphReader::nodesInRange(int64_t startId, int64_t endId, uint64_t limit) const {
    return data_->getNodesInRange(startId, endId, limit);
}

std::vector<Edge> GraphReader::edgesInRange(int64_t startId, int64_t endId, uint64_t limit) const {
    return data_->getEdgesInRange(startId, endId, limit);
}

int64_t GraphReader::maxNodeId() const {
    return static_cast<int64_t>(data_->getIdAllocator(storage::kNodeType)->getMaxId());
}

int64_t GraphReader::maxEdgeId() const {
    return static_cast<int64_t>(data_->getIdAllocator(storage::kEdgeType)->getMaxId());
}

// The highest identifier handed out is passed along as the upper bound of the scan, so it is read
// anew on every call.
GraphReader::IdRanges GraphReader::nodeScanRanges() const { return data_->nodeScanRanges(maxNodeId()); }

GraphReader::IdRanges GraphReader::edgeScanRanges() const { return data_->edgeScanRanges(maxEdgeId()); }

std::vector<int64_t> GraphReader::nodeScanIds() const {
    const IdRanges ranges = nodeScanRanges();
    size_t count = 0;
    // Both ends of a range belong to it, hence the + 1: ranges [1, 3] and [7, 8] count 3 + 2 = 5.
    // Summing first lets the list be reserved once.
    for (const auto &[first, last] : ranges)
        count += static_cast<size_t>(last - first + 1);
    std::vector<int64_t> ids;
    ids.reserve(count);
    for (const auto &[first, last] : ranges)
        for (int64_t id = first; id <= last; ++id)
            ids.push_back(id);
    return ids;
}

PropertyMap GraphReader::nodeProperties(int64_t nodeId) const { return data_->getNodeProperties(nodeId); }

void GraphReader::loadNodeProperties(std::vector<Node> &nodes, const std::vector<std::string> *keys) const {
    // Null keys means every key, while an empty list means none. In the empty case the function
    // returns before any setProperties, so the nodes keep whatever map they already had.
    if (keys != nullptr && keys->empty())
        return;
    // The bulk read is used only when both conditions hold. Otherwise records stays empty, and the
    // size test below sends every node through the single reads, which follow the thread's own
    // view.
    const bool fileView = !data_->hasUnsavedChanges() && !storage::currentReadSnapshot();
    std::vector<int64_t> records;
    if (fileView)
        for (const Node &node : nodes)
            if (node.propertyStorageType == storage::kPropertyEntityStorage && node.propertyEntityId != 0)
                records.push_back(node.propertyEntityId);
    if (records.size() < 2) {
        // Asking for every record first overlaps their memory waits.
        std::vector<storage::SlotHint> hints(nodes.size() > 1 ? nodes.size() : 0);
        // With a single node hints is empty, so this loop does nothing and the read below gets a
        // null hint. A node without a property record keeps its default hint, so that hints and
        // nodes stay matched by position.
        for (size_t i = 0; i < hints.size(); ++i)
            if (nodes[i].propertyStorageType == storage::kPropertyEntityStorage && nodes[i].propertyEntityId != 0)
                hints[i] = data_->prefetchSlot<Property>(nodes[i].propertyEntityId);
        for (size_t i = 0; i < nodes.size(); ++i)
            nodes[i].setProperties(data_->propertiesOfNode(nodes[i], keys, hints.empty() ? nullptr : &hints[i]));
        return;
    }
    const auto preloaded = data_->bulkLoadPropertyEntities(records, nullptr);
    for (Node &node : nodes) {
        // True only for a node that names a property record the bulk read did not return. A node
        // with no properties, or with another storage type, is not counted as missed and goes
        // through the preload call.
        const bool missed = node.propertyStorageType == storage::kPropertyEntityStorage && node.propertyEntityId != 0 &&
                            preloaded.find(node.propertyEntityId) == preloaded.end();
        node.setProperties(missed ? data_->propertiesOfNode(node, keys)
                                  : data_->getNodePropertiesWithPreload(node, preloaded, keys));
    }
}

PropertyMap GraphReader::edgeProperties(int64_t edgeId) const { return data_->getEdgeProperties(edgeId); }

void GraphReader::loadEdgeProperties(std::vector<Edge> &edges) const {
    const bool fileView = !data_->hasUnsavedChanges() && !storage::currentReadSnapshot();
    std::vector<int64_t> records;
    if (fileView)
        for (const Edge &edge : edges)
            if (edge.propertyStorageType == storage::kPropertyEntityStorage && edge.propertyEntityId != 0)
                records.push_back(edge.propertyEntityId);
    // The same choice as for nodes: fewer than two records, or a view that differs from the saved
    // file, means single reads.
    if (records.size() < 2) {
        for (Edge &edge : edges)
            edge.setProperties(data_->propertiesOfEdge(edge));
        return;
    }
    const auto preloaded = data_->bulkLoadPropertyEntities(records, nullptr);
    for (Edge &edge : edges) {
        // An edge without stored properties gets an empty map, which replaces any map it held
        // before.
        if (edge.propertyEntityId == 0) {
            edge.setProperties({});
            continue;
        }
        // The identifier is looked up only when it names a property record; for another storage
        // type it is no key of this map, and end() leads to the single read below.
        const auto it = edge.propertyStorageType == storage::kPropertyEntityStorage
                            ? preloaded.find(edge.propertyEntityId)
                            : preloaded.end();
        // Blob chains, and records the bulk read missed, are read singly.
        if (it == preloaded.end() || it->second.id == 0)
            edge.setProperties(data_->propertiesOfEdge(edge));
        else
            edge.setProperties(it->second.map());
    }
}

namespace {

// The DataManager's name of an adjacency direction.
const char *directionName(int32_t direction) {
    // Every value other than OUTGOING and INCOMING becomes "both". isBoth must agree with this, or
    // a list read in both directions would keep its repeated self-loops.
    return direction == GraphReader::OUTGOING ? "out" : direction == GraphReader::INCOMING ? "in" : "both";
}

} // namespace

namespace {

// A self-loop is in both the outgoing and the incoming list of its node; read
// in both directions it is one relationship, so its second copy is dropped.
void dropRepeatedSelfLoops(std::vector<Edge> &edges, int64_t nodeId) {
    // Looks for a self-loop first, so that the usual list without one is left untouched and
    // nothing is allocated.
    bool loops = false;
    for (const Edge &edge : edges)
        loops = loops || (edge.sourceNodeId == nodeId && edge.targetNodeId == nodeId);
    if (!loops)
        return;
    std::vector<int64_t> seen;
    std::vector<Edge> kept;
    kept.reserve(edges.size());
    for (Edge &edge : edges) {
        // Only self-loops are checked against seen; other edges are kept as they come. For node 5,
        // the list 1 (5 to 5), 2 (5 to 6), 1 (5 to 5) becomes 1, 2: the first copy stays and the
        // order holds. The search in seen is linear, so its cost grows with the number of
        // self-loops, not with the whole list.
        if (edge.sourceNodeId == nodeId && edge.targetNodeId == nodeId) {
            if (std::find(seen.begin(), seen.end(), edge.id) != seen.end())
                continue;
            seen.push_back(edge.id);
        }
        kept.push_back(std::move(edge));
    }
    edges = std::move(kept);
}

bool isBoth(int32_t direction) { return direction != GraphReader::OUTGOING && direction != GraphReader::INCOMING; }

} // namespace

std::vector<Edge> GraphReader::edgesOf(int64_t nodeId, int32_t direction) const {
    std::vector<Edge> edges = data_->getEdgesForNode(nodeId, directionName(direction));
    // A list of one direction holds a self-loop once, so it needs no pass.
    if (isBoth(direction))
        dropRepeatedSelfLoops(edges, nodeId);
    return edges;
}

std::vector<std::vector<Edge>> GraphReader::edgesOf(const std::vector<int64_t> &nodeIds, int32_t direction) const {
    std::vector<std::vector<Edge>> lists = data_->getEdgesForNodes(nodeIds, directionName(direction));
    // lists[i] belongs to nodeIds[i], and the pass needs that node to recognise its self-loops.
    // The double bound keeps the index inside both vectors.
    if (isBoth(direction))
        for (size_t i = 0; i < lists.size() && i < nodeIds.size(); ++i)
            dropRepeatedSelfLoops(lists[i], nodeIds[i]);
    return lists;
}

int64_t GraphReader::tokenId(const std::string &name) const { return data_->getTokenId(name); }

std::string GraphReader::tokenName(int64_t tokenId) const {
    std::string name = data_->getTokenName(tokenId);
    // Token 0 stands for no token, so its empty name is returned even under a snapshot.
    if (name.empty() && tokenId != 0 && storage::currentReadSnapshot())
        throw std::runtime_error("Corrupted data: token " + std::to_string(tokenId) + " is missing");
    return name;
}

std::vector<int64_t> GraphReader::nodeIdsByLabel(const std::string &label) const {
    return requireIndexes("nodeIdsByLabel").findNodeIdsByLabel(label);
}

std::vector<int64_t> GraphReader::nodeIdsByProperty(const std::string &key, const PropertyValue &value) const {
    return requireIndexes("nodeIdsByProperty").findNodeIdsByProperty(key, value);
}

std::vector<int64_t> GraphReader::nodeIdsByPropertyRange(const std::string &key, const PropertyValue &low,
                                                         const PropertyValue &high) const {
    return requireIndexes("nodeIdsByPropertyRange").findNodeIdsByPropertyRange(key, low, high);
}

std::vector<int64_t> GraphReader::nodeIdsByComposite(const std::vector<std::string> &keys,
                                                     const std::vector<PropertyValue> &values) const {
    return requireIndexes("nodeIdsByComposite").findNodeIdsByCompositeIndex(keys, values);
}

std::vector<int64_t> GraphReader::edgeIdsByProperty(const std::string &key, const PropertyValue &value) const {
    return requireIndexes("edgeIdsByProperty").findEdgeIdsByProperty(key, value);
}

GraphReader::ThreadView GraphReader::currentView() {
    return ThreadView{storage::currentReadSnapshot(), storage::inReadOnlyTransaction(),
                      execution::StatementWrites::current()};
}

// saved_ is filled in the initializer list, before the body overwrites the thread's state; reading
// it later would save the new view instead of the old one. The saved copy also shares ownership of
// the previous snapshot, while writes is a plain pointer whose target must outlive the scope.
GraphReader::ViewScope::ViewScope(const ThreadView &view) : saved_(currentView()) {
    storage::tlsReadSnapshot = view.snapshot;
    storage::tlsReadOnlyTransaction = view.readOnly;
    execution::StatementWrites::install(view.writes);
}

// Puts back all three parts together. The state belongs to the thread, so a scope must end on the
// thread that opened it, and nested scopes must end in reverse order.
GraphReader::ViewScope::~ViewScope() {
    storage::tlsReadSnapshot = saved_.snapshot;
    storage::tlsReadOnlyTransaction = saved_.readOnly;
    execution::StatementWrites::install(saved_.writes);
}

// Every index lookup passes its own name as call, so the error tells which one was made without an
// index manager, as in "GraphReader::nodeIdsByLabel needs an index manager".
indexes::IndexManager &GraphReader::requireIndexes(const char *call) const {
    if (indexes_ == nullptr)
        throw std::logic_error(std::string("GraphReader::") + call + " needs an index manager");
    return *indexes_;
}

} // namespace graph::query
