// Statements that read long texts rather than copy them: LOAD CSV of long
// lines and of wide records, and the text operators (=~, CONTAINS, STARTS
// WITH, ENDS WITH) over a 1 MB parameter, each in the clauses that carry
// what they read (WITH, ORDER BY, DISTINCT, collect, RETURN); and many short
// backtracking matches. Under a short time-out and under a small memory
// limit each stops with its limit's error, its memory growth stays within
// twice the limit, and its write is undone. One test per family; each
// statement runs in a child process under its family's wall bound, so one
// that no check stops ends the child rather than the suite.
// QOB_LIMIT_SWEEP=1 prints each statement's line: how long it ran, its
// error, and how far memory grew.
#include "LimitRun.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

namespace qob::testing {
namespace {

constexpr StatementLimits kScanLimits{200, 64};

// A statement, and whether what it keeps grows with its rows (one that keeps
// a boolean per row has no memory to run out of: it runs under the time-out
// only).
struct ScanStatement {
    std::string text;
    bool builds = true;
};

// A family: statements over the fixture's node t, which each writes before
// its last RETURN, and how long the child running one may take.
struct ScanFamily {
    const char *name;
    std::vector<ScanStatement> statements;
    std::chrono::seconds bound = std::chrono::minutes(2);
};

void PrintTo(const ScanFamily &f, std::ostream *out) { *out << f.name; }

// Rows enough that any statement runs far past both limits unless a check
// stops it.
const std::string kRows = "MATCH (t:T) UNWIND range(1, 100000) AS k ";

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A text operator in every clause: over the parameter on every row, where
// the scan is the row's only work, and over a row's own 1 MB text (X), which
// the clause keeps. Each answer is false for a text of a's, so a filter
// keeps every row.
std::vector<ScanStatement> operatorStatements(const std::string &op) {
    const std::vector<ScanStatement> shapes = {
        {kRows + "WITH t, k, ($s OP) AS r RETURN count(r) AS n", false},
        {kRows + "WITH t, k ORDER BY ($s OP), k DESC RETURN count(k) AS n", false},
        {kRows + "WITH DISTINCT t, k, ($s OP) AS r RETURN count(r) AS n", false},
        {kRows + "RETURN size(collect($s OP)) AS n", false},
        {kRows + "RETURN k, ($s OP) AS r", false},
        {kRows +
         "WITH t, k, $s + toString(k) AS X WITH t, k, X, (X OP) AS r RETURN count(r) AS n, size(collect(X)) AS m"},
        // A second WITH, so the sort holds the texts (a key over the first
        // WITH's own expression would sort before it).
        {kRows + "WITH t, k, $s + toString(k) AS X WITH t, k, X ORDER BY (X OP), k DESC RETURN count(X) AS n"},
        {kRows + "WITH t, k, $s + toString(k) AS X WITH DISTINCT t, k, X, (X OP) AS r RETURN count(r) AS n"},
        {kRows + "WITH t, k, $s + toString(k) AS X WHERE NOT (X OP) RETURN size(collect(X)) AS n"},
        {kRows + "WITH t, k, $s + toString(k) AS X RETURN k, (X OP) AS r, X"},
    };
    std::vector<ScanStatement> statements;
    for (const ScanStatement &shape : shapes)
        statements.push_back({replaced(replaced(shape.text, "OP", op), "X", "text"), shape.builds});
    return statements;
}

// LOAD CSV, read again for every input row, carrying its records through
// every clause.
std::vector<ScanStatement> loadStatements(const std::string &file) {
    const std::string load = kRows + "LOAD CSV FROM '" + file + "' AS r ";
    return {
        {load + "WITH t, k, r[0] AS f RETURN count(toUpper(f)) AS n, size(collect(f)) AS m"},
        {load + "WITH t, k, r ORDER BY k DESC RETURN count(r) AS n"},
        {load + "WITH DISTINCT t, k, r RETURN count(r) AS n"},
        {load + "RETURN size(collect(r)) AS n"},
        {load + "RETURN k, r"},
    };
}

std::vector<ScanFamily> scanFamilies() {
    std::vector<ScanStatement> regex = operatorStatements("=~ 'a.*zz'");
    // One match that backtracks through the whole text, its frames growing.
    regex.push_back({"MATCH (t:T) RETURN ($s =~ '(a|a)*b') AS r"});
    // Many matches that each backtrack a few milliseconds over a short text,
    // read from a property and from a literal: checked as they run, the
    // statement stops near its time-out, not a thousand matches later.
    const std::string text = "'aaaaaaaaaaaaaaaaaaab!'";
    const std::vector<ScanStatement> backtracking = {
        {"MATCH (t:T) MATCH (w:W) WHERE w.s =~ '(a+)+b' RETURN count(w) AS n", false},
        {"MATCH (t:T) UNWIND range(1, 1000) AS k WITH t, k WHERE " + text + " =~ '(a+)+b' RETURN count(k) AS n",
         false},
    };
    return {
        {"LOAD CSV long lines", loadStatements("long.csv")},
        {"LOAD CSV wide records", loadStatements("wide.csv")},
        {"regular expression", regex},
        {"short backtracking matches", backtracking, std::chrono::seconds(10)},
        {"CONTAINS", operatorStatements("CONTAINS 'zz'")},
        {"STARTS WITH", operatorStatements("STARTS WITH 'b'")},
        {"ENDS WITH", operatorStatements("ENDS WITH 'b'")},
    };
}

// Four records of one 1 MiB field, and four of 1,000 fields of 1,000 letters,
// beside the database file (the folder LOAD CSV reads by default).
void writeCsvFiles(const std::string &databasePath) {
    const std::filesystem::path folder = std::filesystem::path(databasePath).parent_path();
    std::ofstream longLines(folder / "long.csv");
    for (int i = 0; i < 4; ++i)
        longLines << std::string(std::size_t{1} << 20, 'a') << "\n";
    std::ofstream wide(folder / "wide.csv");
    std::string record;
    for (int i = 0; i < 1000; ++i)
        record += (i == 0 ? "" : ",") + std::string(1000, 'a');
    for (int i = 0; i < 4; ++i)
        wide << record << "\n";
}

// A statement under one limit, on a fresh database (so no memory kept from
// an earlier statement hides what this one grows): runUnderLimit's line.
// Besides t, the fixture holds 1,000 nodes W whose text s makes '(a+)+b'
// backtrack through about a million steps.
std::string runStatement(const std::string &statement, bool memory) {
    DriverDatabase db;
    for (const char *fixture :
         {"CREATE (:T)", "UNWIND range(1, 1000) AS i CREATE (:W {s: 'aaaaaaaaaaaaaaaaaaab!'})"})
        if (const Ran made = db.run(fixture); made.outcome != ok())
            return "fixture failed: " + made.outcome.message;
    writeCsvFiles(db.path());
    qob_driver_params *params = nullptr;
    qob_driver_params_create(&params, nullptr);
    qob_driver_params_set_string(params, "s", std::string(std::size_t{1} << 20, 'a').c_str(), nullptr);
    const std::string written = withWriteBeforeLastReturn(statement);
    const std::string line = runUnderLimit(db, written, written, params, memory, kScanLimits);
    qob_driver_params_free(params);
    return line;
}

class ScannedTextLimitsTest : public ::testing::TestWithParam<ScanFamily> {};

TEST_P(ScannedTextLimitsTest, EveryStatementStopsAtItsLimitAndWritesNothing) {
    for (const ScanStatement &statement : GetParam().statements)
        for (const bool memory : {false, true}) {
            if (memory && !statement.builds)
                continue;
            const graph::testing::BoundedRun run = graph::testing::runBounded(
                [&] { return runStatement(statement.text, memory); }, GetParam().bound);
            expectStoppedAtLimit(run, statement.text, memory, kScanLimits);
        }
}

std::string familyName(const ::testing::TestParamInfo<ScanFamily> &info) { return familyTestName(info.param.name); }

INSTANTIATE_TEST_SUITE_P(EveryFamily, ScannedTextLimitsTest, ::testing::ValuesIn(scanFamilies()), familyName);

} // namespace
} // namespace qob::testing
