// Durable commits against SQLite in the same binary and directory:
//   SmallCommits: n transactions, each one node with a label and 3 properties
//     plus one edge, against SQLite in WAL mode with synchronous=FULL inserting
//     the same two rows per transaction;
//   BulkCommit: one transaction of n labelled nodes with 3 properties and n
//     edges, against SQLite inserting the same rows in one transaction through
//     prepared statements.
// Counters: commits (or rows) per second of both engines and the ratio qob / SQLite
// (above 1 means faster than SQLite).
#include "storage/FileStorage.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/wal/WALManager.hpp"
#include "storage/wal/WALRecovery.hpp"

#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using graph::Edge;
using graph::Node;
using graph::PropertyMap;
using graph::PropertyValue;
using graph::storage::FileStorage;
using graph::storage::TransactionManager;
using qob_bench::Clock;
using qob_bench::ScratchDir;
using qob_bench::secondsSince;

// The SQLite side of both benchmarks: one connection with two prepared statements that are reused
// for every row. It opens no transaction itself, so the caller decides through exec how many
// inserts share a commit.
class SqlitePeer {
public:
    explicit SqlitePeer(const std::string &path) : db_(path) {
        exec("CREATE TABLE nodes(id INTEGER PRIMARY KEY, label TEXT, name TEXT, age INTEGER, score REAL);"
             "CREATE TABLE edges(id INTEGER PRIMARY KEY, src INTEGER, dst INTEGER, type TEXT);");
        // SQLite resolves table names when it prepares a statement, so both tables must exist by
        // now.
        insertNode_ = db_.prepare("INSERT INTO nodes(id, label, name, age, score) VALUES (?, 'Person', ?, ?, ?)");
        insertEdge_ = db_.prepare("INSERT INTO edges(id, src, dst, type) VALUES (?, ?, ?, 'KNOWS')");
    }
    void exec(const char *sql) { db_.exec(sql); }
    // Writes one node row and one edge row whose values follow from i alone, matching
    // personProperties. For i = 250 that is person250, age 50 and score 125.0, with an edge from
    // 250 to 249. Row 1 has no predecessor, so its edge points to itself.
    void insert(std::int64_t i) {
        const std::string name = "person" + std::to_string(i);
        sqlite3_bind_int64(insertNode_, 1, i);
        // SQLITE_TRANSIENT makes SQLite copy the text during the bind, so the binding doesn't
        // depend on the lifetime of the local string. The -1 means the length runs to the
        // terminating zero.
        sqlite3_bind_text(insertNode_, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insertNode_, 3, i % 100);
        sqlite3_bind_double(insertNode_, 4, static_cast<double>(i) * 0.5);
        qob_bench::Sqlite::step(insertNode_);
        sqlite3_bind_int64(insertEdge_, 1, i);
        sqlite3_bind_int64(insertEdge_, 2, i);
        sqlite3_bind_int64(insertEdge_, 3, i > 1 ? i - 1 : i);
        qob_bench::Sqlite::step(insertEdge_);
    }

private:
    qob_bench::Sqlite db_;
    sqlite3_stmt *insertNode_ = nullptr;
    sqlite3_stmt *insertEdge_ = nullptr;
};

// A database opened as the engine opens one: storage, log (recovery), manager.
struct Graph {
    // The order matters: recovery works on the opened storage and yields the log, and the manager
    // needs both. Callers can begin a transaction as soon as the constructor returns.
    explicit Graph(const std::string &path) : storage(std::make_shared<FileStorage>(path, 10000, 2)) {
        storage->open();
        log = graph::storage::wal::WALRecovery::openAndRecover(*storage);
        manager = std::make_unique<TransactionManager>(storage, log);
    }
    // Drops the manager before closing the storage it was built on. The log member is released
    // only after this body, so this object still holds it during the close.
    ~Graph() {
        manager.reset();
        storage->close();
    }
    graph::storage::DataManager &data() { return *storage->getDataManager(); }

    std::shared_ptr<FileStorage> storage;
    std::shared_ptr<graph::storage::wal::WALManager> log;
    std::unique_ptr<TransactionManager> manager;
};

// Must give the same three values as SqlitePeer::insert for the same i, or the two engines would
// no longer store equal data.
PropertyMap personProperties(std::int64_t i) {
    return {{"name", PropertyValue("person" + std::to_string(i))},
            {"age", PropertyValue(std::int64_t{i % 100})},
            {"score", PropertyValue(static_cast<double>(i) * 0.5)}};
}

