/*
 * Fans node, edge and state changes out to the observers, one after another on the calling thread.
 * Registration and notification meet only at the list pointer, which both touch under the mutex.
 * The suppression flag is consulted for node and edge updates alone; additions, deletions and
 * state updates go out regardless.
 */
#include "storage/data/EntityEventDispatcher.hpp"

namespace graph::storage {

void EntityEventDispatcher::registerObserver(ObserverPtr observer) {
    std::lock_guard lock(mutex_);
    // Appending to the current list could reallocate it under a notification still iterating, so
    // the copy is extended instead.
    auto next = std::make_shared<ObserverList>(*observers_);
    next->push_back(std::move(observer));
    observers_ = std::move(next);
    // Stored once the new list is in place: a thread that sees a nonzero count finds the observer
    // when it notifies.
    observerCount_.store(observers_->size(), std::memory_order_release);
}

void EntityEventDispatcher::registerValidator(ValidatorPtr validator) {
    std::lock_guard lock(mutex_);
    validators_.push_back(std::move(validator));
}

template <typename Call>
void EntityEventDispatcher::forEachObserver(Call &&call) {
    // This reference keeps the list and its observers alive through the loop, even if a callback
    // registers another observer and replaces observers_.
    std::shared_ptr<const ObserverList> observers;
    {
        std::lock_guard lock(mutex_);
        observers = observers_;
    }
    for (const ObserverPtr &observer : *observers)
        call(*observer);
}

void EntityEventDispatcher::notifyNodeAdded(const Node &node) {
    forEachObserver([&](IEntityObserver &o) { o.onNodeAdded(node); });
}

void EntityEventDispatcher::notifyNodesAdded(const std::vector<Node> &nodes) {
    forEachObserver([&](IEntityObserver &o) { o.onNodesAdded(nodes); });
}

void EntityEventDispatcher::notifyNodeUpdated(const Node &oldNode, const Node &newNode) {
    if (suppressUpdateEvents())
        return;
    forEachObserver([&](IEntityObserver &o) { o.onNodeUpdated(oldNode, newNode); });
}

void EntityEventDispatcher::notifyNodeDeleted(const Node &node) {
    forEachObserver([&](IEntityObserver &o) { o.onNodeDeleted(node); });
}

void EntityEventDispatcher::notifyEdgeAdded(const Edge &edge) {
    forEachObserver([&](IEntityObserver &o) { o.onEdgeAdded(edge); });
}

void EntityEventDispatcher::notifyEdgeUpdated(const Edge &oldEdge, const Edge &newEdge) {
    if (suppressUpdateEvents())
        return;
    forEachObserver([&](IEntityObserver &o) { o.onEdgeUpdated(oldEdge, newEdge); });
}

void EntityEventDispatcher::notifyEdgeDeleted(const Edge &edge) {
    forEachObserver([&](IEntityObserver &o) { o.onEdgeDeleted(edge); });
}

void EntityEventDispatcher::notifyStateUpdated(const State &oldState, const State &newState) {
    forEachObserver([&](IEntityObserver &o) { o.onStateUpdated(oldState, newState); });
}

} // namespace graph::storage
