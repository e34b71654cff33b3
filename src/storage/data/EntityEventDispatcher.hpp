#pragma once

#include "storage/constraints/IEntityValidator.hpp"
#include "storage/data/IEntityObserver.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace graph::storage {

// Hands node, edge and state changes to the registered observers, and holds the
// validators the DataManager's writes consult. Part of the DataManager; items are
// kept for its whole life, in registration order, without duplicate checks.
//
// Locking: a mutex guards the observer list, which registration replaces whole;
// a notification takes the current list under it and calls the observers
// without it. No lock of the dispatcher is held while an observer runs, so an
// observer may write (and be notified again) and take its own locks in any
// order relative to the writes that reach it (index locks are held around state
// writes, which notify too). Validators and the suppression flag are read
// without it: validators are registered before the first query, the flag
// changes only on the single writer's thread.
class EntityEventDispatcher {
public:
    using ObserverPtr = std::shared_ptr<IEntityObserver>;
    using ValidatorPtr = std::shared_ptr<constraints::IEntityValidator>;

    void registerObserver(ObserverPtr observer);
    void registerValidator(ValidatorPtr validator);
    const std::vector<ValidatorPtr> &validators() const { return validators_; }
    // False until an observer is registered; lets bulk writes skip preparing events.
    bool hasObservers() const { return observerCount_.load(std::memory_order_acquire) != 0; }

    // An observer's error ends the loop (later observers miss the event) and
    // reaches the caller. An observer registered during a notification sees the
    // next one.
    void notifyNodeAdded(const Node &node);
    void notifyNodesAdded(const std::vector<Node> &nodes);
    void notifyNodeUpdated(const Node &oldNode, const Node &newNode);
    void notifyNodeDeleted(const Node &node);
    void notifyEdgeAdded(const Edge &edge);
    void notifyEdgeUpdated(const Edge &oldEdge, const Edge &newEdge);
    void notifyEdgeDeleted(const Edge &edge);
    void notifyStateUpdated(const State &oldState, const State &newState);

    // While set, the two update notifications are dropped; the DataManager's
    // property operations set it around their inner update, which they report
    // themselves as one event.
    void setSuppressUpdateEvents(bool suppress) { suppressUpdateEvents_.store(suppress); }
    bool suppressUpdateEvents() const { return suppressUpdateEvents_.load(); }

private:
    using ObserverList = std::vector<ObserverPtr>;

    template <typename Call>
    void forEachObserver(Call &&call);

    // Never changed in place: registration installs a new list, so a taken
    // list stays valid and unchanged while its observers run.
    std::shared_ptr<const ObserverList> observers_ = std::make_shared<const ObserverList>();
    std::vector<ValidatorPtr> validators_;
    std::mutex mutex_;
    std::atomic<bool> suppressUpdateEvents_{false};
    std::atomic<std::size_t> observerCount_{0};
};

} // namespace graph::storage
