/*
 * Drives the write-ahead log on its own, with no database file beside it, and checks it through
 * its offsets, the length and raw bytes of its file, and the records it reads back. Most tests
 * append whole transactions through the fixture, disturb the log with a reset, a reopen, a
 * rollback or an injected write or sync failure, then count what can still be read. Injected
 * failures are process-wide, so they are armed just before the call meant to hit them and cleared
 * in the fixture's TearDown. A reopened log that holds records must be reset and marked as
 * replayed before it takes appends.
 */
#include "WALLogFixture.hpp"

#include "storage/format/Crc32.hpp"

#include <gmock/gmock.h>

#include <filesystem>
#include <future>
#include <thread>

namespace graph::storage::testing {
namespace {

using wal::WALManager;
using wal::WALRecordType;

class WALManagerTest : public WALLogTest {};

TEST_F(WALManagerTest, NewLogIsItsHeaderAndRecordsHaveTheirFixedSizes) {
    auto log = openLog();
    EXPECT_EQ(fileSize(logPath()), 32u);
    EXPECT_EQ(log->writtenOffset(), 32u);
    EXPECT_FALSE(log->needsRecovery());

    writeTransaction(*log, 1);
    EXPECT_EQ(log->writtenOffset(), 32u + kTransactionSize);
    EXPECT_EQ(log->flushedOffset(), log->writtenOffset());
    EXPECT_GE(fileSize(logPath()), WALManager::kPreallocationChunk) << "zeros follow the records";

    const auto records = log->readAllRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].header.type, WALRecordType::BEGIN);
    EXPECT_EQ(records[0].header.checksum, 0u);
    // The 312 bytes are a 32-byte record header and 280 of payload: a 24-byte change header and
    // the 256-byte image. The checksum covers the payload alone.
    EXPECT_EQ(records[1].header.totalLength, 312u);
    EXPECT_EQ(records[1].header.checksum, computeCRC32(records[1].payload.data(), 280));
    EXPECT_EQ(records[2].header.type, WALRecordType::COMMIT);
    EXPECT_EQ(records[2].header.transactionId, 1);
    // Being synced does not settle a commit: its records count as needing recovery until a reset
    // empties the log.
    EXPECT_TRUE(log->needsRecovery());
    log->reset();
    EXPECT_FALSE(log->needsRecovery()) << "the file keeps its length, but holds zeros";
}

// A torn creation leaves an empty or all-zero file, which is reset so later
// commits are recoverable; any other byte behind a bad header may belong to
// acknowledged commits, and the open is refused with the file left as it is.
TEST_F(WALManagerTest, ExistingLogWithABadHeaderIsResetOnlyWhenItHoldsNothing) {
    for (const char fill : {'\0', '\x11'}) {
        for (const std::uint64_t size : {0u, 5u, 32u, 400u}) {
            SCOPED_TRACE(std::to_string(size) + (fill == 0 ? " zeros" : " bytes of junk"));
            std::filesystem::remove(logPath());
            {
                std::ofstream junk(logPath(), std::ios::binary);
                junk << std::string(size, fill);
            }
            // Size 0 with the junk fill is still an empty file, so it takes the reset path; only
            // sizes 5, 32 and 400 of junk are refused.
            if (fill != 0 && size != 0) {
                const auto before = wholeFile(logPath());
                // Built here rather than by openLog, which would destroy the manager as the
                // exception passes and leave nothing to ask isOpen.
                wal::WALManager log;
                EXPECT_THAT([&] { log.open(dbPath()); },
                            ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr(
                                "Damaged WAL file " + logPath() + ": its header fails its checks")));
                EXPECT_FALSE(log.isOpen());
                EXPECT_EQ(wholeFile(logPath()), before);
                continue;
            }
            auto log = openLog();
            EXPECT_FALSE(log->awaitingReplay());
            // Whatever its length was, the file comes out as a bare header: an empty one grows to
            // 32 bytes and 400 zeros are cut to 32.
            EXPECT_EQ(fileSize(logPath()), 32u);
            writeTransaction(*log, 1);
            EXPECT_EQ(log->readAllRecords().size(), 3u);
        }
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
        // Until replay the whole file counts as written, including the preallocated zeros behind
        // the records, which end at 408.
        EXPECT_EQ(log->writtenOffset(), size);
        EXPECT_THROW(log->logBegin(2), std::runtime_error);
        log->close(); // not replayed: the file is the only copy of its commits
    }
    ASSERT_TRUE(std::filesystem::exists(logPath()));
    EXPECT_EQ(fileSize(logPath()), size);

    auto log = openLog();
    // Stands in for a replay: the log is emptied first, then markReplayed lifts the ban on
    // appends. After that close may delete the file, and a second close does nothing.
    log->reset();
    log->markReplayed();
    EXPECT_TRUE(log->readAllRecords().empty());
    log->close();
    EXPECT_FALSE(std::filesystem::exists(logPath()));
    log->close();
}

