// Statements that read long texts rather than copy them: LOAD CSV of long
// lines and of wide records, and the text operators (=~, CONTAINS, STARTS
// WITH, ENDS WITH) over a 1 MB parameter, each in the clauses that carry
// what they read (WITH, ORDER BY, DISTINCT, collect, RETURN). Under a short
// time-out and under a small memory limit each stops with its limit's error,
// its memory growth stays within twice the limit, and its write is undone.
// One test per family; each statement runs in a child process under a wall
// bound, so one that no check stops ends the child rather than the suite.
// QOB_LIMIT_SWEEP=1 prints each statement's line: how long it ran, its
// error, and how far memory grew.
#include "DriverDatabase.hpp"

#include "core/ProcessMemory.hpp"
#include "support/BoundedChild.hpp"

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

constexpr std::int64_t kScanTimeoutMs = 200;
constexpr std::int64_t kScanMemoryMb = 64;

// A statement, and whether what it keeps grows with its rows (one that keeps
// a boolean per row has no memory to run out of: it runs under the time-out
// only).
struct ScanStatement {
    std::string text;
    bool builds = true;
};

// A family: statements over the fixture's node t, which each writes before
// its last RETURN.
struct ScanFamily {
    const char *name;
    std::vector<ScanStatement> statements;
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
    return {
        {"LOAD CSV long lines", loadStatements("long.csv")},
        {"LOAD CSV wide records", loadStatements("wide.csv")},
        {"regular expression", regex},
        {"CONTAINS", operatorStatements("CONTAINS 'zz'")},
        {"STARTS WITH", operatorStatements("STARTS WITH 'b'")},
        {"ENDS WITH", operatorStatements("ENDS WITH 'b'")},
    };
}

// The statement with a write just before its last RETURN.
std::string withWrite(const std::string &text) {
    const std::size_t last = text.rfind("RETURN ");
    return text.substr(0, last) + "SET t.x = 1 " + text.substr(last);
}

// The peak resident size since the last reset, and the reset itself: the
// kernel keeps the high-water mark per process and clears it on request.
std::uint64_t peakResidentSinceReset() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) << 10;
    return 0;
}

void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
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

// A statement under one limit, on a fresh database: how long it ran
// (reported, not judged), the error's start (or "ok"), whether its write was undone, the limits lifted again, and the
// memory grown in MiB.
std::string runStatement(const std::string &statement, bool memory) {
    DriverDatabase db;
    if (const Ran made = db.run("CREATE (:T)"); made.outcome != ok())
        return "fixture failed: " + made.outcome.message;
    writeCsvFiles(db.path());
    qob_driver_params *params = nullptr;
    qob_driver_params_create(&params, nullptr);
    qob_driver_params_set_string(params, "s", std::string(std::size_t{1} << 20, 'a').c_str(), nullptr);
    db.run("CALL dbms.setConfig('query.timeout_ms', " + std::to_string(memory ? 0 : kScanTimeoutMs) + ")");
    db.run("CALL dbms.setConfig('query.max_memory_mb', " + std::to_string(memory ? kScanMemoryMb : 0) + ")");
    resetPeak();
    const std::uint64_t before = graph::ProcessMemory::residentBytes();
    const auto start = std::chrono::steady_clock::now();
    const Ran ran = db.run(withWrite(statement), params);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::uint64_t peak = peakResidentSinceReset();
    qob_driver_params_free(params);
    const bool lifted = db.run("CALL dbms.setConfig('query.timeout_ms', 0)").outcome == ok() &&
                        db.run("CALL dbms.setConfig('query.max_memory_mb', 0)").outcome == ok();
    const Ran written = db.run("MATCH (t:T) RETURN t.x IS NULL AS undone");
    const bool undone = written.outcome == ok() && written.rows.size() == 1 && written.rows[0][0] == "true";
    return std::string(memory ? "memory | " : "time-out | ") +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms | " +
           withWrite(statement) + " | " +
           (ran.outcome == ok() ? std::string("ok") : ran.outcome.message.substr(0, 40)) + " | " +
           (undone ? "undone" : "kept") + " | " + (lifted ? "lifted" : "stuck") + " | " +
           std::to_string(peak > before ? (peak - before) >> 20 : 0);
}

class ScannedTextLimitsTest : public ::testing::TestWithParam<ScanFamily> {};

TEST_P(ScannedTextLimitsTest, EveryStatementStopsAtItsLimitAndWritesNothing) {
    for (const ScanStatement &statement : GetParam().statements)
        for (const bool memory : {false, true}) {
            if (memory && !statement.builds)
                continue;
            const graph::testing::BoundedRun run = graph::testing::runBounded(
                [&] { return runStatement(statement.text, memory); }, std::chrono::minutes(2));
            ASSERT_TRUE(run.finished) << statement.text << ": signal " << run.signal << ", exit " << run.exitCode
                                      << (run.timedOut ? ", killed at the wall bound" : "");
            const std::string &line = run.report;
            const char *expected = memory ? "Query exceeded memory limit of " : "Query exceeded timeout of ";
            EXPECT_NE(line.find(std::string(" | ") + expected), std::string::npos) << line;
            EXPECT_NE(line.find(" | undone | lifted | "), std::string::npos) << line;
            if (memory) {
                EXPECT_LE(std::stoll(line.substr(line.rfind(' ') + 1)), 2 * kScanMemoryMb) << line;
            }
            if (std::getenv("QOB_LIMIT_SWEEP") != nullptr)
                std::cout << line << std::endl;
        }
}

std::string familyName(const ::testing::TestParamInfo<ScanFamily> &info) {
    std::string name;
    for (const char c : std::string(info.param.name)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, ScannedTextLimitsTest, ::testing::ValuesIn(scanFamilies()), familyName);

} // namespace
} // namespace qob::testing
