#include "StoreFixture.hpp"
#include "TransactionFixture.hpp"

#include "storage/platform/NativeFile.hpp"
#include "storage/segments/StorageIO.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace graph::storage::testing {
namespace {

using platform::NativeFile;

// Commits write the log and keep their writes to the database file in memory
// until the checkpoint. Set-up: one commit made the segments every later commit
// writes into, and a checkpoint put it on disk.
class HeldSaveTest : public TransactionTest {
protected:
    void SetUp() override {
        TransactionTest::SetUp();
        commitSome(1);
        storage_->checkpointLog();
        ASSERT_FALSE(storage_->getStorageIO()->holdsWrites());
        checkpointed_ = dump();
        checkpointedFile_ = wholeFile(path_);
    }
    // Each commit: a node with a property, an edge to the first node.
    void commitSome(int count) {
        for (int i = 0; i < count; ++i) {
            auto txn = manager_->beginTransaction();
            const std::int64_t node = addNode({{"n", PropertyValue(std::int64_t{i})}});
            addEdge(node, node == 1 ? node : 1);
            txn.commit();
        }
    }
    // The database file alone, as a crash that lost the log would leave it.
    // The file alone, as it is on disk. It says it has a live log, which an
    // open would ask for: the copy's flag is cleared to read what the file holds.
    GraphDump reopenWithoutLog(const std::string &copy) {
        crashCopy(copy);
        std::filesystem::remove(copy + "-wal");
        std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(FileHeader::kLogTieAt + 12));
        const char noFlags[4] = {};
        file.write(noFlags, sizeof noFlags);
        file.close();
        return reopenCopy(copy);
    }

    GraphDump checkpointed_;
    std::vector<std::uint8_t> checkpointedFile_;
};

TEST_F(HeldSaveTest, CommitsLeaveTheFileAsOfTheCheckpoint) {
    commitSome(20);
    EXPECT_TRUE(storage_->getStorageIO()->holdsWrites());
    EXPECT_EQ(wholeFile(path_), checkpointedFile_);
    const GraphDump committed = dump();
    ASSERT_EQ(committed.nodes.size(), checkpointed_.nodes.size() + 20);

    crashCopy(dir_.file("crash.db"));
    const GraphDump withoutLog = reopenWithoutLog(dir_.file("nolog.db"));
    expectSameGraph(withoutLog, checkpointed_);
    const GraphDump withLog = reopenCopy(dir_.file("crash.db"));
    expectSameGraph(withLog, committed);
}

// Reads that miss the page cache go to the file: they must find the held bytes,
// in the writing thread and in a read-only transaction's snapshot reads alike.
TEST_F(HeldSaveTest, ReadsSeeHeldWritesTheFileLacks) {
    commitSome(3);
    const GraphDump committed = dump();
    data().clearCache();
    EXPECT_EQ(dump().nodes, committed.nodes);
    data().clearCache();
    auto reader = manager_->beginReadOnlyTransaction();
    expectSameGraph(dump(), committed);
    reader.commit();
    EXPECT_EQ(wholeFile(path_), checkpointedFile_);
}

// A host save and a close put every held write on disk: the file alone then
// holds all commits.
TEST_F(HeldSaveTest, HostSaveAndCloseLeaveEverythingInTheFile) {
    for (const bool hostSave : {true, false}) {
        SCOPED_TRACE(hostSave ? "host save" : "close");
        commitSome(5);
        const GraphDump committed = dump();
        if (hostSave) {
            storage_->save();
            EXPECT_FALSE(storage_->getStorageIO()->holdsWrites());
        } else {
            close();
            ASSERT_FALSE(std::filesystem::exists(path_ + "-wal"));
            open(path_);
        }
        const GraphDump fileAlone = reopenWithoutLog(dir_.file(hostSave ? "saved.db" : "closed.db"));
        expectSameGraph(fileAlone, committed);
        close();
        open(path_);
    }
}

// A write that fails at the checkpoint fails it: the log stays, reads still see
// the commits, and the next checkpoint writes them.
TEST_F(HeldSaveTest, FailedWriteAtTheCheckpointKeepsTheLog) {
    commitSome(5);
    const GraphDump committed = dump();
    NativeFile::failWritesForTesting(1, 1);
    EXPECT_THROW(storage_->checkpointLog(), std::runtime_error);
    NativeFile::failWritesForTesting(0, 0);
    EXPECT_FALSE(log_->readAllRecords().empty());
    EXPECT_TRUE(storage_->getStorageIO()->holdsWrites());
    data().clearCache();
    EXPECT_EQ(dump().nodes, committed.nodes);

    crashCopy(dir_.file("crash.db"));
    storage_->checkpointLog();
    EXPECT_TRUE(log_->readAllRecords().empty());
    const GraphDump fileAlone = reopenWithoutLog(dir_.file("nolog.db"));
    expectSameGraph(fileAlone, committed);
    const GraphDump recovered = reopenCopy(dir_.file("crash.db"));
    expectSameGraph(recovered, committed);
}

} // namespace
} // namespace graph::storage::testing
