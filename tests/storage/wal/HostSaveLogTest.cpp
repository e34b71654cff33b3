// A host save, a commit that adds segments, or one whose large value sends
// held writes to the file early, brings the file up to everything the log
// holds; a log found cut short afterwards must never take the file back to an
// older state.
#include "PowerLossHarness.hpp"

#include "storage/platform/NativeFile.hpp"
#include "support/PowerLoss.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace graph::storage::testing {
namespace {

using graph::testing::everyOperation;
using graph::testing::Fate;
using graph::testing::FileOp;
using graph::testing::TempDir;
using graph::testing::TestDatabase;
using platform::NativeFile;

constexpr int kCommits = 13;
constexpr int kSavedAfter = 9;
// More nodes than one segment holds.
constexpr int kSegmentFill = 600;

// What syncs the file after the ninth commit. A value larger than a held
// write goes to the file at once, and with it every write held since the last
// checkpoint (earlier commits' slots and headers), unsynced. Right after a
// host save nothing is held, and the large value sends the commit's own slot
// writes to the file, under segment headers on disk that do not count them:
// stored by a new node, or set on a node an earlier commit made.
enum class SyncPoint { HostSave, NewSegments, LargeValue, LargeCreateAfterSave, LargeSetAfterSave };
constexpr std::size_t kLargeValue = 64000;

GraphOp filler(int i) {
    const std::string key = "s" + std::to_string(i);
    const PropertyMap props{{"k", PropertyValue(key)}, {"g", PropertyValue(std::int64_t{i % 8})}};
    return {GraphOp::CreateNode, key, "", "", "L0", props};
}

// A node of the model that ops neither change nor name.
std::string untouchedNode(const KeyedGraph &model, const std::vector<GraphOp> &ops) {
    for (const auto &entry : model.nodes) {
        const std::string &key = entry.first;
        if (std::none_of(ops.begin(), ops.end(),
                         [&](const GraphOp &op) { return op.key == key || op.from == key || op.to == key; }))
            return key;
    }
    ADD_FAILURE() << "every node is touched";
    return model.nodes.begin()->first;
}

// 13 logged commits with the file synced at the ninth (by a host save after
// it, or by the ninth adding segments), and the files as a killed process
// leaves them after the last.
struct HostSaveLife {
    std::vector<KeyedGraph> models;                // after 0..13 commits
    std::vector<std::uint64_t> ends = std::vector<std::uint64_t>(kCommits + 1); // log end after each commit
    std::vector<std::uint64_t> mids = std::vector<std::uint64_t>(kCommits + 1); // the middle of each commit
    std::string copy;                              // database copy; its log beside it
    int synced = 0;                                // the last commit after which the log was empty

    HostSaveLife(const TempDir &dir, SyncPoint sync) : copy(dir.file("crash.db")) {
        const std::string home = dir.file("life");
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        PowerLossSession session(home);
        // The log's own checkpoint stays out of the way.
        session.setCheckpointThreshold(std::uint64_t{1} << 30);
        std::mt19937_64 rng(53);
        models.push_back(session.model());
        for (int c = 1; c <= kCommits; ++c) {
            std::vector<GraphOp> ops = session.next(rng, c);
            if (c == kSavedAfter && sync == SyncPoint::NewSegments) {
                for (int i = 0; i < kSegmentFill; ++i)
                    ops.push_back(filler(i));
            }
            const bool afterSave = sync == SyncPoint::LargeCreateAfterSave || sync == SyncPoint::LargeSetAfterSave;
            if (c == kSavedAfter && (sync == SyncPoint::LargeValue || afterSave)) {
                GraphOp large = filler(0);
                if (sync == SyncPoint::LargeSetAfterSave)
                    large = {GraphOp::UpdateNode, untouchedNode(session.model(), ops), "", "", "", {}};
                // Random letters: blobs are compressed, and a run of one letter
                // would fit a few slots.
                std::string text(kLargeValue, 'a');
                for (char &ch : text)
                    ch = static_cast<char>('a' + rng() % 26);
                large.props["big"] = PropertyValue(std::move(text));
                ops.push_back(large);
            }
            const std::uint64_t before = session.db().log->writtenOffset();
            session.commit(ops);
            ends[c] = session.db().log->writtenOffset();
            mids[c] = (before + ends[c]) / 2;
            models.push_back(session.model());
            if ((c == kSavedAfter && sync == SyncPoint::HostSave) || (c == kSavedAfter - 1 && afterSave))
                session.db().storage->checkedFlush();
            if (session.db().log->writtenOffset() == wal::WALFileHeader::kSize)
                synced = c;
        }
        session.db().copyFiles(copy);
    }

