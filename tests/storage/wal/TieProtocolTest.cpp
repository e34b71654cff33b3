// The tie table (WALRecovery.hpp) from the outside: a database's life (opens,
// commits, a save, a compaction, a close) is recorded through the platform
// layer, and every state a kill or a power loss at any of its writes and syncs
// leaves must be a row of the table and open at a committed state. Each row
// reached is then opened while recorded, and every state a kill or a power
// loss inside that open leaves must be a row too and open at the same state,
// until no new row turns up: an open that mends a lost tie, one that replays
// and one that finds nothing to do, each killed at every step.
#include "storage/FileStorage.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/segments/FileHeader.hpp"
#include "storage/wal/WALFormat.hpp"
#include "support/FileBytes.hpp"
#include "support/PowerLoss.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace graph::storage::testing {
namespace {

using graph::testing::FateOf;
using graph::testing::FileImages;
using graph::testing::FileOp;
using graph::testing::TempDir;
using graph::testing::TestDatabase;
using platform::NativeFile;
using Keys = std::set<std::int64_t>;

constexpr TestDatabase::Options kOptions{.pages = 1000, .log = true};

const std::vector<std::pair<std::string, FateOf>> &fates() {
    static const std::vector<std::pair<std::string, FateOf>> all = {
        {"killed", graph::testing::everyOperation({graph::testing::Fate::Keep})},
        {"power loss, only synced", graph::testing::everyOperation({graph::testing::Fate::Drop})},
        {"power loss, mixed", graph::testing::randomFates(90)},
    };
    return all;
}

// The row of the tie table (WALRecovery.hpp) that a state's file tie and log
// header fall in, named as there ("X c live, empty at Y c+1"); "" for a pair
// the table does not list as left by a step of the engine.
std::string rowOf(const std::vector<std::uint8_t> &fileBytes, const std::vector<std::uint8_t> *logBytes) {
    const FileHeader file = FileHeader::decode(fileBytes.data());
    const std::string tie = file.logLive() ? "X c live" : "X c";
    if (!logBytes)
        return file.logLive() ? "" : "X c, no log";
    const wal::WALFileHeader log = logBytes->size() >= wal::WALFileHeader::kSize
                                       ? wal::WALFileHeader::decode(logBytes->data())
                                       : wal::WALFileHeader{.magic = 0};
    // The first record's type byte: zero in an emptied or new log.
    const bool records = logBytes->size() > wal::WALFileHeader::kSize + 16 && (*logBytes)[48] != 0;
    if (!log.valid())
        return file.logLive() || records ? "" : "X c, blank log";
    const bool same = log.fileId == file.fileId;
    const bool drawn = !same && log.hasPreviousId && log.previousId == static_cast<std::uint32_t>(file.fileId);
    const bool namesState = log.hasFileState && log.fileState == FileHeader::stateCheck(fileBytes.data());
    if (records)
        return same && log.checkpoint == file.checkpoint && file.logLive() ? tie + ", records at X c" : "";
    if (same && log.checkpoint == file.checkpoint)
        return tie + ", empty at X c";
    if ((same || drawn) && log.checkpoint == file.checkpoint + 1 && (namesState || !file.logLive()))
        return tie + ", empty at " + (same ? "X" : "Y") + " c+1";
    if (drawn && log.checkpoint == file.checkpoint && namesState && file.logLive())
        return tie + ", empty at Y c";
    return "";
}

// The "k" of every live node.
Keys keysOf(DataManager &data) {
    Keys keys;
    for (const Node &node : data.getNodesInRange(1, std::numeric_limits<std::int64_t>::max(), 1u << 20))
        keys.insert(data.getNodeProperties(node.id).at("k").asInteger());
    return keys;
}

// A recorded stretch of a database's life, and the states its commits leave.
struct Recording {
    FileImages base;
    std::vector<FileOp> ops;
    // The graph after each commit (the first: before any); a commit started
    // at startAt[i] and returned at ackAt[i].
    std::vector<Keys> states;
    std::vector<std::size_t> startAt, ackAt;
};

class TieProtocolTest : public ::testing::Test {
protected:
    // Opens the state in crashDir_ and checks it against the commits the cut
    // allows; records the open when its row is new. Returns its row.
    void check(const Recording &recording, std::size_t cut, const std::string &fateName, const FateOf &fate,
               const std::string &fromDir) {
        const std::string label =
            fateName + " at " + std::to_string(cut) + " of " + std::to_string(recording.ops.size());
        const FileImages state = graph::testing::buildCrashState(recording.ops, cut, fate, recording.base);
        TempDir crash;
        graph::testing::writeCrashState(state, fromDir, crash.path().string());
        const std::string path = crash.file("t.db");
        if (!std::filesystem::exists(path))
            return; // cut before the file was created
        const auto fileBytes = graph::testing::readBytes(path, 0, FileHeader::kSize);
        std::vector<std::uint8_t> logBytes;
        const bool hasLog = std::filesystem::exists(path + "-wal");
        if (hasLog)
            logBytes = graph::testing::readBytes(path + "-wal", 0, std::filesystem::file_size(path + "-wal"));
        const std::string row = rowOf(fileBytes, hasLog ? &logBytes : nullptr);
        ASSERT_NE(row, "") << label << ": a pair the tie table does not list";
        std::size_t acked = 0, started = 0;
        for (std::size_t i = 0; i < recording.ackAt.size(); ++i) {
            acked += recording.ackAt[i] <= cut;
            started += recording.startAt[i] < cut;
        }
        const bool explore = rowsSeen_.insert(row).second;
        Recording next;
        if (explore)
            next.base = graph::testing::readFiles(crash.path().string());
        TestDatabase db(path, kOptions);
        try {
            if (explore)
                NativeFile::startRecordingForTesting();
            db.open(FileStorage::Open);
            if (explore)
                next.ops = NativeFile::stopRecordingForTesting();
        } catch (const std::exception &e) {
            if (explore)
                NativeFile::stopRecordingForTesting();
            FAIL() << label << " (" << row << "): refused: " << e.what();
        }
        const Keys keys = keysOf(db.data());
        bool committed = false;
        for (std::size_t c = acked; c <= started && c < recording.states.size(); ++c)
            committed = committed || keys == recording.states[c];
        ASSERT_TRUE(committed) << label << " (" << row << "): " << keys.size() << " nodes, " << acked
                               << " commits acknowledged, " << started << " started";
        db.close();
        ++opened_;
        if (!explore)
            return;
        // The open of this row, killed at every step, must leave a row that
        // opens at what it opened at.
        next.states = {keys};
        SCOPED_TRACE("inside the open of " + row);
        checkEveryCut(next, crash.path().string());
    }

