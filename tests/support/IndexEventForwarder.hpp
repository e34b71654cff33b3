/*
 * Passes entity events on to two index sets, node events to one and edge events to the other, and
 * builds such sets with fixed settings. Each handler goes through the private helper, which calls
 * the same-named method on the target if that still exists. The forwarder does not register itself
 * anywhere: whoever creates it must attach it as an observer.
 */
#pragma once

#include "query/indexes/EntityTypeIndexManager.hpp"
#include "storage/data/IEntityObserver.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace graph::testing {

// Forwards the DataManager's entity events to a node and an edge index set
// while they live (the index manager's maintenance without the manager).
class IndexEventForwarder final : public IEntityObserver {
public:
    using Indexes = query::indexes::EntityTypeIndexManager;

    // Weak pointers leave ownership with the caller, so the forwarder does not keep an index set
    // alive.
    IndexEventForwarder(std::weak_ptr<Indexes> nodes, std::weak_ptr<Indexes> edges)
        : nodes_(std::move(nodes)), edges_(std::move(edges)) {}

    void onNodeAdded(const Node &n) override {
        with(nodes_, [&](Indexes &m) { m.onNodeAdded(n); });
    }
    // A batch is passed on whole, not split into single events, so the set's own batch method
    // runs.
    void onNodesAdded(const std::vector<Node> &n) override {
        with(nodes_, [&](Indexes &m) { m.onNodesAdded(n); });
    }
    void onNodeUpdated(const Node &o, const Node &n) override {
        with(nodes_, [&](Indexes &m) { m.onNodeUpdated(o, n); });
    }
    void onNodeDeleted(const Node &n) override {
        with(nodes_, [&](Indexes &m) { m.onNodeDeleted(n); });
    }
    void onEdgeAdded(const Edge &e) override {
        with(edges_, [&](Indexes &m) { m.onEdgeAdded(e); });
    }
    void onEdgesAdded(const std::vector<Edge> &e) override {
        with(edges_, [&](Indexes &m) { m.onEdgesAdded(e); });
    }
    void onEdgeUpdated(const Edge &o, const Edge &n) override {
        with(edges_, [&](Indexes &m) { m.onEdgeUpdated(o, n); });
    }
    void onEdgeDeleted(const Edge &e) override {
        with(edges_, [&](Indexes &m) { m.onEdgeDeleted(e); });
    }

private:
    // Shared by all handlers. An event for a set that has been destroyed is dropped silently, and
    // the other set is unaffected.
    template <typename F>
    static void with(const std::weak_ptr<Indexes> &target, F &&call) {
        // The locked pointer keeps the set alive until the call returns.
        if (auto manager = target.lock())
            call(*manager);
    }

    std::weak_ptr<Indexes> nodes_, edges_;
};

// The node and edge index sets as the index manager builds them: the tree types
// and state prefixes are what stored files hold.
inline std::shared_ptr<query::indexes::EntityTypeIndexManager>
makeNodeIndexSet(const std::shared_ptr<storage::DataManager> &data,
                 const std::shared_ptr<storage::state::SystemStateManager> &state) {
    // The numbers 1 and 2 and the "node." prefixes are not used by makeEdgeIndexSet. Swapping or
    // reusing them would break the match with stored files.
    return std::make_shared<query::indexes::EntityTypeIndexManager>(data, state, 1, "node.index.label", 2,
                                                                    "node.index.property");
}

// The counterpart for edges, with 3 and 4 and "edge." prefixes. The slot called label is where
// edge types are looked up.
inline std::shared_ptr<query::indexes::EntityTypeIndexManager>
makeEdgeIndexSet(const std::shared_ptr<storage::DataManager> &data,
                 const std::shared_ptr<storage::state::SystemStateManager> &state) {
    return std::make_shared<query::indexes::EntityTypeIndexManager>(data, state, 3, "edge.index.label", 4,
                                                                    "edge.index.property");
}

} // namespace graph::testing
