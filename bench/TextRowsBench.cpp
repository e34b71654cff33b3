// Reads and sorts of rows that carry long texts: every copy of such a text is
// charged to the statement's limits, so a charge that costs more than the copy
// it guards shows here first. CPU time, best of several runs, so the figures
// stay comparable with a build of another commit on a busy machine.
#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace {

using namespace qob_bench;

// count nodes labelled label, each {k: i, t: a text of length letters (mixed
// ASCII and two-byte letters, so code-point counts read every byte)}.
void loadTexts(Api &api, const char *label, int count, std::size_t length) {
    std::string text;
    while (text.size() < length)
        text += text.size() % 7 == 0 ? "\xC3\xA9" : "abcdefghij";
    text.resize(length);
    Params params;
    qob_driver_params_set_string(params.p, "t", text.c_str(), nullptr);
    qob_driver_params_set_int64(params.p, "n", count, nullptr);
    const std::string statement =
        std::string("UNWIND range(1, $n) AS i CREATE (:") + label + " {k: i, t: toString(i) + $t})";
    api.exec(statement.c_str(), params.p);
}

void TextRows(benchmark::State &state) {
    constexpr int kRepeats = 9;
    for (auto _ : state) {
        ScratchDir dir;
        Api api(dir.file("text.qob"));
        loadTexts(api, "Doc", 300, 100 * 1024);
        loadTexts(api, "Note", 5000, 2 * 1024);
        const double sortLong =
            bestCpuMillis(api, "MATCH (d:Doc) WITH d.k AS k, d.t AS t ORDER BY k DESC RETURN k, size(t)", kRepeats);
        const double returnLong = bestCpuMillis(api, "MATCH (d:Doc) RETURN d.k, d.t", kRepeats);
        const double distinctLong =
            bestCpuMillis(api, "MATCH (d:Doc) WITH DISTINCT d.t AS t RETURN count(t)", kRepeats);
        const double upperShort = bestCpuMillis(api, "MATCH (n:Note) RETURN count(toUpper(n.t))", kRepeats);
        const double sortShort =
            bestCpuMillis(api, "MATCH (n:Note) WITH n.t AS t ORDER BY t DESC RETURN size(t) LIMIT 1", kRepeats);
        const double literal = bestCpuMillis(
            api,
            ("UNWIND range(1, 2000) AS i WITH i, '" + std::string(8 * 1024, 'x') + "' AS t RETURN sum(size(t))")
                .c_str(),
            kRepeats);
        if (!api.error.empty())
            state.SkipWithError(api.error.c_str());
        state.counters["sort_100k_cpu_ms"] = sortLong;
        state.counters["return_100k_cpu_ms"] = returnLong;
        state.counters["distinct_100k_cpu_ms"] = distinctLong;
        state.counters["upper_2k_cpu_ms"] = upperShort;
        state.counters["sort_2k_cpu_ms"] = sortShort;
        state.counters["literal_8k_cpu_ms"] = literal;
        state.SetIterationTime(sortLong / 1e3);
    }
}

} // namespace

BENCHMARK(TextRows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
