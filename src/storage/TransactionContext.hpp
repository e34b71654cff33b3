#pragma once

#include "storage/DirtyEntry.hpp"
#include "storage/SegmentHeader.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/SlotWriter.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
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

// The before-image of an undo record: a 256-byte slot image, of which only the
// record's own bytes are held (the rest of a slot is zeros), inline, so that the
// millions of records of a bulk transaction cost no allocation each.
class UndoImage {
public:
    static constexpr std::size_t kHeld = 88;
    static_assert(Node::kImageSize <= kHeld && Edge::kImageSize <= kHeld);

    bool empty() const { return length_ == 0; }
    // kSlotSize, or 0 when empty.
    std::size_t size() const { return empty() ? 0 : kSlotSize; }
    void assign(const Node &node);
    void assign(const Edge &edge);
    void clear() { length_ = 0; }
    // Writes the whole 256-byte slot image to slot.
    void copyTo(std::uint8_t *slot) const;
    std::vector<std::uint8_t> toSlot() const;

private:
    std::uint8_t length_ = 0;
    std::array<std::uint8_t, kHeld> bytes_; // the first length_ are meaningful
};

// One node or edge change of the active transaction, enough to tell the
// observers its inverse.
struct UndoRecord {
    std::uint8_t entityType = 0; // 0 node, 1 edge
    std::int64_t entityId = 0;
    EntityChangeType operation = EntityChangeType::ADDED;
    // The slot image before the change; empty for ADDED.
    UndoImage beforeImage;
};

// The undo records of one transaction in the order they were made. Records sit
// in fixed blocks of several thousand, so a bulk transaction's millions of them
// cost one allocation per block and never move once appended.
class UndoLog {
public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    const UndoRecord &operator[](std::size_t index) const { return blocks_[index / kBlock][index % kBlock]; }
    // A default record at the end, for the caller to fill.
    UndoRecord &append();
    // Empties the log; keeps the first block allocated for reuse.
    void clear();

private:
    static constexpr std::size_t kBlock = 4096;
    std::vector<std::unique_ptr<UndoRecord[]>> blocks_;
    std::size_t size_ = 0;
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

    const UndoLog &undoLog() const { return undoLog_; }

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
    UndoLog undoLog_;
    SlotWriter slotWriter_; // encodes log images; used on the writer's thread only
    std::mutex deferredMutex_;
    std::vector<DeferredFree> deferredFrees_; // guarded by deferredMutex_
};

} // namespace graph::storage