    void checkEveryCut(const Recording &recording, const std::string &fromDir) {
        for (std::size_t cut : graph::testing::interestingCuts(recording.ops))
            for (const auto &[name, fate] : fates()) {
                check(recording, cut, name, fate, fromDir);
                if (HasFatalFailure() || HasFailure())
                    return;
            }
    }

    std::set<std::string> rowsSeen_;
    int opened_ = 0;
};

void commitNodes(TestDatabase &db, Recording &recording, Keys &model, std::int64_t from, std::int64_t to) {
    recording.startAt.push_back(NativeFile::recordedCountForTesting());
    auto txn = db.transactions->beginTransaction();
    for (std::int64_t k = from; k < to; ++k) {
        Node node(0, 0);
        db.data().addNode(node);
        db.data().addNodeProperties(node.id, {{"k", PropertyValue(k)}});
        model.insert(k);
    }
    txn.commit();
    recording.ackAt.push_back(NativeFile::recordedCountForTesting());
    recording.states.push_back(model);
}

void deleteNodes(TestDatabase &db, Recording &recording, Keys &model, std::int64_t from, std::int64_t to) {
    recording.startAt.push_back(NativeFile::recordedCountForTesting());
    auto txn = db.transactions->beginTransaction();
    for (const Node &found : db.data().getNodesInRange(1, std::numeric_limits<std::int64_t>::max(), 1u << 20)) {
        const std::int64_t k = db.data().getNodeProperties(found.id).at("k").asInteger();
        if (k < from || k >= to)
            continue;
        Node node = found;
        db.data().deleteNode(node);
        model.erase(k);
    }
    txn.commit();
    recording.ackAt.push_back(NativeFile::recordedCountForTesting());
    recording.states.push_back(model);
}

TEST_F(TieProtocolTest, EveryStateAKillOrPowerLossLeavesIsARowOfTheTableAndOpensAtACommit) {
    TempDir dir;
    const std::string path = dir.file("t.db");
    Recording life;
    life.states = {{}};
    Keys model;
    NativeFile::startRecordingForTesting();
    {
        // A file made, ten nodes committed, closed.
        TestDatabase db(path, kOptions);
        db.open();
        commitNodes(db, life, model, 0, 10);
        db.close();
        // Opened again: a commit, a host save, a commit, deletions and a
        // save that compacts, a last commit; then killed (left as it is).
        db.open(FileStorage::Open);
        db.storage->setCompactionEnabled(true);
        commitNodes(db, life, model, 10, 11);
        db.storage->checkedFlush();
        commitNodes(db, life, model, 11, 12);
        deleteNodes(db, life, model, 2, 8);
        db.storage->checkedFlush();
        commitNodes(db, life, model, 12, 13);
        life.ops = NativeFile::stopRecordingForTesting();
    }
    ASSERT_EQ(model.size(), 7u);
    ASSERT_TRUE(std::any_of(life.ops.begin(), life.ops.end(),
                            [&](const FileOp &op) { return op.path == path + "-journal"; }))
        << "no compaction ran";
    checkEveryCut(life, dir.path().string());
    // Each of the table's rows that these steps leave was reached.
    std::string seen;
    for (const auto &row : rowsSeen_)
        seen += " [" + row + "]";
    for (const std::string row : {"X c, no log", "X c, empty at Y c+1", "X c live, records at X c",
                                  "X c live, empty at X c", "X c live, empty at X c+1", "X c live, empty at Y c+1"})
        EXPECT_TRUE(rowsSeen_.count(row)) << "never reached: " << row << "; reached:" << seen;
}

// The pair an earlier version's open left when killed between mending a lost
// tie (under the file's old identity) and resetting the log: it opens, and
// so does every state a kill or power loss inside that open leaves.
TEST_F(TieProtocolTest, TheLostTieAnEarlierVersionMendedUnderTheOldIdentityOpens) {
    TempDir dir, killed;
    const std::string path = dir.file("t.db"), copy = killed.file("t.db");
    Keys model;
    {
        TestDatabase db(path, kOptions);
        db.open();
        Recording unused;
        commitNodes(db, unused, model, 0, 10);
        db.reopen();
        commitNodes(db, unused, model, 10, 11);
        db.copyFiles(copy);
    }
    // The replaying open, killed right before its tie write: the log stands
    // one ahead under the identity that open drew.
    Recording open;
    open.base = graph::testing::readFiles(killed.path().string());
    open.states = {model};
    {
        TestDatabase db(copy, kOptions);
        NativeFile::startRecordingForTesting();
        db.open(FileStorage::Open);
        open.ops = NativeFile::stopRecordingForTesting();
    }
    std::size_t tieWrite = open.ops.size();
    while (tieWrite > 0 && !(open.ops[tieWrite - 1].kind == FileOp::Kind::Write && open.ops[tieWrite - 1].path == copy &&
                             open.ops[tieWrite - 1].offset == FileHeader::kLogTieAt))
        --tieWrite;
    ASSERT_GT(tieWrite, 0u) << "the open wrote no tie";
    FileImages state = graph::testing::buildCrashState(open.ops, tieWrite - 1, fates()[0].second, open.base);
    // What the earlier version wrote next: the file's old identity at the
    // log's checkpoint.
    auto &file = state.at(copy);
    const auto &log = state.at(copy + "-wal");
    FileHeader tie = FileHeader::decode(file.data());
    tie.checkpoint = wal::WALFileHeader::decode(log.data()).checkpoint;
    tie.encodeLogTie(file.data() + FileHeader::kLogTieAt);
    ASSERT_EQ(rowOf(file, &log), "X c live, empty at Y c");

    Recording left;
    left.base = state;
    left.states = {model};
    check(left, 0, "as left", fates()[0].second, killed.path().string());
    EXPECT_GT(opened_, 1) << "the open of that pair was not killed at its steps";
}

} // namespace
} // namespace graph::storage::testing
