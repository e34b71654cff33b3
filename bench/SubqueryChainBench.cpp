// A long chain of clauses inside CALL { } beside the same chain at the top
// level of a statement: one row runs through 1,500 UNWIND clauses either way,
// so the two should cost about the same (plus the subquery's one call). And a
// chain of LOAD CSV clauses over a one-record file beside the same chain of
// UNWIND [1]: one row through either, so about the same again.
#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace {

using namespace qob_bench;

std::string unwindChain(int clauses) {
    std::string text;
    for (int i = 0; i < clauses; ++i)
        text += "UNWIND [1] AS v" + std::to_string(i) + " ";
    return text;
}

// The fastest of up to five runs of one statement in milliseconds (runs past
// a second are not repeated); count takes its single value.
double bestOfRuns(Api &api, const std::string &text, std::int64_t &count) {
    Params none;
    double fastest = 1e300;
    for (int i = 0; i < 5 && (i == 0 || fastest < 1000); ++i) {
        const auto start = Clock::now();
        count = api.scalar(text.c_str(), none.p);
        fastest = std::min(fastest, nanosSince(start) / 1e6);
    }
    return fastest;
}

// Best of up to five runs of each text (one past a second is enough), in
// milliseconds, with its count (1 row) as the checksum.
void SubqueryChain(benchmark::State &state) {
    const int clauses = static_cast<int>(state.range(0));
    const std::string nested =
        "UNWIND [1] AS x CALL { " + unwindChain(clauses) + "RETURN 1 AS one } RETURN count(*) AS c";
    const std::string flat = "UNWIND [1] AS x " + unwindChain(clauses) + "RETURN count(*) AS c";
    for (auto _ : state) {
        ScratchDir dir;
        Api api(dir.file("chain.qob"));
        std::int64_t nestedCount = 0, flatCount = 0;
        const double nestedMs = bestOfRuns(api, nested, nestedCount);
        const double flatMs = bestOfRuns(api, flat, flatCount);
        if (!api.error.empty())
            state.SkipWithError(api.error.c_str());
        state.counters["subquery_ms"] = nestedMs;
        state.counters["top_level_ms"] = flatMs;
        state.counters["subquery_ratio"] = nestedMs / flatMs;
        state.counters["subquery_count"] = static_cast<double>(nestedCount); // 1
        state.counters["top_level_count"] = static_cast<double>(flatCount);  // 1
        state.SetIterationTime(nestedMs / 1e3);
    }
}

std::string loadCsvChain(int clauses) {
    std::string text;
    for (int i = 0; i < clauses; ++i)
        text += "LOAD CSV FROM 'one.csv' AS c" + std::to_string(i) + " ";
    return text;
}

// Best of up to five runs of each chain, in milliseconds, with its count (1
// row) as the checksum.
void LoadCsvChain(benchmark::State &state) {
    const int clauses = static_cast<int>(state.range(0));
    const std::string loads = loadCsvChain(clauses) + "RETURN count(*) AS c";
    const std::string unwinds = unwindChain(clauses) + "RETURN count(*) AS c";
    for (auto _ : state) {
        ScratchDir dir;
        // LOAD CSV reads from the database's folder.
        std::ofstream(dir.file("one.csv")) << "1\n";
        Api api(dir.file("chain.qob"));
        std::int64_t loadCount = 0, unwindCount = 0;
        const double loadMs = bestOfRuns(api, loads, loadCount);
        const double unwindMs = bestOfRuns(api, unwinds, unwindCount);
        if (!api.error.empty())
            state.SkipWithError(api.error.c_str());
        state.counters["load_csv_ms"] = loadMs;
        state.counters["unwind_ms"] = unwindMs;
        state.counters["load_csv_ratio"] = loadMs / unwindMs;
        state.counters["load_csv_count"] = static_cast<double>(loadCount); // 1
        state.counters["unwind_count"] = static_cast<double>(unwindCount); // 1
        state.SetIterationTime(loadMs / 1e3);
    }
}

} // namespace

BENCHMARK(LoadCsvChain)->Arg(600)->Arg(1500)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SubqueryChain)->Arg(1500)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
