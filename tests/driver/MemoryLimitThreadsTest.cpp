// Statements of one process under one memory limit, each on its own thread and
// its own handle of the same file: a statement is charged for what it holds
// itself, so statements that each hold less than the limit answer however they
// overlap, and one that holds more fails while its neighbour answers.
#include "DriverDatabase.hpp"
#include "support/BoundedChild.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace qob::testing {
namespace {

constexpr int kSharedLimitMb = 64;

// Holds 25 texts of 1 MB (about 50 MB at its peak, under the limit) while it
// counts 1.5 million rows.
constexpr const char *kHoldsQuarter = "UNWIND range(1, 25) AS k WITH collect($s + toString(k)) AS c "
                                      "UNWIND range(1, 1000) AS i UNWIND range(1, 1500) AS j "
                                      "RETURN count(j) AS n, size(c) AS m";
// Holds 100 of them: over the limit on its own.
constexpr const char *kHoldsTooMuch = "UNWIND range(1, 100) AS k WITH collect($s + toString(k)) AS c "
                                      "UNWIND range(1, 1000) AS i UNWIND range(1, 1500) AS j "
                                      "RETURN count(j) AS n, size(c) AS m";
// Collects 40 texts of 1 MB: its answer is one list of them, not a second
// copy beside the collected one.
constexpr const char *kCollectsForty = "UNWIND range(1, 40) AS k RETURN size(collect($s + toString(k))) AS m";
// Holds next to nothing for as many rows.
constexpr const char *kHoldsNothing = "UNWIND range(1, 1000) AS i UNWIND range(1, 1500) AS j RETURN count(j) AS n";

struct SharedLimitRun {
    const char *name;
    const char *text;
};

// What a run answered: "ok" and its cells, or the start of its error (the
// memory error's figures vary from run to run).
std::string answerLine(const Ran &ran) {
    if (!(ran.outcome == ok())) {
        const std::size_t figures = ran.outcome.message.find(" (query used: ");
        return ran.outcome.message.substr(0, figures == std::string::npos ? 120 : figures);
    }
    std::string line = "ok";
    for (const auto &row : ran.rows)
        for (const std::string &cell : row)
            line += " " + cell;
    return line;
}

// Opens one handle per run on one file with the limit set, then runs them
// together, each on its own thread with its own parameters, `rounds` times. A
// line per run: "<round> <name>: <answer>".
std::string runTogether(const std::vector<SharedLimitRun> &runs, int rounds) {
    DriverDatabase database;
    const std::string settings[] = {"CALL dbms.setConfig('query.timeout_ms', 0)",
                                    "CALL dbms.setConfig('query.max_memory_mb', " + std::to_string(kSharedLimitMb) + ")"};
    for (const std::string &setting : settings)
        if (const Ran set = database.run(setting); !(set.outcome == ok()))
            return setting + ": " + set.outcome.message;
    std::vector<qob_driver_db *> handles{database.get()};
    std::vector<ParamsPtr> params;
    const std::string letters(1000000, 'x');
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i > 0) {
            qob_driver_db *other = nullptr;
            if (qob_driver_db_open(database.path().c_str(), &other, nullptr) != QOB_DRIVER_OK)
                return "second open refused";
            handles.push_back(other);
        }
        qob_driver_params *p = nullptr;
        qob_driver_params_create(&p, nullptr);
        qob_driver_params_set_string(p, "s", letters.c_str(), nullptr);
        params.emplace_back(p);
    }
    std::string report;
    for (int round = 1; round <= rounds; ++round) {
        std::vector<std::string> answers(runs.size());
        std::latch start(static_cast<std::ptrdiff_t>(runs.size()));
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < runs.size(); ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                answers[i] = answerLine(runOn(handles[i], runs[i].text, params[i].get()));
            });
        for (std::thread &thread : threads)
            thread.join();
        for (std::size_t i = 0; i < runs.size(); ++i)
            report += std::to_string(round) + " " + runs[i].name + ": " + answers[i] + "\n";
    }
    for (std::size_t i = 1; i < handles.size(); ++i)
        if (qob_driver_db_close(handles[i], nullptr) != QOB_DRIVER_OK)
            report += "close failed\n";
    return report;
}

// Runs runTogether in a child with a wall bound, so a hang ends only the child.
std::string childRunTogether(const std::vector<SharedLimitRun> &runs, int rounds) {
    const graph::testing::BoundedRun run =
        graph::testing::runBounded([&] { return runTogether(runs, rounds); }, std::chrono::minutes(4));
    EXPECT_TRUE(run.finished) << "signal " << run.signal << ", exit " << run.exitCode
                              << (run.timedOut ? ", killed at the wall bound" : "") << "\n"
                              << run.report;
    return run.report;
}

// Two statements that each hold 25 MB and one that holds nothing, together
// more than the limit: every run answers in full, in every round.
TEST(MemoryLimitThreadsTest, StatementsUnderTheLimitAnswerBesideEachOther) {
    constexpr int kRounds = 3;
    const std::vector<SharedLimitRun> runs{{"A", kHoldsQuarter}, {"A", kHoldsQuarter}, {"B", kHoldsNothing}};
    std::string expected;
    for (int round = 1; round <= kRounds; ++round)
        expected += std::to_string(round) + " A: ok 1500000 25\n" + std::to_string(round) + " A: ok 1500000 25\n" +
                    std::to_string(round) + " B: ok 1500000\n";
    EXPECT_EQ(childRunTogether(runs, kRounds), expected);
}

// The limit still holds per statement: one that holds 100 MB fails with the
// memory error, and the statement beside it, which holds nothing, answers.
TEST(MemoryLimitThreadsTest, AStatementOverTheLimitFailsAndItsNeighbourAnswers) {
    constexpr int kRounds = 2;
    const std::vector<SharedLimitRun> runs{{"C", kHoldsTooMuch}, {"B", kHoldsNothing}};
    std::string expected;
    for (int round = 1; round <= kRounds; ++round)
        expected += std::to_string(round) + " C: Query exceeded memory limit of " + std::to_string(kSharedLimitMb) +
                    "MB\n" + std::to_string(round) + " B: ok 1500000\n";
    EXPECT_EQ(childRunTogether(runs, kRounds), expected);
}

// A statement is charged what it holds, and holds what it collects once.
TEST(MemoryLimitThreadsTest, AStatementCollectingLessThanTheLimitAnswers) {
    EXPECT_EQ(childRunTogether({{"D", kCollectsForty}}, 1), "1 D: ok 40\n");
}

} // namespace
} // namespace qob::testing
