// Range seeks over an indexed numeric key that holds a few NaNs: a range
// whose bounds are all inclusive also yields the NaN holders. It should cost
// what a strict range costs, far below the pass over the label that the same
// test takes where no index serves it (reported as ratios to that pass).
#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using namespace qob_bench;

constexpr int kRepeats = 15;

// 200,000 :P nodes with an index on age: integers 0-99, a float every tenth
// node, and 20 NaNs.
void NumericRangeSeeks(benchmark::State &state) {
    for (auto _ : state) {
        ScratchDir dir;
        Api api(dir.file("ranges.qob"));
        api.exec("CREATE INDEX pa FOR (n:P) ON (n.age)");
        api.exec("UNWIND range(0, 199999) AS i CREATE (:P {age: CASE WHEN i % 10 = 0 THEN i % 100 + 0.25 "
                 "ELSE i % 100 END})");
        api.exec("UNWIND range(1, 20) AS i CREATE (:P {age: 1e308 * 10 - 1e308 * 10})");
        Params p;
        qob_driver_params_set_int64(p.p, "p", 98, nullptr);

        const double narrow = bestCpuMillis(api, "MATCH (n:P) WHERE n.age >= 98 RETURN count(n)", kRepeats);
        const double strict = bestCpuMillis(api, "MATCH (n:P) WHERE n.age > 97.5 RETURN count(n)", kRepeats);
        const double between =
            bestCpuMillis(api, "MATCH (n:P) WHERE n.age >= 40 AND n.age <= 41 RETURN count(n)", kRepeats);
        const double parameter = bestCpuMillis(api, "MATCH (n:P) WHERE n.age >= $p RETURN count(n)", kRepeats, p.p);
        const double wide = bestCpuMillis(api, "MATCH (n:P) WHERE n.age >= 18 RETURN count(n)", kRepeats);
        // The same rows as the narrow range, in a form no lookup serves.
        const double label = bestCpuMillis(api, "MATCH (n:P) WHERE NOT n.age < 98 RETURN count(n)", kRepeats);
        if (!api.error.empty())
            state.SkipWithError(api.error.c_str());
        state.counters["label_ms"] = label;
        state.counters["narrow_ms"] = narrow;
        state.counters["narrow_vs_label"] = narrow / label;
        state.counters["strict_vs_label"] = strict / label;
        state.counters["between_vs_label"] = between / label;
        state.counters["param_vs_label"] = parameter / label;
        state.counters["wide_vs_label"] = wide / label;
        state.SetIterationTime(narrow / 1e3);
    }
}

} // namespace

BENCHMARK(NumericRangeSeeks)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
