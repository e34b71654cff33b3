#include "storage/TransactionContext.hpp"

#include <cstring>

namespace graph::storage {

void UndoImage::assign(const Node &node) {
    node.encode(bytes_.data());
    length_ = static_cast<std::uint8_t>(Node::kImageSize);
}

void UndoImage::assign(const Edge &edge) {
    edge.encode(bytes_.data());
    length_ = static_cast<std::uint8_t>(Edge::kImageSize);
}

void UndoImage::copyTo(std::uint8_t *slot) const {
    std::memcpy(slot, bytes_.data(), length_);
    std::memset(slot + length_, 0, kSlotSize - length_);
}

std::vector<std::uint8_t> UndoImage::toSlot() const {
    std::vector<std::uint8_t> slot(size());
    if (!slot.empty())
        copyTo(slot.data());
    return slot;
}

UndoRecord &UndoLog::append() {
    // Blocks are default-initialized: image bytes are written only when used,
    // so each record's memory is touched once.
    if (size_ == blocks_.size() * kBlock)
        blocks_.push_back(std::unique_ptr<UndoRecord[]>(new UndoRecord[kBlock]));
    UndoRecord &record = blocks_[size_ / kBlock][size_ % kBlock];
    record.entityType = 0;
    record.entityId = 0;
    record.operation = EntityChangeType::ADDED;
    record.beforeImage.clear();
    ++size_;
    return record;
}

void UndoLog::clear() {
    // The first block stays for the next transaction: allocating, faulting in
    // and freeing ~450 KB per small commit was a measurable share of its cost.
    // Records are reset by append(), so stale contents are never read.
    if (blocks_.size() > 1)
        blocks_.resize(1);
    size_ = 0;
}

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
    UndoRecord &record = undoLog_.append();
    record.entityType = entityType;
    record.entityId = id;
    record.operation = operation;
    // The undo record goes first: a refused log append leaves the change undoable.
    if (before)
        record.beforeImage.assign(*before);
    if (!changeLog_)
        return;
    // The log carries the new state, or for a deletion the state before it.
    if (!after) {
        changeLog_->logEntityChange(transactionId_, entityType, operation, id, record.beforeImage.toSlot());
        return;
    }
    std::vector<std::uint8_t> image(kSlotSize);
    slotWriter_.write(*after, image.data());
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
