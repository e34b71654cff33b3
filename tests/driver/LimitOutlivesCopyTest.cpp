// Statements that copy lists and maps in bulk (tail, slices, maps of many
// entries), stopped by a short time-out or a small memory limit. Such a copy
// counts its elements in batches and hands the rest on when it ends; ending
// is no place for a check, so a limit that falls due there must wait for the
// next one. Each statement runs many times, each run in a child process: every
// run ends with the limit's error through the C API, its write undone, and the
// process alive (never a signal).
#include "DriverDatabase.hpp"

#include "support/BoundedChild.hpp"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qob::testing {
namespace {

constexpr std::int64_t kStopTimeoutMs = 200;
constexpr std::int64_t kStopMemoryMb = 64;
// Time-out rows run kRunsPerChild times in each of kChildren children; memory
// rows once per child (memory an earlier run leaves to the allocator would
// hide a later run's growth).
constexpr int kChildren = 4;
constexpr int kRunsPerChild = 3;

struct StoppedCopy {
    const char *name;
    std::string text;
    bool memory; // stopped by the memory limit, else by the time-out
};

void PrintTo(const StoppedCopy &c, std::ostream *out) { *out << c.name; }

std::vector<StoppedCopy> stoppedCopies() {
    return {
        {"tail_inside_CALL", "UNWIND range(1, 10000) AS k CALL { WITH k RETURN tail($ls) AS r } RETURN count(r)", false},
        {"tail_per_row", "UNWIND range(1, 100000) AS k RETURN count(tail($ls))", false},
        {"tail_of_integers", "UNWIND range(1, 100000) AS k RETURN count(tail($l))", false},
        {"tail_of_range_inside_CALL",
         "UNWIND range(1, 20000) AS k CALL { WITH k RETURN tail(range(1, 1000)) AS r } RETURN count(r)", false},
        {"slice_per_row", "MATCH (t:T) UNWIND range(1, 100000) AS k SET t.x = 1 RETURN count($ls[1..999])", false},
        {"map_merged_per_row", "MATCH (t:T) UNWIND range(1, 100000) AS k SET t += $m RETURN count(*)", false},
        {"map_created_per_row", "UNWIND range(1, 100000) AS k CREATE (n:N $m) RETURN count(n)", false},
        {"tails_collected", "MATCH (t:T) UNWIND range(1, 10000) AS k SET t.x = 1 RETURN size(collect(tail($ls)))",
         true},
        {"slices_collected", "MATCH (t:T) UNWIND range(1, 10000) AS k SET t.x = 1 RETURN size(collect($ls[k % 7..]))",
         true},
        {"maps_created", "UNWIND range(1, 1000000) AS k CREATE (n:N $m) RETURN count(n)", true},
    };
}

// $ls: 1,000 texts of 1,000 letters; $l: 1,000 integers; $m: 100 entries
// m0..m99.
class CopyParams {
public:
    CopyParams() {
        qob_driver_params_create(&params_, nullptr);
        qob_driver_value *texts = nullptr;
        qob_driver_value *numbers = nullptr;
        qob_driver_value *map = nullptr;
        qob_driver_value_list_create(&texts, nullptr);
        qob_driver_value_list_create(&numbers, nullptr);
        qob_driver_value_map_create(&map, nullptr);
        const std::string letters(1000, 'a');
        for (int i = 0; i < 1000; ++i) {
            qob_driver_value_list_append_string(texts, letters.c_str(), nullptr);
            qob_driver_value_list_append_int64(numbers, i, nullptr);
        }
        for (int i = 0; i < 100; ++i)
            qob_driver_value_map_set_int64(map, ("m" + std::to_string(i)).c_str(), i, nullptr);
        qob_driver_params_set_value(params_, "ls", texts, nullptr);
        qob_driver_params_set_value(params_, "l", numbers, nullptr);
        qob_driver_params_set_value(params_, "m", map, nullptr);
        qob_driver_value_free(texts, nullptr);
        qob_driver_value_free(numbers, nullptr);
        qob_driver_value_free(map, nullptr);
    }
    ~CopyParams() { qob_driver_params_free(params_); }
    CopyParams(const CopyParams &) = delete;
    CopyParams &operator=(const CopyParams &) = delete;
    const qob_driver_params *get() const { return params_; }

private:
    qob_driver_params *params_ = nullptr;
};

// Runs on a fresh database, a line each: the statement's error (or "ok"),
// then whether its writes were undone.
std::string runStoppedCopy(const StoppedCopy &copy, int runs) {
    DriverDatabase db;
    if (db.run("CREATE (:T)").outcome != ok())
        return "fixture failed";
    const CopyParams params;
    std::string lines;
    for (int i = 0; i < runs; ++i) {
        db.run("CALL dbms.setConfig('query.timeout_ms', " + std::to_string(copy.memory ? 0 : kStopTimeoutMs) + ")");
        db.run("CALL dbms.setConfig('query.max_memory_mb', " + std::to_string(copy.memory ? kStopMemoryMb : 0) + ")");
        const Ran ran = db.run(copy.text, params.get());
        db.run("CALL dbms.setConfig('query.timeout_ms', 0)");
        db.run("CALL dbms.setConfig('query.max_memory_mb', 0)");
        const Ran left = db.run("MATCH (t:T) OPTIONAL MATCH (n:N) WITH t, count(n) AS made "
                                "RETURN t.x IS NULL AND t.m0 IS NULL AND made = 0");
        const bool undone = left.outcome == ok() && left.rows.size() == 1 && left.rows[0][0] == "true";
        lines += (ran.outcome == ok() ? std::string("ok") : ran.outcome.message) + " | " +
                 (undone ? "undone" : "kept") + "\n";
    }
    return lines;
}

class LimitOutlivesCopyTest : public ::testing::TestWithParam<StoppedCopy> {};

TEST_P(LimitOutlivesCopyTest, EveryRunEndsWithTheLimitsErrorAndTheProcessAlive) {
    const StoppedCopy &copy = GetParam();
    const std::string expected = copy.memory ? "Query exceeded memory limit of " + std::to_string(kStopMemoryMb)
                                             : "Query exceeded timeout of " + std::to_string(kStopTimeoutMs) + "ms";
    const int runs = copy.memory ? 1 : kRunsPerChild;
    for (int child = 0; child < kChildren; ++child) {
        const graph::testing::BoundedRun run =
            graph::testing::runBounded([&] { return runStoppedCopy(copy, runs); }, std::chrono::minutes(1));
        ASSERT_TRUE(run.finished) << "child " << child << ": signal " << run.signal << ", exit " << run.exitCode
                                  << (run.timedOut ? ", killed at the wall bound" : "");
        std::size_t lines = 0;
        for (std::size_t from = 0, end; (end = run.report.find('\n', from)) != std::string::npos; from = end + 1) {
            const std::string line = run.report.substr(from, end - from);
            EXPECT_EQ(line.rfind(expected, 0), 0u) << "child " << child << ": " << line;
            EXPECT_NE(line.find(" | undone"), std::string::npos) << "child " << child << ": " << line;
            ++lines;
        }
        EXPECT_EQ(lines, static_cast<std::size_t>(runs)) << run.report;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCopy, LimitOutlivesCopyTest, ::testing::ValuesIn(stoppedCopies()),
                         [](const ::testing::TestParamInfo<StoppedCopy> &info) { return std::string(info.param.name); });

} // namespace
} // namespace qob::testing
