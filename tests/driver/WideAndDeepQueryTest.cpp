// Long input is not deep input: flat sequences (clauses, UNION parts,
// pattern parts and hops, operator chains, list elements, map entries) run
// whatever their length, real nesting stops at the bound, and a thread with
// a small stack gets the nesting error rather than an overflow.
#include "DriverDatabase.hpp"

#include "query/QueryLimits.hpp"
#include "support/StackThread.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <functional>
#include <string>

namespace qob::testing {
namespace {

using graph::query::kMaxNestingDepth;
using graph::query::kMaxPatternRelationships;
using graph::testing::nested;
using graph::testing::repeated;

const std::string kTooDeep = "Query is nested too deeply (limit: " + std::to_string(kMaxNestingDepth) + " levels)";
const std::string kStackShort = "Query is nested too deeply for the stack left on this thread (the stack ran short "
                                "before the limit of " +
                                std::to_string(kMaxNestingDepth) + " levels)";

// count nodes and count - 1 edges between them, one clause each.
std::string createScript(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "CREATE (n" + std::to_string(i) + ":N {i: " + std::to_string(i) + "}) ";
        if (i > 0)
            text += "CREATE (n" + std::to_string(i - 1) + ")-[:R]->(n" + std::to_string(i) + ") ";
    }
    return text;
}

std::string entries(const std::string &prefix, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += (i == 0 ? "" : ", ") + prefix + std::to_string(i) + ": " + std::to_string(i);
    return out;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kLong = 1000;
#else
constexpr std::size_t kLong = 10000;
#endif

// The length of the long flat sequences. A walk that recursed once per
// element would overflow the small stack below at a quarter of it already
// under the sanitizers, whose frames are several times larger, so those
// builds run the quarter; QOB_STACK_SWEEP=1 runs the full length there too.
std::size_t flatLength() {
#if defined(__SANITIZE_ADDRESS__)
    if (std::getenv("QOB_STACK_SWEEP") == nullptr)
        return 5000;
#endif
    return 20000;
}

struct Shape {
    const char *name;
    std::string setup; // run first on the test thread, when not empty
    std::function<std::string()> text;
    std::string expected; // first cell of the first row, or the error
};

std::vector<Shape> shapes() {
    const std::size_t deep = kMaxNestingDepth - 1;
    const std::string path = createScript(86);
    const std::size_t flat = flatLength();
    const std::string last = std::to_string(flat - 1);
    return {
        // Flat: any length up to the text limit.
        {"terms of a long sum", "", [=] { return "RETURN 0" + repeated(" + 1", flat) + " AS v"; }, std::to_string(flat)},
        {"long mixed terms", "", [=] { return "RETURN 1" + repeated(" - 2 * 3 + 6", flat) + " AS v"; }, "1"},
        {"long conjuncts", "", [=] { return "RETURN true" + repeated(" AND 1 < 2", flat) + " AS v"; }, "true"},
        {"comparison chain", "", [] { return "RETURN 1" + repeated(" < 2", 2000) + " AS v"; }, "false"},
        {"300 clauses", "", [] { return createScript(150) + "RETURN 1 AS v"; }, "1"},
        {"500 WITH clauses", "", [] { return "UNWIND [0] AS x" + repeated(" WITH x + 1 AS x", 500) + " RETURN x AS v"; },
         "500"},
        {"300 UNION parts", "", [] { return "RETURN 0 AS v" + repeated(" UNION ALL RETURN 1 AS v", 300); }, "0"},
        {"85 hops", path,
         [] { return "MATCH (a:N {i: 0})" + repeated("-[:R]->()", 85) + " RETURN count(*) AS v"; }, "1"},
        {"200 pattern parts", "",
         [] { return "MATCH (a0)" + repeated(", (a0)", 200) + " RETURN count(*) AS v"; }, "0"},
        // Each row of these carries a binding per clause or hop, so the work
        // grows with the square of their length: sanitizer builds run fewer.
        {"a CREATE script of many clauses", "",
         [] { return createScript(kLong / 2) + "RETURN n" + std::to_string(kLong / 2 - 1) + ".i AS v"; },
         std::to_string(kLong / 2 - 1)},
        {"5,000 WITH clauses", "",
         [] { return "UNWIND [0] AS x" + repeated(" WITH x + 1 AS x", 5000) + " RETURN x AS v"; }, "5000"},
        {"3,000 UNION ALL parts", "",
         [] { return "RETURN 0 AS v" + repeated(" UNION ALL RETURN 1 AS v", 2999); }, "0"},
        {"3,000 UNION parts", "", [] { return "RETURN 0 AS v" + repeated(" UNION RETURN 0 AS v", 2999); }, "0"},
        {"hops at the pattern bound", "CREATE (:N {i: 0})" + repeated("-[:R]->(:N)", kMaxPatternRelationships),
         [] { return "MATCH (a:N {i: 0})" + repeated("-[:R]->()", kMaxPatternRelationships) + " RETURN count(*) AS v"; },
         "1"},
        {"hops past the pattern bound", "",
         [] { return "MATCH (a)" + repeated("-[:R]->()", kMaxPatternRelationships + 1) + " RETURN count(*) AS v"; },
         "Query is too long: a pattern has too many relationships (limit: " +
             std::to_string(kMaxPatternRelationships) +
             " per MATCH or MERGE clause)"},
        {"long list", "", [=] { return "RETURN size([" + repeated("1, ", flat) + "1]) AS v"; },
         std::to_string(flat + 1)},
        {"long map", "", [=] { return "RETURN {" + entries("k", flat) + "}.k" + last + " AS v"; }, last},
        {"long map in a MATCH pattern", "CREATE (:M {k0: 0})",
         [=] { return "MATCH (m:M {" + entries("k", flat) + "}) RETURN count(m) AS v"; }, "0"},
        // Real nesting: up to the bound, one level per bracket.
        {"128 nested lists", "", [] { return "RETURN size(" + nested("[", "1", "]", 128) + ") AS v"; }, "1"},
        {"255 nested parentheses", "", [=] { return "RETURN " + nested("(", "1", ")", deep) + " AS v"; }, "1"},
        {"255 nested calls", "", [=] { return "RETURN " + nested("abs(", "-1", ")", deep) + " AS v"; }, "1"},
        {"255 nested exists", "", [=] { return "RETURN " + nested("exists(", "1", ")", deep) + " AS v"; }, "true"},
        {"255 nested CASE", "",
         [=] { return "RETURN " + nested("CASE WHEN true THEN ", "1", " END", deep) + " AS v"; }, "1"},
        {"255 nested maps", "", [=] { return "RETURN " + nested("{a: ", "1", "}", deep) + ".a IS NOT NULL AS v"; },
         "true"},
        {"255 nested CALL subqueries", "", [=] { return nested("CALL { ", "RETURN 1 AS v", " } RETURN v", deep); },
         "1"},
        {"257 nested parentheses", "", [] { return "RETURN " + nested("(", "1", ")", 257) + " AS v"; }, kTooDeep},
        {"257 nested lists", "", [] { return "RETURN " + nested("[", "1", "]", 257) + " AS v"; }, kTooDeep},
    };
}

std::string outcome(DriverDatabase &db, const std::string &text) {
    const Ran ran = db.run(text);
    if (ran.outcome != ok())
        return ran.outcome.message.substr(0, 200);
    return ran.rows.empty() || ran.rows[0].empty() ? "no rows" : ran.rows[0][0];
}

// On a thread of 8 MiB every shape gives its result; on one of 256 KiB a
// shape may instead be refused with the nesting error, never overflow.
TEST(WideAndDeepQueryTest, FlatShapesRunAndDeepOnesStopAtTheBound) {
    for (const Shape &shape : shapes()) {
        SCOPED_TRACE(shape.name);
        const std::string text = shape.text();
        for (const std::size_t stack : {std::size_t{8} << 20, std::size_t{256} << 10}) {
            SCOPED_TRACE(std::to_string(stack >> 10) + " KiB stack");
            DriverDatabase db;
            if (!shape.setup.empty()) {
                ASSERT_EQ(db.run(shape.setup).outcome, ok());
            }
            const std::string got = graph::testing::onThreadWithStack([&] { return outcome(db, text); }, stack);
            if (stack < (std::size_t{1} << 20) && (got == kTooDeep || got == kStackShort))
                continue;
            EXPECT_EQ(got, shape.expected);
        }
    }
}

// Between the stack that refuses a deep shape and the one that runs it there
// is no size that overflows: every size gives the result or the nesting
// error. These shapes read their argument's text while they are built.
TEST(WideAndDeepQueryTest, EveryStackSizeGivesTheResultOrTheNestingError) {
    const std::size_t deep = kMaxNestingDepth - 1;
    const std::size_t step = std::size_t{16} << 10;
    DriverDatabase db;
    std::size_t round = 0;
    for (std::size_t stack = std::size_t{192} << 10; stack <= (std::size_t{1} << 20); stack += step) {
        SCOPED_TRACE(std::to_string(stack >> 10) + " KiB stack");
        // A different literal each time, so no cached plan skips the parse.
        const std::string literal = std::to_string(++round);
        for (const std::string &text : {"RETURN " + nested("exists(", literal, ")", deep) + " AS v",
                                        "RETURN " + nested("exists(", "[" + literal + "]", ")", deep) + " AS v"}) {
            const std::string got = graph::testing::onThreadWithStack([&] { return outcome(db, text); }, stack);
            EXPECT_TRUE(got == "true" || got == kTooDeep || got == kStackShort) << got;
        }
    }
}

// Within the nesting bound, a thread too small for the statement is told
// that its stack ran short, not that the text nests past the bound.
TEST(WideAndDeepQueryTest, AThreadShortOfStackIsToldSo) {
    DriverDatabase db;
    const std::string text = "RETURN " + nested("abs(", "-1", ")", kMaxNestingDepth - 1) + " AS v";
    EXPECT_EQ(graph::testing::onThreadWithStack([&] { return outcome(db, text); }, std::size_t{192} << 10), kStackShort);
    EXPECT_EQ(graph::testing::onThreadWithStack([&] { return outcome(db, text); }, std::size_t{8} << 20), "1");
}

// The least stack from which each shape at the nesting bound gives its
// result, to 8 KiB: what a host thread needs for the full bound. Every size
// below it is tried, so a size that overflows between two that do not shows
// as a crash. QOB_STACK_SWEEP=1 runs it (minutes on a sanitizer build); the
// figures go to stdout.
TEST(WideAndDeepQueryTest, StackTheFullBoundNeeds) {
    if (std::getenv("QOB_STACK_SWEEP") == nullptr)
        GTEST_SKIP() << "set QOB_STACK_SWEEP=1 to measure";
    const std::size_t deep = kMaxNestingDepth - 1;
    const std::size_t step = std::size_t{8} << 10;
    const struct {
        const char *name;
        std::string text;
        std::string expected;
    } bounds[] = {
        {"parentheses", "RETURN " + nested("(", "1", ")", deep) + " AS v", "1"},
        {"abs(", "RETURN " + nested("abs(", "-1", ")", deep) + " AS v", "1"},
        {"exists(", "RETURN " + nested("exists(", "1", ")", deep) + " AS v", "true"},
        {"CASE", "RETURN " + nested("CASE WHEN true THEN ", "1", " END", deep) + " AS v", "1"},
        {"maps", "RETURN " + nested("{a: ", "1", "}", deep) + " IS NOT NULL AS v", "true"},
        {"lists", "RETURN size(" + nested("[", "1", "]", deep - 1) + ") AS v", "1"},
        {"CALL subqueries", nested("CALL { ", "RETURN 1 AS v", " } RETURN v", deep), "1"},
        {"comprehensions", "RETURN size(" + nested("[x IN ", "[1]", " | x]", deep - 1) + ") AS v", "1"},
    };
    std::size_t most = 0;
    for (const auto &bound : bounds) {
        SCOPED_TRACE(bound.name);
        // A fresh database each time: a cached plan would skip the parsing
        // and planning being measured.
        const auto outcomeOn = [&](std::size_t stack) {
            DriverDatabase db;
            return graph::testing::onThreadWithStack([&] { return outcome(db, bound.text); }, stack);
        };
        ASSERT_EQ(outcomeOn(std::size_t{64} << 20), bound.expected);
        std::size_t least = 0;
        for (std::size_t stack = std::size_t{128} << 10; stack <= (std::size_t{4} << 20); stack += step) {
            const std::string got = outcomeOn(stack);
            ASSERT_TRUE(got == bound.expected || got == kTooDeep || got == kStackShort) << (stack >> 10) << " KiB: " << got;
            if (got == kTooDeep || got == kStackShort)
                least = 0;
            else if (least == 0)
                least = stack;
            // Well past the first size that runs, larger ones run too.
            if (least != 0 && stack >= least + (std::size_t{256} << 10))
                break;
        }
        ASSERT_NE(least, 0u);
        std::cout << "stack for 255 nested " << bound.name << ": " << (least >> 10) << " KiB" << std::endl;
        most = std::max(most, least);
    }
    std::cout << "stack for the full bound: " << (most >> 10) << " KiB" << std::endl;
}

} // namespace
} // namespace qob::testing
