#include "storage/data/TransactionContext.hpp"

#include <cstring>
#include <iterator>
#include <stdexcept>

namespace graph::storage {

void UndoImage::copyTo(std::uint8_t *slot) const {
    std::memset(slot, 0, kSlotSize);
    if (empty())
        return;
    const std::uint64_t *next = words_;
    for (std::size_t i = 0; i < kWords; ++i)
        if (wordMask_ & (1u << i))
            std::memcpy(slot + i * 8, next++, 8);
}

std::vector<std::uint8_t> UndoImage::toSlot() const {
    std::vector<std::uint8_t> slot(size());
    if (!slot.empty())
        copyTo(slot.data());
    return slot;
}

UndoLog::UndoLog() = default;
UndoLog::~UndoLog() = default;

UndoRecord UndoLog::operator[](std::size_t index) const {
    const Entry &entry = blocks_[index / kBlock][index % kBlock];
    UndoRecord record;
    record.entityType = entry.entityType;
    record.entityId = entry.entityId;
    record.operation = static_cast<EntityChangeType>(entry.operation);
    if (entry.image != kNoImage)
        record.beforeImage =
            UndoImage(wordBlocks_[entry.image / kWordBlock].get() + entry.image % kWordBlock, entry.wordMask);
    return record;
}

// Blocks are allocated uninitialized: each record and image word is written
// once, when appended, so a bulk transaction touches each page of them once.
UndoLog::Entry &UndoLog::nextEntry() {
    if (size_ == blocks_.size() * kBlock)
        blocks_.push_back(std::unique_ptr<Entry[]>(new Entry[kBlock]));
    return blocks_[size_ / kBlock][size_ % kBlock];
}

void UndoLog::appendImage(Entry &entry, const std::uint8_t *image) {
    std::uint64_t words[UndoImage::kWords];
    std::memcpy(words, image, sizeof(words));
    std::uint16_t mask = 0;
    std::size_t held = 0;
    for (std::size_t i = 0; i < UndoImage::kWords; ++i)
        if (words[i] != 0) {
            mask = static_cast<std::uint16_t>(mask | (1u << i));
            words[held++] = words[i];
        }
    // An all-zero image still takes a word, so that it has a place to point at.
    const std::size_t taken = held != 0 ? held : 1;
    std::size_t at = words_;
    if (at % kWordBlock + taken > kWordBlock)
        at += kWordBlock - at % kWordBlock; // the rest of this block is too short
    if (at + taken >= kNoImage)
        throw std::length_error("Too many undo images in one transaction");
    if (wordBlocks_.size() * kWordBlock < at + taken)
        wordBlocks_.push_back(std::unique_ptr<std::uint64_t[]>(new std::uint64_t[kWordBlock]));
    std::memcpy(wordBlocks_[at / kWordBlock].get() + at % kWordBlock, words, taken * 8);
    words_ = at + taken;
    entry.image = static_cast<std::uint32_t>(at);
    entry.wordMask = mask;
}

void UndoLog::append(std::uint8_t entityType, std::int64_t entityId, EntityChangeType operation) {
    Entry &entry = nextEntry();
    entry = {entityId, kNoImage, 0, entityType, static_cast<std::uint8_t>(operation)};
    ++size_;
}

namespace {

// One record with its before-image, for a node or an edge.
template <typename T>
void appendWithImage(UndoLog &log, std::uint8_t entityType, std::int64_t entityId, EntityChangeType operation,
                     const T &before) {
    std::uint8_t image[UndoImage::kWords * 8] = {};
    before.encode(image);
    log.appendEncoded(entityType, entityId, operation, image);
}

} // namespace

void UndoLog::appendEncoded(std::uint8_t entityType, std::int64_t entityId, EntityChangeType operation,
                            const std::uint8_t *image) {
    // Both blocks exist before the count moves, so a failed allocation leaves
    // the log as it was (at most an unused block more).
    Entry &entry = nextEntry();
    entry = {entityId, kNoImage, 0, entityType, static_cast<std::uint8_t>(operation)};
    appendImage(entry, image);
    ++size_;
}

void UndoLog::append(std::uint8_t entityType, std::int64_t entityId, EntityChangeType operation, const Node &before) {
    appendWithImage(*this, entityType, entityId, operation, before);
}

void UndoLog::append(std::uint8_t entityType, std::int64_t entityId, EntityChangeType operation, const Edge &before) {
    appendWithImage(*this, entityType, entityId, operation, before);
}

void UndoLog::clear() {
    // Blocks up to a few MiB stay for the next transaction: allocating,
    // faulting in and freeing them per commit was a measurable share of a
    // small commit's cost, and freed at the top of the heap they go back to
    // the system, so a batch of bulk commits faulted them in again each time.
    if (blocks_.size() > kKeptBlocks)
        blocks_.resize(kKeptBlocks);
    if (wordBlocks_.size() > kKeptWordBlocks)
        wordBlocks_.resize(kKeptWordBlocks);
    size_ = 0;
    words_ = 0;
}

void IdRunSet::insert(std::int64_t id) {
    if (!runs_.empty()) {
        auto &last = *runs_.rbegin();
        if (last.second + 1 == id) {
            last.second = id;
            return;
        }
    }
    auto next = runs_.upper_bound(id);
    if (next != runs_.begin()) {
        auto prev = std::prev(next);
        if (id <= prev->second)
            return;
        if (prev->second + 1 == id) {
            prev->second = id;
            if (next != runs_.end() && next->first == id + 1) {
                prev->second = next->second;
                runs_.erase(next);
            }
            return;
        }
    }
    if (next != runs_.end() && next->first == id + 1) {
        const std::int64_t last = next->second;
        runs_.erase(next);
        runs_.emplace(id, last);
        return;
    }
    runs_.emplace(id, id);
}

bool IdRunSet::contains(std::int64_t id) const {
    if (runs_.empty())
        return false;
    const auto &last = *runs_.rbegin();
    if (id >= last.first)
        return id <= last.second;
    auto next = runs_.upper_bound(id);
    if (next == runs_.begin())
        return false;
    return id <= std::prev(next)->second;
}

void TransactionContext::begin(std::int64_t transactionId) {
    transactionId_ = transactionId;
    addedNodes_.clear();
    addedEdges_.clear();
    active_.store(true, std::memory_order_release);
}

void TransactionContext::clear() {
    active_.store(false, std::memory_order_release);
    transactionId_ = 0;
    edgeBeingAdded_ = 0;
    undoLog_.clear();
    addedNodes_.clear();
    addedEdges_.clear();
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

TransactionContext::Mark TransactionContext::mark() {
    std::lock_guard lock(deferredMutex_);
    return {undoLog_.size(), deferredFrees_.size(), std::nullopt};
}

void TransactionContext::truncateTo(const Mark &mark) {
    undoLog_.truncate(mark.undoRecords);
    std::lock_guard lock(deferredMutex_);
    // The statement's deletions are undone: freeing their identifiers at the
    // commit would hand out identifiers of live entities.
    if (mark.deferredFrees < deferredFrees_.size())
        deferredFrees_.resize(mark.deferredFrees);
}

template <typename T>
void TransactionContext::logChange(std::uint8_t entityType, std::int64_t id, EntityChangeType operation,
                                   const T *before, const T *after, bool undoable) {
    // The undo record goes first: a refused log append leaves the change undoable.
    if (undoable && before)
        undoLog_.append(entityType, id, operation, *before);
    else if (undoable)
        undoLog_.append(entityType, id, operation);
    if (!changeLog_)
        return;
    // The log carries the new state, or for a deletion the state before it.
    if (!after) {
        changeLog_->logEntityChange(transactionId_, entityType, operation, id,
                                    undoLog_[undoLog_.size() - 1].beforeImage.toSlot());
        return;
    }
    std::vector<std::uint8_t> image(kSlotSize);
    slotWriter_.write(*after, image.data());
    changeLog_->logEntityChange(transactionId_, entityType, operation, id, image);
}

void TransactionContext::logAddNode(const Node &node) {
    if (!active_)
        return;
    logChange<Node>(0, node.id, EntityChangeType::ADDED, nullptr, &node);
    addedNodes_.insert(node.id);
}

void TransactionContext::logAddEdge(const Edge &edge) {
    if (!active_)
        return;
    logChange<Edge>(1, edge.id, EntityChangeType::ADDED, nullptr, &edge);
    addedEdges_.insert(edge.id);
}

void TransactionContext::logUpdateNode(const Node &newNode, const Node &oldNode) {
    if (!active_)
        return;
    const bool linkOfAdded = edgeBeingAdded_ != 0 && addedNodes_.contains(newNode.id);
    logChange<Node>(0, newNode.id, EntityChangeType::UPDATED, &oldNode, &newNode, !linkOfAdded);
}

void TransactionContext::logUpdateEdge(const Edge &newEdge, const Edge &oldEdge) {
    if (!active_)
        return;
    const bool linkOfAdded =
        edgeBeingAdded_ != 0 && (newEdge.id == edgeBeingAdded_ || addedEdges_.contains(newEdge.id));
    logChange<Edge>(1, newEdge.id, EntityChangeType::UPDATED, &oldEdge, &newEdge, !linkOfAdded);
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
