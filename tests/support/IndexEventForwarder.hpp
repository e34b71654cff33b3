#pragma once

#include "query/indexes/EntityTypeIndexManager.hpp"
#include "storage/IEntityObserver.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace graph::testing {

// Forwards the DataManager's entity events to a node and an edge index set
// while they live (the index manager's maintenance without the manager).
class IndexEventForwarder final : public IEntityObserver {
public:
    using Indexes = query::indexes::EntityTypeIndexManager;

    IndexEventForwarder(std::weak_ptr<Indexes> nodes, std::weak_ptr<Indexes> edges)
        : nodes_(std::move(nodes)), edges_(std::move(edges)) {}

    void onNodeAdded(const Node &n) override { with(nodes_, [&](Indexes &m) { m.onNodeAdded(n); }); }
    void onNodesAdded(const std::vector<Node> &n) override { with(nodes_, [&](Indexes &m) { m.onNodesAdded(n); }); }
    void onNodeUpdated(const Node &o, const Node &n) override {
        with(nodes_, [&](Indexes &m) { m.onNodeUpdated(o, n); });
    }
    void onNodeDeleted(const Node &n) override { with(nodes_, [&](Indexes &m) { m.onNodeDeleted(n); }); }
    void onEdgeAdded(const Edge &e) override { with(edges_, [&](Indexes &m) { m.onEdgeAdded(e); }); }
    void onEdgesAdded(const std::vector<Edge> &e) override { with(edges_, [&](Indexes &m) { m.onEdgesAdded(e); }); }
    void onEdgeUpdated(const Edge &o, const Edge &n) override {
        with(edges_, [&](Indexes &m) { m.onEdgeUpdated(o, n); });
    }
    void onEdgeDeleted(const Edge &e) override { with(edges_, [&](Indexes &m) { m.onEdgeDeleted(e); }); }

private:
    template <typename F>
    static void with(const std::weak_ptr<Indexes> &target, F &&call) {
        if (auto manager = target.lock())
            call(*manager);
    }

    std::weak_ptr<Indexes> nodes_, edges_;
};

} // namespace graph::testing
