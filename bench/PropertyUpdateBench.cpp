// Single-statement property updates through the C API, 10,000 statements per
// write transaction, beside SQLite's UPDATE in transactions of 10,000 rows in
// the same run, on the benchmark graph at two sizes (persons and ten KNOWS
// edges per person): the time per statement should not grow with the graph.
#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace qob_bench;

constexpr std::int64_t kStatementsPerTxn = 10000;

// The statements per pass: 100,000, or QOB_BENCH_UPDATES for a quick run.
std::int64_t statementCount() {
    const char *text = std::getenv("QOB_BENCH_UPDATES");
    const long long n = text != nullptr ? std::atoll(text) : 0;
    return n > 0 ? static_cast<std::int64_t>(n) : 100000;
}

// The i-th update's person: every person about equally often, in no order.
std::int64_t updateId(std::uint64_t i, std::int64_t persons) {
    return static_cast<std::int64_t>(rnd(9, i) % static_cast<std::uint64_t>(persons));
}

struct Pass {
    const char *name, *text, *peerText;
    bool setsC;
};

// The first pass gives every updated person a c for the second to remove.
const Pass kPasses[] = {
    {"set", "MATCH (p:Person {id: $id}) SET p.a = $a, p.b = $b, p.c = $c",
     "UPDATE person SET a = ?1, b = ?2, c = ?3 WHERE id = ?4", true},
    {"set_remove", "MATCH (p:Person {id: $id}) SET p.a = $a, p.b = $b REMOVE p.c",
     "UPDATE person SET a = ?1, b = ?2, c = NULL WHERE id = ?4", false},
};

// Runs one pass on both sides, a transaction of ours and then one of SQLite's
// in turn, so a change in the machine's load falls on both alike; adds each
// side's process CPU time. Checksums: the sum of a and the count of c after it.
void runPass(benchmark::State &state, const Pass &pass, Api &api, Sqlite &sql, std::int64_t persons) {
    const std::int64_t n = statementCount();
    sqlite3_stmt *update = sql.prepare(pass.peerText);
    Params params;
    double ours = 0, peer = 0;
    for (std::int64_t first = 0; first < n && api.error.empty(); first += kStatementsPerTxn) {
        const std::int64_t last = std::min(n, first + kStatementsPerTxn);
        double start = cpuNanos();
        qob_driver_txn *txn = nullptr;
        api.check(qob_driver_txn_begin(api.db, &txn, nullptr), "begin");
        for (std::int64_t i = first; i < last && txn != nullptr && api.error.empty(); ++i) {
            qob_driver_params_set_int64(params.p, "id", updateId(static_cast<std::uint64_t>(i), persons), nullptr);
            qob_driver_params_set_int64(params.p, "a", i, nullptr);
            qob_driver_params_set_double(params.p, "b", static_cast<double>(i) / 2, nullptr);
            if (pass.setsC)
                qob_driver_params_set_int64(params.p, "c", i, nullptr);
            qob_driver_result *result = nullptr;
            qob_driver_error *e = nullptr;
            const int status = qob_driver_txn_execute(txn, pass.text, params.p, &result, &e);
            api.check(status, pass.text, e);
            qob_driver_result_free(result);
        }
        if (txn != nullptr && api.error.empty())
            api.check(qob_driver_txn_commit(txn, nullptr), "commit");
        qob_driver_txn_close(txn, nullptr);
        ours += cpuNanos() - start;

        start = cpuNanos();
        sql.exec("BEGIN");
        for (std::int64_t i = first; i < last; ++i) {
            sqlite3_bind_int64(update, 1, i);
            sqlite3_bind_double(update, 2, static_cast<double>(i) / 2);
            if (pass.setsC)
                sqlite3_bind_int64(update, 3, i);
            sqlite3_bind_int64(update, 4, updateId(static_cast<std::uint64_t>(i), persons));
            Sqlite::step(update);
        }
        sql.exec("COMMIT");
        peer += cpuNanos() - start;
    }

    const std::string name = pass.name;
    const auto count = static_cast<double>(n);
    state.counters[name + "_us_per_statement"] = ours / count / 1e3;
    state.counters[name + "_sqlite_us_per_row"] = peer / count / 1e3;
    state.counters[name + "_ratio"] = ours / peer;
    Params none;
    state.counters[name + "_sum_a"] = static_cast<double>(api.scalar("MATCH (p:Person) RETURN sum(p.a)", none.p));
    state.counters[name + "_count_c"] = static_cast<double>(api.scalar("MATCH (p:Person) RETURN count(p.c)", none.p));
    sqlite3_stmt *check = sql.prepare("SELECT sum(a), count(c) FROM person");
    if (sqlite3_step(check) == SQLITE_ROW) {
        state.counters[name + "_sqlite_sum_a"] = static_cast<double>(sqlite3_column_int64(check, 0));
        state.counters[name + "_sqlite_count_c"] = static_cast<double>(sqlite3_column_int64(check, 1));
    }
    sqlite3_reset(check);
}

// range(0): the persons; the graph has ten KNOWS edges per person.
void SingleStatementUpdates(benchmark::State &state) {
    const std::int64_t persons = state.range(0);
    const std::vector<Knows> edges = knowsEdges(persons, static_cast<std::size_t>(persons) * 10);
    for (auto _ : state) {
        ScratchDir dir;
        Api api(dir.file("updates.qob"));
        loadGraph(api, edges, persons);
        Sqlite sql(dir.file("peer.sqlite"));
        loadSqliteGraph(sql, edges, persons);
        sql.exec("ALTER TABLE person ADD COLUMN a INTEGER; ALTER TABLE person ADD COLUMN b REAL;"
                 "ALTER TABLE person ADD COLUMN c INTEGER;");
        if (!api.error.empty()) {
            state.SkipWithError(("graph not loaded: " + api.error).c_str());
            break;
        }
        for (const Pass &pass : kPasses)
            runPass(state, pass, api, sql, persons);
        if (!api.error.empty())
            state.SkipWithError(api.error.c_str());
        state.SetIterationTime(state.counters["set_remove_us_per_statement"] * statementCount() / 1e6);
    }
}

} // namespace

BENCHMARK(SingleStatementUpdates)
    ->Arg(20000)
    ->Arg(kPersons)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
