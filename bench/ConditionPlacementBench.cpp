// Conditions that may fail (arithmetic, conversions, text functions) where
// they cost least: before a hop over the benchmark graph, and in the inputs
// of a product of two filtered labels or of a second MATCH, rather than on
// every row the hop or product makes. The graphs are built once for the
// whole run. Compare the figures against another build of this file.
#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace qob_bench;

// The benchmark graph (100,000 persons, 1,000,000 KNOWS) and a small one of
// 2,000 :A and 2,000 :B nodes, each in its own file.
struct Graphs {
    ScratchDir dir;
    Api persons{dir.file("persons.qob")};
    Api labels{dir.file("labels.qob")};

    Graphs() {
        loadGraph(persons, knowsEdges());
        labels.exec("UNWIND range(0, 1999) AS i CREATE (:A {s: toString(i)}), (:B {s: 'Y' + i, t: toString(i)})");
    }
};

Graphs &graphs() {
    static Graphs built;
    return built;
}

void Condition(benchmark::State &state, bool onPersons, const char *text) {
    Api &api = onPersons ? graphs().persons : graphs().labels;
    // $ages = [78, 79]: IN over a parameter may fail (it may hold no list).
    Params params;
    qob_driver_value *ages = nullptr;
    qob_driver_value_list_create(&ages, nullptr);
    qob_driver_value_list_append_int64(ages, 78, nullptr);
    qob_driver_value_list_append_int64(ages, 79, nullptr);
    qob_driver_params_set_value(params.p, "ages", ages, nullptr);
    qob_driver_value_free(ages, nullptr);
    std::int64_t count = 0;
    for (auto _ : state)
        count = api.scalar(text, params.p);
    if (!api.error.empty())
        state.SkipWithError(api.error.c_str());
    state.counters["count"] = static_cast<double>(count);
}

// Counts: 31,419 / 1,981 / 19,881 / 32,222 / 100 / 2,000.
BENCHMARK_CAPTURE(Condition, one_hop_arithmetic, true,
                  "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.age + 1 > 79 RETURN count(b)")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Condition, one_hop_text, true,
                  "MATCH (a:Person)-[:KNOWS]->(b) WHERE toLower(a.name) STARTS WITH 'ada n' RETURN count(b)")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Condition, two_hops_text, true,
                  "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE toLower(a.name) STARTS WITH 'ada n' "
                  "RETURN count(c)")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Condition, one_hop_in_parameter, true,
                  "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.age IN $ages RETURN count(b)")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Condition, product_of_two_labels, false,
                  "MATCH (a:A), (b:B) WHERE toInteger(a.s) < 10 AND toInteger(b.t) < 10 RETURN count(*)")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Condition, second_match, false,
                  "MATCH (a:A) MATCH (b:B) WHERE toLower(b.s) = 'y1' RETURN count(*)")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Conditions nested under OR, quantifiers and comprehensions over long
// lists, and a WITH whose WHERE reads a renamed column, where nothing fails.
// Counts: 31,419 / 2,000 / 1,200,000 / 1,111.
BENCHMARK_CAPTURE(Condition, nested_and_or, true,
                  "MATCH (a:Person)-[:KNOWS]->(b) WHERE (a.age > 70 AND a.age + 1 > 79) OR a.name = 'x' "
                  "RETURN count(b)")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Condition, quantifier_long_list, false,
                  "MATCH (a:A) WHERE all(v IN range(1, 600) WHERE v + size(a.s) > 0) RETURN count(*)")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Condition, comprehension_long_list, false,
                  "MATCH (a:A) RETURN sum(size([v IN range(1, 600) WHERE v + size(a.s) > 0 | v]))")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Condition, with_renamed_column, false,
                  "MATCH (b:B) WITH b.t AS t, toInteger(b.t) AS n WHERE t STARTS WITH '1' RETURN count(n)")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
