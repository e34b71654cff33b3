#pragma once

#include "storage/data/DirtyEntry.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Node.hpp"
#include "storage/segments/SegmentHeader.hpp"
#include "storage/segments/SlotWriter.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// The before-image of an undo record, a view into the undo log, valid until the
// log is cleared. The log keeps only the nonzero 8-byte words of the record's
// image (wordMask bit i set: word i is held, in order); the rest of the 256-byte
// slot is zeros.
class UndoImage {
public:
    static constexpr std::size_t kWords = 11; // 88 bytes cover either record image

    UndoImage() = default;
    UndoImage(const std::uint64_t *words, std::uint16_t wordMask) : words_(words), wordMask_(wordMask) {}

    bool empty() const { return words_ == nullptr; }
    // kSlotSize, or 0 when empty.
    std::size_t size() const { return empty() ? 0 : kSlotSize; }
    // Writes the whole 256-byte slot image to slot.
    void copyTo(std::uint8_t *slot) const;
    std::vector<std::uint8_t> toSlot() const;

private:
    const std::uint64_t *words_ = nullptr;
    std::uint16_t wordMask_ = 0;
};

// One node or edge change of the active transaction, enough to tell the
// observers its inverse. Handed out by value by the undo log.
struct UndoRecord {
    std::uint8_t entityType = 0; // 0 node, 1 edge
    std::int64_t entityId = 0;
    EntityChangeType operation = EntityChangeType::ADDED;
    // The slot image before the change; empty for ADDED.
    UndoImage beforeImage;
};

// The undo records of one transaction in the order they were made. A record is
// 16 bytes; before-images (updates and deletions only) sit apart as their
// nonzero words (a node or edge image is mostly zero words: unused label slots,
// empty list links), about half the image. Both live in fixed blocks that never
// move, so a bulk transaction's millions of records cost one allocation per
// block and an addition costs no image space. Used on the writer's thread only.
class UndoLog {
public:
    static_assert(Node::kImageSize <= UndoImage::kWords * 8 && Edge::kImageSize <= UndoImage::kWords * 8);

    UndoLog();
    ~UndoLog();
    UndoLog(const UndoLog &) = delete;
    UndoLog &operator=(const UndoLog &) = delete;

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    UndoRecord operator[](std::size_t index) const;
    // A record without a before-image.
    void append(std::uint8_t entityType, std::int64_t entityId, EntityChangeType operation);
    // A record whose before-image is the entity's encoded image.
    void append(std::uint8_t entityType, std::int64_t entityId, EntityChangeType operation, const Node &before);
    void append(std::uint8_t entityType, std::int64_t entityId, EntityChangeType operation, const Edge &before);
    // A record whose before-image is already encoded (UndoImage::kWords words).
    void appendEncoded(std::uint8_t entityType, std::int64_t entityId, EntityChangeType operation,
                       const std::uint8_t *image);
    // Empties the log; keeps a few blocks of each kind allocated for reuse.
    void clear();
    // Drops the records from index size on (a statement's, undone by its caller).
    void truncate(std::size_t size) {
        if (size < size_)
            size_ = size;
    }

private:
    // One record. image is the index of its first held word, kNoImage for none.
    struct Entry {
        std::int64_t entityId;
        std::uint32_t image;
        std::uint16_t wordMask;
        std::uint8_t entityType;
        std::uint8_t operation;
    };
    static_assert(sizeof(Entry) == 16);
    static constexpr std::uint32_t kNoImage = 0xFFFFFFFFu;
    static constexpr std::size_t kBlock = 4096;      // records per block
    static constexpr std::size_t kWordBlock = 65536; // image words per block
    // What clear() keeps: 1 MiB of records and 4 MiB of image words.
    static constexpr std::size_t kKeptBlocks = 16;
    static constexpr std::size_t kKeptWordBlocks = 8;

    Entry &nextEntry();
    // Keeps the nonzero words of an image (kWords * 8 bytes, zero-padded).
    void appendImage(Entry &entry, const std::uint8_t *image);

    std::vector<std::unique_ptr<Entry[]>> blocks_;
    std::vector<std::unique_ptr<std::uint64_t[]>> wordBlocks_;
    std::size_t size_ = 0;
    std::size_t words_ = 0; // next free word; an image never spans two blocks
};

// A set of identifiers kept as runs of consecutive ones: the entities a
// transaction added, which come mostly in ascending order, so a bulk load is a
// run or a few. Used on the writer's thread only.
class IdRunSet {
public:
    void insert(std::int64_t id);
    bool contains(std::int64_t id) const;
    void clear() { runs_.clear(); }

private:
    std::map<std::int64_t, std::int64_t> runs_; // first -> last, disjoint, not adjoining
};

// Undo records and write-ahead-log records of the one active read-write
// transaction, and the identifiers of deleted never-saved entities waiting for the
// next commit or save. Embedded in the DataManager; the transaction manager begins
// and clears it. The transaction lock admits one writer, so only the deferred
// frees, which a save on another thread may release, have a lock of their own,
// and the active flag, which writes and flushes on any thread read, is atomic.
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
    bool isActive() const { return active_.load(std::memory_order_acquire); }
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
    // The edge whose addition is under way (0: none). The updates that link it
    // are logged, but get no undo record when they change the edge itself (its
    // ADDED record follows) or a node or edge whose ADDED record this
    // transaction holds: undoing an addition removes the entity with every later
    // state, and a bulk load would otherwise keep two node images per new edge.
    void setEdgeBeingAdded(std::int64_t id) { edgeBeingAdded_ = id; }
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

    // Where a statement inside the transaction began. truncateTo drops the undo
    // records and deferred frees made since, once their effects are undone.
    struct Mark {
        std::size_t undoRecords = 0;
        std::size_t deferredFrees = 0;
        // The id counters at the mark, when the data layer took them.
        std::optional<std::array<std::uint64_t, kEntityTypeCount>> maxIds;
    };
    Mark mark();
    void truncateTo(const Mark &mark);

private:
    template <typename T>
    void logChange(std::uint8_t entityType, std::int64_t id, EntityChangeType operation, const T *before,
                   const T *after, bool undoable = true);

    std::atomic<bool> active_{false};
    std::int64_t transactionId_ = 0;
    std::int64_t edgeBeingAdded_ = 0;
    EntityChangeLog *changeLog_ = nullptr;
    UndoLog undoLog_;
    IdRunSet addedNodes_; // ids with an ADDED record in undoLog_ (since begin)
    IdRunSet addedEdges_;
    SlotWriter slotWriter_; // encodes log images; used on the writer's thread only
    std::mutex deferredMutex_;
    std::vector<DeferredFree> deferredFrees_; // guarded by deferredMutex_
};

} // namespace graph::storage
