// Statements that allocate on every row, each run with the memory limit off
// and on (256 MB, far above what they hold) in the same iteration: the ratio
// is what a statement pays for having what it holds counted. CPU time, best
// of several runs, so a build of another commit compares on a busy machine.
#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qob_bench;

constexpr int kItems = 4000;
constexpr int kListLength = 100000;

// One database for every statement here: kItems :Item nodes with a number, a
// short name and a 200-letter text.
struct MemoryBenchDatabase {
    ScratchDir dir;
    Api api{dir.file("memory.qob")};
    Params params;

    MemoryBenchDatabase() {
        const std::string text(200, 't');
        qob_driver_params_set_string(params.p, "t", text.c_str(), nullptr);
        std::vector<std::string> words;
        for (int i = 0; i < kListLength; ++i)
            words.push_back(std::string("w").append(std::to_string((i * 7919) % kListLength)));
        std::vector<const char *> pointers;
        for (const std::string &word : words)
            pointers.push_back(word.c_str());
        qob_driver_params_set_string_list(params.p, "words", pointers.data(), kListLength, nullptr);
        api.exec("CALL dbms.setConfig('query.timeout_ms', 0)");
        api.exec(("UNWIND range(1, " + std::to_string(kItems) +
                  ") AS i CREATE (:Item {k: i, name: 'item-' + toString(i), t: $t + toString(i)})")
                     .c_str(),
                 params.p);
    }
};

MemoryBenchDatabase &memoryBenchDatabase() {
    static const auto database = std::make_unique<MemoryBenchDatabase>();
    return *database;
}

// Runs text and reads every cell of every row, as a host does.
void runAndRead(Api &api, const char *text, const qob_driver_params *params) {
    qob_driver_result *result = api.run(text, params);
    if (result == nullptr)
        return;
    const int columns = qob_driver_result_column_count(result);
    qob_driver_value_ref ref{};
    while (qob_driver_result_next(result, nullptr) == QOB_DRIVER_ROW)
        for (int column = 0; column < columns; ++column)
            qob_driver_result_get_value(result, static_cast<std::uint32_t>(column), &ref, nullptr);
    qob_driver_result_free(result);
}

double bestReadCpuMillis(Api &api, const char *text, const qob_driver_params *params, int repeats) {
    double fastest = 1e300;
    for (int i = 0; i < repeats; ++i) {
        const double start = cpuNanos();
        runAndRead(api, text, params);
        fastest = std::min(fastest, (cpuNanos() - start) / 1e6);
    }
    return fastest;
}

void StatementMemory(benchmark::State &state, const char *text) {
    constexpr int kRepeats = 4;
    MemoryBenchDatabase &database = memoryBenchDatabase();
    Api &api = database.api;
    for (auto _ : state) {
        double off = 0;
        double on = 0;
        for (const int limitMb : {0, 256}) {
            api.exec(("CALL dbms.setConfig('query.max_memory_mb', " + std::to_string(limitMb) + ")").c_str());
            (limitMb == 0 ? off : on) = bestReadCpuMillis(api, text, database.params.p, kRepeats);
        }
        api.exec("CALL dbms.setConfig('query.max_memory_mb', 0)");
        if (!api.error.empty()) {
            state.SkipWithError(api.error.c_str());
            break;
        }
        state.counters["off_cpu_ms"] = off;
        state.counters["on_cpu_ms"] = on;
        state.counters["on_over_off"] = on / off;
        state.SetIterationTime(on / 1e3);
    }
}

} // namespace

BENCHMARK_CAPTURE(StatementMemory, concat_text,
                  "UNWIND range(1, 80000) AS i RETURN count(toString(i) + $t + toString(i)) AS c")
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StatementMemory, collect,
                  "UNWIND range(1, 100000) AS i WITH collect('v' + toString(i)) AS l RETURN size(l) AS c")
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StatementMemory, sort,
                  "UNWIND range(1, 50000) AS i WITH 'k' + toString((i * 7919) % 50000) AS t ORDER BY t "
                  "RETURN count(t) AS c")
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StatementMemory, distinct,
                  "UNWIND range(1, 100000) AS i WITH DISTINCT 'd' + toString(i % 25000) AS t RETURN count(t) AS c")
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StatementMemory, unwind_list_param,
                  "UNWIND $words AS w WITH w + '-' + w AS t RETURN count(t) AS c, max(t) AS m")
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StatementMemory, match_properties, "MATCH (n:Item) RETURN n.k, n.name, n.t")
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
