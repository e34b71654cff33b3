/*
 * Runs transactions against a real database file and checks what each one leaves behind in the
 * lock word, the graph, the log and the segments. A begin takes the lock, changes go through
 * data(), and commit, rollback or the handle's destructor gives the lock back. Lock state is read
 * from the manager, graph state by comparing dumps, and log state by reading the records back.
 * Handles live in inner scopes where a later step needs the lock free.
 */
#include "StoreFixture.hpp"
#include "TransactionFixture.hpp"

#include "SegmentChainCheck.hpp"

#include "storage/data/BlobChainManager.hpp"
#include "storage/data/CommittedSnapshot.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "storage/platform/NativeFile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

namespace graph::storage::testing {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The same text is expected whether a writer or a group of readers holds the lock.
constexpr const char *kWriterTimeout = "Transaction begin timed out: another transaction is active";

// The lock word is -1 under a writer, the number of readers otherwise, and 0 when free.
TEST_F(TransactionTest, LockWordAdmitsOneWriterOrManyReaders) {
    {
        auto writer = manager_->beginTransaction();
        EXPECT_EQ(writer.getId(), 1);
        EXPECT_TRUE(manager_->hasActiveTransaction());
        EXPECT_EQ(manager_->lockWord(), -1);
        EXPECT_THAT([&] { manager_->beginTransactionWithTimeout(0); },
                    ThrowsMessage<std::runtime_error>(StrEq(kWriterTimeout)));
        EXPECT_THAT([&] { manager_->beginReadOnlyTransactionWithTimeout(5); },
                    ThrowsMessage<std::runtime_error>(StrEq(kReaderTimeout)));
        writer.commit();
        EXPECT_FALSE(manager_->hasActiveTransaction());
    }
    auto first = manager_->beginReadOnlyTransaction();
    // The two begins that timed out used up no identifier, and readers draw from the same sequence
    // as writers.
    EXPECT_EQ(first.getId(), 2);
    auto second = manager_->beginReadOnlyTransaction();
    EXPECT_EQ(manager_->lockWord(), 2);
    // Readers raise the lock word but do not count as an active transaction.
    EXPECT_FALSE(manager_->hasActiveTransaction());
    EXPECT_THAT([&] { manager_->beginTransactionWithTimeout(5); },
                ThrowsMessage<std::runtime_error>(StrEq(kWriterTimeout)));
    first.commit();
    EXPECT_EQ(manager_->lockWord(), 1);
    second.rollback();
    EXPECT_EQ(manager_->lockWord(), 0);
}

TEST_F(TransactionTest, FinishedAndMovedFromHandles) {
    auto txn = manager_->beginTransaction();
    Transaction moved(std::move(txn));
    // The moved-from handle must look finished, so that neither a call on it nor its destructor
    // ends the transaction that moved now owns.
    EXPECT_EQ(txn.getState(), Transaction::ROLLED_BACK);
    EXPECT_THAT([&] { txn.commit(); },
                ThrowsMessage<std::runtime_error>(StrEq("Cannot commit: transaction is not active")));
    moved.commit();
    EXPECT_EQ(moved.getState(), Transaction::COMMITTED);
    EXPECT_THAT([&] { moved.commit(); },
                ThrowsMessage<std::runtime_error>(StrEq("Cannot commit: transaction is not active")));
    EXPECT_THAT([&] { moved.rollback(); },
                ThrowsMessage<std::runtime_error>(StrEq("Cannot rollback: transaction is not active")));
    // The refused calls must not release the lock a second time, which would push the word away
    // from 0.
    EXPECT_EQ(manager_->lockWord(), 0);
}

TEST_F(TransactionTest, RollbackRestoresEverythingTheTransactionChanged) {
    std::int64_t a, b, ab;
    {
        auto txn = manager_->beginTransaction();
        a = addNode({{"name", PropertyValue(std::string("a"))}});
        b = addNode({{"name", PropertyValue(std::string("b"))}});
        ab = addEdge(a, b, {{"w", PropertyValue(std::int64_t{1})}});
        txn.commit();
    }
    const GraphDump before = dump();
    {
        auto txn = manager_->beginTransaction();
        // The changes cover an overwritten property, a value of 2000 characters, a new node, an
        // edge that alters the adjacency of a, and two deletions. Each needs its own kind of undo.
        data().addNodeProperties(
            a, {{"name", PropertyValue(std::string("changed"))}, {"big", PropertyValue(std::string(2000, 'x'))}});
        const std::int64_t c = addNode({{"name", PropertyValue(std::string("c"))}});
        addEdge(c, a);
        Edge edge = data().getEdge(ab);
        // The edge goes before its end node b, so no live edge points at a deleted node.
        data().deleteEdge(edge);
        Node node = data().getNode(b);
        data().deleteNode(node);
        txn.rollback();
    }
    EXPECT_EQ(manager_->lockWord(), 0);
    const GraphDump after = dump();
    expectSameGraph(after, before);

    // Destroying an active handle rolls back too, and the log records it.
    {
        auto txn = manager_->beginTransaction();
        addNode();
    }
    EXPECT_FALSE(manager_->hasActiveTransaction());
    // Only a and b remain; the node added under the destroyed handle is gone.
    EXPECT_EQ(dump().nodes.size(), 2u);
    EXPECT_EQ(log_->readAllRecords().back().header.type, wal::WALRecordType::ROLLBACK);
}

// Snapshot versions count commits here: 1 after the first writer, 2 after the second. The reader
// stays on version 1 until it ends.
TEST_F(TransactionTest, ReadOnlyTransactionKeepsItsSnapshotWhileAWriterCommits) {
    std::int64_t a;
    {
        auto txn = manager_->beginTransaction();
        a = addNode({{"v", PropertyValue(std::int64_t{1})}});
        txn.commit();
    }
    auto reader = manager_->beginReadOnlyTransaction();
    const Node seen = data().getNode(a);
    EXPECT_EQ(manager_->currentSnapshot()->version, 1u);

    // A writer on another thread waits for the reader; once the reader has moved
    // its work to another thread and that thread ends it, the writer commits.
    auto writer = std::async(std::launch::async, [&] {
        auto txn = manager_->beginTransaction();
        Node node = data().getNode(a);
        node.addLabel(9);
        data().updateNode(node);
        addNode();
        txn.commit();
    });
    // Still waiting after 50 ms shows that the writer is blocked, since its few changes would
    // otherwise have been committed.
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(data().getNode(a).labelCount, seen.labelCount);
    EXPECT_THROW(addNode(), std::runtime_error) << "read-only transactions refuse node writes";
    // The reader must end before writer.get(), or the writer would wait for the lock while this
    // thread waits for the writer.
    std::async(std::launch::async, [&] { reader.commit(); }).get();
    writer.get();

    // Ended on another thread: this thread must not keep reading the old snapshot
    // nor keep refusing writes.
    EXPECT_FALSE(inReadOnlyTransaction());
    EXPECT_EQ(currentReadSnapshot(), nullptr);
    // Two labels: token 1 from addNode and 9 from the writer.
    EXPECT_EQ(data().getNode(a).labelCount, 2);
    EXPECT_EQ(manager_->currentSnapshot()->version, 2u);

    auto later = manager_->beginReadOnlyTransaction();
    EXPECT_EQ(data().getNode(a).labelCount, 2);
    later.commit();
}

TEST_F(TransactionTest, FailedRollbackStillReleasesTheWriterLock) {
    auto txn = manager_->beginTransaction();
    addNode();
    // Nothing reached the log file yet: the rollback record's write is the next one.
    platform::NativeFile::failWritesForTesting(0, 1);
    // The error reaches the caller, yet the handle, the lock and the graph must all end up as
    // after a normal rollback.
    EXPECT_THROW(txn.rollback(), std::runtime_error);
    platform::NativeFile::failWritesForTesting(0, 0);
    EXPECT_EQ(txn.getState(), Transaction::ROLLED_BACK);
    EXPECT_FALSE(manager_->hasActiveTransaction());
    EXPECT_EQ(manager_->lockWord(), 0);
    EXPECT_TRUE(dump().nodes.empty());
    // A timeout of 0 leaves no time to wait, so this begin succeeds only if the lock is already
    // free.
    auto next = manager_->beginTransactionWithTimeout(0);
    next.commit();
}

TEST_F(TransactionTest, CommitPastTheThresholdCheckpointsTheLog) {
    // A node record takes 32 + 24 + 86 = 142 bytes, so 50 nodes need at least 7100 and pass 4096,
    // while the single node committed later stays far below it.
    log_->setCheckpointThreshold(4096);
    auto txn = manager_->beginTransaction();
    for (int i = 0; i < 50; ++i)
        addNode();
    txn.commit();
    EXPECT_TRUE(log_->readAllRecords().empty()) << "the checkpoint emptied the log";
    {
        auto small = manager_->beginTransaction();
        addNode();
        small.commit();
    }
    EXPECT_FALSE(log_->readAllRecords().empty());
    close();
    EXPECT_FALSE(std::filesystem::exists(path_ + "-wal")) << "a clean close deletes the log";
}

// Chains made and dropped inside one transaction leave their identifiers
// unused between the kept ones; the save must still fill segments densely
// instead of opening one per run of kept identifiers.
TEST_F(TransactionTest, ChainsDroppedInsideATransactionDoNotScatterSegments) {
    constexpr int kKept = 1500;
    std::vector<std::pair<std::int64_t, std::string>> kept;
    {
        auto txn = manager_->beginTransaction();
        BlobChainManager &chains = *data().getBlobChainManager();
        for (int i = 0; i < kKept; ++i) {
            const std::string payload = "kept " + std::to_string(i);
            kept.emplace_back(chains.createChain(0, 0, payload, false).front().id, payload);
            // Two pieces, then one: the dropped runs vary in length.
            chains.deleteChain(chains.createChain(0, 0, std::string(300 + i % 2 * 100, 'x'), false).front().id);
            if (i % 3 == 0)
                chains.deleteChain(chains.createChain(0, 0, "short", false).front().id);
        }
        txn.commit();
    }
    const std::uint64_t head = storage_->getFileHeader().chainHeads[kBlobType];
    const auto segments = storage_->getSegmentTracker()->chainHeaders(head);
    // Every identifier handed out fits 512 to a segment.
    EXPECT_LE(segments.size(), (kKept * 4 + 511) / 512 + 1);
    // The dropped identifiers are taken again before the file grows.
    const std::uint64_t maxId = data().getIdAllocator(kBlobType)->getMaxId();
    auto again = manager_->beginTransaction();
    for (int i = 0; i < 100; ++i)
        EXPECT_LE(data().getBlobChainManager()->createChain(0, 0, "again", false).front().id, maxId);
    again.commit();
    // The next two checks read the file by its path, so everything must have been saved first.
    close();
    EXPECT_THAT(segmentChainProblems(path_), ::testing::IsEmpty());
    EXPECT_LT(std::filesystem::file_size(path_), 4u << 20);
    open(path_);
    // Dense packing must not have mixed up identifiers: after a reopen each kept one still leads
    // to its own payload.
    for (const auto &[id, payload] : kept)
        ASSERT_EQ(data().getBlobChainManager()->readChain(id), payload) << "chain " << id;
}

} // namespace
} // namespace graph::storage::testing
