#pragma once

#include "storage/DirtyEntry.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Node.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace graph::storage {

// The write-ahead log's entity-change append, as the transaction context sees it.
// The log manager implements it; until a log exists the context has none.
class EntityChangeLog {
public:
    virtual ~EntityChangeLog() = default;
    // image is the entity's 256-byte slot image: the new state for ADDED and
    // UPDATED, the state before the change for DELETED.
    virtual void logEntityChange(std::int64_t transactionId, std::uint8_t entityType, EntityChangeType operation,
                                 std::int64_t entityId, const std::vector<std::uint8_t> &image) = 0;
};

// One node or edge change of the active transaction, enough to tell the
// observers its inverse.
struct UndoRecord {
    std::uint8_t entityType = 0; // 0 node, 1 edge
    std::int64_t entityId = 0;
    EntityChangeType operation = EntityChangeType::ADDED;
    // 256-byte slot image before the change; empty for ADDED.
    std::vector<std::uint8_t> beforeImage;
};

// Undo records and write-ahead-log records of the one active read-write
// transaction, and the identifiers of deleted never-saved entities waiting for the
// next commit or save. Embedded in the DataManager; the transaction manager begins
// and clears it. The transaction lock admits one writer, so only the deferred
// frees, which a save on another thread may release, have a lock of their own.
// Every log operation does nothing while the context is inactive.
class TransactionContext {
public:
    struct DeferredFree {
        std::uint32_t entityType;
        std::int64_t id;
    };

    void begin(std::int64_t transactionId);
    // Ends the transaction: undo records and any identifiers still waiting to be
    // freed are dropped (an identifier left unfreed is a gap, never a reuse).
    void clear();
    bool isActive() const { return active_; }
    std::int64_t transactionId() const { return transactionId_; }

    // Set by the database root once the log exists; not owned.
    void setChangeLog(EntityChangeLog *log) { changeLog_ = log; }
    EntityChangeLog *changeLog() const { return changeLog_; }

    // After the manager added the entity (its identifier is set).
    void logAddNode(const Node &node);
    void logAddEdge(const Edge &edge);
    // Before the manager's update.
    void logUpdateNode(const Node &newNode, const Node &oldNode);
    void logUpdateEdge(const Edge &newEdge, const Edge &oldEdge);
    // Before the manager's removal; current is called only while active and
    // yields the entity's state before the deletion.
    void logDeleteNode(std::int64_t id, const std::function<Node(std::int64_t)> &current);
    void logDeleteEdge(std::int64_t id, const std::function<Edge(std::int64_t)> &current);

    const std::vector<UndoRecord> &undoLog() const { return undoLog_; }

    // An identifier to hand back to its allocator only once a commit's or a
    // save's writing succeeded, and to forget on rollback.
    void deferFree(std::uint32_t entityType, std::int64_t id);
    std::vector<DeferredFree> takeDeferredFrees();
    void dropDeferredFrees();

private:
    template <typename T>
    void logChange(std::uint8_t entityType, std::int64_t id, EntityChangeType operation, const T *before,
                   const T *after);

    bool active_ = false;
    std::int64_t transactionId_ = 0;
    EntityChangeLog *changeLog_ = nullptr;
    std::vector<UndoRecord> undoLog_;
    std::mutex deferredMutex_;
    std::vector<DeferredFree> deferredFrees_; // guarded by deferredMutex_
};

} // namespace graph::storage
