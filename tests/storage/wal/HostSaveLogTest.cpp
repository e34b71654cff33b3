// A host save, a commit that adds segments, or one whose large value sends
// held writes to the file early, brings the file up to everything the log
// holds; a log found cut short afterwards must never take the file back to an
// older state.
#include "PowerLossHarness.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace graph::storage::testing {
namespace {

using graph::testing::TempDir;
using graph::testing::TestDatabase;

constexpr int kCommits = 13;
constexpr int kSavedAfter = 9;
// More nodes than one segment holds.
constexpr int kSegmentFill = 600;

// What syncs the file after the ninth commit. A value larger than a held
// write goes to the file at once, and with it every write held since the last
// checkpoint (earlier commits' slots and headers), unsynced.
enum class SyncPoint { HostSave, NewSegments, LargeValue };
constexpr std::size_t kLargeValue = 64000;

GraphOp filler(int i) {
    const std::string key = "s" + std::to_string(i);
    const PropertyMap props{{"k", PropertyValue(key)}, {"g", PropertyValue(std::int64_t{i % 8})}};
    return {GraphOp::CreateNode, key, "", "", "L0", props};
}

// 13 logged commits with the file synced at the ninth (by a host save after
// it, or by the ninth adding segments), and the files as a killed process
// leaves them after the last.
struct HostSaveLife {
    std::vector<KeyedGraph> models;                // after 0..13 commits
    std::vector<std::uint64_t> ends = std::vector<std::uint64_t>(kCommits + 1); // log end after each commit
    std::vector<std::uint64_t> mids = std::vector<std::uint64_t>(kCommits + 1); // the middle of each commit
    std::string copy;                              // database copy; its log beside it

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
            if (c == kSavedAfter && sync == SyncPoint::LargeValue) {
                GraphOp large = filler(0);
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
            if (c == kSavedAfter && sync == SyncPoint::HostSave)
                session.db().storage->checkedFlush();
        }
        session.db().copyFiles(copy);
    }

    // What a log cut at `cut` must give: the commits it still holds whole,
    // never fewer than the host save synced.
    int expectedCommits(std::uint64_t cut) const {
        int expected = kSavedAfter;
        for (int c = kSavedAfter + 1; c <= kCommits; ++c)
            if (ends[c] <= cut)
                expected = c;
        return expected;
    }
};

void expectEveryCutOpensAtACommittedState(SyncPoint sync) {
    TempDir dir;
    const HostSaveLife life(dir, sync);
    const struct {
        const char *name;
        std::uint64_t cut;
    } cases[] = {
        {"inside commit 2, before the synced point", life.mids[2]},
        {"inside commit 4, before the synced point", life.mids[4]},
        {"inside commit 9, before the synced point", life.mids[9]},
        {"inside commit 11, after the synced point", life.mids[11]},
        {"inside the last COMMIT record", life.ends[kCommits] - 1},
        {"whole log", life.ends[kCommits]},
    };
    for (const auto &c : cases) {
        const int expected = life.expectedCommits(c.cut);
        SCOPED_TRACE(std::string(c.name) + ": cut at " + std::to_string(c.cut) + ", expecting commit " +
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

} // namespace
} // namespace graph::storage::testing
