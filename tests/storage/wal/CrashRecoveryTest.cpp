// A child process runs a seeded stream of transactions and reports each commit
// after it returned; the parent kills it with SIGKILL at a random moment, reopens
// the database (recovery) and checks that exactly the reported transactions,
// plus perhaps the one in flight, are present, each whole. A second run does
// the same with compaction at every few commits, so kills land inside it too.
//
// QOB_CRASH_KILLS sets the number of kills (default 30, bounded to about 45 s);
// QOB_CRASH_SEED the seed.
#include "RandomPick.hpp"
#include "SegmentChainCheck.hpp"
#include "TransactionFixture.hpp"

#include "storage/segments/SpaceManager.hpp"
#include "storage/segments/StorageIO.hpp"

#include "support/KillHarness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <unistd.h>

namespace graph::storage::testing {
namespace {

using Props = std::map<std::string, std::string>;

// The graph by the keys stored in its "k" properties, independent of identifiers.
struct CrashGraph {
    struct EdgeEntry {
        std::string from, to;
        Props props;
        bool operator==(const EdgeEntry &o) const { return from == o.from && to == o.to && props == o.props; }
    };
    std::map<std::string, Props> nodes;
    std::map<std::string, EdgeEntry> edges;
    bool operator==(const CrashGraph &o) const { return nodes == o.nodes && edges == o.edges; }
};

struct Op {
    enum Kind { CreateNode, CreateEdge, UpdateNode, DeleteEdge, DeleteNode } kind;
    std::string key, from, to;
    PropertyMap props;
};

// Counters that outlive a round, so keys never repeat.
struct Model {
    CrashGraph graph;
    std::int64_t nextKey = 0;
};

// One transaction's operations, applied to the model as they are chosen.
// deleteHeavy: about half of them delete, so segments thin out and compaction
// has work at every flush.
std::vector<Op> generate(Model &model, std::mt19937_64 &rng, std::int64_t txn, bool deleteHeavy = false) {
    std::vector<Op> ops;
    const int count = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < count; ++i) {
        const auto draw = rng() % 100;
        // Shifted past the creates and updates, half of the draws land on deletes.
        const auto roll = deleteHeavy && draw >= 50 ? 80 + draw % 20 : draw;
        // A quarter of the texts are long enough for a blob chain.
        const std::size_t length = rng() % 4 == 0 ? 300 + rng() % 1500 : rng() % 40;
        const PropertyValue text(std::string(length, static_cast<char>('a' + txn % 26)));
        auto &g = model.graph;
        Op op;
        if (roll < 40 || g.nodes.empty()) {
            op = {Op::CreateNode, "n" + std::to_string(model.nextKey++), "", "", {}};
            op.props = {{"k", PropertyValue(op.key)}, {"t", PropertyValue(txn)}, {"v", text}};
            g.nodes[op.key] = render(op.props);
        } else if (roll < 65) {
            op = {Op::CreateEdge, "e" + std::to_string(model.nextKey++), pick(g.nodes, rng), pick(g.nodes, rng), {}};
            op.props = {{"k", PropertyValue(op.key)}, {"w", PropertyValue(txn)}};
            if (rng() % 3 == 0)
                op.props["v"] = text;
            g.edges[op.key] = {op.from, op.to, render(op.props)};
        } else if (roll < 80) {
            op = {Op::UpdateNode, pick(g.nodes, rng), "", "", {{"t", PropertyValue(txn)}, {"v", text}}};
            for (const auto &[k, v] : render(op.props))
                g.nodes[op.key][k] = v;
        } else if (roll < 90 && !g.edges.empty()) {
            op = {Op::DeleteEdge, pick(g.edges, rng), "", "", {}};
            g.edges.erase(op.key);
        } else {
            op = {Op::DeleteNode, pick(g.nodes, rng), "", "", {}};
            g.nodes.erase(op.key);
            std::erase_if(g.edges, [&](const auto &e) { return e.second.from == op.key || e.second.to == op.key; });
        }
        ops.push_back(std::move(op));
    }
    return ops;
}

// Identifiers of the keyed entities in one open database.
struct CrashIds {
    std::map<std::string, std::int64_t> nodes, edges;
};

void apply(DataManager &data, const Op &op, CrashIds &ids) {
    switch (op.kind) {
    case Op::CreateNode: {
        Node node(0, 1);
        data.addNode(node);
        data.addNodeProperties(node.id, op.props);
        ids.nodes[op.key] = node.id;
        break;
    }
    case Op::CreateEdge: {
        Edge edge(0, ids.nodes.at(op.from), ids.nodes.at(op.to), 2);
        data.addEdge(edge);
        data.addEdgeProperties(edge.id, op.props);
        ids.edges[op.key] = edge.id;
        break;
    }
    case Op::UpdateNode:
        data.addNodeProperties(ids.nodes.at(op.key), op.props);
        break;
    case Op::DeleteEdge: {
        Edge edge = data.getEdge(ids.edges.at(op.key));
        data.deleteEdge(edge);
        ids.edges.erase(op.key);
        break;
    }
    case Op::DeleteNode: {
        const std::int64_t id = ids.nodes.at(op.key);
        Node node = data.getNode(id);
        data.deleteNode(node); // its edges go with it
        ids.nodes.erase(op.key);
        std::erase_if(ids.edges, [&](const auto &e) {
            const Edge edge = data.getEdge(e.second);
            return edge.id == 0 || !edge.active;
        });
        break;
    }
    }
}

std::uint64_t crashSettingOr(const char *name, std::uint64_t fallback) {
    const char *value = std::getenv(name);
    return value != nullptr ? std::strtoull(value, nullptr, 10) : fallback;
}

class CrashRecoveryTest : public TransactionTest {
protected:
    CrashGraph readGraph(CrashIds &ids) {
        CrashGraph graph;
        ids = {};
        std::map<std::int64_t, std::string> keyOf;
        const GraphDump d = dump();
        for (const auto &[id, node] : d.nodes) {
            graph.nodes[node.properties.at("k")] = node.properties;
            ids.nodes[node.properties.at("k")] = id;
            keyOf[id] = node.properties.at("k");
        }
        for (const auto &[id, edge] : d.edges) {
            const std::string &key = edge.properties.at("k");
            graph.edges[key] = {keyOf.at(edge.source), keyOf.at(edge.target), edge.properties};
            ids.edges[key] = id;
        }
        return graph;
    }