// A reset turns the old records into zeros; transaction 3 ends exactly where
// transaction 2 began, so a stale record would sit where the next one is read.
TEST_F(WALManagerTest, RecordsFromBeforeAResetAreNeverReadBack) {
    {
        auto log = openLog();
        writeTransaction(*log, 1);
        writeTransaction(*log, 2);
        log->reset();
        EXPECT_EQ(readBytes(logPath(), 32, 2 * kTransactionSize), std::vector<std::uint8_t>(2 * kTransactionSize, 0));
        EXPECT_TRUE(log->readAllRecords().empty());
        writeTransaction(*log, 3);
        const auto records = log->readAllRecords();
        // Had the header of transaction 2 survived at offset 408, the reader would run on into it
        // and return 6 records.
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[2].header.transactionId, 3);
    } // dropped without close, as after a crash
    const auto records = readLog();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].header.transactionId, 3);
}

// A reset that fails part way leaves the whole old log or an empty one, never a
// part of it; the next append finishes the reset before its record is written.
TEST_F(WALManagerTest, ResetInterruptedAtAnyStepIsFinishedByTheNextAppend) {
    struct Case {
        const char *name;
        // Arms one failure for the reset; recordsLeft is what a separate reader then finds in the
        // file.
        std::function<void()> inject;
        std::size_t recordsLeft;
    };
    // The cases follow the reset's order: zero the first record's header, sync, zero the rest.
    // Once that header is gone a reader stops at offset 32, so the later failures leave 0 records
    // although the other bytes are still there.
    const std::vector<Case> cases = {
        {"first record header not zeroed", [] { platform::NativeFile::failWritesForTesting(0, 1); }, 6},
        {"its sync failing", [] { platform::NativeFile::failSyncsForTesting(1); }, 0},
        {"the other records not zeroed", [] { platform::NativeFile::failWritesForTesting(1, 1); }, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(logPath());
        auto log = openLog();
        writeTransaction(*log, 1);
        writeTransaction(*log, 2);
        // Armed only after both transactions are written, or their own writes and syncs would use
        // up the failure.
        c.inject();
        EXPECT_THROW(log->reset(), std::runtime_error);
        clearInjectedFailures();
        EXPECT_EQ(readLog().size(), c.recordsLeft);
        // The log regards itself as emptied even in the first case, where all 6 records are still
        // on disk.
        EXPECT_FALSE(log->holdsRecords());

        writeTransaction(*log, 3);
        // Transaction 3 fills 32 to 408; the bytes from 408 to 784, where transaction 2 lay, must
        // be zero or it would be replayed after transaction 3.
        EXPECT_EQ(readBytes(logPath(), 32 + kTransactionSize, kTransactionSize),
                  std::vector<std::uint8_t>(kTransactionSize, 0));
        const auto records = readLog();
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].header.transactionId, 3);
    }
}

// Small commits after a checkpoint reuse the written region without growing or
// refilling it; a large transaction's growth is given back at the reset.
TEST_F(WALManagerTest, ResetKeepsThePreallocatedRegionAndCutsGrowthBeyondIt) {
    auto log = openLog();
    log->setCheckpointThreshold(4096);
    const std::uint64_t limit = log->preallocationLimit();
    log->logBegin(1);
    const auto image = nodeImage(1);
    // Runs until the images' records alone pass the limit by at least 100000 bytes, so the file
    // has to grow beyond its preallocated region.
    for (std::uint64_t i = 0; i * 312 < limit + 100000; ++i)
        log->logEntityChange(1, 0, EntityChangeType::ADDED, static_cast<std::int64_t>(i) + 1, image);
    log->logCommit(1);
    EXPECT_GT(fileSize(logPath()), limit);

    log->reset();
    EXPECT_EQ(fileSize(logPath()), limit);
    writeTransaction(*log, 2);
    EXPECT_EQ(fileSize(logPath()), limit);
    EXPECT_EQ(log->readAllRecords().size(), 3u);
}

