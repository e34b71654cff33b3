// IndexManager: re-filing index entries after compaction renumbered entities.
#include "query/indexes/IndexManager.hpp"

#include "query/indexes/VectorIndexManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/LiveReadScope.hpp"

namespace graph::query::indexes {

namespace {

// The moved entities as they now stand, properties loaded, each beside a copy
// under its old id: what the indexes filed before the move.
template <typename T, typename Read, typename ReadProperties>
std::vector<std::pair<T, T>> movedEntities(const std::unordered_map<std::int64_t, std::int64_t> &moves, Read read,
                                           ReadProperties readProperties) {
    std::vector<std::pair<T, T>> moved;
    moved.reserve(moves.size());
    for (const auto &[oldId, newId] : moves) {
        T now = read(newId);
        if (now.id != newId || !now.active)
            continue;
        now.setProperties(readProperties(newId));
        T before = now;
        before.id = oldId;
        moved.emplace_back(std::move(before), std::move(now));
    }
    return moved;
}

} // namespace

// Like onStorageFlush, takes none of the command locks: the compacting thread
// holds the storage's flush and save mutexes, which a command may be waiting
// for while it holds them. Every old entry goes before any new one is filed:
// an old id may be another entity's new one.
void IndexManager::onEntitiesRenumbered(const storage::RenumberedEntities &renumbered) {
    storage::LiveReadScope live;
    auto &data = *dataManager_;
    const auto nodes = movedEntities<Node>(
        renumbered.nodes, [&](std::int64_t id) { return data.getNode(id); },
        [&](std::int64_t id) { return data.getNodeProperties(id); });
    const auto edges = movedEntities<Edge>(
        renumbered.edges, [&](std::int64_t id) { return data.getEdge(id); },
        [&](std::int64_t id) { return data.getEdgeProperties(id); });
    const CompositeKeyLists composites = compositeKeyLists();
    for (const auto &[before, now] : nodes) {
        nodeIndexes_->onNodeDeleted(before);
        removeNodeComposites(before, composites);
    }
    for (const auto &[before, now] : edges)
        onEdgeDeleted(before);
    for (const auto &[before, now] : nodes) {
        nodeIndexes_->onNodeAdded(now);
        indexNodeComposites(now, composites);
    }
    for (const auto &[before, now] : edges)
        onEdgeAdded(now);
    // Vector entries are renamed in place: taken out and put back, a node
    // that kept its id would lose the links that moved ones held to it.
    vectorIndexManager_->renumberNodes(renumbered.nodes);
}

} // namespace graph::query::indexes
