// Uniqueness checks and index lookups by keys of one kind beside keys that mix
// kinds or are lists: each should be one descent of a tree, so the mixed and
// list figures stay within a few times the integer ones (reported as ratios);
// integer keys beside a date cost what they cost without it.
#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include "qob_driver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using namespace qob_bench;

enum class Kind { Integer, Text, Mixed, List };
constexpr Kind kKinds[] = {Kind::Integer, Kind::Text, Kind::Mixed, Kind::List};
const char *const kKindNames[] = {"int", "text", "mixed", "list"};

// Each kind's figure and its ratio to integer keys, timed by the integer one.
void report(benchmark::State &state, const std::string &error, const double (&millis)[4], const char *unit) {
    if (!error.empty())
        state.SkipWithError(error.c_str());
    for (const Kind kind : kKinds) {
        const int k = static_cast<int>(kind);
        state.counters[std::string(kKindNames[k]) + unit] = millis[k];
        state.counters[std::string(kKindNames[k]) + "_vs_int"] = millis[k] / millis[0];
    }
    state.SetIterationTime(millis[0] / 1e3);
}

// The i-th key of a kind, appended to list.
void appendKey(qob_driver_value *list, Kind kind, std::int64_t i) {
    std::string text = std::to_string(i);
    text.insert(text.begin(), 'k');
    switch (kind) {
    case Kind::Integer:
        qob_driver_value_list_append_int64(list, i, nullptr);
        break;
    case Kind::Text:
        qob_driver_value_list_append_string(list, text.c_str(), nullptr);
        break;
    case Kind::Mixed:
        if (i % 2 == 0)
            qob_driver_value_list_append_int64(list, i, nullptr);
        else
            qob_driver_value_list_append_string(list, text.c_str(), nullptr);
        break;
    case Kind::List: {
        qob_driver_value *pair = nullptr;
        qob_driver_value_list_create(&pair, nullptr);
        qob_driver_value_list_append_int64(pair, i, nullptr);
        qob_driver_value_list_append_string(pair, "l", nullptr);
        qob_driver_value_list_append_value(list, pair, nullptr);
        qob_driver_value_free(pair, nullptr);
        break;
    }
    }
}

// $ks holding keys first .. first + count - 1 (every step-th one).
void setKeys(Params &params, Kind kind, std::int64_t first, std::int64_t count, std::int64_t step = 1) {
    qob_driver_value *keys = nullptr;
    qob_driver_value_list_create(&keys, nullptr);
    for (std::int64_t i = 0; i < count; ++i)
        appendKey(keys, kind, first + i * step);
    qob_driver_params_set_value(params.p, "ks", keys, nullptr);
    qob_driver_value_free(keys, nullptr);
}

// Three statements of 300 rows each under a UNIQUE constraint, per kind: CPU
// time (the commits' syncs are waits), best of a few fresh databases.
void UniqueLoadByKeyKind(benchmark::State &state) {
    constexpr std::int64_t kRows = 300;
    constexpr int kRepeats = 3;
    for (auto _ : state) {
        double millis[4] = {1e300, 1e300, 1e300, 1e300};
        std::string error;
        for (int r = 0; r < kRepeats; ++r)
            for (const Kind kind : kKinds) {
                ScratchDir dir;
                Api api(dir.file("unique.qob"));
                api.exec("CREATE CONSTRAINT u FOR (n:C) REQUIRE n.k IS UNIQUE");
                const double start = cpuNanos();
                for (std::int64_t s = 0; s < 3; ++s) {
                    Params params;
                    setKeys(params, kind, s * kRows, kRows);
                    api.exec("UNWIND $ks AS k CREATE (:C {k: k})", params.p);
                }
                double &best = millis[static_cast<int>(kind)];
                best = std::min(best, (cpuNanos() - start) / 1e6);
                if (error.empty())
                    error = api.error;
            }
        report(state, error, millis, "_cpu_ms");
    }
}