    // The child: runs transactions until killed, reporting each commit number.
    // frequentCheckpoints: a checkpoint every few commits, so that kills also land
    // while a checkpoint writes the commits' held writes to the file.
    // compaction: delete-heavy transactions and a host flush after every third
    // commit, which compacts (renumbering nodes, edges and property records) when deletes left
    // free slots, so that kills also land inside compaction.
    [[noreturn]] void runChild(int reportFd, Model model, CrashIds ids, std::uint64_t seed, std::int64_t base,
                               bool frequentCheckpoints, bool compaction) {
        try {
            open(path_);
            if (frequentCheckpoints)
                log_->setCheckpointThreshold(4096);
            storage_->setCompactionEnabled(compaction);
            std::mt19937_64 rng(seed);
            for (std::int32_t t = 1; t < 1000000; ++t) {
                const auto ops = generate(model, rng, base + t, compaction);
                auto txn = manager_->beginTransaction();
                for (const Op &op : ops)
                    apply(data(), op, ids);
                txn.commit();
                if (::write(reportFd, &t, sizeof t) != sizeof t)
                    ::_exit(4);
                // Compaction renumbers: the ids of the keys are read again.
                if (compaction && t % 3 == 0) {
                    storage_->checkedFlush();
                    readGraph(ids);
                }
            }
        } catch (const std::exception &e) {
            std::fprintf(stderr, "crash child failed: %s\n", e.what());
            ::_exit(3);
        }
        ::_exit(0);
    }

