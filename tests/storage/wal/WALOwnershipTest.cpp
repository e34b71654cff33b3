// Which log an open replays, sets aside or refuses, by the identity and
// checkpoint in the file header and the log header, and by the state of the
// file an empty log names; and the roads by which an older copy of a file
// comes to stand beside a log emptied over a newer state.
#include "TransactionFixture.hpp"

#include "storage/segments/FileHeader.hpp"
#include "storage/wal/WALFormat.hpp"
#include "storage/wal/WALRecovery.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace graph::storage::wal {
namespace {

enum class Verdict { Replay, SetAside, Fresh, Refused };

struct OwnershipCase {
    const char *name;
    std::uint64_t fileId;
    std::uint32_t fileCheckpoint;
    bool live;
    // No log header: the log is absent or its header fails its checks.
    std::optional<std::pair<std::uint64_t, std::uint32_t>> log;
    bool holdsRecords;
    Verdict verdict;
    // Part of the refusal, or the checkpoint the open stands at.
    std::string refusal;
    std::uint32_t checkpoint = 0;
    // The state of the file that the log names: the file's own, another
    // (an older copy of the file beside it), or none (a log written before
    // logs named it).
    enum { FileState, OtherState, NoState } logNames = FileState;
    // The identity the log names as replaced by the open that reset it: the
    // file's own (low half), another, or none (a log written before it).
    enum { NoPrevious, FilePrevious, OtherPrevious } previous = NoPrevious;
};

TEST(WALOwnershipTest, ALogIsReplayedOnlyIntoItsFileAtItsCheckpoint) {
    constexpr std::uint64_t kId = 0x1234567890ABCDEFull, kOther = 77;
    const OwnershipCase cases[] = {
        {"tied at the file's checkpoint", kId, 5, true, {{kId, 5}}, true, Verdict::Replay, "", 5},
        // The tie is on disk before a generation's first record: the file is
        // a copy from before the log's last reset.
        {"log with records one ahead (an older copy of the file)", kId, 5, true, {{kId, 6}}, true, Verdict::Refused,
         "is older than its write-ahead log"},
        {"log written before identities beside a file with one", kId, 5, false, {{0, 0}}, true, Verdict::Refused,
         "written before logs named their database file"},
        {"log written before identities beside a file left open", kId, 5, true, {{0, 0}}, true, Verdict::Refused,
         "written before logs named their database file"},
        {"empty log written before identities beside a file with one", kId, 5, false, {{0, 0}}, false,
         Verdict::Fresh, "", 5},
        {"file and log written before identities", 0, 0, false, {{0, 0}}, true, Verdict::Replay, "", 0},
        {"older log of a file closed cleanly", kId, 9, false, {{kId, 5}}, true, Verdict::SetAside, "", 9},
        {"older log of a file left open", kId, 9, true, {{kId, 5}}, true, Verdict::Refused,
         "is an older one, or its header is damaged (it carries no checksum)"},
        // The log header carries no checksum: a flipped checkpoint reads the same.
        {"log two checkpoints ahead of the file", kId, 5, false, {{kId, 7}}, true, Verdict::Refused,
         "or the log's header is damaged (it carries no checksum"},
        {"log of another file", kId, 5, false, {{kOther, 5}}, true, Verdict::Refused,
         "belongs to another database file"},
        // This version ties a file before the first record of its log: a
        // blank tie beside such a log is the file's damage.
        {"identified log beside a file without identity", 0, 0, false, {{kOther, 1}}, true, Verdict::Refused,
         "is blank, but the write-ahead log"},
        {"no log, file closed cleanly", kId, 5, false, std::nullopt, false, Verdict::Fresh, "", 5},
        {"no log, file left open", kId, 5, true, std::nullopt, false, Verdict::Refused,
         "needs its write-ahead log"},
        {"empty log one ahead over the file's state, file left open", kId, 5, true, {{kId, 6}}, false,
         Verdict::Fresh, "", 6},
        // The log was emptied over a newer state: the file is an older copy,
        // whose own commits that reset dropped from the log.
        {"empty log one ahead over another state, file left open", kId, 5, true, {{kId, 6}}, false, Verdict::Refused,
         "over a state this file does not hold", 0, OwnershipCase::OtherState},
        {"empty log one ahead naming no state, file left open", kId, 5, true, {{kId, 6}}, false, Verdict::Refused,
         "does not name the state", 0, OwnershipCase::NoState},
        {"empty log one ahead over another state, file closed cleanly", kId, 5, false, {{kId, 6}}, false,
         Verdict::Fresh, "", 6, OwnershipCase::OtherState},
        {"empty tied log over another state, file left open", kId, 5, true, {{kId, 5}}, false, Verdict::Fresh, "", 5,
         OwnershipCase::OtherState},
        {"empty log two ahead over the file's state, file left open", kId, 5, true, {{kId, 7}}, false,
         Verdict::Refused, "needs its write-ahead log"},
        {"empty log of another file, file left open", kId, 5, true, {{kOther, 5}}, false, Verdict::Refused,
         "is not that log, or its header is damaged"},
        {"empty older log, file left open", kId, 5, true, {{kId, 3}}, false, Verdict::Refused,
         "needs its write-ahead log"},
        // Taken, it would be deleted at the close, and its own file may need it.
        {"empty log of another file, file closed cleanly", kId, 5, false, {{kOther, 2}}, false, Verdict::Refused,
         "belongs to another database file"},
        {"checkpoints that wrapped around", kId, 0, true, {{kId, 0xFFFFFFFFu}}, true, Verdict::Refused,
         "needs its write-ahead log"},
        // An open drew the file a new identity and emptied the log under it;
        // the tie write that was to carry it was lost.
        {"empty log one ahead under the identity an open drew, file left open", kId, 5, true, {{kOther, 6}}, false,
         Verdict::Fresh, "", 6, OwnershipCase::FileState, OwnershipCase::FilePrevious},
        {"empty log one ahead under another file's drawn identity, file left open", kId, 5, true, {{kOther, 6}},
         false, Verdict::Refused, "needs its write-ahead log", 0, OwnershipCase::FileState,
         OwnershipCase::OtherPrevious},
        {"empty log one ahead under a drawn identity over another state, file left open", kId, 5, true, {{kOther, 6}},
         false, Verdict::Refused, "over a state this file does not hold", 0, OwnershipCase::OtherState,
         OwnershipCase::FilePrevious},
        // An earlier version mended that lost tie under the file's old
        // identity and was killed before its reset.
        {"empty log at the file's checkpoint under the identity an open drew, file left open", kId, 5, true,
         {{kOther, 5}}, false, Verdict::Fresh, "", 5, OwnershipCase::FileState, OwnershipCase::FilePrevious},
        {"empty log at the file's checkpoint under a drawn identity over another state, file left open", kId, 5, true,
         {{kOther, 5}}, false, Verdict::Refused, "over a state this file does not hold", 0, OwnershipCase::OtherState,
         OwnershipCase::FilePrevious},
        {"empty log at the file's checkpoint under another file's drawn identity, file left open", kId, 5, true,
         {{kOther, 5}}, false, Verdict::Refused, "needs its write-ahead log", 0, OwnershipCase::FileState,
         OwnershipCase::OtherPrevious},
        // A log with records is never ahead of its file, and names only the
        // identity its file's tie holds: a copy's, drawn at the copy's open,
        // at the same checkpoint, is another file's.
        {"log with records of a byte copy of the file", kId, 5, true, {{kOther, 5}}, true, Verdict::Refused,
         "belongs to another database file", 0, OwnershipCase::FileState, OwnershipCase::FilePrevious},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FileHeader file;
        file.fileId = c.fileId;
        file.checkpoint = c.fileCheckpoint;
        file.flags = c.live ? FileHeader::kLogLive : 0;
        constexpr std::uint32_t kFileState = 0xC0FFEE;
        WALFileHeader log;
        if (c.log) {
            log.fileId = c.log->first;
            log.checkpoint = c.log->second;
            log.hasFileState = c.logNames != OwnershipCase::NoState;
            log.fileState = c.logNames == OwnershipCase::FileState ? kFileState : kFileState + 1;
            log.hasPreviousId = c.previous != OwnershipCase::NoPrevious;
            log.previousId = static_cast<std::uint32_t>(c.previous == OwnershipCase::FilePrevious ? c.fileId : kOther);
        }
        try {
            const auto owner = WALRecovery::checkOwnership(file, kFileState, c.log.has_value(), c.log.has_value(), log,
                                                           c.holdsRecords, "/d/y.qob", "/d/y.qob-wal");
            ASSERT_NE(c.verdict, Verdict::Refused) << "opened";
            EXPECT_EQ(owner.replay, c.verdict == Verdict::Replay);
            EXPECT_EQ(owner.setAside, c.verdict == Verdict::SetAside);
            EXPECT_EQ(owner.checkpoint, c.checkpoint);
            // One ahead, the open writes the tie the empty log stands for, under its identity.
            const bool ahead = c.log && c.checkpoint == c.fileCheckpoint + 1;
            EXPECT_EQ(owner.fileId, ahead ? c.log->first : c.fileId);
        } catch (const std::runtime_error &e) {
            const std::string message = e.what();
            ASSERT_EQ(c.verdict, Verdict::Refused) << message;
            EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
            EXPECT_NE(message.find("/d/y.qob-wal"), std::string::npos) << message;
        }
    }
}

// The tie's bytes lie in the file header's last 16 bytes, and the log's in its
// header's reserved ones; zeros there read as "written before identities".
TEST(WALOwnershipTest, TheTieUsesOnlyReservedBytes) {
    FileHeader header;
    header.fileId = 0x0102030405060708ull;
    header.checkpoint = 0x0A0B0C0D;
    header.flags = FileHeader::kLogLive;
    std::uint8_t bytes[FileHeader::kSize] = {};
    header.encode(bytes);
    FileHeader plain = header;
    plain.fileId = 0;
    plain.checkpoint = 0;
    plain.flags = 0;
    std::uint8_t plainBytes[FileHeader::kSize] = {};
    plain.encode(plainBytes);
    EXPECT_EQ(std::memcmp(bytes, plainBytes, 112), 0);
    const FileHeader read = FileHeader::decode(bytes);
    EXPECT_EQ(read.fileId, header.fileId);
    EXPECT_EQ(read.checkpoint, header.checkpoint);
    EXPECT_TRUE(read.logLive());

    WALFileHeader log;
    log.fileId = header.fileId;
    log.checkpoint = 9;
    std::uint8_t logBytes[WALFileHeader::kSize] = {};
    log.encode(logBytes);
    const WALFileHeader back = WALFileHeader::decode(logBytes);
    EXPECT_TRUE(back.valid());
    EXPECT_EQ(back.fileId, log.fileId);
    EXPECT_EQ(back.checkpoint, 9u);
    for (std::size_t i = 20; i < WALFileHeader::kSize; ++i)
        EXPECT_EQ(logBytes[i], 0) << "byte " << i;
    EXPECT_FALSE(back.hasFileState) << "zeros name no state";

    // The state an emptied log names, a CRC that may be 0, goes in the
    // reserved bytes with a flag of its own.
    log.hasFileState = true;
    log.fileState = 0;
    log.encode(logBytes);
    const WALFileHeader named = WALFileHeader::decode(logBytes);
    EXPECT_TRUE(named.hasFileState);
    EXPECT_EQ(named.fileState, 0u);
    EXPECT_EQ(named.checkpoint, 9u);
    EXPECT_FALSE(named.hasPreviousId) << "zeros name no replaced identity";

    // The identity an open replaced (low half, which may be 0) at 28, with
    // its own flag beside the state's.
    log.hasPreviousId = true;
    log.previousId = 0;
    log.encode(logBytes);
    const WALFileHeader replaced = WALFileHeader::decode(logBytes);
    EXPECT_TRUE(replaced.hasPreviousId);
    EXPECT_TRUE(replaced.hasFileState);
    EXPECT_EQ(replaced.previousId, 0u);
    log.previousId = 0xCAFEF00D;
    log.encode(logBytes);
    EXPECT_EQ(WALFileHeader::decode(logBytes).previousId, 0xCAFEF00Du);
}

// The tie carries its own check: any one flipped bit of it reads as damage,
// never as another identity, checkpoint or live flag; a tie of zeros above
// the flags (written before the check) reads unchecked.
TEST(WALOwnershipTest, EveryFlippedBitOfTheTieReadsAsDamage) {
    for (const std::uint32_t flags : {0u, FileHeader::kLogLive}) {
        FileHeader header;
        header.fileId = 0x1234567890ABCDEFull;
        header.checkpoint = 41;
        header.flags = flags;
        std::uint8_t bytes[FileHeader::kSize] = {};
        header.encode(bytes);
        EXPECT_FALSE(FileHeader::decode(bytes).tieDamaged);
        for (std::size_t bit = 0; bit < FileHeader::kLogTieSize * 8; ++bit) {
            std::uint8_t flipped[FileHeader::kSize];
            std::memcpy(flipped, bytes, sizeof bytes);
            flipped[FileHeader::kLogTieAt + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            EXPECT_TRUE(FileHeader::decode(flipped).tieDamaged) << "flags " << flags << ", bit " << bit;
        }
    }
    std::uint8_t unchecked[FileHeader::kSize] = {};
    FileHeader{}.encode(unchecked);
    // Flags 1 (live), nothing above them.
    const std::uint8_t liveOnly[4] = {1, 0, 0, 0};
    std::memcpy(unchecked + FileHeader::kLogTieAt + 12, liveOnly, sizeof liveOnly);
    const FileHeader read = FileHeader::decode(unchecked);
    EXPECT_FALSE(read.tieDamaged);
    EXPECT_TRUE(read.logLive());
}

using graph::storage::testing::TransactionTest;
using graph::testing::dumpGraph;
using graph::testing::TestDatabase;

// A file left open (its log holds 30 commits) is copied without its log, and
// runs on; a log emptied one checkpoint ahead of the copy is left beside it.
class OlderCopyTest : public TransactionTest {
protected:
    static constexpr std::size_t kCommits = 30;

    void SetUp() override {
        TransactionTest::SetUp();
        // Commits stay in the log until something else checkpoints it.
        log_->setCheckpointThreshold(std::uint64_t{1} << 30);
        for (std::size_t i = 0; i < kCommits; ++i) {
            auto txn = manager_->beginTransaction();
            addNode({{"n", PropertyValue(static_cast<std::int64_t>(i))}});
            txn.commit();
        }
    }

    // The copy opened beside the log: refused, naming the log.
    void expectRefused(const std::string &path) {
        TestDatabase restored(path, {.log = true});
        try {
            restored.open(FileStorage::Open);
            ADD_FAILURE() << "opened with " << dumpGraph(restored.data()).nodes.size() << " nodes";
        } catch (const std::runtime_error &e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("needs its write-ahead log " + path + "-wal"), std::string::npos) << message;
        }
    }

    // The file's tie as a power loss right after the open's reset leaves it:
    // the tie the file had before that open (from a copy taken then), its
    // identity the one the open replaced, one checkpoint behind the log.
    static void loseTieWrite(const std::string &path, const std::string &before) {
        std::uint8_t tie[FileHeader::kLogTieSize];
        std::ifstream from(before, std::ios::binary);
        from.seekg(FileHeader::kLogTieAt);
        from.read(reinterpret_cast<char *>(tie), sizeof tie);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(FileHeader::kLogTieAt);
        file.write(reinterpret_cast<const char *>(tie), sizeof tie);
    }
};

// Crash with the commits in the log, copy the file without it, open the
// crashed files (the replay empties the log one checkpoint ahead of the copy)
// and end before a commit; the copy restored beside that log lacks the 30
// commits the log held, so it is refused. The file the log was emptied over
// opens beside it, also when its new checkpoint never reached the disk.
TEST_F(OlderCopyTest, ACopyFromBeforeTheReplayIsRefusedBesideTheEmptiedLog) {
    const std::string crashed = dir_.file("crashed.db"), copy = dir_.file("copy.db"), ended = dir_.file("ended.db");
    crashCopy(crashed);
    std::filesystem::copy_file(crashed, copy);
    {
        TestDatabase next(crashed, {.log = true});
        next.open(FileStorage::Open);
        EXPECT_EQ(dumpGraph(next.data()).nodes.size(), kCommits);
        next.copyFiles(ended);
    }
    const std::string replayed = dir_.file("replayed.db");
    std::filesystem::copy_file(ended, replayed);
    std::filesystem::copy_file(ended + "-wal", replayed + "-wal");
    std::filesystem::copy_file(copy, ended, std::filesystem::copy_options::overwrite_existing);
    expectRefused(ended);

    loseTieWrite(replayed, copy);
    TestDatabase reopened(replayed, {.log = true});
    reopened.open(FileStorage::Open);
    EXPECT_EQ(dumpGraph(reopened.data()).nodes.size(), kCommits);
}

// A copy taken while the database runs, then a host save (which empties the
// log) and a kill: the copy beside the killed run's log is refused.
TEST_F(OlderCopyTest, ACopyTakenWhileOpenIsRefusedAfterAHostSave) {
    const std::string hot = dir_.file("hot.db"), killed = dir_.file("killed.db");
    std::filesystem::copy_file(path_, hot);
    storage_->checkedFlush();
    ASSERT_FALSE(log_->holdsRecords()) << "the host save did not empty the log";
    crashCopy(killed);
    std::filesystem::copy_file(hot, killed, std::filesystem::copy_options::overwrite_existing);
    expectRefused(killed);
}

} // namespace
} // namespace graph::storage::wal
