// Lookups of an indexed key in WHERE by a value that is the same for every
// row but written as a call or over a parameter (date('2001-01-01'),
// $p + 1): each should cost what the pattern-map form and a literal integer
// cost (reported as ratios), not a pass over the label.
#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using namespace qob_bench;

// The fastest of count runs of statement, which must count expected nodes.
double fastestCount(Api &api, const char *statement, std::int64_t expected, const qob_driver_params *params = nullptr) {
    constexpr int kRepeats = 20;
    double fastest = 1e300;
    for (int r = 0; r < kRepeats; ++r) {
        const auto start = Clock::now();
        const std::int64_t found = api.scalar(statement, params);
        fastest = std::min(fastest, nanosSince(start) / 1e6);
        if (found != expected && api.error.empty())
            api.error = std::string(statement) + " found " + std::to_string(found) + " of " + std::to_string(expected);
    }
    return fastest;
}

// 20,000 :P nodes with an index on a: 10,000 dates (one a day from
// 2000-01-01) and 10,000 integers.
void ConstantKeyLookups(benchmark::State &state) {
    for (auto _ : state) {
        ScratchDir dir;
        Api api(dir.file("constant.qob"));
        api.exec("CREATE INDEX pa FOR (n:P) ON (n.a)");
        api.exec("UNWIND range(0, 9999) AS i CREATE (:P {a: date('2000-01-01') + duration({days: i})})");
        api.exec("UNWIND range(10000, 19999) AS i CREATE (:P {a: i})");
        Params p;
        qob_driver_params_set_int64(p.p, "p", 15041, nullptr);

        const double map = fastestCount(api, "MATCH (n:P {a: date('2001-01-01')}) RETURN count(n)", 1);
        const double literal = fastestCount(api, "MATCH (n:P) WHERE n.a = 15042 RETURN count(n)", 1);
        const double call = fastestCount(api, "MATCH (n:P) WHERE n.a = date('2001-01-01') RETURN count(n)", 1);
        const double range = fastestCount(
            api, "MATCH (n:P) WHERE n.a >= date('2001-01-01') AND n.a < date('2001-02-01') RETURN count(n)", 31);
        const double parameter = fastestCount(api, "MATCH (n:P) WHERE n.a = $p + 1 RETURN count(n)", 1, p.p);
        // The same test in a form no lookup serves: the pass over the label
        // the call took before.
        const double scan = fastestCount(api, "MATCH (n:P) WHERE NOT n.a <> date('2001-01-01') RETURN count(n)", 1);
        if (!api.error.empty())
            state.SkipWithError(api.error.c_str());
        state.counters["map_ms"] = map;
        state.counters["literal_ms"] = literal;
        state.counters["call_vs_map"] = call / map;
        state.counters["call_vs_literal"] = call / literal;
        state.counters["range_vs_map"] = range / map;
        state.counters["param_plus_vs_literal"] = parameter / literal;
        state.counters["scan_vs_map"] = scan / map;
        state.SetIterationTime(call / 1e3);
    }
}

} // namespace

BENCHMARK(ConstantKeyLookups)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
