// The query road through the C API beside SQLite in the same run: the fixed
// cost of a cached statement, durable single-statement commits, the
// benchmark graph (persons and KNOWS edges) loaded and queried, list
// parameters and a collect-then-MATCH semi-join over the persons, and the bulk
// load through UNWIND batches and through LOAD CSV.
#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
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

// The 1-hop and 2-hop counts again, now warm (the pass above read every page
// they need), in process CPU time beside SQLite's prepared statements over
// the same rows; checksums 10,039 and 100,536 on both sides. The two sides
// take turns over kRounds rounds, so a change in the machine's load during
// the run falls on both alike.
void warmHops(benchmark::State &state, Api &api, Sqlite &sql) {
    struct Workload {
        const char *name, *text, *peerText;
    };
    const Workload workloads[] = {
        {"hop1", "MATCH (a:Person {id: $id})-[:KNOWS]->(b) RETURN count(b)",
         "SELECT count(*) FROM person p JOIN knows k ON k.src = p.id WHERE p.id = ?"},
        {"hop2", "MATCH (a:Person {id: $id})-[:KNOWS]->()-[:KNOWS]->(c) RETURN count(DISTINCT c)",
         "SELECT count(DISTINCT k2.dst) FROM person p JOIN knows k1 ON k1.src = p.id "
         "JOIN knows k2 ON k2.src = k1.dst WHERE p.id = ?"},
    };
    constexpr int kRounds = 5;
    Params params;
    for (const Workload &w : workloads) {
        sqlite3_stmt *statement = sql.prepare(w.peerText);
        const auto peerCount = [&](std::uint64_t i) {
            sqlite3_bind_int64(statement, 1, startId(i));
            std::int64_t count = 0;
            if (sqlite3_step(statement) == SQLITE_ROW)
                count = sqlite3_column_int64(statement, 0);
            sqlite3_reset(statement);
            return count;
        };
        for (std::uint64_t i = 0; i < 1000; ++i)
            peerCount(i);
        std::int64_t sum = 0, peerSum = 0;
        double ours = 0, peer = 0;
        for (int round = 0; round < kRounds; ++round) {
            sum = 0;
            peerSum = 0;
            double start = cpuNanos();
            for (std::uint64_t i = 0; i < 1000; ++i) {
                qob_driver_params_set_int64(params.p, "id", startId(i), nullptr);
                sum += api.scalar(w.text, params.p);
            }
            ours += cpuNanos() - start;
            start = cpuNanos();
            for (std::uint64_t i = 0; i < 1000; ++i)
                peerSum += peerCount(i);
            peer += cpuNanos() - start;
        }
        const std::string name = w.name;
        state.counters[name + "_warm_cpu_ms"] = ours / kRounds / 1e6;
        state.counters[name + "_sqlite_cpu_ms"] = peer / kRounds / 1e6;
        state.counters[name + "_ratio"] = ours / peer;
        state.counters[name + "_warm_sum"] = static_cast<double>(sum);
        state.counters[name + "_sqlite_sum"] = static_cast<double>(peerSum);
    }
}

// Closes the engine's database and reports the CPU time (all threads) and
// the wall time it took under name.
void timedClose(benchmark::State &state, Api &api, const std::string &name) {
    const double cpu = cpuNanos();
    const auto wall = Clock::now();
    api.close();
    state.counters[name + "_cpu_s"] = (cpuNanos() - cpu) / 1e9;
    state.counters[name + "_s"] = secondsSince(wall);
}

