// Power loss: every write and sync of a database's life is recorded, and the
// files a power loss could leave at many points of it (unsynced writes kept,
// dropped or torn) are opened with recovery and checked (verifyCrashState).
//
// The named rows rebuild particular faults; the seeded run samples crash states
// of a long transaction stream. Local runs: POWERLOSS_SEED picks the stream,
// POWERLOSS_STATES the crash states per round (default 40, about half a minute
// for both rounds under the sanitizers), POWERLOSS_TXNS the transactions per
// round (default 300); POWERLOSS_FORCE=1 also runs what is known to fail.
#include "PowerLossHarness.hpp"

#include "support/PowerLoss.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <random>

namespace graph::storage::testing {
namespace {

using graph::testing::everyOperation;
using graph::testing::Fate;
using graph::testing::FateOf;
using graph::testing::FileOp;
using graph::testing::randomFates;

std::uint64_t powerLossSettingOr(const char *name, std::uint64_t fallback) {
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

bool onDatabase(const FileOp &op) {
    return op.path.size() >= 6 && op.path.compare(op.path.size() - 6, 6, "/pl.db") == 0;
}

std::uint32_t le32(const std::vector<std::uint8_t> &bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// A write of exactly one segment header of the database file, of that type.
bool isHeaderRewrite(const FileOp &op, std::uint32_t type) {
    return onDatabase(op) && op.kind == FileOp::Kind::Write && op.bytes.size() == kSegmentHeaderSize &&
           isSegmentAligned(op.offset) && le32(op.bytes, 44) == type;
}

// The first fsync of the database file at or after `from`.
std::size_t nextDatabaseSync(const Recording &r, std::size_t from) {
    for (std::size_t i = from; i < r.ops.size(); ++i)
        if (r.ops[i].kind == FileOp::Kind::SyncFile && onDatabase(r.ops[i]))
            return i;
    return r.ops.size();
}

std::size_t firstMatch(const Recording &r, std::size_t from, const std::function<bool(const FileOp &)> &match) {
    for (std::size_t i = from; i < r.ops.size(); ++i)
        if (match(r.ops[i]))
            return i;
    return r.ops.size();
}

GraphOp node(const std::string &key, const char *label, std::int64_t g, std::size_t textLength = 10) {
    GraphOp op{GraphOp::CreateNode, key, "", "", label, {}};
    op.props = {{"k", PropertyValue(key)}, {"g", PropertyValue(g)}, {"v", PropertyValue(std::string(textLength, 'x'))}};
    return op;
}

GraphOp edge(const std::string &key, const std::string &from, const std::string &to, std::int64_t w) {
    GraphOp op{GraphOp::CreateEdge, key, from, to, "T0", {}};
    op.props = {{"k", PropertyValue(key)}, {"w", PropertyValue(w)}};
    return op;
}

GraphOp removal(GraphOp::Kind kind, const std::string &key) { return GraphOp{kind, key, "", "", "", {}}; }

// A small graph in three commits: nodes with properties (one spilling into a
// blob chain), edges between them, then a delete and more nodes.
void threeCommits(PowerLossSession &s) {
    s.commit({node("a", "L0", 1), node("b", "L1", 2, 600), node("c", "L2", 3), edge("ab", "a", "b", 1)});
    s.commit({node("d", "L0", 4), edge("bc", "b", "c", 2), edge("ca", "c", "a", 3)});
    s.commit({removal(GraphOp::DeleteEdge, "ab"), node("e", "L1", 5, 400), edge("de", "d", "e", 4)});
}

// Node a and its property record are deleted by the commit that creates them,
// so the first Property segment starts at id 2; the next commit reuses id 1,
// which goes into a second Property segment.
void secondPropertySegment(PowerLossSession &s) {
    s.commit({node("a", "L0", 1), removal(GraphOp::DeleteNode, "a"), node("b", "L1", 2), node("c", "L1", 3)});
    s.commit({node("d", "L0", 4), node("e", "L2", 5)});
    s.commit({node("f", "L0", 6), edge("fb", "f", "b", 1)});
}

std::uint64_t le64(const std::vector<std::uint8_t> &bytes, std::size_t at) {
    return le32(bytes, at) | static_cast<std::uint64_t>(le32(bytes, at + 4)) << 32;
}

// A segment header rewrite that links the segment back to a predecessor.
bool isBackLinkRewrite(const FileOp &op) {
    return onDatabase(op) && op.kind == FileOp::Kind::Write && op.bytes.size() == kSegmentHeaderSize &&
           isSegmentAligned(op.offset) && le64(op.bytes, 16) != 0;
}

// Just before the database sync of every save that grew the file.
std::vector<std::size_t> beforeGrowingSyncs(const Recording &r) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = r.indexedAt; i < r.ops.size(); ++i)
        if (r.ops[i].kind == FileOp::Kind::SetLength && onDatabase(r.ops[i]))
            cuts.push_back(nextDatabaseSync(r, i));
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

struct CrashRow {
    const char *name;
    const char *knownFault; // set: fails today for that reason, so skipped unless POWERLOSS_FORCE=1
    std::function<void(PowerLossSession &)> script;
    std::function<std::vector<std::size_t>(const Recording &)> cuts;
    FateOf fate;
};

void PrintTo(const CrashRow &row, std::ostream *out) { *out << row.name; }

class PowerLossRowTest : public ::testing::TestWithParam<CrashRow> {};

// Each row records a short scripted life and checks the crash states it names.
TEST_P(PowerLossRowTest, RecoversTheCommittedState) {
    const CrashRow &row = GetParam();
    if (row.knownFault != nullptr && !powerLossForced())
        GTEST_SKIP() << row.knownFault;
    graph::testing::TempDir dir;
    Recording recording;
    {
        PowerLossSession session(dir.path().string());
        row.script(session);
        recording = session.finish();
    }
    const auto cuts = row.cuts(recording);
    ASSERT_FALSE(cuts.empty());
    for (std::size_t cut : cuts)
        if (!verifyCrashState(recording, cut, row.fate, row.name))
            break;
}

const FateOf kDropUnsynced = everyOperation({Fate::Drop});

std::vector<std::size_t> upToFirstAck(const Recording &r) {
    std::vector<std::size_t> cuts;
    for (std::size_t cut = 0; cut <= r.ackAt.at(0); ++cut)
        cuts.push_back(cut);
    return cuts;
}

const CrashRow kCrashRows[] = {
    {"NewDatabaseUnsyncedDropped", nullptr,
     [](PowerLossSession &s) {
         s.commit({node("a", "L0", 1), node("b", "L1", 2), edge("ab", "a", "b", 1)});
     },
     upToFirstAck, kDropUnsynced},
    {"NewDatabaseUnsyncedMixed", nullptr,
     [](PowerLossSession &s) {
         s.commit({node("a", "L0", 1), node("b", "L1", 2), edge("ab", "a", "b", 1)});
     },
     upToFirstAck, randomFates(7)},
    {"PropertyHeaderRewriteLost", nullptr, secondPropertySegment,
     [](const Recording &r) {
         const std::size_t write =
             firstMatch(r, r.ackAt.at(0), [](const FileOp &op) { return isHeaderRewrite(op, kPropertyType); });
         return std::vector<std::size_t>{nextDatabaseSync(r, write)};
     },
     [](std::size_t, const FileOp &op) { return Fate{isHeaderRewrite(op, kPropertyType) ? Fate::Drop : Fate::Keep}; }},
    {"SegmentBackLinkLost", nullptr, secondPropertySegment,
     [](const Recording &r) {
         return std::vector<std::size_t>{nextDatabaseSync(r, firstMatch(r, 0, isBackLinkRewrite))};
     },
     [](std::size_t, const FileOp &op) { return Fate{isBackLinkRewrite(op) ? Fate::Drop : Fate::Keep}; }},
    {"GrowingSaveTornAt4K", nullptr, threeCommits, beforeGrowingSyncs,
     everyOperation({Fate::Tear, 4096, 0x5555555555555555ull})},
    {"GrowingSaveTornAt4KOtherBlocks", nullptr, threeCommits, beforeGrowingSyncs,
     everyOperation({Fate::Tear, 4096, 0xAAAAAAAAAAAAAAAAull})},
    {"NewSegmentLengthLost", nullptr, threeCommits, beforeGrowingSyncs,
     [](std::size_t, const FileOp &op) { return Fate{op.kind == FileOp::Kind::SetLength ? Fate::Drop : Fate::Keep}; }},
    {"UnloggedSaveTorn", nullptr,
     [](PowerLossSession &s) {
         threeCommits(s);
         // Outside a transaction an index command ends with a save of its own.
         s.db().indexes->createIndex("", "node", "L2", "v");
     },
     [](const Recording &r) {
         std::vector<std::size_t> cuts;
         for (std::size_t cut = r.ackAt.back(); cut <= r.ops.size(); ++cut)
             cuts.push_back(cut);
         return cuts;
     },
     everyOperation({Fate::Tear, 512, 0x5555555555555555ull})},
    {"DeleteRollbackReopenInsert", nullptr,
     [](PowerLossSession &s) {
         s.commit({node("a", "L0", 1), node("b", "L0", 2), node("c", "L0", 3)});
         s.commit({removal(GraphOp::DeleteNode, "b")});
         s.rollback({node("x", "L0", 4)});
         s.reopen();
         s.commit({node("d", "L0", 5)});
     },
     [](const Recording &r) {
         std::vector<std::size_t> cuts = graph::testing::interestingCuts(r.ops);
         std::erase_if(cuts, [&](std::size_t cut) { return cut < r.ackAt.at(0); });
         return cuts;
     },
     randomFates(11)},
};

INSTANTIATE_TEST_SUITE_P(Rows, PowerLossRowTest, ::testing::ValuesIn(kCrashRows),
                         [](const auto &info) { return std::string(info.param.name); });

// Fates in turn: a seeded mix, a killed process (all kept), only the synced
// (all dropped), every write torn into random 4 KiB blocks.
FateOf fateFor(std::size_t turn, std::uint64_t seed) {
    switch (turn % 4) {
    case 0:
        return randomFates(seed);
    case 1:
        return everyOperation({Fate::Keep});
    case 2:
        return everyOperation({Fate::Drop});
    default:
        return [seed](std::size_t index, const FileOp &) {
            std::mt19937_64 rng(seed ^ (index * 0x9E3779B97F4A7C15ull));
            return Fate{Fate::Tear, 4096, rng()};
        };
    }
}

const char *fateName(std::size_t turn) {
    static const char *const names[] = {"mixed", "all kept", "all dropped", "torn at 4 KiB"};
    return names[turn % 4];
}

TEST(PowerLossTest, SeededStreamRecoversFromPowerLossAnywhere) {
    const std::uint64_t seed = powerLossSettingOr("POWERLOSS_SEED", 20240917);
    const std::uint64_t statesPerRound = powerLossSettingOr("POWERLOSS_STATES", 40);
    const std::uint64_t transactions = powerLossSettingOr("POWERLOSS_TXNS", 300);
    const auto started = std::chrono::steady_clock::now();
    std::size_t checked = 0, failedStates = 0;
    for (std::uint64_t round = 0; round < 2 && failedStates < 5; ++round) {
        const std::uint64_t roundSeed = seed + round;
        SCOPED_TRACE("seed " + std::to_string(roundSeed));
        graph::testing::TempDir dir;
        Recording recording;
        {
            PowerLossSession session(dir.path().string());
            // Odd rounds checkpoint every few commits, so cuts land inside checkpoints.
            if (round % 2 == 1)
                session.setCheckpointThreshold(4096);
            std::mt19937_64 rng(roundSeed);
            for (std::uint64_t t = 1; t <= transactions; ++t) {
                const auto ops = session.next(rng, static_cast<std::int64_t>(t));
                if (rng() % 10 == 0)
                    session.rollback(ops);
                else
                    session.commit(ops);
            }
            recording = session.finish();
        }

        // Every interesting cut of the creation, then a seeded sample of the rest.
        std::vector<std::size_t> cuts;
        std::vector<std::size_t> rest;
        for (std::size_t cut : graph::testing::interestingCuts(recording.ops))
            (cut <= recording.indexedAt ? cuts : rest).push_back(cut);
        std::mt19937_64 pick(roundSeed * 31);
        std::shuffle(rest.begin(), rest.end(), pick);
        for (std::size_t i = 0; i < rest.size() && cuts.size() < statesPerRound; ++i)
            cuts.push_back(rest[i]);
        std::sort(cuts.begin(), cuts.end());

        for (std::size_t i = 0; i < cuts.size() && failedStates < 5; ++i) {
            const std::uint64_t stateSeed = roundSeed ^ (cuts[i] * 0x2545F4914F6CDD1Dull);
            const std::string label = std::string("fate ") + fateName(i) + " seed " + std::to_string(stateSeed);
            if (!verifyCrashState(recording, cuts[i], fateFor(i, stateSeed), label))
                ++failedStates;
            ++checked;
        }
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() /
        1000.0;
    std::printf("power loss: %zu crash states checked in %.1f s, %zu failed\n", checked, seconds, failedStates);
}

} // namespace
} // namespace graph::storage::testing
