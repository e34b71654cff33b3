/*
 * Exercises the write-ahead log on its own, without a storage behind it. Records are appended to a
 * buffer, which reaches the file at a commit, at a rollback or when it grows full; a commit also
 * syncs. The tests compare the written offset, the flushed offset and the file size to tell these
 * stages apart, and read the records back to see what counts as valid. Dropping a log object
 * without close stands for a crash, and injected sync failures stand for a bad disk.
 */
#include "StoreFixture.hpp"

#include "storage/Crc32.hpp"
#include "storage/platform/NativeFile.hpp"
#include "storage/wal/WALManager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

namespace graph::storage::testing {
namespace {

using wal::WALManager;
using wal::WALRecordType;

class WALManagerTest : public ::testing::Test {
protected:
    // The failure switches are static and outlive the fixture, so a test that stops early must not
    // pass them on to the next one.
    void TearDown() override {
        platform::NativeFile::failWritesForTesting(0, 0);
        platform::NativeFile::failSyncsForTesting(0);
    }

    std::string dbPath() const { return dir_.file("g.db"); }
    std::string logPath() const { return dbPath() + "-wal"; }

    std::unique_ptr<WALManager> openLog() {
        auto log = std::make_unique<WALManager>();
        log->open(dbPath());
        return log;
    }
    // BEGIN, one entity change with a 256-byte image, COMMIT: 32 + 312 + 32 bytes.
    void writeTransaction(WALManager &log, std::int64_t id) {
        log.logBegin(id);
        // The record is a 32-byte header, a 24-byte sub-header and the 256-byte image, 312 bytes
        // in all.
        log.logEntityChange(id, 0, EntityChangeType::ADDED, 7, std::vector<std::uint8_t>(256, 0xAB));
        log.logCommit(id);
    }

    graph::testing::TempDir dir_;
};

TEST_F(WALManagerTest, NewLogIsItsHeaderAndRecordsHaveTheirFixedSizes) {
    auto log = openLog();
    // A new log is not preallocated yet; the file grows by a chunk only when records are written.
    EXPECT_EQ(fileSize(logPath()), 32u);
    EXPECT_EQ(log->writtenOffset(), 32u);
    EXPECT_FALSE(log->needsRecovery());
    EXPECT_EQ(readBytes(logPath(), 0, 4), (std::vector<std::uint8_t>{'W', 'L', 'O', 'Q'}));

    writeTransaction(*log, 1);
    EXPECT_EQ(log->writtenOffset(), 32u + 32 + 312 + 32);
    // The commit has synced everything written, so the two offsets meet at 408.
    EXPECT_EQ(log->flushedOffset(), log->writtenOffset());
    EXPECT_GE(fileSize(logPath()), WALManager::kPreallocationChunk) << "zeros follow the records";

    const auto records = log->readAllRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].header.type, WALRecordType::BEGIN);
    EXPECT_EQ(records[0].header.checksum, 0u);
    EXPECT_EQ(records[1].header.totalLength, 312u);
    // The 280 bytes are the sub-header and the image, 24 + 256; the record header is left out.
    EXPECT_EQ(records[1].header.checksum, computeCRC32(records[1].payload.data(), 280));
    EXPECT_EQ(records[2].header.type, WALRecordType::COMMIT);
    EXPECT_EQ(records[2].header.transactionId, 1);
    EXPECT_TRUE(log->needsRecovery());
}

