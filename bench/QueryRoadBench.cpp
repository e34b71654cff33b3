// The query road through the C API beside SQLite in the same run: the fixed
// cost of a cached statement, durable single-statement commits, and the
// benchmark graph (persons and KNOWS edges) loaded and queried.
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

void StatementFixedCost(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        ScratchDir dir;
        Api api(dir.file("fixed.qob"));
        api.exec("RETURN 1");
        const auto start = Clock::now();
        for (std::int64_t i = 0; i < n; ++i)
            api.exec("RETURN 1");
        const double qob = nanosSince(start) / static_cast<double>(n);

        Sqlite sql(dir.file("peer.sqlite"));
        sqlite3_stmt *select = sql.prepare("SELECT 1");
        const auto sqlStart = Clock::now();
        for (std::int64_t i = 0; i < n; ++i) {
            sqlite3_step(select);
            sqlite3_reset(select);
        }
        const double peer = nanosSince(sqlStart) / static_cast<double>(n);
        if (!api.error.empty())
            state.SkipWithError(api.error.c_str());
        state.counters["qob_ns_per_statement"] = qob;
        state.counters["sqlite_ns_per_statement"] = peer;
        state.SetIterationTime(qob * static_cast<double>(n) / 1e9);
    }
}

// One durable commit per statement: Cypher CREATE when the engine runs it,
// beside the direct creation call, and SQLite's autocommit insert. The three
// take turns in rounds, so a change in the disk's sync latency during the run
// (other work on the machine) falls on all of them alike.
void SingleStatementCommits(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    constexpr std::int64_t kRound = 500;
    for (auto _ : state) {
        ScratchDir dir;
        double cypher = 0, direct = 0, peer = 0;
        std::string error;
        {
            Api api(dir.file("commits.qob"));
            Params params;
            Sqlite sql(dir.file("peer.sqlite"));
            sql.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
            sql.exec("CREATE TABLE person(id INTEGER PRIMARY KEY, name TEXT, age INTEGER)");
            sqlite3_stmt *insert = sql.prepare("INSERT INTO person(id) VALUES (?)");
            for (std::int64_t first = 0; first < n; first += kRound) {
                const std::int64_t last = std::min(n, first + kRound);
                auto start = Clock::now();
                for (std::int64_t i = first; i < last && api.error.empty(); ++i) {
                    qob_driver_params_set_int64(params.p, "id", i, nullptr);
                    api.exec("CREATE (:Person {id: $id})", params.p);
                }
                cypher += secondsSince(start);
                start = Clock::now();
                for (std::int64_t i = first; i < last; ++i) {
                    qob_driver_params_set_int64(params.p, "id", n + i, nullptr);
                    std::uint64_t id = 0;
                    qob_driver_db_create_node(api.db, "Person", params.p, &id, nullptr);
                }
                direct += secondsSince(start);
                start = Clock::now();
                for (std::int64_t i = first; i < last; ++i) {
                    sqlite3_bind_int64(insert, 1, i);
                    Sqlite::step(insert);
                }
                peer += secondsSince(start);
            }
            error = api.error;
        }
        const double units = static_cast<double>(n);
        state.counters["qob_direct_commits_per_s"] = units / direct;
        state.counters["sqlite_commits_per_s"] = units / peer;
        state.counters["direct_rate_ratio"] = peer / direct;
        if (error.empty()) {
            state.counters["qob_cypher_commits_per_s"] = units / cypher;
            state.counters["cypher_rate_ratio"] = peer / cypher;
        } else {
            state.SetLabel("Cypher CREATE not run: " + error);
        }
        state.SetIterationTime(direct);
    }
}

// Loads the benchmark graph in transactions of 10,000 rows, then runs the
// read workloads with their checksums; SQLite does the same on the same rows.
void BenchmarkGraph(benchmark::State &state) {
    const std::vector<Knows> edges = knowsEdges();
    for (auto _ : state) {
        ScratchDir dir;
        Api api(dir.file("graph.qob"));
        auto start = Clock::now();
        loadGraph(api, edges);
        const double load = secondsSince(start);

        Sqlite sql(dir.file("peer.sqlite"));
        start = Clock::now();
        loadSqliteGraph(sql, edges);
        const double peerLoad = secondsSince(start);
        state.counters["sqlite_load_s"] = peerLoad;
        if (!api.error.empty()) {
            state.SkipWithError(("bulk load not run: " + api.error).c_str());
            break;
        }
        state.counters["qob_load_s"] = load;
        state.counters["load_ratio"] = load / peerLoad;

        // Point lookups: sum of ages over the 10,000 lookup ids.
        Params params;
        std::int64_t ageSum = 0;
        start = Clock::now();
        for (std::uint64_t i = 0; i < 10000; ++i) {
            qob_driver_params_set_int64(params.p, "id", static_cast<std::int64_t>(rnd(6, i) % kPersons), nullptr);
            qob_driver_result *result = api.run("MATCH (p:Person {id: $id}) RETURN p.name, p.age", params.p);
            if (result && qob_driver_result_next(result, nullptr) == QOB_DRIVER_ROW) {
                std::int64_t age = 0;
                qob_driver_result_get_int64(result, 1, &age, nullptr);
                ageSum += age;
            }
            qob_driver_result_free(result);
        }
        state.counters["lookup_us"] = nanosSince(start) / 10000 / 1000;
        state.counters["lookup_age_sum"] = static_cast<double>(ageSum); // 491,648

        std::int64_t oneHop = 0, twoHop = 0;
        start = Clock::now();
        for (std::uint64_t i = 0; i < 1000; ++i) {
            qob_driver_params_set_int64(params.p, "id", static_cast<std::int64_t>(rnd(7, i) % kPersons), nullptr);
            oneHop += api.scalar("MATCH (a:Person {id: $id})-[:KNOWS]->(b) RETURN count(b)", params.p);
        }
        state.counters["hop1_ms"] = nanosSince(start) / 1e6;
        start = Clock::now();
        for (std::uint64_t i = 0; i < 1000; ++i) {
            qob_driver_params_set_int64(params.p, "id", static_cast<std::int64_t>(rnd(7, i) % kPersons), nullptr);
            twoHop +=
                api.scalar("MATCH (a:Person {id: $id})-[:KNOWS]->()-[:KNOWS]->(c) RETURN count(DISTINCT c)", params.p);
        }
        state.counters["hop2_ms"] = nanosSince(start) / 1e6;
        state.counters["hop1_sum"] = static_cast<double>(oneHop); // 10,039
        state.counters["hop2_sum"] = static_cast<double>(twoHop); // 100,536

        start = Clock::now();
        qob_driver_result *groups = api.run("MATCH (p:Person) RETURN p.age, count(*)");
        std::int64_t groupCount = 0, largest = 0;
        while (groups && qob_driver_result_next(groups, nullptr) == QOB_DRIVER_ROW) {
            std::int64_t count = 0;
            qob_driver_result_get_int64(groups, 1, &count, nullptr);
            ++groupCount;
            largest = std::max(largest, count);
        }
        qob_driver_result_free(groups);
        state.counters["group_by_ms"] = nanosSince(start) / 1e6;
        state.counters["groups"] = static_cast<double>(groupCount); // 63, largest 1,674
        state.counters["largest_group"] = static_cast<double>(largest);
        if (!api.error.empty())
            state.SetLabel("read workload failed: " + api.error);
        state.SetIterationTime(load);
    }
}

} // namespace

BENCHMARK(StatementFixedCost)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SingleStatementCommits)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BenchmarkGraph)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
