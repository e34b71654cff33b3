// A host reading cells of unknown kind by trying the typed getters in turn:
// each refused getter hands back an error object the host frees. The refused
// getters are timed beside the accepted ones in the same run; compare the
// refused figure against another build to see what a refusal costs.
#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using namespace qob_bench;

constexpr std::uint32_t kColumns = 4;

// Tries the getters in a fixed order until one takes the cell; returns how
// many refused it.
int readByTrying(qob_driver_result *result, std::uint32_t column) {
    qob_driver_error *error = nullptr;
    std::int64_t integer = 0;
    double number = 0;
    const char *text = nullptr;
    bool flag = false;
    int refused = 0;
    int status = qob_driver_result_get_int64(result, column, &integer, &error);
    for (int attempt = 1; status != QOB_DRIVER_OK && attempt < 4; ++attempt) {
        qob_driver_error_free(error);
        error = nullptr;
        ++refused;
        if (attempt == 1)
            status = qob_driver_result_get_double(result, column, &number, &error);
        else if (attempt == 2)
            status = qob_driver_result_get_string(result, column, &text, &error);
        else
            status = qob_driver_result_get_bool(result, column, &flag, &error);
    }
    qob_driver_error_free(error);
    benchmark::DoNotOptimize(integer + static_cast<std::int64_t>(number) + (text != nullptr) + flag);
    return refused;
}

void RefusedGetters(benchmark::State &state) {
    ScratchDir dir;
    Api api(dir.file("getters.qob"));
    qob_driver_result *result = api.run("RETURN 7 AS i, 2.5 AS f, 'seven' AS s, true AS b");
    if (!result || qob_driver_result_next(result, nullptr) != QOB_DRIVER_ROW) {
        state.SkipWithError(api.error.c_str());
        return;
    }
    // A getter taking its cell, the same getter refused with an error the host
    // frees, and a whole row read by trying (the text column costs two
    // refusals, the boolean three).
    constexpr int kBatch = 1000;
    double acceptedNs = 0;
    double refusedNs = 0;
    double rowNs = 0;
    std::int64_t batches = 0;
    std::int64_t integer = 0;
    for (auto _ : state) {
        double start = cpuNanos();
        for (int i = 0; i < kBatch; ++i) {
            qob_driver_result_get_int64(result, 0, &integer, nullptr);
            benchmark::DoNotOptimize(integer);
        }
        acceptedNs += cpuNanos() - start;
        start = cpuNanos();
        for (int i = 0; i < kBatch; ++i) {
            qob_driver_error *error = nullptr;
            benchmark::DoNotOptimize(qob_driver_result_get_int64(result, 2, &integer, &error));
            qob_driver_error_free(error);
        }
        refusedNs += cpuNanos() - start;
        start = cpuNanos();
        for (int i = 0; i < kBatch; ++i)
            for (std::uint32_t column = 0; column < kColumns; ++column)
                benchmark::DoNotOptimize(readByTrying(result, column));
        rowNs += cpuNanos() - start;
        ++batches;
    }
    qob_driver_result_free(result);
    const double reads = static_cast<double>(batches * kBatch);
    state.counters["accepted_ns"] = acceptedNs / reads;
    state.counters["refused_ns"] = refusedNs / reads;
    state.counters["refused_over_accepted"] = refusedNs / acceptedNs;
    state.counters["row_by_trying_ns"] = rowNs / reads;
}

} // namespace

BENCHMARK(RefusedGetters)->Unit(benchmark::kMicrosecond);
