// Taking vectors out of a vector index against putting them in, through
// statements: 1,000 nodes of random floats (4 or 128) created in one
// statement, then
// removed by a DELETE, by a label removal, and by the ROLLBACK of the
// transaction that created them. Per metric: process CPU milliseconds of each
// (best of the iterations) and each removal's ratio to the insertion.
#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace {

constexpr std::int64_t kNodes = 1000;

// Builds the $rows parameter as a list of maps, each with uid and emb. Appending or setting a
// value stores a deep copy, so embedding and row are freed in every pass; the returned list is the
// caller's to free.
qob_driver_value *vectorRows(std::int64_t dim) {
    qob_driver_value *rows = nullptr;
    qob_driver_value_list_create(&rows, nullptr);
    for (std::int64_t i = 0; i < kNodes; ++i) {
        qob_driver_value *row = nullptr, *embedding = nullptr;
        qob_driver_value_map_create(&row, nullptr);
        qob_driver_value_list_create(&embedding, nullptr);
        // The index i * dim + c differs for every component: with dim 4, row 2 takes 8 to 11.
        for (std::int64_t c = 0; c < dim; ++c)
            qob_driver_value_list_append_double(embedding, 2 * qob_bench::unit(21, i * dim + c) - 1, nullptr);
        qob_driver_value_map_set_int64(row, "uid", i, nullptr);
        qob_driver_value_map_set_value(row, "emb", embedding, nullptr);
        qob_driver_value_list_append_value(rows, row, nullptr);
        qob_driver_value_free(embedding, nullptr);
        qob_driver_value_free(row, nullptr);
    }
    return rows;
}

double cpuMillisOf(qob_bench::Api &api, const char *text, const qob_driver_params *params = nullptr) {
    const double start = qob_bench::cpuNanos();
    api.exec(text, params);
    return (qob_bench::cpuNanos() - start) / 1e6;
}

void BM_VectorRemoval(benchmark::State &state) {
    const char *const metric = state.range(0) == 0 ? "L2" : state.range(0) == 1 ? "IP" : "Cosine";
    qob_bench::Params rows;
    const std::int64_t dim = state.range(1);
    qob_driver_value *list = vectorRows(dim);
    qob_driver_params_set_value(rows.p, "rows", list, nullptr);
    // The parameters hold their own deep copy, so the list can go before the statements run.
    qob_driver_value_free(list, nullptr);
    const char *const create = "UNWIND $rows AS r CREATE (:E {uid: r.uid, emb: r.emb})";
    // Start values above any real time, so the first iteration's measurement replaces them.
    double insert = 1e300, remove = 1e300, unlabel = 1e300, rollback = 1e300;
    std::string error;
    for (auto _ : state) {
        // Declared before api, so the directory outlives the database handle inside it.
        qob_bench::ScratchDir dir;
        qob_bench::Api api(dir.file("removal.qob"));
        // 86,400,000 ms is 24 hours, which keeps the time-out from cutting a timed statement
        // short.
        api.exec("CALL dbms.setConfig('query.timeout_ms', 86400000)");
        api.exec(("CREATE VECTOR INDEX vd ON :E(emb) OPTIONS {dimension: " + std::to_string(dim) + ", metric: '" +
                  metric + "'}")
                     .c_str());
        insert = std::min(insert, cpuMillisOf(api, create, rows.p));
        remove = std::min(remove, cpuMillisOf(api, "MATCH (n:E) DELETE n"));
        // The DELETE took the nodes away, so the label removal needs a new set; this insertion is
        // not timed.
        api.exec(create, rows.p);
        unlabel = std::min(unlabel, cpuMillisOf(api, "MATCH (n:E) REMOVE n:E"));
        // Without an open transaction the CREATE would commit on its own and leave ROLLBACK
        // nothing to undo.
        api.exec("BEGIN");
        api.exec(create, rows.p);
        rollback = std::min(rollback, cpuMillisOf(api, "ROLLBACK"));
        // Keeps the error from the earliest iteration that had one.
        if (error.empty())
            error = api.error;
    }
    if (!error.empty())
        state.SkipWithError(error.c_str());
    state.SetLabel(std::string(metric) + "/" + std::to_string(dim));
    state.counters["insert_ms"] = insert;
    // Both are best times, possibly from different iterations: 50 ms against 200 ms gives 0.25.
    state.counters["delete_vs_insert"] = remove / insert;
    state.counters["unlabel_vs_insert"] = unlabel / insert;
    state.counters["rollback_vs_insert"] = rollback / insert;
}
BENCHMARK(BM_VectorRemoval)->ArgsProduct({{0, 1, 2}, {4, 128}})->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
