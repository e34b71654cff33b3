// Indexed reads of the benchmark graph through the C API, each statement text
// prepared once and then served from the plan cache, beside SQLite on the same
// rows in the same run: point lookups, 1-hop counts, 2-hop distinct counts and
// a group-by, each with its checksum. Goal: each workload within 2x SQLite's
// time (the *_ratio counters at most 2).
#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace qob_bench;

constexpr std::uint64_t kLookups = 10000;
constexpr std::uint64_t kStarts = 1000;

const char *const kPointLookup = "MATCH (p:Person {id: $id}) RETURN p.name, p.age";
const char *const kOneHop = "MATCH (a:Person {id: $id})-[:KNOWS]->(b) RETURN count(b)";
const char *const kTwoHop = "MATCH (a:Person {id: $id})-[:KNOWS]->()-[:KNOWS]->(c) RETURN count(DISTINCT c)";
const char *const kGroupBy = "MATCH (p:Person) RETURN p.age, count(*)";

// The edges one statement each, both ends found through the Person.id index,
// in transactions of kLoadBatch statements.
void loadEdgesByLookup(Api &api, const std::vector<Knows> &edges) {
    Params params;
    for (std::size_t first = 0; first < edges.size() && api.error.empty(); first += kLoadBatch) {
        qob_driver_txn *txn = nullptr;
        qob_driver_error *e = nullptr;
        const int begun = qob_driver_txn_begin(api.db, &txn, &e);
        if (!api.check(begun, "begin", e))
            return;
        for (std::size_t i = first; i < std::min(first + kLoadBatch, edges.size()) && api.error.empty(); ++i) {
            qob_driver_params_set_int64(params.p, "src", edges[i].src, nullptr);
            qob_driver_params_set_int64(params.p, "dst", edges[i].dst, nullptr);
            qob_driver_params_set_double(params.p, "w", edges[i].w, nullptr);
            qob_driver_result *result = nullptr;
            e = nullptr;
            const int ran = qob_driver_txn_execute(
                txn, "MATCH (a:Person {id: $src}), (b:Person {id: $dst}) CREATE (a)-[:KNOWS {w: $w}]->(b)", params.p,
                &result, &e);
            api.check(ran, "edge", e);
            qob_driver_result_free(result);
        }
        e = nullptr;
        const int ended = api.error.empty() ? qob_driver_txn_commit(txn, &e) : qob_driver_txn_rollback(txn, &e);
        api.check(ended, "commit", e);
        qob_driver_txn_close(txn, nullptr);
    }
}

// One SQLite statement's first column as an integer, for one bound id.
std::int64_t sqliteScalar(sqlite3_stmt *statement, std::int64_t id, int column) {
    sqlite3_bind_int64(statement, 1, id);
    std::int64_t value = 0;
    if (sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, column);
    sqlite3_reset(statement);
    return value;
}

// Runs every statement of the workloads once; returns the time taken.
double warmUp(Api &api, Params &params) {
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < kLookups; ++i) {
        qob_driver_params_set_int64(params.p, "id", lookupId(i), nullptr);
        qob_driver_result_free(api.run(kPointLookup, params.p));
    }
    for (std::uint64_t i = 0; i < kStarts; ++i) {
        qob_driver_params_set_int64(params.p, "id", startId(i), nullptr);
        api.scalar(kOneHop, params.p);
        api.scalar(kTwoHop, params.p);
    }
    api.exec(kGroupBy);
    return nanosSince(start);
}

// Our time and SQLite's for one workload, with both checksums.
struct Figures {
    double ours = 0, peer = 0;
    std::int64_t ourSum = 0, peerSum = 0;
};

void report(benchmark::State &state, const std::string &name, const Figures &f, double unit, std::int64_t expected) {
    state.counters[name + "_qob"] = f.ours / unit;
    state.counters[name + "_sqlite"] = f.peer / unit;
    state.counters[name + "_ratio"] = f.ours / f.peer;
    state.counters[name + "_sum"] = static_cast<double>(f.ourSum);
    if (f.ourSum != expected || f.peerSum != expected)
        state.SetLabel(name + " checksum " + std::to_string(f.ourSum) + " / sqlite " + std::to_string(f.peerSum) +
                       ", expected " + std::to_string(expected));
}