// The first run after open, nothing cached but what the system keeps of the
// files, of the 10,000 lookups and then of the 1,000 1-hop starts, each after
// a fresh open of both databases, in process CPU time beside SQLite's first
// run on a fresh connection; then closing a database that only ran queries.
// Leaves api open, the 1-hop pages read.
void coldRuns(benchmark::State &state, Api &api, const std::string &path, const std::string &peerPath) {
    Params params;
    const auto lookups = [&] {
        std::int64_t sum = 0;
        for (std::uint64_t i = 0; i < 10000; ++i) {
            qob_driver_params_set_int64(params.p, "id", lookupId(i), nullptr);
            qob_driver_result *result = api.run("MATCH (p:Person {id: $id}) RETURN p.name, p.age", params.p);
            std::int64_t age = 0;
            if (result && qob_driver_result_next(result, nullptr) == QOB_DRIVER_ROW)
                qob_driver_result_get_int64(result, 1, &age, nullptr);
            qob_driver_result_free(result);
            sum += age;
        }
        return sum;
    };
    const auto hops = [&] {
        std::int64_t sum = 0;
        for (std::uint64_t i = 0; i < 1000; ++i) {
            qob_driver_params_set_int64(params.p, "id", startId(i), nullptr);
            sum += api.scalar("MATCH (a:Person {id: $id})-[:KNOWS]->(b) RETURN count(b)", params.p);
        }
        return sum;
    };
    const auto peerRun = [&](const char *text, std::uint64_t n, std::int64_t (*id)(std::uint64_t), int column) {
        Sqlite sql(peerPath);
        sqlite3_stmt *statement = sql.prepare(text);
        const double start = cpuNanos();
        std::int64_t sum = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            sqlite3_bind_int64(statement, 1, id(i));
            if (sqlite3_step(statement) == SQLITE_ROW)
                sum += sqlite3_column_int64(statement, column);
            sqlite3_reset(statement);
        }
        return std::pair{(cpuNanos() - start) / 1e6, sum};
    };
    struct Run {
        const char *name;
        std::function<std::int64_t()> ours;
        const char *peerText;
        std::uint64_t n;
        std::int64_t (*id)(std::uint64_t);
        int column;
    };
    const Run runs[] = {
        {"lookup", lookups, "SELECT name, age FROM person WHERE id = ?", 10000, lookupId, 1},
        {"hop1", hops, "SELECT count(*) FROM person p JOIN knows k ON k.src = p.id WHERE p.id = ?", 1000, startId, 0},
    };
    for (const Run &run : runs) {
        const std::string name = run.name;
        if (api.db != nullptr)
            timedClose(state, api, "close_after_queries");
        const auto opening = Clock::now();
        api.open(path);
        state.counters["open_s"] = secondsSince(opening);
        const double start = cpuNanos();
        const std::int64_t sum = run.ours();
        const double ours = (cpuNanos() - start) / 1e6;
        const auto [peer, peerSum] = peerRun(run.peerText, run.n, run.id, run.column);
        state.counters[name + "_first_run_cpu_ms"] = ours;
        state.counters[name + "_sqlite_first_run_cpu_ms"] = peer;
        state.counters[name + "_first_run_ratio"] = ours / peer;
        state.counters[name + "_first_run_sum"] = static_cast<double>(sum);
        state.counters[name + "_sqlite_first_run_sum"] = static_cast<double>(peerSum);
    }
}

// Loads the benchmark graph in transactions of 10,000 rows, then runs the
// read workloads with their checksums; SQLite does the same on the same rows.
// Closing after the load and after queries, and the first runs after open,
// are measured too (coldRuns).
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
        timedClose(state, api, "close_after_load");
        coldRuns(state, api, dir.file("graph.qob"), dir.file("peer.sqlite"));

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
        warmHops(state, api, sql);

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
        timedClose(state, api, "close_at_end");
        state.SetIterationTime(load);
    }
}

