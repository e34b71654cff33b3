// DataManager: the rollback of the active write transaction and the identifiers
// its commit releases.
#include "storage/data/DataManager.hpp"
#include "storage/data/EdgeManager.hpp"
#include "storage/data/NodeManager.hpp"
#include "storage/data/PagePool.hpp"
#include "storage/data/PendingWriteRegistry.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "storage/data/StateManager.hpp"
#include "storage/data/UndoScope.hpp"
#include "storage/segments/EntityDecoding.hpp"
#include "storage/segments/IDAllocator.hpp"

#include <unordered_map>
#include <unordered_set>

namespace graph::storage {

namespace {

void notifyAdded(EntityEventDispatcher &d, const Node &node) { d.notifyNodeAdded(node); }
void notifyAdded(EntityEventDispatcher &d, const Edge &edge) { d.notifyEdgeAdded(edge); }
void notifyUpdated(EntityEventDispatcher &d, const Node &from, const Node &to) { d.notifyNodeUpdated(from, to); }
void notifyUpdated(EntityEventDispatcher &d, const Edge &from, const Edge &to) { d.notifyEdgeUpdated(from, to); }
void notifyDeleted(EntityEventDispatcher &d, const Node &node) { d.notifyNodeDeleted(node); }
void notifyDeleted(EntityEventDispatcher &d, const Edge &edge) { d.notifyEdgeDeleted(edge); }

// Sends the observers the inverse of one type's logged changes, newest first.
// Each inverse starts from the state the observers were last told of (their
// view), not from the final pending state, so a chain of changes unwinds step by
// step. Once an addition is undone, older records of that entity are skipped: an
// added edge is linked, and logged as updated, before its addition is logged.
template <typename T>
class Unwinder {
public:
    Unwinder(EntityEventDispatcher &dispatcher, BaseEntityManager<T> &manager)
        : dispatcher_(dispatcher), manager_(manager) {}

    void undo(const UndoRecord &record) {
        const std::int64_t id = record.entityId;
        if (gone_.count(id) != 0)
            return;
        T before;
        switch (record.operation) {
        case EntityChangeType::ADDED: {
            T current = viewOf(id);
            // Deleted without a record of its own (an edge of a deleted node):
            // the identifier is all that is left to name it.
            if (current.id == 0)
                current.id = id;
            gone_.insert(id);
            view_.erase(id);
            notifyDeleted(dispatcher_, current);
            break;
        }
        case EntityChangeType::UPDATED:
            if (decode(record.beforeImage, before)) {
                const T current = viewOf(id);
                view_[id] = before;
                notifyUpdated(dispatcher_, current, before);
            }
            break;
        case EntityChangeType::DELETED:
            if (decode(record.beforeImage, before)) {
                view_[id] = before;
                notifyAdded(dispatcher_, before);
            }
            break;
        }
    }

private:
    static bool decode(const UndoImage &image, T &out) {
        if (image.empty())
            return false;
        std::uint8_t slot[kSlotSize];
        image.copyTo(slot);
        out = decodeSlot<T>(slot);
        return true;
    }

    T viewOf(std::int64_t id) {
        const auto it = view_.find(id);
        return it != view_.end() ? it->second : manager_.get(id);
    }

    EntityEventDispatcher &dispatcher_;
    BaseEntityManager<T> &manager_;
    std::unordered_map<std::int64_t, T> view_;
    std::unordered_set<std::int64_t> gone_;
};

// Tells the observers the inverse of the undo log's records from first on,
// newest first.
void unwind(EntityEventDispatcher &dispatcher, BaseEntityManager<Node> &nodeManager,
            BaseEntityManager<Edge> &edgeManager, const TransactionContext &context, std::size_t first) {
    const UndoScope undoing;
    Unwinder<Node> nodes(dispatcher, nodeManager);
    Unwinder<Edge> edges(dispatcher, edgeManager);
    const auto &undo = context.undoLog();
    for (std::size_t index = undo.size(); index-- > first;) {
        const UndoRecord &record = undo[index];
        // One broken record must not keep the others from being undone.
        try {
            if (record.entityType == 0)
                nodes.undo(record);
            else if (record.entityType == 1)
                edges.undo(record);
        } catch (...) {
        }
    }
}

} // namespace

void DataManager::rollbackActiveTransaction() {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    // The undo notifications may write (index maintenance); none of that may
    // start an automatic flush of changes about to be discarded.
    const bool wasInTransaction = persistence_->inTransaction();
    persistence_->setInTransaction(true);
    unwind(dispatcher_, *nodeManager_, *edgeManager_, transactionContext_, 0);
    // Nothing of the transaction has been saved, so forgetting every pending
    // change takes it back; identifiers it deleted were never freed.
    transactionContext_.dropDeferredFrees();
    pendingWrites_->discardAll();
    persistence_->clearAll();
    persistence_->setInTransaction(wasInTransaction);
    pagePool_->clear();
    // The key index followed the discarded state writes (a removed key is gone
    // from it, a new one points at a discarded record); take it from the file.
    stateManager_->rebuildKeyIndexAfterTransaction();
}

TransactionContext::Mark DataManager::beginStatement() {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    pendingWrites_->writeAll();
    persistence_->beginStatementJournal();
    stateManager_->beginStatement();
    TransactionContext::Mark mark = transactionContext_.mark();
    mark.maxIds.emplace();
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        (*mark.maxIds)[type] = allocators_[type]->getMaxId();
    return mark;
}

void DataManager::endStatement() {
    const PassGate::Operation passage(passGate_);
    persistence_->endStatementJournal();
}

void DataManager::rollbackStatement(const TransactionContext::Mark &mark) {
    const PassGate::Operation passage(passGate_);
    requireInitialized();
    unwind(dispatcher_, *nodeManager_, *edgeManager_, transactionContext_, mark.undoRecords);
    // What the observers wrote meanwhile is journaled too, so the restore
    // below takes it back with the statement's own changes.
    pendingWrites_->discardAll();
    persistence_->rollbackStatementJournal();
    transactionContext_.truncateTo(mark);
    // Nothing the statement numbered is kept: a commit must not write its
    // ids into the header as if segments held them.
    if (mark.maxIds)
        for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
            allocators_[type]->lowerMaxIdTo((*mark.maxIds)[type]);
    pagePool_->clear();
    stateManager_->rebuildKeyIndexAfterStatement();
}

void DataManager::releaseDeferredFrees() {
    for (const TransactionContext::DeferredFree &entry : transactionContext_.takeDeferredFrees())
        allocators_.at(entry.entityType)->freeUnsaved(entry.id);
}

} // namespace graph::storage
