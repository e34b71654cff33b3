// A statement stopped by its time-out or memory limit while it plans, builds
// text or deletes leaves the graph as it was. Each case runs in a child
// process under a wall bound, so one that no check stops ends the child, not
// the suite. QOB_LIMIT_SWEEP=1 adds a sweep that reports, per shape, how long
// the statement ran and how far memory grew (figures only, nothing asserted);
// QOB_LIMIT_SWEEP=<text> runs only the shapes whose names contain it.
#include "DriverDatabase.hpp"

#include "core/ProcessMemory.hpp"
#include "support/BoundedChild.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// A namespace of its own: the program's sources share unity batches.
namespace qob::testing::planning_text_limits {
namespace {

const char *const kTimedOut = "Query exceeded timeout of ";
const char *const kOverMemory = "Query exceeded memory limit of ";

std::string repeated(std::size_t count, const std::function<std::string(std::size_t)> &item) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += item(i);
    return text;
}

std::string optionalMatches(std::size_t count) {
    return repeated(count, [](std::size_t i) { return "OPTIONAL MATCH (a" + std::to_string(i) + ":Q) "; });
}

std::string createPath(std::size_t hops) {
    return "CREATE p = (:H)" + repeated(hops, [](std::size_t) { return std::string("-[:R]->(:H)"); });
}

struct LimitCase {
    std::string name;
    // The graph before the statement (made without limits).
    std::function<void(DriverDatabase &)> fixture;
    std::function<std::string()> text;
    std::int64_t timeoutMs = 0;
    std::int64_t maxMemoryMb = 0;
    std::string expected; // the start of the error; empty: any outcome (sweep only)
    // A text parameter $s of this many letters.
    std::size_t textParameter = 0;
};

void emptyGraph(DriverDatabase &) {}

void textNode(DriverDatabase &db) { ASSERT_EQ(db.run("CREATE (:T {s: 'a'})").outcome, ok()); }

void twoQNodes(DriverDatabase &db) { ASSERT_EQ(db.run("CREATE (:Q {i: 1}), (:Q {i: 2})").outcome, ok()); }

std::function<void(DriverDatabase &)> linkedPairs(std::int64_t pairs) {
    return [pairs](DriverDatabase &db) {
        ASSERT_EQ(db.run("UNWIND range(1, " + std::to_string(pairs) + ") AS i CREATE (:D {i: i})-[:R {i: i}]->(:D {i: i})")
                      .outcome,
                  ok());
    };
}

// Each case's work is far past its limit on any machine and its limit well
// above a sanitizer build's start-up, so the outcome is certain.
std::vector<LimitCase> limitCases() {
    const std::string endless = "UNWIND range(1, 1000000000) AS x ";
    return {
        {"text doubled in a value", textNode,
         [] { return "MATCH (n:T) SET n.s = 'b' RETURN size(reduce(s = n.s, i IN range(1, 40) | s + s)) AS l"; }, 0,
         64, kOverMemory},
        {"text grown a letter at a time", textNode,
         [] { return "MATCH (n:T) SET n.s = 'b' RETURN size(reduce(s = '', i IN range(1, 1000000) | s + 'x')) AS l"; },
         300, 0, kTimedOut},
        {"a text parameter doubled", textNode,
         [] { return "MATCH (n:T) SET n.s = 'b' RETURN size($s + $s + $s + $s) AS l"; }, 0, 64, kOverMemory,
         std::size_t{24} << 20},
        {"many OPTIONAL MATCH clauses", twoQNodes, [] { return optionalMatches(3000) + "CREATE (:Q)"; }, 300, 0,
         kTimedOut},
        {"DETACH DELETE of many nodes", linkedPairs(40000), [] { return std::string("MATCH (n:D) DETACH DELETE n"); },
         30, 0, kTimedOut},
        {"a 2,000-hop CREATE path, row after row", emptyGraph, [=] { return endless + createPath(2000); }, 300, 0,
         kTimedOut},
        // Storing a large value (encoding and compressing it) is checked as it goes.
        {"a large text parameter stored by CREATE", emptyGraph, [] { return std::string("CREATE (n:Big {s: $s})"); },
         100, 0, kTimedOut, std::size_t{64} << 20},
        {"a large text parameter stored over a node's text", textNode,
         [] { return std::string("MATCH (n:T) SET n.s = $s"); }, 100, 0, kTimedOut, std::size_t{64} << 20},
    };
}

// What identifies the graph's content for these cases.
std::string graphSummary(DriverDatabase &db) {
    const Ran nodes = db.run("MATCH (n) RETURN count(n) AS n, sum(size(keys(n))) AS k, sum(size(labels(n))) AS l, "
                             "sum(size(coalesce(n.s, ''))) AS s");
    const Ran edges = db.run("MATCH ()-[r]->() RETURN count(r) AS r, sum(size(keys(r))) AS k");
    if (nodes.outcome != ok() || edges.outcome != ok())
        return "unreadable: " + nodes.outcome.message + edges.outcome.message;
    std::string text;
    for (const Ran *ran : {&nodes, &edges})
        for (const std::string &cell : ran->rows.at(0))
            text += cell + " ";
    return text;
}

void setLimits(DriverDatabase &db, std::int64_t timeoutMs, std::int64_t maxMemoryMb) {
    db.run("CALL dbms.setConfig('query.timeout_ms', " + std::to_string(timeoutMs) + ")");
    db.run("CALL dbms.setConfig('query.max_memory_mb', " + std::to_string(maxMemoryMb) + ")");
}

// The lines a case's child reports.
struct CaseReport {
    std::string error;
    std::string before;
    std::string after;
    std::string milliseconds;
    std::string startMb;
};

// Runs c in a fresh database; reports its lines joined by '\n'.
std::string runCase(const LimitCase &c) {
    DriverDatabase db;
    c.fixture(db);
    ParamsPtr params = newParams();
    if (c.textParameter != 0) {
        EXPECT_EQ(qob_driver_params_set_string(params.get(), "s", std::string(c.textParameter, 'a').c_str(), nullptr),
                  0);
    }
    const std::string before = graphSummary(db);
    const std::string text = c.text();
    setLimits(db, c.timeoutMs, c.maxMemoryMb);
    const std::uint64_t start = graph::ProcessMemory::residentBytes();
    const auto began = std::chrono::steady_clock::now();
    const Ran ran = db.run(text, params.get());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    setLimits(db, 0, 0);
    const std::string error = ran.outcome == ok() ? "ok" : ran.outcome.message.substr(0, 200);
    return error + "\n" + before + "\n" + graphSummary(db) + "\n" + std::to_string(took.count()) + "\n" +
           std::to_string(start >> 20);
}

bool parse(const std::string &text, CaseReport &report) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(text.substr(from, at - from));
    lines.push_back(text.substr(from));
    if (lines.size() != 5)
        return false;
    report = {lines[0], lines[1], lines[2], lines[3], lines[4]};
    return true;
}