// The 10,000 point lookups over the persons (index on Person.id), warm, in
// autocommit and inside one read transaction, beside SQLite's prepared
// statement in autocommit and inside one BEGIN ... COMMIT, in process CPU
// time. The checksums are the sum of ages (491,648).
void PointLookups(benchmark::State &state) {
    constexpr std::uint64_t kLookups = 10000;
    const char *text = "MATCH (p:Person {id: $id}) RETURN p.name, p.age";
    for (auto _ : state) {
        ScratchDir dir;
        Api api(dir.file("lookups.qob"));
        loadPersons(api);
        Params params;
        // One lookup through run (autocommit) or the transaction; its age.
        const auto lookUp = [&](qob_driver_txn *txn, std::uint64_t i) {
            qob_driver_params_set_int64(params.p, "id", lookupId(i), nullptr);
            qob_driver_result *result = nullptr;
            if (txn == nullptr) {
                result = api.run(text, params.p);
            } else {
                qob_driver_error *e = nullptr;
                const int status = qob_driver_txn_execute(txn, text, params.p, &result, &e);
                api.check(status, text, e);
            }
            std::int64_t age = 0;
            if (result && qob_driver_result_next(result, nullptr) == QOB_DRIVER_ROW)
                qob_driver_result_get_int64(result, 1, &age, nullptr);
            qob_driver_result_free(result);
            return age;
        };
        // Warm: every figure below is of lookups whose pages are cached.
        for (std::uint64_t i = 0; i < kLookups; ++i)
            lookUp(nullptr, i);
        std::int64_t autoSum = 0, txnSum = 0;
        double start = cpuNanos();
        for (std::uint64_t i = 0; i < kLookups; ++i)
            autoSum += lookUp(nullptr, i);
        const double autoNs = (cpuNanos() - start) / kLookups;
        qob_driver_txn *txn = nullptr;
        api.check(qob_driver_txn_begin_read_only(api.db, &txn, nullptr), "begin");
        start = cpuNanos();
        for (std::uint64_t i = 0; i < kLookups && txn != nullptr; ++i)
            txnSum += lookUp(txn, i);
        const double txnNs = (cpuNanos() - start) / kLookups;
        qob_driver_txn_close(txn, nullptr);

        Sqlite sql(dir.file("peer.sqlite"));
        loadSqliteGraph(sql, {});
        sqlite3_stmt *select = sql.prepare("SELECT name, age FROM person WHERE id = ?");
        const auto peerLookUp = [&](std::uint64_t i) {
            sqlite3_bind_int64(select, 1, lookupId(i));
            std::int64_t age = 0;
            if (sqlite3_step(select) == SQLITE_ROW) {
                benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
                age = sqlite3_column_int64(select, 1);
            }
            sqlite3_reset(select);
            return age;
        };
        for (std::uint64_t i = 0; i < kLookups; ++i)
            peerLookUp(i);
        std::int64_t peerSum = 0;
        start = cpuNanos();
        for (std::uint64_t i = 0; i < kLookups; ++i)
            peerSum += peerLookUp(i);
        const double peerAutoNs = (cpuNanos() - start) / kLookups;
        sql.exec("BEGIN");
        start = cpuNanos();
        for (std::uint64_t i = 0; i < kLookups; ++i)
            peerLookUp(i);
        const double peerTxnNs = (cpuNanos() - start) / kLookups;
        sql.exec("COMMIT");

        if (!api.error.empty())
            state.SkipWithError(api.error.c_str());
        state.counters["qob_auto_us"] = autoNs / 1e3;
        state.counters["qob_txn_us"] = txnNs / 1e3;
        state.counters["sqlite_auto_us"] = peerAutoNs / 1e3;
        state.counters["sqlite_txn_us"] = peerTxnNs / 1e3;
        state.counters["auto_ratio"] = autoNs / peerAutoNs;
        state.counters["txn_ratio"] = txnNs / peerTxnNs;
        state.counters["age_sum_auto"] = static_cast<double>(autoSum); // 491,648
        state.counters["age_sum_txn"] = static_cast<double>(txnSum);
        state.counters["age_sum_sqlite"] = static_cast<double>(peerSum);
        state.SetIterationTime(txnNs * kLookups / 1e9);
    }
}

