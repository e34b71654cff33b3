// Every function that takes or returns a text or a list, every clause that
// copies rows, and a long text however it is made (literal, stored property,
// concatenation, conversion), run over a 1 MB text under a short time-out and
// under a small memory limit: each stops with its limit's error, its memory
// growth stays within twice the limit, and its write is undone. One test per
// family of shapes; each shape runs in a child process under a wall bound, so one that
// no check stops ends the child rather than the suite. QOB_LIMIT_SWEEP=1
// prints each shape's line: its error, and how far memory grew.
#include "LimitRun.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

namespace qob::testing {
namespace {

constexpr StatementLimits kCopyLimits{200, 64};

// A shape: a statement text with E standing for the expression under test,
// or a whole statement. builds: whether its result grows with the rows (a
// statement whose result is a number per row has no memory to run out of).
struct CopyShape {
    std::string text;
    bool builds = true;
};

struct CopyFamily {
    const char *name;
    std::vector<CopyShape> shapes;
};

void PrintTo(const CopyFamily &f, std::ostream *out) { *out << f.name; }

// Rows enough that any shape runs far past both limits unless a check stops it.
const std::string kCopyRows = "MATCH (t:T) UNWIND range(1, 100000) AS k ";

// A function shape: the expression read per row (time-out) and collected
// (memory).
std::vector<CopyShape> functionCopyShapes(const std::vector<std::pair<std::string, bool>> &expressions) {
    std::vector<CopyShape> shapes;
    for (const auto &[expression, builds] : expressions) {
        shapes.push_back({kCopyRows + "WITH t, k, " + expression + " AS r RETURN count(r) AS n", false});
        if (builds)
            shapes.push_back({kCopyRows + "RETURN size(collect(" + expression + ")) AS n", true});
    }
    return shapes;
}

// A text literal of a million letters (a statement's text may not pass a
// MiB), written short in the shapes (and their reports) and put in full into
// the text that runs.
const std::string kBigLiteral = "'<a million letters>'";

std::string expandBigLiteral(std::string text) {
    for (std::size_t at; (at = text.find(kBigLiteral)) != std::string::npos;)
        text.replace(at, kBigLiteral.size(), "'" + std::string(1000000, 'a') + "'");
    return text;
}

// A long text made per row by expression (from a literal, a stored property of
// p, a concatenation, a conversion), in each clause that copies it.
std::vector<CopyShape> madeTextShapes(const std::string &expression) {
    const std::string rows = "MATCH (t:T), (p:S) UNWIND range(1, 100000) AS k ";
    return {{rows + "WITH t, k, " + expression + " AS big RETURN count(big) AS n", false},
            {rows + "WITH t, p, k ORDER BY k WITH t, k, " + expression + " AS big RETURN count(big) AS n", false},
            {rows + "WITH t, k, " + expression + " AS big ORDER BY k DESC RETURN count(big) AS n", true},
            {rows + "RETURN DISTINCT k, " + expression + " AS big", true},
            {rows + "RETURN size(collect(" + expression + ")) AS n", true},
            {rows + "RETURN k, " + expression + " AS big", true}};
}

std::vector<CopyFamily> copyFamilies() {
    const std::string big = "$s + toString(k)";
    return {
        {"a text made from a literal", madeTextShapes(kBigLiteral)},
        {"a text made from a property", madeTextShapes("p.s")},
        {"a text made by a concatenation", madeTextShapes("p.s + 'b'")},
        {"a text made by a conversion", madeTextShapes("toString([p.s])")},
        {"text functions",
         functionCopyShapes({{"toString($s)", true},
                         {"toUpper($s)", true},
                         {"toLower($s)", true},
                         {"upper($s)", true},
                         {"lower($s)", true},
                         {"trim($s)", true},
                         {"lTrim($s)", true},
                         {"rTrim($s)", true},
                         {"substring($s, 1)", true},
                         {"left($s, 999999)", true},
                         {"right($s, 999999)", true},
                         {"reverse($s)", true},
                         {"replace($s, 'a', 'bc')", true},
                         {"split($s, '')", true},
                         {"split($s, 'a')", true},
                         {"length($s)", false},
                         {"size($s)", false},
                         {"startsWith($s, 'b')", false},
                         {"endsWith($s, 'b')", false},
                         {"contains($s, 'b')", false},
                         {"toBoolean($s)", false},
                         {"toInteger($s)", false},
                         {"toFloat($s)", false},
                         {"coalesce(null, $s)", true},
                         {"$s + 'b'", true},
                         {"($s + 'b') STARTS WITH 'b'", false}})},
        {"a result of a terabyte",
         {{"MATCH (t:T) SET t.x = 1 RETURN size(replace($s, 'a', $s)) AS n", true},
          {"MATCH (t:T) SET t.x = 1 RETURN size(reduce(r = $s, i IN range(1, 30) | r + r)) AS n", true}}},
        {"list functions",
         functionCopyShapes({{"[$s, " + big + "]", true},
                         {"tail([$s, $s, " + big + "])", true},
                         {"reverse([$s, " + big + "])", true},
                         {"head([" + big + "])", true},
                         {"last([" + big + "])", true},
                         {"range(1, 100000 + k)", true},
                         {"size([" + big + "])", false},
                         {"[$s, $s][0..1]", true},
                         {"any(x IN [$s] WHERE x = 'b')", false},
                         {"all(x IN [$s] WHERE x = 'b')", false},
                         {"none(x IN [$s] WHERE x = 'b')", false},
                         {"single(x IN [$s] WHERE x = 'b')", false},
                         {"{s: $s}", true}})},
        {"WITH and RETURN",
         {{kCopyRows + "WITH t, k, $s AS big RETURN count(big) AS n", false},
          {kCopyRows + "WITH t, k, 'literal ' + $s AS big RETURN count(big) AS n", false},
          {kCopyRows + "RETURN k, $s AS big", true},
          {kCopyRows + "WITH t, k, $s AS big WITH t, k, big AS again RETURN count(again) AS n", false}}},
        {"ORDER BY",
         {{kCopyRows + "WITH t, k ORDER BY k WITH t, k, $s AS big RETURN count(big) AS n", false},
          {kCopyRows + "WITH t, k, " + big + " AS big ORDER BY k DESC RETURN count(big) AS n", true},
          {kCopyRows + "WITH t, k, " + big + " AS big ORDER BY big RETURN count(big) AS n", true}}},
        {"DISTINCT",
         {{kCopyRows + "WITH DISTINCT t, k, $s AS big RETURN count(big) AS n", true},
          {kCopyRows + "RETURN count(DISTINCT " + big + ") AS n", true},
          {kCopyRows + "RETURN DISTINCT k, $s AS big", true}}},
        {"collect",
         {{kCopyRows + "RETURN size(collect($s)) AS n", true},
          {kCopyRows + "RETURN size(collect(DISTINCT " + big + ")) AS n", true},
          {kCopyRows + "WITH t, collect($s) AS c RETURN size(c) AS n", true}}},
        {"UNWIND",
         {{kCopyRows + "UNWIND [$s, " + big + "] AS x RETURN count(x) AS n", false},
          {kCopyRows + "WITH t, k, $s AS big UNWIND [1, 2] AS y RETURN count(big) AS n", false},
          {kCopyRows + "UNWIND [$s, " + big + "] AS x RETURN size(collect(x)) AS n", true}}},
        {"CALL",
         {{kCopyRows + "CALL { RETURN $s AS big } RETURN count(big) AS n", false},
          {kCopyRows + "CALL { RETURN $s + 'x' AS big } RETURN size(collect(big)) AS n", true}}},
        {"OPTIONAL MATCH",
         {{kCopyRows + "OPTIONAL MATCH (m:Missing) WITH t, k, m, $s AS big RETURN count(big) AS n", false},
          {kCopyRows + "WITH t, k, $s AS big OPTIONAL MATCH (h:Hub)-->(m) RETURN count(big) AS n", false},
          {kCopyRows + "OPTIONAL MATCH (m:Missing) RETURN size(collect(" + big + ")) AS n", true}}},
        {"UNION",
         {{kCopyRows + "RETURN count($s) AS n UNION ALL " + kCopyRows + "RETURN count($s + 'b') AS n", false},
          {kCopyRows + "RETURN " + big + " AS big UNION ALL " + kCopyRows + "RETURN $s AS big", true},
          {kCopyRows + "RETURN " + big + " AS big UNION " + kCopyRows + "RETURN $s AS big", true}}},
        {"comprehensions",
         {{"MATCH (t:T) SET t.x = 1 RETURN size([x IN range(1, 100000) | $s]) AS n", true},
          {"MATCH (t:T) SET t.x = 1 RETURN size([x IN range(1, 100000) WHERE x > 0 | $s + 'b']) AS n", true},
          {kCopyRows + "MATCH (h:Hub) WITH t, k, [(h)-->(m) | $s] AS l RETURN count(l) AS n", false},
          {kCopyRows + "MATCH (h:Hub) RETURN size(collect([(h)-->(m) | " + big + "])) AS n", true}}},
    };
}

// A shape under one limit, on a fresh database (so no memory kept from an
// earlier statement hides what this one grows): how long it ran (reported,
// not judged), the error's start (or "ok"), whether its write was undone, the
// limits lifted again, and the memory grown in MiB.
std::string runShape(const CopyShape &shape, bool memory) {
    DriverDatabase db;
    for (const char *fixture : {"CREATE (:T), (:Hub), (:S)", "MATCH (h:Hub) UNWIND range(1, 200) AS i CREATE (h)-[:R]->(:M {i: i})"}) {
        const Ran made = db.run(fixture);
        if (made.outcome != ok())
            return "fixture failed: " + made.outcome.message;
    }
    qob_driver_params *params = nullptr;
    qob_driver_params_create(&params, nullptr);
    qob_driver_params_set_string(params, "s", std::string(std::size_t{1} << 20, 'a').c_str(), nullptr);
    if (db.run("MATCH (p:S) SET p.s = $s", params).outcome != ok())
        return "fixture failed: the stored text";
    const std::string line = runUnderLimit(db, withWriteBeforeLastReturn(shape.text),
                                           expandBigLiteral(withWriteBeforeLastReturn(shape.text)), params, memory,
                                           kCopyLimits);
    qob_driver_params_free(params);
    return line;
}

class CopiedTextLimitsTest : public ::testing::TestWithParam<CopyFamily> {};

TEST_P(CopiedTextLimitsTest, EveryShapeStopsAtItsLimitAndWritesNothing) {
    for (const CopyShape &shape : GetParam().shapes)
        for (const bool memory : {false, true}) {
            if (memory && !shape.builds)
                continue;
            const graph::testing::BoundedRun run =
                graph::testing::runBounded([&] { return runShape(shape, memory); }, std::chrono::minutes(2));
            expectStoppedAtLimit(run, shape.text, memory, kCopyLimits);
        }
}

std::string familyName(const ::testing::TestParamInfo<CopyFamily> &info) { return familyTestName(info.param.name); }

INSTANTIATE_TEST_SUITE_P(EveryFamily, CopiedTextLimitsTest, ::testing::ValuesIn(copyFamilies()), familyName);

} // namespace
} // namespace qob::testing