TEST_F(WALManagerTest, BufferIsWrittenAtItsThresholdAndRollbackWritesWithoutSync) {
    auto log = openLog();
    log->logBegin(1);
    const auto image = nodeImage(1);
    for (int i = 0; i < 200; ++i) // 200 * 312 bytes < 65536
        log->logEntityChange(1, 0, EntityChangeType::ADDED, i + 1, image);
    // BEGIN and 200 changes make 32 + 62400 = 62432 bytes, all still in memory. The total passes
    // 65536 at the 210th change, inside the next loop.
    EXPECT_EQ(fileSize(logPath()), 32u);
    for (int i = 200; i < 220; ++i)
        log->logEntityChange(1, 0, EntityChangeType::ADDED, i + 1, image);
    EXPECT_GT(fileSize(logPath()), 65536u);
    log->logRollback(1);
    EXPECT_EQ(log->readAllRecords().size(), 1u) << "the rolled-back records are cut, the rollback record stays";
    // The rollback record reached the file, but without a sync the durable mark stays at the end
    // of the header.
    EXPECT_EQ(log->flushedOffset(), 32u);
}

TEST_F(WALManagerTest, CommitWhoseSyncFailedDoesNotSurviveItsRollback) {
    auto log = openLog();
    writeTransaction(*log, 1);
    const auto durable = log->writtenOffset();
    log->logBegin(2);
    log->logEntityChange(2, 0, EntityChangeType::ADDED, 8, nodeImage(8));
    platform::NativeFile::failSyncsForTesting(1);
    EXPECT_THROW(log->logCommit(2), std::runtime_error);
    // Only one sync failure was armed, so this second throw comes from the log remembering the
    // first.
    EXPECT_THROW(log->logCommit(2), std::runtime_error) << "nothing counts as durable after a failed sync";
    log->logRollback(2);

    const auto records = log->readAllRecords();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].header.type, WALRecordType::ROLLBACK);
    // The rollback cuts the log back to 408, dropping the COMMIT that had been written but not
    // synced, and adds its own 32 bytes: 440. Appends work again from there.
    EXPECT_EQ(log->writtenOffset(), durable + 32);
    writeTransaction(*log, 3);
    EXPECT_EQ(log->readAllRecords().size(), 7u);
}

TEST_F(WALManagerTest, GroupCommitWaitersReturnOnlyOnceTheirRecordIsOnDisk) {
    auto log = openLog();
    log->setGroupCommitDelayMicros(20000);
    platform::NativeFile::failSyncsForTesting(1);
    // The leader's sync fails; the followers must not return as if theirs had
    // succeeded, and none may hang on a leader that gave up.
    std::vector<std::future<bool>> committers;
    // The lambdas borrow the log; it outlives them because futures from std::async wait for their
    // task when destroyed, and they are destroyed before it.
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
        // The time limit makes a follower that is never woken show up as a failure here.
        ASSERT_EQ(c.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(c.get());
    }
    EXPECT_EQ(log->flushedOffset(), 32u);
}

TEST_F(WALManagerTest, GroupCommitSharesOneSyncAndReturnsAfterIt) {
    auto log = openLog();
    log->setGroupCommitDelayMicros(2000);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&log, i] { log->logCommit(i + 1); });
    for (auto &t : threads)
        t.join();
    // Eight bare COMMIT records of 32 bytes bring both offsets to 32 + 256 = 288.
    EXPECT_EQ(log->flushedOffset(), log->writtenOffset());
    EXPECT_EQ(log->readAllRecords().size(), 8u);
}

TEST_F(WALManagerTest, AppendOnAClosedLogThrows) {
    WALManager log;
    try {
        log.logBegin(1);
        // Reached only if the append did not throw.
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "WAL is not open");
    }
}

} // namespace
} // namespace graph::storage::testing