// 20,000 :P nodes whose indexed a holds keys of one kind; ten lookups per
// statement, best of several runs.
void IndexLookupByKeyKind(benchmark::State &state) {
    constexpr std::int64_t kNodes = 20000;
    constexpr int kRepeats = 20;
    for (auto _ : state) {
        double millis[4] = {};
        std::string error;
        for (const Kind kind : kKinds) {
            ScratchDir dir;
            Api api(dir.file("lookup.qob"));
            api.exec("CREATE INDEX pa FOR (n:P) ON (n.a)");
            for (std::int64_t first = 0; first < kNodes; first += 5000) {
                Params params;
                setKeys(params, kind, first, 5000);
                api.exec("UNWIND $ks AS k CREATE (:P {a: k})", params.p);
            }
            Params params;
            setKeys(params, kind, 7, 10, 1999);
            double fastest = 1e300;
            std::int64_t found = 0;
            for (int r = 0; r < kRepeats; ++r) {
                const auto start = Clock::now();
                found = api.scalar("UNWIND $ks AS k MATCH (n:P {a: k}) RETURN count(n)", params.p);
                fastest = std::min(fastest, nanosSince(start) / 1e6);
            }
            if (found != 10 && api.error.empty())
                api.error = "lookup found " + std::to_string(found) + " of 10";
            millis[static_cast<int>(kind)] = fastest;
            if (error.empty())
                error = api.error;
        }
        report(state, error, millis, "_ms");
    }
}

// The fastest of up to count runs of time(), stopping once they took seconds.
template <typename Run>
double fastestOf(int count, double seconds, const Run &time) {
    double fastest = 1e300;
    const auto start = Clock::now();
    for (int r = 0; r < count && (r == 0 || secondsSince(start) < seconds); ++r)
        fastest = std::min(fastest, time());
    return fastest;
}

// Integer keys beside one date: 200 integer lookups among 20,000 :P nodes,
// with a date among the keys and after it is deleted, and one 300-row CREATE
// under a UNIQUE constraint beside a date, each against the same without the
// date (ratios should stay near 1).
void IntegerKeysBesideADate(benchmark::State &state) {
    constexpr std::int64_t kNodes = 20000;
    constexpr std::int64_t kLookups = 200;
    constexpr std::int64_t kRows = 300;
    for (auto _ : state) {
        std::string error;
        ScratchDir dir;
        Api api(dir.file("lookup.qob"));
        api.exec("CREATE INDEX pa FOR (n:P) ON (n.a)");
        for (std::int64_t first = 0; first < kNodes; first += 5000) {
            Params params;
            setKeys(params, Kind::Integer, first, 5000);
            api.exec("UNWIND $ks AS k CREATE (:P {a: k})", params.p);
        }
        Params keys;
        setKeys(keys, Kind::Integer, 7, kLookups, 97);
        const auto lookups = [&] {
            const auto start = Clock::now();
            const std::int64_t found = api.scalar("UNWIND $ks AS k MATCH (n:P {a: k}) RETURN count(n)", keys.p);
            if (found != kLookups && api.error.empty())
                api.error = "lookup found " + std::to_string(found) + " of " + std::to_string(kLookups);
            return nanosSince(start) / 1e6;
        };
        const double plain = fastestOf(20, 5, lookups);
        api.exec("CREATE (:P {a: date('2020-01-01')})");
        const double dated = fastestOf(20, 5, lookups);
        api.exec("MATCH (n:P) WHERE n.a = date('2020-01-01') DELETE n");
        const double deleted = fastestOf(20, 5, lookups);
        error = api.error;

        double unique[2] = {};
        for (const bool withDate : {false, true})
            unique[withDate] = fastestOf(3, 30, [&] {
                ScratchDir scratch;
                Api load(scratch.file("unique.qob"));
                load.exec("CREATE CONSTRAINT u FOR (n:C) REQUIRE n.k IS UNIQUE");
                if (withDate)
                    load.exec("CREATE (:C {k: date('2020-01-01')})");
                Params rows;
                setKeys(rows, Kind::Integer, 0, kRows);
                const double start = cpuNanos();
                load.exec("UNWIND $ks AS k CREATE (:C {k: k})", rows.p);
                const double millis = (cpuNanos() - start) / 1e6;
                if (error.empty())
                    error = load.error;
                return millis;
            });

        if (!error.empty())
            state.SkipWithError(error.c_str());
        state.counters["lookup_ms"] = plain;
        state.counters["lookup_date_vs_none"] = dated / plain;
        state.counters["lookup_deleted_vs_none"] = deleted / plain;
        state.counters["unique_cpu_ms"] = unique[0];
        state.counters["unique_date_vs_none"] = unique[1] / unique[0];
        state.SetIterationTime(plain / 1e3);
    }
}

} // namespace

BENCHMARK(UniqueLoadByKeyKind)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(IndexLookupByKeyKind)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(IntegerKeysBesideADate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