TEST(PlanningAndTextLimitsTest, EveryShapeStopsAtItsLimitAndLeavesTheGraphAsItWas) {
    for (const LimitCase &c : limitCases()) {
        SCOPED_TRACE(c.name);
        const graph::testing::BoundedRun run =
            graph::testing::runBounded([&] { return runCase(c); }, std::chrono::minutes(3));
        ASSERT_TRUE(run.finished) << "signal " << run.signal << ", exit " << run.exitCode
                                  << (run.timedOut ? ", killed at the wall bound" : "");
        CaseReport report;
        ASSERT_TRUE(parse(run.report, report)) << run.report;
        EXPECT_EQ(report.error.rfind(c.expected, 0), 0u) << report.error;
        EXPECT_EQ(report.after, report.before) << "the graph changed";
    }
}

// Not a check: how soon each shape stops past its limit, for the notes.
TEST(PlanningAndTextLimitsTest, SweepOfHowSoonEachShapeStops) {
    const char *sweep = std::getenv("QOB_LIMIT_SWEEP");
    if (sweep == nullptr)
        GTEST_SKIP() << "set QOB_LIMIT_SWEEP=1 to run the sweep";
    std::vector<LimitCase> cases = limitCases();
    cases.push_back({"text doubled, reduce (1,000 MB)", emptyGraph,
                     [] { return "RETURN size(reduce(s = 'a', i IN range(1, 40) | s + s)) AS l"; }, 0, 1000, ""});
    cases.push_back({"text doubled, WITH per step (1,000 MB)", emptyGraph,
                     [] {
                         return "UNWIND [1] AS x WITH 'x' AS s " + repeated(40, [](std::size_t) { return std::string("WITH s + s AS s "); }) +
                                "RETURN size(s) AS l";
                     },
                     0, 1000, ""});
    cases.push_back({"text doubled, reduce (2 s, 3,000 MB)", emptyGraph,
                     [] { return "RETURN size(reduce(s = 'a', i IN range(1, 40) | s + s)) AS l"; }, 2000, 3000, ""});
    cases.push_back({"a 100 MB text parameter into CREATE (2 s)", emptyGraph,
                     [] { return std::string("CREATE (n:Big {s: $s})"); }, 2000, 0, "", std::size_t{100} << 20});
    cases.push_back({"a 100 MB text parameter SET on a node (2 s)", textNode,
                     [] { return std::string("MATCH (n:T) SET n.s = $s"); }, 2000, 0, "", std::size_t{100} << 20});
    for (const std::size_t clauses : {1000, 10000, 20000}) {
        cases.push_back({std::to_string(clauses) + " OPTIONAL MATCH clauses (1 s)", emptyGraph,
                         [clauses] { return optionalMatches(clauses) + "RETURN 1 AS one"; }, 1000, 0, ""});
        // No row reaches the clauses: what is left is planning.
        cases.push_back({"planning " + std::to_string(clauses) + " OPTIONAL MATCH clauses (no limit)", emptyGraph,
                         [clauses] { return "UNWIND [] AS x " + optionalMatches(clauses) + "RETURN 1 AS one"; }, 0, 0,
                         ""});
    }
    cases.push_back({"DETACH DELETE of 200,000 nodes (1 s)", linkedPairs(100000),
                     [] { return std::string("MATCH (n:D) DETACH DELETE n"); }, 1000, 0, ""});
    cases.push_back({"a 10,000-hop CREATE path (1 s)", emptyGraph, [] { return createPath(10000); }, 1000, 0, ""});
    cases.push_back({"a 10,000-hop CREATE path (no limit)", emptyGraph, [] { return createPath(10000); }, 0, 0, ""});
    const std::string only = sweep;
    for (const LimitCase &c : cases) {
        if (only != "1" && c.name.find(only) == std::string::npos)
            continue;
        const graph::testing::BoundedRun run =
            graph::testing::runBounded([&] { return runCase(c); }, std::chrono::minutes(10));
        CaseReport report;
        if (!parse(run.report, report)) {
            std::printf("%-58s did not finish (signal %d%s)\n", c.name.c_str(), run.signal,
                        run.timedOut ? ", killed at 10 minutes" : "");
            std::fflush(stdout);
            continue;
        }
        std::printf("%-58s limit %6lld ms %5lld MB: %7s ms, peak %6ld MB (start %s MB), %s%s\n", c.name.c_str(),
                    static_cast<long long>(c.timeoutMs), static_cast<long long>(c.maxMemoryMb),
                    report.milliseconds.c_str(), run.peakRssKb >> 10, report.startMb.c_str(),
                    report.error.substr(0, 110).c_str(), report.after == report.before ? "" : " (graph changed)");
        // Before the next fork, which would copy what is still buffered.
        std::fflush(stdout);
    }
}

} // namespace
} // namespace qob::testing::planning_text_limits