    // What a log cut at `cut` must give: the commits it still holds whole,
    // never fewer than the file held when the log was last emptied.
    int expectedCommits(std::uint64_t cut) const {
        int expected = synced;
        for (int c = synced + 1; c <= kCommits; ++c)
            if (ends[c] <= cut)
                expected = c;
        return expected;
    }
};

void expectEveryCutOpensAtACommittedState(SyncPoint sync) {
    TempDir dir;
    const HostSaveLife life(dir, sync);
    // The commit that synced the file checkpoints: nothing in the log may
    // stand for a state before it.
    EXPECT_GE(life.synced, kSavedAfter);
    struct Case {
        std::string name;
        std::uint64_t cut;
    };
    std::vector<Case> cases = {
        {"inside commit 2, before the synced point", life.mids[2]},
        {"inside commit 4, before the synced point", life.mids[4]},
        {"inside commit 8, before the synced point", life.mids[8]},
        {"inside commit 9, before the synced point", life.mids[9]},
        {"end of commit 9", life.ends[9]},
        {"inside commit 11, after the synced point", life.mids[11]},
        {"inside the last COMMIT record", life.ends[kCommits] - 1},
        {"whole log", life.ends[kCommits]},
    };
    // Right after a host save the large commit's own records are where a cut
    // lands: spread more cuts over its span of the log.
    if (sync == SyncPoint::LargeCreateAfterSave || sync == SyncPoint::LargeSetAfterSave) {
        const std::uint64_t from = wal::WALFileHeader::kSize, to = life.ends[kSavedAfter];
        for (int i = 1; i < 8; ++i)
            cases.push_back({"spread cut " + std::to_string(i), from + (to - from) * i / 8});
    }
    for (const auto &c : cases) {
        const int expected = life.expectedCommits(c.cut);
        SCOPED_TRACE(c.name + ": cut at " + std::to_string(c.cut) + ", expecting commit " +
                     std::to_string(expected));
        const std::string path = dir.file("case.db");
        std::filesystem::remove(path);
        std::filesystem::copy_file(life.copy, path);
        std::filesystem::copy_file(life.copy + "-wal", path + "-wal", std::filesystem::copy_options::overwrite_existing);
        if (std::filesystem::file_size(path + "-wal") > c.cut)
            std::filesystem::resize_file(path + "-wal", c.cut);

        TestDatabase db(path, kPowerLossDatabase);
        db.open(FileStorage::Open);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "recovered" : "after a clean close and a reopen");
            KeyIds ids;
            const KeyedGraph actual = readKeyedGraph(db.data(), ids);
            EXPECT_TRUE(actual == life.models[expected]) << describeDifference(actual, life.models[expected]);
            EXPECT_TRUE(indexProblems(*db.indexes, db.data()).empty()) << "index lookups differ from scans";
            db.reopen();
        }
        db.close();
    }
}

TEST(HostSaveLogTest, LogCutBeforeOrAfterTheSyncedPointOpensAtACommittedState) {
    {
        SCOPED_TRACE("host save after commit 9");
        expectEveryCutOpensAtACommittedState(SyncPoint::HostSave);
    }
    {
        SCOPED_TRACE("commit 9 adds segments");
        expectEveryCutOpensAtACommittedState(SyncPoint::NewSegments);
    }
    SCOPED_TRACE("commit 9 stores a large value");
    expectEveryCutOpensAtACommittedState(SyncPoint::LargeValue);
}

TEST(HostSaveLogTest, LargeValueRightAfterAHostSaveCheckpointsItsCommit) {
    {
        SCOPED_TRACE("host save after commit 8, commit 9 creates a node with a large value");
        expectEveryCutOpensAtACommittedState(SyncPoint::LargeCreateAfterSave);
    }
    SCOPED_TRACE("host save after commit 8, commit 9 sets a large value on an existing node");
    expectEveryCutOpensAtACommittedState(SyncPoint::LargeSetAfterSave);
}

bool endsWith(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// With compaction on, a commit whose large value reaches the file at once
// checkpoints: its reset leaves the file's new tie written, not synced. The
// host save right after compacts. Every state a power loss leaves from that
// commit's start to the save's first sync of the file, unsynced writes all
// dropped or all kept, opens at a committed state.
TEST(HostSaveLogTest, PowerLossInACompactingSaveRightAfterACheckpointingCommitOpens) {
    TempDir dir;
    Recording recording;
    std::size_t saveAt = 0;
    {
        PowerLossSession session(dir.path().string());
        session.db().storage->setCompactionEnabled(true);
        std::vector<GraphOp> fill, removals;
        for (int i = 0; i < kSegmentFill; ++i) {
            fill.push_back(filler(i));
            if (i % 10 != 0)
                removals.push_back({GraphOp::DeleteNode, "s" + std::to_string(i), "", "", "", {}});
        }
        session.commit(fill);
        session.db().storage->checkedFlush();
        session.commit(removals);
        session.db().storage->checkedFlush();
        GraphOp large{GraphOp::UpdateNode, "s0", "", "", "", {}};
        std::mt19937_64 rng(79);
        std::string text(30000, 'a');
        for (char &ch : text)
            ch = static_cast<char>('a' + rng() % 26);
        large.props["d"] = PropertyValue(std::move(text));
        session.commit({large});
        ASSERT_EQ(session.db().log->writtenOffset(), wal::WALFileHeader::kSize) << "the commit did not checkpoint";
        saveAt = NativeFile::recordedCountForTesting();
        session.db().storage->checkedFlush();
        recording = session.finish();
    }
    const auto journalCreated = std::find_if(recording.ops.begin() + static_cast<std::ptrdiff_t>(saveAt),
                                             recording.ops.end(), [](const FileOp &op) {
                                                 return op.kind == FileOp::Kind::Create &&
                                                        endsWith(op.path, "/pl.db-journal");
                                             });
    ASSERT_NE(journalCreated, recording.ops.end()) << "the save did not compact";
    std::size_t firstFileSync = saveAt;
    while (firstFileSync < recording.ops.size() &&
           !(recording.ops[firstFileSync].kind == FileOp::Kind::SyncFile &&
             endsWith(recording.ops[firstFileSync].path, "/pl.db")))
        ++firstFileSync;
    ASSERT_LT(firstFileSync, recording.ops.size());
    for (std::size_t cut = recording.startAt.back(); cut <= firstFileSync + 1; ++cut) {
        if (!verifyCrashState(recording, cut, everyOperation({Fate::Drop}), "unsynced dropped") ||
            !verifyCrashState(recording, cut, everyOperation({Fate::Keep}), "unsynced kept"))
            break;
    }
}

} // namespace
} // namespace graph::storage::testing