// Where damage lands decides how much of the log stays valid.
TEST_F(WALManagerTest, DamageEndsTheValidLogAtTheDamagedRecord) {
    struct Case {
        const char *name;
        std::function<void(const std::string &)> damage;
        std::size_t validRecords;
    };
    // This comes to 408. The change record of the second transaction starts 32 bytes later, and
    // its COMMIT at 32 + 312 = 344 bytes after this point.
    const std::uint64_t second = 32 + 32 + 312 + 32; // start of the second transaction
    // Reading stops at the first bad record, so the count is the number of records before it: 3 if
    // the second BEGIN is hit, 4 for its change, 5 for its COMMIT, and 0 if the file header is
    // bad. A cut beyond the last record, at second + 376 + 31, costs nothing because 31 bytes
    // cannot hold a header.
    const std::vector<Case> cases = {
        {"zeros after the last record", [](const std::string &) {}, 6},
        {"torn tail inside a payload", [&](const std::string &p) { resizeFile(p, second + 32 + 100); }, 4},
        {"torn tail inside a header", [&](const std::string &p) { resizeFile(p, second + 32 + 10); }, 4},
        {"trailing bytes fewer than a header", [&](const std::string &p) { resizeFile(p, second + 376 + 31); }, 6},
        {"flipped byte in an image", [&](const std::string &p) { flipByte(p, second + 32 + 32 + 24 + 5); }, 4},
        {"flipped byte in a sub-header", [&](const std::string &p) { flipByte(p, second + 32 + 32 + 8); }, 4},
        {"length below a header", [&](const std::string &p) { writeBytes(p, second + 32, {4, 0, 0, 0}); }, 4},
        {"length past the end", [&](const std::string &p) { writeBytes(p, second + 32, {0, 0, 0, 1}); }, 4},
        {"checksum on an empty payload", [&](const std::string &p) { writeBytes(p, second + 20, {1, 0, 0, 0}); }, 3},
        {"transaction id of a commit record", [&](const std::string &p) { flipByte(p, second + 344 + 8); }, 5},
        {"type of a record", [&](const std::string &p) { flipByte(p, second + 16); }, 3},
        {"bad magic", [&](const std::string &p) { flipByte(p, 0); }, 0},
        {"bad version", [&](const std::string &p) { writeBytes(p, 4, {9, 0, 0, 0}); }, 0},
        {"salt in the file header", [&](const std::string &p) { flipByte(p, 8); }, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(logPath());
        {
            auto log = openLog();
            writeTransaction(*log, 1);
            writeTransaction(*log, 2);
        } // dropped without close: the file stays
        c.damage(logPath());
        // A separate reader has only the damaged file to go by, not the offsets the writer kept in
        // memory.
        WALManager reader;
        reader.open(dbPath());
        EXPECT_EQ(reader.readAllRecords().size(), c.validRecords);
    }
}

TEST_F(WALManagerTest, ExistingLogWithABadHeaderIsResetSoLaterCommitsAreRecoverable) {
    // The sizes stand for an empty file, one shorter than a header, exactly one header of junk,
    // and junk that runs on past it.
    for (const std::uint64_t size : {0u, 5u, 32u, 400u}) {
        SCOPED_TRACE(size);
        std::filesystem::remove(logPath());
        {
            std::ofstream junk(logPath(), std::ios::binary);
            junk << std::string(size, '\x11');
        }
        auto log = openLog();
        EXPECT_FALSE(log->awaitingReplay());
        // The junk is cut off as well, not just overwritten at the front, so none of it can follow
        // the new records.
        EXPECT_EQ(fileSize(logPath()), 32u);
        writeTransaction(*log, 1);
        EXPECT_EQ(log->readAllRecords().size(), 3u);
    }
}

TEST_F(WALManagerTest, LogWithRecordsIsKeptUntilReplayed) {
    {
        auto log = openLog();
        writeTransaction(*log, 1);
    }
    const auto size = fileSize(logPath());
    {
        auto log = openLog();
        EXPECT_TRUE(log->awaitingReplay());
        EXPECT_EQ(log->writtenOffset(), size);
        // Appending is refused until the replay is done, as new records would mix with commits
        // that are not yet in the database.
        EXPECT_THROW(log->logBegin(2), std::runtime_error);
        log->close(); // not replayed: the file is the only copy of its commits
    }
    ASSERT_TRUE(std::filesystem::exists(logPath()));
    EXPECT_EQ(fileSize(logPath()), size);

    auto log = openLog();
    // Reset empties the log and markReplayed lifts the hold on it; after both, close may delete
    // the file.
    log->reset();
    log->markReplayed();
    EXPECT_TRUE(log->readAllRecords().empty());
    log->close();
    EXPECT_FALSE(std::filesystem::exists(logPath()));
    // Closing a log that is already closed must not throw.
    log->close();
}

// A reset keeps the file and its old records; only the new salt tells them
// apart. Transaction 3 ends exactly where transaction 2 began, so the stale
// records sit where the next record would.
TEST_F(WALManagerTest, RecordsFromBeforeAResetAreNeverReadBack) {
    {
        auto log = openLog();
        writeTransaction(*log, 1);
        writeTransaction(*log, 2);
        log->reset();
        EXPECT_TRUE(log->readAllRecords().empty());
        // Each transaction takes 376 bytes, so this one fills 32 to 408 and the old records of
        // transaction 2 begin at 408. If they were still accepted, six records would come back
        // instead of three.
        writeTransaction(*log, 3);
        const auto records = log->readAllRecords();
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[2].header.transactionId, 3);
    } // dropped without close, as after a crash
    WALManager reader;
    reader.open(dbPath());
    const auto records = reader.readAllRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].header.transactionId, 3);
}

// Small commits after a checkpoint reuse the written region without growing or
// refilling it; a large transaction's growth is given back at the reset.
TEST_F(WALManagerTest, ResetKeepsThePreallocatedRegionAndCutsGrowthBeyondIt) {
    auto log = openLog();
    log->setCheckpointThreshold(4096);
    const std::uint64_t limit = log->preallocationLimit();
    log->logBegin(1);
    const std::vector<std::uint8_t> image(256, 1);
    // The loop ends once the change records alone exceed the limit by at least 100000 bytes, so
    // the file has to grow past it.
    for (std::uint64_t i = 0; i * 312 < limit + 100000; ++i)
        log->logEntityChange(1, 0, EntityChangeType::ADDED, static_cast<std::int64_t>(i) + 1, image);
    log->logCommit(1);
    EXPECT_GT(fileSize(logPath()), limit);

    log->reset();
    // The reset cuts the file to the limit and not to the bare header, so the next small commit
    // finds its space already there.
    EXPECT_EQ(fileSize(logPath()), limit);
    writeTransaction(*log, 2);
    EXPECT_EQ(fileSize(logPath()), limit);
    EXPECT_EQ(log->readAllRecords().size(), 3u);
}