// Parameters read by expressions over the persons: `id IN $ids` with a short
// and a long list, a number parameter compared per row, and a list parameter
// measured per row; SQLite answers the IN through json_each of the same ids.
void ListParameters(benchmark::State &state) {
    constexpr int kRepeats = 5;
    for (auto _ : state) {
        ScratchDir dir;
        Api api(dir.file("lists.qob"));
        loadPersons(api);
        Sqlite sql(dir.file("peer.sqlite"));
        loadSqliteGraph(sql, {});
        sqlite3_stmt *peerIn = sql.prepare("SELECT count(*) FROM person WHERE id IN (SELECT value FROM json_each(?))");
        sqlite3_stmt *peerAge = sql.prepare("SELECT count(*) FROM person WHERE age = ?");
        double total = 0;
        // Best of kRepeats, in milliseconds; sum is the last run's count.
        const auto best = [](const std::function<std::int64_t()> &run, std::int64_t &sum) {
            double fastest = 1e300;
            for (int i = 0; i < kRepeats; ++i) {
                const auto start = Clock::now();
                sum = run();
                fastest = std::min(fastest, nanosSince(start) / 1e6);
            }
            return fastest;
        };
        for (const std::uint64_t size : {std::uint64_t{5}, std::uint64_t{10000}}) {
            Params params;
            qob_driver_value *ids = nullptr;
            qob_driver_value_list_create(&ids, nullptr);
            std::string json = "[";
            for (std::uint64_t i = 0; i < size; ++i) {
                qob_driver_value_list_append_int64(ids, lookupId(i), nullptr);
                if (i != 0)
                    json += ',';
                json += std::to_string(lookupId(i));
            }
            json += "]";
            qob_driver_params_set_value(params.p, "ids", ids, nullptr);
            qob_driver_value_free(ids, nullptr);
            std::int64_t found = 0, peerFound = 0;
            const double qob = best(
                [&] { return api.scalar("MATCH (p:Person) WHERE p.id IN $ids RETURN count(p)", params.p); }, found);
            const double peer = best(
                [&] {
                    sqlite3_bind_text(peerIn, 1, json.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_step(peerIn);
                    const std::int64_t count = sqlite3_column_int64(peerIn, 0);
                    sqlite3_reset(peerIn);
                    return count;
                },
                peerFound);
            const std::string name = "in_" + std::to_string(size);
            state.counters[name + "_qob_ms"] = qob;
            state.counters[name + "_sqlite_ms"] = peer;
            state.counters[name + "_ratio"] = qob / peer;
            state.counters[name + "_found"] = static_cast<double>(found);
            state.counters[name + "_found_sqlite"] = static_cast<double>(peerFound);
            total += qob;
        }
        Params params;
        qob_driver_params_set_int64(params.p, "age", 40, nullptr);
        std::int64_t aged = 0, peerAged = 0;
        const double qobAge =
            best([&] { return api.scalar("MATCH (p:Person) WHERE p.age = $age RETURN count(p)", params.p); }, aged);
        const double peerAgeMs = best(
            [&] {
                sqlite3_bind_int64(peerAge, 1, 40);
                sqlite3_step(peerAge);
                const std::int64_t count = sqlite3_column_int64(peerAge, 0);
                sqlite3_reset(peerAge);
                return count;
            },
            peerAged);
        state.counters["age_param_qob_ms"] = qobAge;
        state.counters["age_param_sqlite_ms"] = peerAgeMs;
        state.counters["age_param_ratio"] = qobAge / peerAgeMs;
        state.counters["age_param_found"] = static_cast<double>(aged);
        // A 10,000-element list parameter measured on each of 1,000 rows.
        qob_driver_value *list = nullptr;
        qob_driver_value_list_create(&list, nullptr);
        for (std::uint64_t i = 0; i < 10000; ++i)
            qob_driver_value_list_append_int64(list, lookupId(i), nullptr);
        qob_driver_params_set_value(params.p, "l", list, nullptr);
        qob_driver_value_free(list, nullptr);
        std::int64_t sizes = 0;
        const double qobSize =
            best([&] { return api.scalar("UNWIND range(1, 1000) AS i RETURN sum(size($l))", params.p); }, sizes);
        state.counters["size_param_qob_ms"] = qobSize;
        state.counters["size_param_sum"] = static_cast<double>(sizes); // 10,000,000
        total += qobAge + qobSize;
        if (!api.error.empty())
            state.SkipWithError(api.error.c_str());
        state.SetIterationTime(total / 1e3);
    }
}

// A semi-join over the persons: the ids collected by one MATCH and looked
// up by a second (`WITH collect(n.id) AS ids MATCH (m:Person) WHERE m.id IN
// ids`), beside the same lookup with the ids given as a list parameter, and
// beside the two scans alone. Every row after the WITH carries the collected
// list; the checksums are the counts found (100,000 each).
void SemiJoin(benchmark::State &state) {
    constexpr int kRepeats = 5;
    for (auto _ : state) {
        ScratchDir dir;
        Api api(dir.file("semijoin.qob"));
        loadPersons(api);
        Params params;
        qob_driver_value *ids = nullptr;
        qob_driver_value_list_create(&ids, nullptr);
        for (std::int64_t i = 0; i < kPersons; ++i)
            qob_driver_value_list_append_int64(ids, i, nullptr);
        qob_driver_params_set_value(params.p, "ids", ids, nullptr);
        qob_driver_value_free(ids, nullptr);
        // Best of kRepeats, in milliseconds; found is the last run's count.
        const auto best = [&](const char *text, std::int64_t &found) {
            double fastest = 1e300;
            for (int i = 0; i < kRepeats; ++i) {
                const auto start = Clock::now();
                found = api.scalar(text, params.p);
                fastest = std::min(fastest, nanosSince(start) / 1e6);
            }
            return fastest;
        };
        std::int64_t joined = 0, listed = 0, scanned = 0;
        const double join = best("MATCH (n:Person) WITH collect(n.id) AS ids "
                                 "MATCH (m:Person) WHERE m.id IN ids RETURN count(m)",
                                 joined);
        const double parameter = best("MATCH (m:Person) WHERE m.id IN $ids RETURN count(m)", listed);
        const double scans = best("MATCH (n:Person) WITH count(n.id) AS c MATCH (m:Person) "
                                  "WHERE m.id >= c - 100000 RETURN count(m)",
                                  scanned);
        if (!api.error.empty())
            state.SkipWithError(api.error.c_str());
        state.counters["semijoin_ms"] = join;
        state.counters["parameter_list_ms"] = parameter;
        state.counters["two_scans_ms"] = scans;
        state.counters["semijoin_to_parameter"] = join / parameter;
        state.counters["semijoin_to_scans"] = join / scans;
        state.counters["semijoin_found"] = static_cast<double>(joined);   // 100,000
        state.counters["parameter_found"] = static_cast<double>(listed);  // 100,000
        state.counters["scans_found"] = static_cast<double>(scanned);     // 100,000
        state.SetIterationTime(join / 1e3);
    }
}

// The edges to load: all of them, or the first QOB_BENCH_EDGES for a quick run.
std::size_t edgeLimit(std::size_t all) {
    const char *text = std::getenv("QOB_BENCH_EDGES");
    const long long n = text != nullptr ? std::atoll(text) : 0;
    return n > 0 ? std::min(all, static_cast<std::size_t>(n)) : all;
}

constexpr std::size_t kEdgeChunk = 200000;

// What one load path took: in all, for its first and last chunk of edges,
// and the node and edge counts it left (the checksums).
struct LoadFigures {
    double total = 0, first = 0, last = 0;
    std::int64_t nodes = 0, edges = 0;

    void chunkTook(std::size_t chunk, double seconds) {
        if (chunk == 0)
            first = seconds;
        last = seconds;
    }
    void count(Api &api) {
        Params none;
        nodes = api.scalar("MATCH (p:Person) RETURN count(p)", none.p);
        edges = api.scalar("MATCH ()-[k:KNOWS]->() RETURN count(k)", none.p);
    }
    void report(benchmark::State &state, const std::string &name, double peer) const {
        state.counters[name + "_load_s"] = total;
        state.counters[name + "_ratio"] = total / peer;
        state.counters[name + "_first_200k_s"] = first;
        state.counters[name + "_last_200k_s"] = last;
        state.counters[name + "_nodes"] = static_cast<double>(nodes); // 100,000
        state.counters[name + "_edges"] = static_cast<double>(edges); // 1,000,000
    }
};

// The bulk load through both of a user's paths beside SQLite on the same
// rows: UNWIND batches of 10,000 rows (one transaction each), and LOAD CSV of
// generated files in one statement per file. The time per 200,000 edges at
// the start and the end of each load shows whether an edge costs more as the
// graph grows; the counts are the checksums.
void BulkLoad(benchmark::State &state) {
    std::vector<Knows> edges = knowsEdges();
    edges.resize(edgeLimit(edges.size()));
    const std::size_t chunks = (edges.size() + kEdgeChunk - 1) / kEdgeChunk;
    for (auto _ : state) {
        ScratchDir dir;
        std::string error;
        auto start = Clock::now();
        LoadFigures unwind;
        {
            Api api(dir.file("unwind.qob"));
            loadPersons(api);
            for (std::size_t chunk = 0; chunk < chunks && api.error.empty(); ++chunk) {
                const auto chunkStart = Clock::now();
                const std::size_t end = std::min(edges.size(), (chunk + 1) * kEdgeChunk);
                for (std::size_t first = chunk * kEdgeChunk; first < end && api.error.empty(); first += kLoadBatch) {
                    Params params;
                    qob_driver_value *rows = edgeRows(edges, first, std::min<std::size_t>(kLoadBatch, end - first));
                    qob_driver_params_set_value(params.p, "rows", rows, nullptr);
                    qob_driver_value_free(rows, nullptr);
                    api.exec("UNWIND $rows AS r MATCH (a:Person {id: r.src}), (b:Person {id: r.dst}) "
                             "CREATE (a)-[:KNOWS {w: r.w}]->(b)",
                             params.p);
                }
                unwind.chunkTook(chunk, secondsSince(chunkStart));
            }
            unwind.total = secondsSince(start);
            unwind.count(api);
            error = api.error;
        }

        // The files a user would have: persons, then the edges in chunks so
        // the time per chunk shows; each file is one statement.
        std::ofstream(dir.file("persons.csv")) << [] {
            std::string text = "id,name,age\n";
            for (std::int64_t i = 0; i < kPersons; ++i) {
                const Person p = person(i);
                text += std::to_string(p.id) + "," + p.name + "," + std::to_string(p.age) + "\n";
            }
            return text;
        }();
        for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
            std::string text = "src,dst,w\n";
            for (std::size_t i = chunk * kEdgeChunk; i < std::min(edges.size(), (chunk + 1) * kEdgeChunk); ++i)
                text += std::to_string(edges[i].src) + "," + std::to_string(edges[i].dst) + "," +
                        std::to_string(edges[i].w) + "\n";
            std::ofstream(dir.file("knows" + std::to_string(chunk) + ".csv")) << text;
        }
        LoadFigures csv;
        {
            Api api(dir.file("csv.qob"));
            api.exec("CALL dbms.setConfig('query.timeout_ms', 86400000)");
            start = Clock::now();
            api.exec("CREATE INDEX ON :Person(id)");
            Params params;
            qob_driver_params_set_string(params.p, "url", dir.file("persons.csv").c_str(), nullptr);
            api.exec("LOAD CSV WITH HEADERS FROM $url AS row "
                     "CREATE (:Person {id: toInteger(row.id), name: row.name, age: toInteger(row.age)})",
                     params.p);
            for (std::size_t chunk = 0; chunk < chunks && api.error.empty(); ++chunk) {
                const auto chunkStart = Clock::now();
                const std::string file = dir.file("knows" + std::to_string(chunk) + ".csv");
                qob_driver_params_set_string(params.p, "url", file.c_str(), nullptr);
                api.exec("LOAD CSV WITH HEADERS FROM $url AS row "
                         "MATCH (a:Person {id: toInteger(row.src)}), (b:Person {id: toInteger(row.dst)}) "
                         "CREATE (a)-[:KNOWS {w: toFloat(row.w)}]->(b)",
                         params.p);
                csv.chunkTook(chunk, secondsSince(chunkStart));
            }
            csv.total = secondsSince(start);
            csv.count(api);
            if (error.empty())
                error = api.error;
        }

        Sqlite sql(dir.file("peer.sqlite"));
        start = Clock::now();
        loadSqliteGraph(sql, edges);
        const double peer = secondsSince(start);

        state.counters["sqlite_load_s"] = peer;
        unwind.report(state, "unwind", peer);
        csv.report(state, "csv", peer);
        if (!error.empty())
            state.SetLabel("load failed: " + error);
        state.SetIterationTime(unwind.total);
    }
}

} // namespace

BENCHMARK(StatementFixedCost)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SingleStatementCommits)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PointLookups)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BenchmarkGraph)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BulkLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ListParameters)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SemiJoin)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
