#include "storage/TransactionContext.hpp"

#include "storage/FixedSizeSerializer.hpp"
#include "storage/SegmentHeader.hpp"

namespace graph::storage {

void TransactionContext::begin(std::int64_t transactionId) {
    active_ = true;
    transactionId_ = transactionId;
}

void TransactionContext::clear() {
    active_ = false;
    transactionId_ = 0;
    undoLog_.clear();
    dropDeferredFrees();
}

void TransactionContext::deferFree(std::uint32_t entityType, std::int64_t id) {
    std::lock_guard lock(deferredMutex_);
    deferredFrees_.push_back({entityType, id});
}

std::vector<TransactionContext::DeferredFree> TransactionContext::takeDeferredFrees() {
    std::lock_guard lock(deferredMutex_);
    return std::exchange(deferredFrees_, {});
}

void TransactionContext::dropDeferredFrees() {
    std::lock_guard lock(deferredMutex_);
    deferredFrees_.clear();
}

template <typename T>
void TransactionContext::logChange(std::uint8_t entityType, std::int64_t id, EntityChangeType operation,
                                   const T *before, const T *after) {
    UndoRecord record{entityType, id, operation, {}};
    if (before)
        record.beforeImage = serializeEntity(*before, kSlotSize);
    // The undo record goes first: a refused log append leaves the change undoable.
    undoLog_.push_back(std::move(record));
    if (!changeLog_)
        return;
    // The log carries the new state, or for a deletion the state before it.
    const std::vector<std::uint8_t> image = after ? serializeEntity(*after, kSlotSize) : undoLog_.back().beforeImage;
    changeLog_->logEntityChange(transactionId_, entityType, operation, id, image);
}

void TransactionContext::logAddNode(const Node &node) {
    if (active_)
        logChange<Node>(0, node.id, EntityChangeType::ADDED, nullptr, &node);
}

void TransactionContext::logAddEdge(const Edge &edge) {
    if (active_)
        logChange<Edge>(1, edge.id, EntityChangeType::ADDED, nullptr, &edge);
}

void TransactionContext::logUpdateNode(const Node &newNode, const Node &oldNode) {
    if (active_)
        logChange<Node>(0, newNode.id, EntityChangeType::UPDATED, &oldNode, &newNode);
}

void TransactionContext::logUpdateEdge(const Edge &newEdge, const Edge &oldEdge) {
    if (active_)
        logChange<Edge>(1, newEdge.id, EntityChangeType::UPDATED, &oldEdge, &newEdge);
}

void TransactionContext::logDeleteNode(std::int64_t id, const std::function<Node(std::int64_t)> &current) {
    if (!active_)
        return;
    const Node before = current(id);
    logChange<Node>(0, id, EntityChangeType::DELETED, &before, nullptr);
}

void TransactionContext::logDeleteEdge(std::int64_t id, const std::function<Edge(std::int64_t)> &current) {
    if (!active_)
        return;
    const Edge before = current(id);
    logChange<Edge>(1, id, EntityChangeType::DELETED, &before, nullptr);
}

} // namespace graph::storage