TEST_F(WALManagerTest, BufferIsWrittenAtItsThresholdAndRollbackWritesWithoutSync) {
    auto log = openLog();
    log->logBegin(1);
    const std::vector<std::uint8_t> image(256, 1);
    for (int i = 0; i < 200; ++i) // 200 * 312 bytes < 65536
        log->logEntityChange(1, 0, EntityChangeType::ADDED, i + 1, image);
    // 200 changes and the BEGIN make 62432 bytes, still below the threshold, so the file holds
    // only its header.
    EXPECT_EQ(fileSize(logPath()), 32u);
    // The buffer passes 65536 at the 210th change (32 + 210 * 312 = 65552), so part of an
    // unfinished transaction is now in the file and the rollback has to cut it off again.
    for (int i = 200; i < 220; ++i)
        log->logEntityChange(1, 0, EntityChangeType::ADDED, i + 1, image);
    EXPECT_GT(fileSize(logPath()), 65536u);
    log->logRollback(1);
    EXPECT_EQ(log->readAllRecords().size(), 1u) << "the rolled-back records are cut, the rollback record stays";
    // Neither the early write nor the rollback synced, so the flushed offset still stands at the
    // end of the file header.
    EXPECT_EQ(log->flushedOffset(), 32u);
}

TEST_F(WALManagerTest, CommitWhoseSyncFailedDoesNotSurviveItsRollback) {
    auto log = openLog();
    writeTransaction(*log, 1);
    const auto durable = log->writtenOffset();
    log->logBegin(2);
    log->logEntityChange(2, 0, EntityChangeType::ADDED, 8, std::vector<std::uint8_t>(256, 2));
    // Only one sync is made to fail. The second commit below must throw all the same, because the
    // failure sticks until a rollback.
    platform::NativeFile::failSyncsForTesting(1);
    EXPECT_THROW(log->logCommit(2), std::runtime_error);
    EXPECT_THROW(log->logCommit(2), std::runtime_error) << "nothing counts as durable after a failed sync";
    // The rollback cuts the log back to the last durable offset, taking the failed COMMIT with it;
    // otherwise recovery could replay a transaction whose caller was told it had failed.
    log->logRollback(2);

    const auto records = log->readAllRecords();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].header.type, WALRecordType::ROLLBACK);
    // Only the 32-byte rollback record follows transaction 1.
    EXPECT_EQ(log->writtenOffset(), durable + 32);
    writeTransaction(*log, 3);
    // The log is usable again: four records from before plus the three of transaction 3.
    EXPECT_EQ(log->readAllRecords().size(), 7u);
}

TEST_F(WALManagerTest, GroupCommitWaitersReturnOnlyOnceTheirRecordIsOnDisk) {
    auto log = openLog();
    // A delay of 20 ms gives the four threads time to join one group before the leader syncs.
    log->setGroupCommitDelayMicros(20000);
    platform::NativeFile::failSyncsForTesting(1);
    // The leader's sync fails; the followers must not return as if theirs had
    // succeeded, and none may hang on a leader that gave up.
    std::vector<std::future<bool>> committers;
    for (int i = 0; i < 4; ++i)
        committers.push_back(std::async(std::launch::async, [&log, i] {
            try {
                log->logCommit(i + 1);
                return true;
            } catch (const std::runtime_error &) {
                return false;
            }
        }));
    for (auto &c : committers) {
        // The limit of 10 seconds reports a waiter that nobody wakes, where get() alone would
        // block without a message.
        ASSERT_EQ(c.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(c.get());
    }
    // No record became durable, so the offset has not moved past the file header.
    EXPECT_EQ(log->flushedOffset(), 32u);
}

TEST_F(WALManagerTest, GroupCommitSharesOneSyncAndReturnsAfterIt) {
    auto log = openLog();
    log->setGroupCommitDelayMicros(2000);
    std::vector<std::thread> threads;
    // Each thread logs a COMMIT without a BEGIN, which the log accepts, so eight commits leave
    // exactly eight records.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&log, i] { log->logCommit(i + 1); });
    for (auto &t : threads)
        t.join();
    // Were a thread able to return before its record was synced, the flushed offset could still
    // lag behind after the joins.
    EXPECT_EQ(log->flushedOffset(), log->writtenOffset());
    EXPECT_EQ(log->readAllRecords().size(), 8u);
}

TEST_F(WALManagerTest, AppendOnAClosedLogThrows) {
    WALManager log;
    try {
        log.logBegin(1);
        // Reached only if logBegin did not throw.
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "WAL is not open");
    }
}

} // namespace
} // namespace graph::storage::testing
