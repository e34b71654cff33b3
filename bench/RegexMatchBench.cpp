// =~ with ordinary patterns (prefixes, searches, classes, alternations, case
// folding) over short names and over 1 KiB texts, with the limits lifted,
// at their defaults, and with a memory limit as well: what watching a match
// for the limits adds shows here. Beside them, matches that backtrack a few
// milliseconds each, which the limits watch as they run. CPU time, best of
// several runs, so the figures stay comparable with a build of another
// commit on a busy machine.
#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace qob_bench;

const char *const kNamePatterns[] = {
    "A.*", ".*son", "(?i)ada .*", "[A-Z][a-z]+ [A-Z][a-z]+", ".*(Kim|Fox|Orr)", "\\\\w+ \\\\w{3,4}",
};
const char *const kTextPatterns[] = {".*dolor.*", ".*magna aliqua.*", "(?i)lorem.*", "(?i)[a-z ,.0-9]*"};

// The best CPU time of each pattern's filter over label's text key, summed.
template <std::size_t N>
double patternsCpuMillis(Api &api, const char *label, const char *key, const char *const (&patterns)[N]) {
    double total = 0;
    for (const char *pattern : patterns) {
        const std::string statement = std::string("MATCH (n:") + label + ") WHERE n." + key + " =~ '" + pattern +
                                      "' RETURN count(n) AS c";
        total += bestCpuMillis(api, statement.c_str(), 7);
    }
    return total;
}

void RegexMatch(benchmark::State &state) {
    struct Setting {
        const char *name;
        const char *timeoutMs;
        const char *memoryMb;
    };
    const Setting settings[] = {{"off", "0", "0"}, {"default", "30000", "0"}, {"both", "30000", "1024"}};
    for (auto _ : state) {
        ScratchDir dir;
        Api api(dir.file("regex.qob"));
        loadPersons(api, 20000);
        Params params;
        std::string text = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor ";
        while (text.size() < 1024)
            text += "incididunt ut labore et dolore magna aliqua. ";
        qob_driver_params_set_string(params.p, "t", text.c_str(), nullptr);
        api.exec("UNWIND range(1, 2000) AS i CREATE (:Doc {t: $t + toString(i)})", params.p);
        double first = 0;
        for (const Setting &setting : settings) {
            api.exec((std::string("CALL dbms.setConfig('query.timeout_ms', ") + setting.timeoutMs + ")").c_str());
            api.exec((std::string("CALL dbms.setConfig('query.max_memory_mb', ") + setting.memoryMb + ")").c_str());
            const double names = patternsCpuMillis(api, "Person", "name", kNamePatterns);
            const double texts = patternsCpuMillis(api, "Doc", "t", kTextPatterns);
            const double backtracking = bestCpuMillis(
                api, "UNWIND range(1, 20) AS k WITH k WHERE 'aaaaaaaaaaaaaaaaab!' =~ '(a+)+b' RETURN count(k)", 3);
            state.counters[std::string("names_") + setting.name + "_cpu_ms"] = names;
            state.counters[std::string("texts_") + setting.name + "_cpu_ms"] = texts;
            state.counters[std::string("backtracking_") + setting.name + "_cpu_ms"] = backtracking;
            if (first == 0)
                first = names + texts;
        }
        if (!api.error.empty())
            state.SkipWithError(api.error.c_str());
        state.SetIterationTime(first / 1e3);
    }
}

} // namespace

BENCHMARK(RegexMatch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
