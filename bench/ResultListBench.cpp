// A host reading a returned list element by element: through the typed
// getters of the result (qob_driver_result_get_list_int64) beside a value
// reference to the cell (qob_driver_value_ref_list_get_int64), in the same
// run. Both should cost about one element per read.
#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

using namespace qob_bench;

// Times both ways of reading the same n-element list and cross-checks them through one sum. The
// typed loop adds each element and the reference loop subtracts it, so equal reads leave zero; for
// n = 100000 the sum reaches 5000050000 in between, which needs 64 bits.
void ListReadByElement(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    const std::string text = "RETURN range(1, " + std::to_string(n) + ") AS l";
    for (auto _ : state) {
        ScratchDir dir;
        Api api(dir.file("list.qob"));
        std::int64_t sum = 0;
        std::int64_t number = 0;

        qob_driver_result *typed = api.run(text.c_str());
        if (!typed || qob_driver_result_next(typed, nullptr) != QOB_DRIVER_ROW) {
            state.SkipWithError(api.error.c_str());
            break;
        }
        double start = cpuNanos();
        for (std::int64_t i = 0; i < n; ++i) {
            qob_driver_result_get_list_int64(typed, 0, static_cast<std::uint32_t>(i), &number, nullptr);
            sum += number;
        }
        const double typedNs = (cpuNanos() - start) / static_cast<double>(n);
        qob_driver_result_free(typed);

        qob_driver_result *byRef = api.run(text.c_str());
        qob_driver_value_ref ref{};
        if (!byRef || qob_driver_result_next(byRef, nullptr) != QOB_DRIVER_ROW) {
            state.SkipWithError(api.error.c_str());
            break;
        }
        // The clock starts before the reference is fetched, so that one call is spread over all n
        // elements in the reference figure.
        start = cpuNanos();
        qob_driver_result_get_value(byRef, 0, &ref, nullptr);
        for (std::int64_t i = 0; i < n; ++i) {
            qob_driver_value_ref_list_get_int64(ref, static_cast<std::uint32_t>(i), &number, nullptr);
            sum -= number;
        }
        const double refNs = (cpuNanos() - start) / static_cast<double>(n);
        // Freed only after the last read through ref, which refers to a cell of this result.
        qob_driver_result_free(byRef);

        if (sum != 0)
            state.SkipWithError("the two reads disagree");
        state.counters["typed_ns_per_element"] = typedNs;
        state.counters["ref_ns_per_element"] = refNs;
        state.counters["typed_over_ref"] = typedNs / refNs;
        // Turns the two per-element costs back into seconds for the whole list: 20 ns and 30 ns at
        // n = 100000 give 5,000,000 ns, or 0.005 s.
        state.SetIterationTime((typedNs + refNs) * static_cast<double>(n) / 1e9);
    }
}

} // namespace

BENCHMARK(ListReadByElement)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