    void runKills(bool compaction);
};

void CrashRecoveryTest::runKills(bool compaction) {
    const std::uint64_t kills = crashSettingOr("QOB_CRASH_KILLS", 30);
    const std::uint64_t seed = crashSettingOr("QOB_CRASH_SEED", 20240611);
    const auto budget = std::chrono::seconds(kills > 30 ? 100000 : 45);
    const auto started = std::chrono::steady_clock::now();
    std::mt19937_64 timing(seed ^ 0x5bd1e995);

    Model model;
    CrashIds ids;
    std::uint64_t round = 0;
    std::uint64_t replays = 0;
    std::uint64_t inFlightKept = 0;
    std::uint64_t killedInCompaction = 0;
    std::uint64_t compactedAfter = 0;
    for (; round < kills && std::chrono::steady_clock::now() - started < budget; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + " seed " + std::to_string(seed));
        close();
        const std::uint64_t roundSeed = seed + round;
        const std::int64_t base = static_cast<std::int64_t>(round) * 1000000;
        const std::uint64_t target = 1 + timing() % 25;
        const auto delay = std::chrono::microseconds(timing() % 4000);
        const auto outcome = graph::testing::runAndKill(
            [&](int reportFd) { runChild(reportFd, model, ids, roundSeed, base, round % 2 == 1, compaction); }, target,
            delay);
        ASSERT_TRUE(outcome.killed) << "the child stopped before it was killed, exit code " << outcome.exitCode;
        const std::uint64_t reported = outcome.reports;

        // The model after the reported commits, and after one more (in flight).
        std::mt19937_64 rng(roundSeed);
        Model atReported = model;
        for (std::uint64_t i = 1; i <= reported; ++i)
            generate(atReported, rng, base + static_cast<std::int64_t>(i), compaction);
        Model inFlight = atReported;
        generate(inFlight, rng, base + static_cast<std::int64_t>(reported) + 1, compaction);
        killedInCompaction += std::filesystem::exists(path_ + "-journal");

        if (std::filesystem::exists(path_ + "-wal")) {
            wal::WALManager leftover;
            leftover.open(path_);
            replays += !leftover.readAllRecords().empty();
        }
        open(path_);
        const CrashGraph recovered = readGraph(ids);
        const bool matchesReported = recovered == atReported.graph;
        const bool matchesInFlight = recovered == inFlight.graph;
        ASSERT_TRUE(matchesReported || matchesInFlight)
            << "after " << reported << " reported commits: " << recovered.nodes.size() << " nodes, "
            << recovered.edges.size() << " edges; expected " << atReported.graph.nodes.size() << "/"
            << atReported.graph.edges.size() << " or " << inFlight.graph.nodes.size() << "/"
            << inFlight.graph.edges.size();
        expectAdjacencyConsistent();
        if (compaction) {
            EXPECT_EQ(segmentChainProblems(*storage_->getStorageIO()), std::vector<std::string>{});
        }
        model = matchesReported ? atReported : inFlight;
        inFlightKept += !matchesReported;

        // New identifiers must not land on recovered entities.
        auto txn = manager_->beginTransaction();
        std::mt19937_64 extra(roundSeed ^ 0xabcdef);
        for (int i = 0; i < 3; ++i)
            for (const Op &op : generate(model, extra, base + 999999, compaction))
                apply(data(), op, ids);
        txn.commit();
        ASSERT_TRUE(readGraph(ids) == model.graph) << "a new entity overwrote a recovered one";
        expectAdjacencyConsistent();
        if (compaction) {
            // The recovered file compacts too, and the graph stays the same.
            storage_->setCompactionEnabled(true);
            const auto before = storage_->getSpaceManager()->getWeightedFragmentation();
            storage_->checkedFlush();
            compactedAfter += storage_->getSpaceManager()->getWeightedFragmentation() < before;
            ASSERT_TRUE(readGraph(ids) == model.graph) << "compaction after recovery changed the graph";
            expectAdjacencyConsistent();
            EXPECT_EQ(segmentChainProblems(*storage_->getStorageIO()), std::vector<std::string>{});
        }
    }
    EXPECT_GE(round, std::min<std::uint64_t>(kills, 5));
    if (compaction) {
        EXPECT_GT(compactedAfter, 0u) << "the workload never gave compaction anything to do";
    }
    std::printf("crash test: %llu kills (%llu inside compaction), %llu logs replayed, %llu in-flight commits kept, "
                "%zu nodes and %zu edges at the end\n",
                static_cast<unsigned long long>(round), static_cast<unsigned long long>(killedInCompaction),
                static_cast<unsigned long long>(replays), static_cast<unsigned long long>(inFlightKept),
                model.graph.nodes.size(), model.graph.edges.size());
}

// The compacting workload in one process, no kill: after every host flush the
// graph must read back as the model, and again after a reopen.
TEST_F(CrashRecoveryTest, CompactingFlushesBesideTransactionsKeepEveryProperty) {
    storage_->setCompactionEnabled(true);
    Model model;
    CrashIds ids;
    std::mt19937_64 rng(20240611 + 4);
    for (std::int32_t t = 1; t <= 30; ++t) {
        SCOPED_TRACE("commit " + std::to_string(t));
        const auto ops = generate(model, rng, 4000000 + t, true);
        auto txn = manager_->beginTransaction();
        for (const Op &op : ops)
            apply(data(), op, ids);
        txn.commit();
        if (t % 3 == 0)
            storage_->checkedFlush();
        ASSERT_TRUE(readGraph(ids) == model.graph);
    }
    close();
    open(path_);
    ASSERT_TRUE(readGraph(ids) == model.graph);
    expectAdjacencyConsistent();
    EXPECT_EQ(segmentChainProblems(*storage_->getStorageIO()), std::vector<std::string>{});
}

TEST_F(CrashRecoveryTest, KilledWriterLosesNoReportedTransactionAndLeavesNoneHalfDone) { runKills(false); }

TEST_F(CrashRecoveryTest, KilledWriterWithCompactionLosesNothingAndLeavesChainsConsistent) { runKills(true); }

} // namespace
} // namespace graph::storage::testing
