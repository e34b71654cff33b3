#include "StoreFixture.hpp"
#include "TransactionFixture.hpp"

#include "storage/data/StateManager.hpp"
#include "storage/platform/NativeFile.hpp"
#include "storage/wal/WALRecovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>

namespace graph::storage::testing {
namespace {

using platform::NativeFile;

PropertyMap props(std::int64_t n, std::size_t textLength = 10) {
    return {{"n", PropertyValue(n)}, {"text", PropertyValue(std::string(textLength, static_cast<char>('a' + n % 26)))}};
}

class RecoveryTest : public TransactionTest {
protected:
    // Commits a transaction of a few nodes and edges; large text properties
    // go to blob chains, a state map to state records.
    void commitGraph(std::int64_t seed, std::size_t textLength) {
        auto txn = manager_->beginTransaction();
        const std::int64_t a = addNode(props(seed, textLength));
        const std::int64_t b = addNode(props(seed + 1));
        addEdge(a, b, props(seed + 2, textLength));
        addEdge(b, a);
        data().setStateProperties("test.state", props(seed, textLength), false);
        txn.commit();
    }
};

// The commit record is on disk, then the save fails part way: the commit
// succeeds (it is durable), the save's failure is reported apart naming the
// file and the system's reason, and the log alone brings the half-written
// file back to the whole transaction.
TEST_F(RecoveryTest, CommitWhoseSaveFailedIsCompletedFromTheLog) {
    commitGraph(1, 10);
    auto txn = manager_->beginTransaction();
    const std::int64_t a = addNode(props(5, 3000));
    addEdge(a, 1, props(6, 500));
    data().setStateProperties("test.state", props(7, 900), false);
    NativeFile::failWritesForTesting(3, 1); // the log's write succeeds, the save's third fails
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(txn.commit());
    const std::string reported = ::testing::internal::GetCapturedStderr();
    NativeFile::failWritesForTesting(0, 0);
    EXPECT_THAT(reported, ::testing::HasSubstr("A commit is on disk in the write-ahead log " + path_ + "-wal"));
    EXPECT_THAT(reported, ::testing::HasSubstr("Cannot write database file " + path_ + " at offset "));
    EXPECT_THAT(reported, ::testing::HasSubstr(": Input/output error; the next save or close tries again"));
    EXPECT_EQ(txn.getState(), Transaction::COMMITTED);
    EXPECT_EQ(manager_->lockWord(), 0);
    const GraphDump expected = dump();
    ASSERT_EQ(expected.nodes.size(), 3u);
    const PropertyMap state = data().getStateProperties("test.state");
    {
        // The file lacks the commit: readers get it from the published snapshot.
        auto reader = manager_->beginReadOnlyTransaction();
        EXPECT_EQ(data().getNode(a).id, a);
        EXPECT_EQ(data().getStateProperties("test.state"), state);
        reader.commit();
    }

    crashCopy(dir_.file("crash.db"));
    const GraphDump recovered = reopenCopy(dir_.file("crash.db"));
    expectSameGraph(recovered, expected);
    EXPECT_EQ(data().getStateProperties("test.state"), state);
    EXPECT_TRUE(log_->readAllRecords().empty());
}

// Rolling back a later transaction drops only its own changes: a committed
// transaction still waiting for its save stays readable and, once the log is
// checkpointed, is in the file.
TEST_F(RecoveryTest, RollbackAfterAFailedSaveKeepsTheCommittedTransaction) {
    commitGraph(1, 10);
    auto txn = manager_->beginTransaction();
    const std::int64_t a = addNode(props(5, 3000));
    addEdge(a, 1, props(6, 500));
    NativeFile::failWritesForTesting(3, 1);
    EXPECT_NO_THROW(txn.commit());
    NativeFile::failWritesForTesting(0, 0);
    const GraphDump expected = dump();

    auto later = manager_->beginTransaction();
    addEdge(addNode(props(8)), a);
    later.rollback();
    expectSameGraph(dump(), expected);

    storage_->checkpointLog();
    crashCopy(dir_.file("crash.db"));
    const GraphDump recovered = reopenCopy(dir_.file("crash.db"));
    expectSameGraph(recovered, expected);
}

// The commit record reached the file but its sync failed; the caller rolls back.
// The rolled-back transaction must not come back after a crash.
TEST_F(RecoveryTest, RolledBackCommitIsAbsentAfterRecovery) {
    commitGraph(1, 10);
    const GraphDump before = dump();
    auto txn = manager_->beginTransaction();
    addEdge(addNode(props(9)), 2);
    NativeFile::failSyncsForTesting(1);
    EXPECT_THROW(txn.commit(), std::runtime_error);
    EXPECT_EQ(txn.getState(), Transaction::ACTIVE);
    txn.rollback();

    crashCopy(dir_.file("crash.db"));
    const GraphDump recovered = reopenCopy(dir_.file("crash.db"));
    expectSameGraph(recovered, before);
}

// The database file as it was before two commits, the log after them with
// damage in the second. Torn, the first is replayed whole, the second not at
// all, and new identifiers do not collide with replayed ones. Followed by a
// third commit (which began only once the second's record was synced), the
// damage cannot be a torn tail: the open is refused and the log kept as it is.
// Rows with a fixed-up checksum carry fields no replay may act on (an id -1
// segment would make every later open fail; 2^63-1 overflows the segment index).
TEST_F(RecoveryTest, DamagedLogReplaysATornTailAndRefusesDamageBeforeLaterCommits) {
    struct Case {
        const char *name;
        std::function<void(const std::string &log, std::uint64_t second, std::uint64_t end)> damage;
        bool torn;
    };
    const auto field = [](std::uint64_t payloadAt, std::int64_t value) {
        return [=](const std::string &log, std::uint64_t second, std::uint64_t) {
            std::vector<std::uint8_t> bytes(8);
            putLE(bytes, 0, value);
            bytes.resize(payloadAt == 16 ? 4 : 8); // dataLength is 4 bytes wide
            patchLogPayload(log, findLogEntityChange(log, second), payloadAt, bytes);
        };
    };
    const Case cases[] = {
        {"torn commit record",
         [](const std::string &log, std::uint64_t, std::uint64_t end) { resizeFile(log, end - 10); }, true},
        {"zeroed commit record",
         [](const std::string &log, std::uint64_t, std::uint64_t end) {
             writeBytes(log, end - 32, std::vector<std::uint8_t>(32, 0));
         },
         true},
        {"flipped byte in the last image",
         [](const std::string &log, std::uint64_t, std::uint64_t end) { flipByte(log, end - 32 - 40); }, false},
        {"entity id -1", field(8, -1), false},
        {"entity id 0", field(8, 0), false},
        {"entity id 2^63-1", field(8, std::numeric_limits<std::int64_t>::max()), false},
        {"image of 300 bytes", field(16, 300), false},
        {"image that does not decode",
         [](const std::string &log, std::uint64_t second, std::uint64_t) {
             // Node images come first; byte 80 of a node is its label count.
             const std::uint64_t at = findLogEntityChange(log, second);
             ASSERT_EQ(readBytes(log, at + 32, 1).at(0), kNodeType);
             patchLogPayload(log, at, 24 + 80, {200});
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        close();
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directories(dir_.path());
        open(path_);
        // The first commit opens the segments, which checkpoints it: the copy
        // is the file as of that checkpoint, and the log holds what follows.
        commitGraph(1, 1000);
        storage_->checkpointLog();
        std::filesystem::copy_file(path_, dir_.file("old.db"));
        const GraphDump first = dump();
        const std::int64_t maxNode = first.nodes.rbegin()->first;
        const std::uint64_t second = log_->writtenOffset();
        commitGraph(10, 10);
        const std::uint64_t end = log_->writtenOffset();
        if (!c.torn)
            commitGraph(20, 10);
        const std::string log = path_ + "-wal";
        c.damage(log, second, end); // zeros follow
        std::filesystem::copy_file(log, dir_.file("old.db-wal"));

        if (!c.torn) {
            close();
            const auto damaged = wholeFile(dir_.file("old.db-wal"));
            EXPECT_THAT([&] { open(dir_.file("old.db")); },
                        ::testing::ThrowsMessage<std::runtime_error>(
                            ::testing::HasSubstr("Damaged WAL file " + dir_.file("old.db-wal"))));
            close();
            EXPECT_EQ(wholeFile(dir_.file("old.db-wal")), damaged);
            continue;
        }
        const GraphDump recovered = reopenCopy(dir_.file("old.db"));
        expectSameGraph(recovered, first);
        auto txn = manager_->beginTransaction();
        EXPECT_GT(addNode(), maxNode);
        txn.commit();
        EXPECT_EQ(dump().nodes.size(), first.nodes.size() + 1);
        EXPECT_EQ(reopenCopy(dir_.file("old.db")).nodes.size(), first.nodes.size() + 1);
    }
}

// The commit is durable and its slot reached the file, but the checkpoint that
// writes the commit's held writes failed before the segment header counted the
// slot as used. The replay must leave the record readable, not write it back
// outside the segment's used range.
TEST_F(RecoveryTest, ReplayedRecordBeyondTheSavedUsedRangeIsReadable) {
    commitGraph(1, 10); // the node segment exists and the log file has its first chunk
    storage_->checkpointLog();
    auto txn = manager_->beginTransaction();
    const std::int64_t id = addNode();
    NativeFile::failWritesForTesting(2, 1); // the log's write and the slot's succeed, the header's fails
    std::string failure;
    try {
        txn.commit();
        storage_->checkpointLog();
    } catch (const std::runtime_error &e) {
        failure = e.what();
    }
    NativeFile::failWritesForTesting(0, 0);
    const std::string start = "Cannot write database file " + path_ + " at offset ";
    ASSERT_EQ(failure.rfind(start, 0), 0u) << failure;
    ASSERT_TRUE(isSegmentAligned(std::stoull(failure.substr(start.size())))) << failure;
    const GraphDump expected = dump();
    ASSERT_EQ(expected.nodes.count(id), 1u);

    crashCopy(dir_.file("crash.db"));
    const GraphDump recovered = reopenCopy(dir_.file("crash.db"));
    EXPECT_EQ(recovered.nodes, expected.nodes);
    EXPECT_EQ(data().getNode(id).id, id);
}

// A save outside the log (a host save of changes made outside a transaction)
// must not be undone by replaying older images from the log.
TEST_F(RecoveryTest, ReplayNeverOverwritesAnUnloggedSave) {
    commitGraph(1, 10);
    data().addNodeProperties(1, {{"n", PropertyValue(std::int64_t{42})}});
    storage_->save();
    const GraphDump expected = dump();
    crashCopy(dir_.file("crash.db"));
    const GraphDump recovered = reopenCopy(dir_.file("crash.db"));
    EXPECT_EQ(recovered.nodes, expected.nodes);
    EXPECT_EQ(valueToString(data().getNodeProperties(1).at("n")), "42");
}

// A crash can tear a state segment the last commits rewrote without a sync.
// Opening must not read it before the log has replayed those commits.
TEST_F(RecoveryTest, TornStateSegmentIsRepairedByReplayBeforeItIsRead) {
    // The first commit opens the segments and checkpoints; the second stays
    // in the log with the state record.
    commitGraph(1, 10);
    commitGraph(3, 10);
    const PropertyMap state = data().getStateProperties("test.state");
    const std::int64_t head = data().getStateManager()->findStateByKey("test.state").id;
    const std::uint64_t segment = data().findSegmentOffset<State>(head);
    ASSERT_NE(segment, 0u);
    const auto slot =
        static_cast<std::uint32_t>(head - storage_->getSegmentTracker()->getSegmentHeader(segment).startId);
    crashCopy(dir_.file("crash.db"));
    flipByte(dir_.file("crash.db"), slotOffset(segment, slot) + 40);

    const GraphDump expected = dump();
    const GraphDump recovered = reopenCopy(dir_.file("crash.db"));
    EXPECT_EQ(recovered.nodes, expected.nodes);
    EXPECT_EQ(data().getStateProperties("test.state"), state);
}

// A replay that fails keeps the log, even through a clean close of the storage,
// and a later open replays it.
TEST_F(RecoveryTest, FailedReplayKeepsTheLogForTheNextOpen) {
    commitGraph(1, 10); // the log file has its first chunk
    auto txn = manager_->beginTransaction();
    addEdge(addNode(props(1, 800)), addNode(props(2)));
    NativeFile::failWritesForTesting(1, 1);
    EXPECT_NO_THROW(txn.commit()); // durable in the log; the save failed
    NativeFile::failWritesForTesting(0, 0);
    const GraphDump expected = dump();
    crashCopy(dir_.file("crash.db"));
    close();

    const std::string copy = dir_.file("crash.db");
    const std::uint64_t logSize = fileSize(copy + "-wal");
    {
        // Opened step by step, so that only the replay meets the failing write.
        auto storage = std::make_shared<FileStorage>(copy, 1000, FileStorage::Open);
        storage->open();
        NativeFile::failWritesForTesting(0, 1);
        EXPECT_THROW(wal::WALRecovery::openAndRecover(*storage), std::runtime_error);
        NativeFile::failWritesForTesting(0, 0);
        storage->close();
    }
    ASSERT_TRUE(std::filesystem::exists(copy + "-wal"));
    EXPECT_EQ(fileSize(copy + "-wal"), logSize);

    open(copy);
    expectSameGraph(dump(), expected);
}

} // namespace
} // namespace graph::storage::testing
