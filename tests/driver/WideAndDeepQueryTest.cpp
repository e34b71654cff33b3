// Long input is not deep input: flat sequences (clauses, UNION parts,
// pattern parts and hops, operator chains, list elements, map entries) run
// whatever their length, real nesting stops at the bound, and a thread with
// a small stack gets the nesting error rather than an overflow.
#include "DriverDatabase.hpp"

#include "query/QueryLimits.hpp"
#include "support/StackThread.hpp"

#include <cstddef>
#include <functional>
#include <string>

namespace qob::testing {
namespace {

using graph::query::kMaxNestingDepth;
using graph::testing::nested;
using graph::testing::repeated;

const std::string kTooDeep = "Query is nested too deeply (limit: " + std::to_string(kMaxNestingDepth) + " levels)";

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

struct Shape {
    const char *name;
    std::string setup; // run first on the test thread, when not empty
    std::function<std::string()> text;
    std::string expected; // first cell of the first row, or the error
};

std::vector<Shape> shapes() {
    const std::size_t deep = kMaxNestingDepth - 1;
    const std::string path = createScript(86);
    return {
        // Flat: any length up to the text limit.
        {"20,000 terms of a sum", "", [] { return "RETURN 0" + repeated(" + 1", 20000) + " AS v"; }, "20000"},
        {"20,000 mixed terms", "", [] { return "RETURN 1" + repeated(" - 2 * 3 + 6", 20000) + " AS v"; }, "1"},
        {"20,000 conjuncts", "", [] { return "RETURN true" + repeated(" AND 1 < 2", 20000) + " AS v"; }, "true"},
        {"comparison chain", "", [] { return "RETURN 1" + repeated(" < 2", 2000) + " AS v"; }, "false"},
        {"300 clauses", "", [] { return createScript(150) + "RETURN 1 AS v"; }, "1"},
        {"500 WITH clauses", "", [] { return "UNWIND [0] AS x" + repeated(" WITH x + 1 AS x", 500) + " RETURN x AS v"; },
         "500"},
        {"300 UNION parts", "", [] { return "RETURN 0 AS v" + repeated(" UNION ALL RETURN 1 AS v", 300); }, "0"},
        {"85 hops", path,
         [] { return "MATCH (a:N {i: 0})" + repeated("-[:R]->()", 85) + " RETURN count(*) AS v"; }, "1"},
        {"200 pattern parts", "",
         [] { return "MATCH (a0)" + repeated(", (a0)", 200) + " RETURN count(*) AS v"; }, "0"},
        {"20,000 list elements", "", [] { return "RETURN size([" + repeated("1, ", 20000) + "1]) AS v"; },
         "20001"},
        {"20,000 map entries", "", [] { return "RETURN {" + entries("k", 20000) + "}.k19999 AS v"; }, "19999"},
        {"20,000 entries in a MATCH pattern", "CREATE (:M {k0: 0})",
         [] { return "MATCH (m:M {" + entries("k", 20000) + "}) RETURN count(m) AS v"; }, "0"},
        // Real nesting: up to the bound, one level per bracket.
        {"128 nested lists", "", [] { return "RETURN size(" + nested("[", "1", "]", 128) + ") AS v"; }, "1"},
        {"255 nested parentheses", "", [=] { return "RETURN " + nested("(", "1", ")", deep) + " AS v"; }, "1"},
        {"255 nested calls", "", [=] { return "RETURN " + nested("abs(", "-1", ")", deep) + " AS v"; }, "1"},
        {"255 nested CASE", "",
         [=] { return "RETURN " + nested("CASE WHEN true THEN ", "1", " END", deep) + " AS v"; }, "1"},
        {"255 nested maps", "", [=] { return "RETURN " + nested("{a: ", "1", "}", deep) + ".a IS NOT NULL AS v"; },
         "true"},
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
            if (!shape.setup.empty())
                ASSERT_EQ(db.run(shape.setup).outcome, ok());
            const std::string got = graph::testing::onThreadWithStack([&] { return outcome(db, text); }, stack);
            if (stack < (std::size_t{1} << 20) && got == kTooDeep)
                continue;
            EXPECT_EQ(got, shape.expected);
        }
    }
}

} // namespace
} // namespace qob::testing