// Loads the graph (not timed), then times each workload on both sides. Times
// per lookup in microseconds; the hop and group-by workloads in milliseconds
// for all their starts.
void IndexedReads(benchmark::State &state) {
    const std::vector<Knows> edges = knowsEdges();
    for (auto _ : state) {
        ScratchDir dir;
        Api api(dir.file("graph.qob"));
        loadPersons(api);
        loadEdgesByLookup(api, edges);
        Sqlite sql(dir.file("peer.sqlite"));
        loadSqliteGraph(sql, edges);
        if (!api.error.empty()) {
            state.SkipWithError(("load failed: " + api.error).c_str());
            break;
        }
        Params params;
        // The first read of a segment after the load checks its checksum;
        // one untimed pass of each workload leaves every side warm, as
        // SQLite's page cache is after its load.
        const double cold = warmUp(api, params);
        state.counters["cold_pass_s"] = cold / 1e9;

        Figures lookup;
        auto start = Clock::now();
        for (std::uint64_t i = 0; i < kLookups; ++i) {
            qob_driver_params_set_int64(params.p, "id", lookupId(i), nullptr);
            qob_driver_result *result = api.run(kPointLookup, params.p);
            if (result && qob_driver_result_next(result, nullptr) == QOB_DRIVER_ROW) {
                std::int64_t age = 0;
                qob_driver_result_get_int64(result, 1, &age, nullptr);
                lookup.ourSum += age;
            }
            qob_driver_result_free(result);
        }
        lookup.ours = nanosSince(start);
        sqlite3_stmt *byId = sql.prepare("SELECT name, age FROM person WHERE id = ?");
        start = Clock::now();
        for (std::uint64_t i = 0; i < kLookups; ++i)
            lookup.peerSum += sqliteScalar(byId, lookupId(i), 1);
        lookup.peer = nanosSince(start);
        report(state, "lookup_us", lookup, kLookups * 1000.0, 491648);

        // Hops: the same starts through one cached statement each.
        const auto hops = [&](const char *text, const char *peerText) {
            Figures f;
            auto begin = Clock::now();
            for (std::uint64_t i = 0; i < kStarts; ++i) {
                qob_driver_params_set_int64(params.p, "id", startId(i), nullptr);
                f.ourSum += api.scalar(text, params.p);
            }
            f.ours = nanosSince(begin);
            sqlite3_stmt *statement = sql.prepare(peerText);
            begin = Clock::now();
            for (std::uint64_t i = 0; i < kStarts; ++i)
                f.peerSum += sqliteScalar(statement, startId(i), 0);
            f.peer = nanosSince(begin);
            return f;
        };
        report(state, "hop1_ms",
               hops(kOneHop, "SELECT count(*) FROM person p JOIN knows k ON k.src = p.id WHERE p.id = ?"), 1e6, 10039);
        report(state, "hop2_ms",
               hops(kTwoHop, "SELECT count(DISTINCT k2.dst) FROM person p JOIN knows k1 ON k1.src = p.id "
                             "JOIN knows k2 ON k2.src = k1.dst WHERE p.id = ?"),
               1e6, 100536);

        // Group-by, run kGroupRuns times: the number of groups as the checksum,
        // the largest group beside it.
        constexpr int kGroupRuns = 10;
        Figures groups;
        std::int64_t largest = 0, peerLargest = 0;
        start = Clock::now();
        for (int run = 0; run < kGroupRuns; ++run) {
            groups.ourSum = 0;
            qob_driver_result *rows = api.run(kGroupBy);
            while (rows && qob_driver_result_next(rows, nullptr) == QOB_DRIVER_ROW) {
                std::int64_t count = 0;
                qob_driver_result_get_int64(rows, 1, &count, nullptr);
                ++groups.ourSum;
                largest = std::max(largest, count);
            }
            qob_driver_result_free(rows);
        }
        groups.ours = nanosSince(start) / kGroupRuns;
        sqlite3_stmt *byAge = sql.prepare("SELECT age, count(*) FROM person GROUP BY age");
        start = Clock::now();
        for (int run = 0; run < kGroupRuns; ++run) {
            groups.peerSum = 0;
            while (sqlite3_step(byAge) == SQLITE_ROW) {
                ++groups.peerSum;
                peerLargest = std::max<std::int64_t>(peerLargest, sqlite3_column_int64(byAge, 1));
            }
            sqlite3_reset(byAge);
        }
        groups.peer = nanosSince(start) / kGroupRuns;
        report(state, "group_by_ms", groups, 1e6, 63);
        state.counters["largest_group"] = static_cast<double>(largest); // 1,674
        if (largest != 1674 || peerLargest != 1674)
            state.SetLabel("largest group " + std::to_string(largest) + " / sqlite " + std::to_string(peerLargest));
        if (!api.error.empty())
            state.SetLabel("read workload failed: " + api.error);
        state.SetIterationTime((lookup.ours + groups.ours) / 1e9);
    }
}

} // namespace

BENCHMARK(IndexedReads)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
