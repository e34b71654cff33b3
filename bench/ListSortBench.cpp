// Sorting rows by a list key beside sorting them by an integer key: list
// comparisons read elements on every compare, so a cost added per element
// read shows here first. CPU time, best of several runs, so the figures stay
// comparable with a build of another commit measured on a busy machine.
#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace {

using namespace qob_bench;

void ListKeySort(benchmark::State &state) {
    constexpr int kRepeats = 15;
    for (auto _ : state) {
        ScratchDir dir;
        Api api(dir.file("sort.qob"));
        const double list = bestCpuMillis(
            api, "UNWIND range(1, 100000) AS i WITH [i % 100, i] AS k RETURN k[1] ORDER BY k DESC LIMIT 1", kRepeats);
        const double listFull = bestCpuMillis(
            api, "UNWIND range(1, 100000) AS i WITH [i % 100, i] AS k RETURN count(*) AS c ORDER BY c", kRepeats);
        const double sortAll = bestCpuMillis(
            api, "UNWIND range(1, 100000) AS i WITH [i % 100, i] AS k WITH k ORDER BY k DESC RETURN count(k)",
            kRepeats);
        const double integer =
            bestCpuMillis(api, "UNWIND range(1, 100000) AS i WITH i % 100 * 1000000 + i AS k RETURN k ORDER BY k DESC "
                               "LIMIT 1",
                          kRepeats);
        if (!api.error.empty())
            state.SkipWithError(api.error.c_str());
        state.counters["list_top1_cpu_ms"] = list;
        state.counters["list_rows_only_cpu_ms"] = listFull;
        state.counters["list_sort_all_cpu_ms"] = sortAll;
        state.counters["int_top1_cpu_ms"] = integer;
        state.SetIterationTime(list / 1e3);
    }
}

} // namespace

BENCHMARK(ListKeySort)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
