// ConstraintManager: checks deferred to the end of a statement, so they judge
// the state it leaves (a key filled by a later SET, two unique values swapped)
// rather than each write on its way there.
#include "storage/constraints/ConstraintManager.hpp"

#include "storage/data/DataManager.hpp"
#include "storage/data/IEntityObserver.hpp"

#include <algorithm>

namespace graph::storage::constraints {

// Notes the entities added while checks are deferred: the validators see an
// addition before it has an identifier. Holds the manager weakly (the
// DataManager's dispatcher owns the observer).
class ConstraintManager::AdditionObserver final : public IEntityObserver {
public:
    explicit AdditionObserver(std::weak_ptr<ConstraintManager> manager) : manager_(std::move(manager)) {}

    void onNodeAdded(const Node &node) override {
        whileDeferring([&](ConstraintManager &manager) { manager.deferNode(node); });
    }

    void onNodesAdded(const std::vector<Node> &nodes) override {
        whileDeferring([&](ConstraintManager &manager) {
            for (const Node &node : nodes)
                manager.deferNode(node);
        });
    }

    void onEdgeAdded(const Edge &edge) override {
        whileDeferring([&](ConstraintManager &manager) { manager.deferEdge(edge); });
    }

private:
    // Calls note with the manager locked, only while its checks are deferred.
    template <typename Note>
    void whileDeferring(Note &&note) const {
        const auto manager = manager_.lock();
        if (!manager || !manager->deferring_.load(std::memory_order_acquire))
            return;
        const Locked locked(*manager);
        note(*manager);
    }

    std::weak_ptr<ConstraintManager> manager_;
};

void ConstraintManager::registerAdditionObserver() {
    if (additionObserver_)
        return;
    additionObserver_ = std::make_shared<AdditionObserver>(weak_from_this());
    data()->getEventDispatcher().registerObserver(additionObserver_);
}

void ConstraintManager::deferNode(const Node &node) {
    for (std::size_t slot = 0; slot < node.labelCount && slot < node.labelIds.size(); ++slot)
        if (nodeConstraints_.count(node.labelIds[slot]) != 0) {
            deferredNodes_.push_back(node.id);
            return;
        }
}

void ConstraintManager::deferEdge(const Edge &edge) {
    if (edgeConstraints_.count(edge.typeTokenId) != 0)
        deferredEdges_.push_back(edge.id);
}

bool ConstraintManager::beginStatementChecks() {
    const Locked locked(*this);
    followRollback();
    // Without constraints there is nothing to judge, and writes skip the noting.
    if (deferring_ || (nodeConstraints_.empty() && edgeConstraints_.empty()) ||
        !data()->getTransactionContext().isActive())
        return false;
    deferredNodes_.clear();
    deferredEdges_.clear();
    deferring_.store(true, std::memory_order_release);
    return true;
}

void ConstraintManager::abandonStatementChecks() {
    deferring_.store(false, std::memory_order_release);
    const Locked locked(*this);
    deferredNodes_.clear();
    deferredEdges_.clear();
}

namespace {

std::vector<std::int64_t> distinctIds(std::vector<std::int64_t> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

} // namespace

// Each noted entity still there is checked as if inserted with what it holds
// now; a uniqueness check then finds any other entity holding the same value,
// so a duplicate the statement leaves is found from whichever side it wrote.
void ConstraintManager::finishStatementChecks() {
    deferring_.store(false, std::memory_order_release);
    const Locked locked(*this);
    const std::vector<std::int64_t> nodes = distinctIds(std::move(deferredNodes_));
    const std::vector<std::int64_t> edges = distinctIds(std::move(deferredEdges_));
    deferredNodes_.clear();
    deferredEdges_.clear();
    followRollback();
    const auto data = this->data();
    for (const std::int64_t id : nodes) {
        const Node node = data->getNode(id);
        if (node.id == 0 || !node.active)
            continue;
        std::optional<PropertyMap> properties;
        for (std::size_t slot = 0; slot < node.labelCount && slot < node.labelIds.size(); ++slot) {
            const auto list = nodeConstraints_.find(node.labelIds[slot]);
            if (list == nodeConstraints_.end())
                continue;
            if (!properties)
                properties = data->getNodeProperties(id);
            for (const auto &constraint : list->second)
                constraint->validateInsert(id, *properties);
        }
    }
    for (const std::int64_t id : edges) {
        const Edge edge = data->getEdge(id);
        if (edge.id == 0 || !edge.active)
            continue;
        const auto list = edgeConstraints_.find(edge.typeTokenId);
        if (list == edgeConstraints_.end())
            continue;
        const PropertyMap properties = data->getEdgeProperties(id);
        for (const auto &constraint : list->second)
            constraint->validateInsert(id, properties);
    }
}

} // namespace graph::storage::constraints
