// Query text and parameters a host's users could send, each run through the
// C API in a child process under a wall-clock bound: every one must end with
// a clear error or a result, never a crash, a hang or a runaway allocation.
#include "DriverDatabase.hpp"

#include "query/QueryLimits.hpp"
#include "support/BoundedChild.hpp"
#include "support/StackThread.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif
#include <string>
#include <vector>

namespace qob::testing {
namespace {

using graph::query::kMaxNestingDepth;
using graph::testing::nested;
using graph::testing::repeated;

// A list or map nested depth levels deep around 1, built as a host would.
ValuePtr nestedValue(std::size_t depth, bool maps, std::string &error) {
    qob_driver_value *inner = nullptr;
    qob_driver_value_int64_create(1, &inner, nullptr);
    ValuePtr value(inner);
    for (std::size_t level = 0; level < depth; ++level) {
        qob_driver_value *outer = nullptr;
        maps ? qob_driver_value_map_create(&outer, nullptr) : qob_driver_value_list_create(&outer, nullptr);
        ValuePtr wrapped(outer);
        const Outcome added = outcomeOf([&](auto e) {
            return maps ? qob_driver_value_map_set_value(outer, "k", value.get(), e)
                        : qob_driver_value_list_append_value(outer, value.get(), e);
        });
        if (added != ok()) {
            error = added.message;
            return value;
        }
        value = std::move(wrapped);
    }
    return value;
}

// Bytes the program holds on the heap now; a sanitizer's quarantine of freed
// blocks, which the resident set includes, is left out.
std::size_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

struct HostileCase {
    const char *name;
    std::function<std::string()> text; // made in the child: some are large
    std::string expected;              // the start of the error, or "ok"
    std::int64_t timeoutMs = kPatientTimeoutMs;
    std::int64_t maxMemoryMb = 0;
    // Shapes whose planning grows fast with depth: near the bound they either
    // finish or meet the time-out, which also covers parsing and planning.
    bool mayTimeOut = false;
    // Long flat shapes whose plan is as deep as they are long: they run, or
    // meet the nesting error when the thread's stack runs short.
    bool mayBeTooDeep = false;
};

// Opens a database, applies the limits, runs the statement on a 4 MB stack;
// reports "ok" or the error's message.
std::string runHostile(const HostileCase &c) {
    DriverDatabase db;
    db.run("CALL dbms.setConfig('query.timeout_ms', " + std::to_string(c.timeoutMs) + ")");
    db.run("CALL dbms.setConfig('query.max_memory_mb', " + std::to_string(c.maxMemoryMb) + ")");
    const std::string text = c.text();
    return graph::testing::onThreadWithStack(
        [&] {
            const Ran ran = db.run(text);
            return ran.outcome == ok() ? std::string("ok") : ran.outcome.message.substr(0, 300);
        },
        std::size_t{4} << 20);
}

// Only a hang (a statement that its time-out does not stop) or a crash meets
// this bound: it lies far past any case's own time-out.
constexpr std::chrono::milliseconds kHangBound{2 * kPatientTimeoutMs};

const std::string kTooDeep = "Query is nested too deeply (limit: " + std::to_string(kMaxNestingDepth) + " levels)";
const std::string kStackShort = "Query is nested too deeply for the stack left on this thread (the stack ran short "
                                "before the limit of " +
                                std::to_string(kMaxNestingDepth) + " levels)";

// Sizes an optimized build handles in seconds; QOB_HOSTILE_SWEEP=1 multiplies
// them by ten. The sanitizer builds run a quarter: each size is still many
// times the nesting bound, and a walk that recursed per element would still
// overflow the thread's stack with their larger frames.
std::size_t scaled(std::size_t size) {
    if (std::getenv("QOB_HOSTILE_SWEEP") != nullptr)
        return size * 10;
#if defined(__SANITIZE_ADDRESS__)
    return size / 4;
#else
    return size;
#endif
}

std::vector<HostileCase> hostileCases() {
    const std::size_t nearLimit = kMaxNestingDepth - 16;
    return {
        {"syntax error at a long token", [] { return "RETURN 1 " + std::string(scaled(30000), 'x') + " 2"; },
         "Syntax Error at line 1:"},
        {"parentheses nested far past the bound", [] { return "RETURN " + nested("(", "1", ")", scaled(10000)); }, kTooDeep},
        {"lists nested far past the bound", [] { return "RETURN " + nested("[", "1", "]", scaled(10000)); }, kTooDeep},
        {"maps nested far past the bound", [] { return "RETURN " + nested("{a: ", "1", "}", scaled(3000)); }, kTooDeep},
        {"calls nested far past the bound", [] { return "RETURN " + nested("abs(", "1", ")", scaled(3000)); }, kTooDeep},
        {"CASE nested far past the bound",
         [] { return "RETURN " + nested("CASE WHEN true THEN ", "1", " END", scaled(3000)); }, kTooDeep},
        {"comprehensions nested far past the bound",
         [] { return "RETURN " + nested("[x IN ", "[1]", " | x]", scaled(3000)); }, kTooDeep},
        {"a long sum", [] { return "RETURN 1" + repeated(" + 1", scaled(30000)); }, "ok"},
        {"hops far past the pattern bound", [] { return "MATCH (a)" + repeated("-->()", scaled(10000)) + " RETURN a"; },
         "Query is too long: a pattern has too many relationships (limit: " +
             std::to_string(graph::query::kMaxPatternRelationships) +
             " per MATCH or MERGE clause)"},
        {"many UNIONs", [] { return "RETURN 1 AS x" + repeated(" UNION RETURN 1 AS x", scaled(10000)); }, "ok",
         kPatientTimeoutMs, 0, false, true},
        {"many clauses", [] { return "UNWIND [1] AS x " + repeated("WITH x AS x ", scaled(10000)) + "RETURN x"; },
         "ok", kPatientTimeoutMs, 0, false, true},
        {"a long chain of property accesses", [] { return "UNWIND [{}] AS m RETURN m" + repeated(".a", scaled(10000)); },
         kTooDeep},
        {"text past the length bound",
         [] { return "RETURN '" + std::string(graph::query::kMaxQueryTextBytes, 'a') + "'"; },
         "Query is too long: its text has " + std::to_string(graph::query::kMaxQueryTextBytes + 9) +
             " bytes (limit: " + std::to_string(graph::query::kMaxQueryTextBytes) + " bytes)"},
        // Near the bound every shape still parses, plans and runs.
        {"parentheses near the bound", [=] { return "RETURN " + nested("(", "1", ")", nearLimit); }, "ok"},
        {"maps near the bound",
         [=] { return "RETURN " + nested("{a: ", "1", "}", nearLimit) + " AS m"; }, "ok", 2000, 0, true},
        {"CASE near the bound",
         [=] { return "RETURN " + nested("CASE WHEN true THEN ", "1", " END", nearLimit); }, "ok", 2000, 0, true},
        {"comprehensions near the bound",
         [=] { return "RETURN " + nested("[x IN ", "[1]", " | x]", nearLimit / 3); }, "ok"},
        {"sum near the bound", [=] { return "RETURN 1" + repeated(" + 1", nearLimit); }, "ok"},
        {"hops near the bound", [=] { return "MATCH (a)" + repeated("-->()", nearLimit / 3) + " RETURN a"; },
         "ok"},
        {"UNIONs near the bound",
         [=] { return "RETURN 1 AS x" + repeated(" UNION RETURN 1 AS x", nearLimit / 3); }, "ok"},
        {"reduce nesting a list per element",
         [] { return "RETURN size(reduce(a = [], i IN range(1, " + std::to_string(scaled(100000)) + ") | [a])) AS n"; },
         "Value is nested too deeply (limit: " + std::to_string(kMaxNestingDepth) + " levels)"},
        // Few steps, exponential text: stopped by the memory limit, not by luck.
        {"doubling string in reduce",
         [] { return "RETURN size(reduce(s = 'a', i IN range(1, 40) | s + s)) AS n"; },
         "Query exceeded memory limit of 256MB", kPatientTimeoutMs, 256},
    };
}

TEST(HostileInputTest, EveryInputEndsWithAnErrorOrAResult) {
    for (const HostileCase &c : hostileCases()) {
        SCOPED_TRACE(c.name);
        const graph::testing::BoundedRun run =
            graph::testing::runBounded([&] { return runHostile(c); }, kHangBound);
        ASSERT_TRUE(run.finished) << "signal " << run.signal << ", exit " << run.exitCode
                                  << (run.timedOut ? ", timed out" : "");
        const std::string timedOut = "Query exceeded timeout of " + std::to_string(c.timeoutMs) + "ms";
        if (!(c.mayTimeOut && run.report == timedOut) &&
            !(c.mayBeTooDeep && (run.report == kTooDeep || run.report == kStackShort))) {
            EXPECT_EQ(run.report.substr(0, c.expected.size()), c.expected) << run.report;
        }
        EXPECT_LT(run.peakRssKb, 1536L * 1024) << "peak memory";
    }
}

TEST(HostileInputTest, NestedParametersAreBoundedWhereTheyAreBuilt) {
    const graph::testing::BoundedRun run = graph::testing::runBounded(
        [] {
            std::string report;
            for (const bool maps : {false, true}) {
                // The host cannot build a value deeper than the bound...
                std::string error;
                nestedValue(scaled(10000), maps, error);
                report += error + "\n";
                // ...and one at the bound runs through the engine and back.
                ValuePtr deepest = nestedValue(kMaxNestingDepth, maps, error);
                ParamsPtr params = newParams();
                const Outcome set =
                    outcomeOf([&](auto e) { return qob_driver_params_set_value(params.get(), "p", deepest.get(), e); });
                DriverDatabase db;
                report += graph::testing::onThreadWithStack(
                              [&] {
                                  const Ran ran = db.run("RETURN $p AS p, $p = $p AS same", params.get());
                                  return set == ok() && ran.outcome == ok() ? std::string("ok") : ran.outcome.message;
                              },
                              std::size_t{4} << 20) +
                          "\n";
            }
            return report;
        },
        kHangBound);
    ASSERT_TRUE(run.finished) << "signal " << run.signal;
    const std::string refused = "value is nested too deeply (limit: " + std::to_string(kMaxNestingDepth) +
                                " levels)\nok\n";
    EXPECT_EQ(run.report, refused + refused);
}

TEST(HostileInputTest, RepeatedTextReadsKeepOneCopy) {
    const graph::testing::BoundedRun run = graph::testing::runBounded(
        [] {
            DriverDatabase db;
            qob_driver_result *result = nullptr;
            const std::string text = "RETURN '" + std::string(1024, 'a') + "' AS s";
            qob_driver_db_execute(db.get(), text.c_str(), nullptr, &result, nullptr);
            ResultPtr owned(result);
            qob_driver_result_next(result, nullptr);
            const char *first = nullptr;
            qob_driver_result_get_string(result, 0, &first, nullptr);
            const std::size_t before = liveHeapBytes();
            bool same = true;
            for (int i = 0; i < 200000; ++i) {
                const char *again = nullptr;
                qob_driver_result_get_string(result, 0, &again, nullptr);
                same = same && again == first;
            }
            const std::size_t after = liveHeapBytes();
            const bool small = after < before + (std::size_t{16} << 20);
            return std::string(same ? "same" : "moved") + (small ? " small" : " grew");
        },
        kHangBound);
    ASSERT_TRUE(run.finished) << "signal " << run.signal;
    EXPECT_EQ(run.report, "same small");
}

} // namespace
} // namespace qob::testing