// Both engines did the same number of units, so the units cancel in the ratio. With 10000 commits
// in 2 s against 4 s, the rates are 5000 and 2500 per second and rate_ratio is 2.
void report(benchmark::State &state, double qobSeconds, double sqliteSeconds, double units, const char *unit) {
    state.counters[std::string("qob_") + unit + "_per_s"] = units / qobSeconds;
    state.counters[std::string("sqlite_") + unit + "_per_s"] = units / sqliteSeconds;
    state.counters["rate_ratio"] = sqliteSeconds / qobSeconds;
}

// Runs the n transactions on the graph first and then on SQLite, in separate files of one scratch
// directory. Opening either database and creating the tables stays outside the clocks.
void SmallCommits(benchmark::State &state) {
    const auto n = state.range(0);
    for (auto _ : state) {
        ScratchDir dir;
        double qobSeconds = 0;
        {
            Graph graph(dir.file("g.db"));
            // Zero means that no node exists yet, so the first edge becomes a self-loop, as in the
            // SQLite rows.
            std::int64_t previous = 0;
            const auto start = Clock::now();
            for (std::int64_t i = 1; i <= n; ++i) {
                auto txn = graph.manager->beginTransaction();
                Node node(0, 1);
                // Has to come before the next lines, which take node.id for the properties and for
                // the ends of the edge; the node was built with 0 there.
                graph.data().addNode(node);
                graph.data().addNodeProperties(node.id, personProperties(i));
                Edge edge(0, node.id, previous != 0 ? previous : node.id, 2);
                graph.data().addEdge(edge);
                previous = node.id;
                txn.commit();
            }
            // Taken before the scope ends, so closing the graph isn't counted, yet the graph is
            // closed before SQLite starts.
            qobSeconds = secondsSince(start);
        }

        SqlitePeer sql(dir.file("peer.sqlite"));
        // Set before the first BEGIN because SQLite can't switch to WAL inside a transaction. With
        // synchronous=FULL the log is synced at each commit, which is the durability cost being
        // compared.
        sql.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
        const auto start = Clock::now();
        for (std::int64_t i = 1; i <= n; ++i) {
            sql.exec("BEGIN");
            sql.insert(i);
            sql.exec("COMMIT");
        }
        const double sqliteSeconds = secondsSince(start);
        report(state, qobSeconds, sqliteSeconds, static_cast<double>(n), "commits");
        state.SetIterationTime(qobSeconds);
    }
}

// Loads n nodes and n edges in a single transaction per engine. The graph's clock also covers
// building the node objects and their properties, just as SQLite's covers making and binding its
// values.
void BulkCommit(benchmark::State &state) {
    const auto n = state.range(0);
    // The host streams its rows as SQLite's does: each batch of nodes is built,
    // added with its edges and reused, all inside the one transaction.
    constexpr std::int64_t kBatch = 10000;
    for (auto _ : state) {
        ScratchDir dir;
        double qobSeconds = 0;
        {
            Graph graph(dir.file("g.db"));
            const auto start = Clock::now();
            auto txn = graph.manager->beginTransaction();
            std::vector<Node> nodes;
            // Lives outside the batch loop so the chain of edges continues across batches: the
            // first node of the second batch links to the last node of the first.
            std::int64_t previous = 0;
            for (std::int64_t first = 0; first < n; first += kBatch) {
                // Shortens the last batch: n = 25000 gives batches of 10000, 10000 and 5000.
                const std::int64_t count = std::min(kBatch, n - first);
                nodes.clear();
                for (std::int64_t i = 0; i < count; ++i) {
                    nodes.emplace_back(0, 1);
                    // Numbers the rows from 1 across batches, as the SQLite loop does: with first
                    // = 10000 and i = 0 this is person 10001.
                    nodes.back().setProperties(personProperties(first + i + 1));
                }
                // The whole batch goes in before its edges, because the loop below reads the node
                // ids back from this vector.
                graph.data().addNodes(nodes);
                for (const Node &from : nodes) {
                    Edge edge(0, from.id, previous != 0 ? previous : from.id, 2);
                    graph.data().addEdge(edge);
                    previous = from.id;
                }
            }
            txn.commit();
            qobSeconds = secondsSince(start);
        }

        SqlitePeer sql(dir.file("peer.sqlite"));
        const auto start = Clock::now();
        sql.exec("BEGIN");
        for (std::int64_t i = 1; i <= n; ++i)
            sql.insert(i);
        sql.exec("COMMIT");
        const double sqliteSeconds = secondsSince(start);
        // Each step stores a node and an edge, so n = 1000000 counts as 2000000 rows for both
        // engines.
        report(state, qobSeconds, sqliteSeconds, static_cast<double>(2 * n), "rows");
        state.SetIterationTime(qobSeconds);
    }
}

} // namespace

BENCHMARK(SmallCommits)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BulkCommit)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
