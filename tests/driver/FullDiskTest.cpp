// Writes on a disk that fills up: a process whose files may not grow past a
// limit (RLIMIT_FSIZE, SIGXFSZ ignored) meets what a full disk does to its
// writes. Every write the host was told succeeded is in the database, in the
// process and after the next open; every one that failed left nothing; the
// failure names the file and the system's reason.
#include "DriverDatabase.hpp"
#include "support/BoundedChild.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <csignal>
#include <algorithm>
#include <sstream>

#include <sys/resource.h>

namespace qob::testing {
namespace {

using ::testing::HasSubstr;

constexpr int kNodesPerBatch = 200;
constexpr int kMaxBatches = 200;
// Above the log's preallocated 2 MiB plus a checkpoint's worth of records, so
// that the database file is the first to meet the limit.
constexpr rlim_t kFileLimit = 4u << 20;

const std::string kFullDiskBatch = "UNWIND range(1, " + std::to_string(kNodesPerBatch) +
                           ") AS x CREATE (:F {batch: $k, s: $s + toString(x)})";

std::int64_t countFullDiskNodes(qob_driver_db *db) {
    const Ran ran = runOn(db, "MATCH (n:F) RETURN count(n)");
    return ran.outcome == ok() && ran.rows.size() == 1 ? std::stoll(ran.rows[0][0]) : -1;
}

// One batch as a host writes it: whether its commit returned success, and
// the first call that failed (ok when none did).
struct BatchStep {
    bool committed = false;
    Outcome failure = ok();
};

BatchStep statementBatch(qob_driver_db *db, const qob_driver_params *params) {
    const Outcome outcome = runOn(db, kFullDiskBatch, params).outcome;
    return {outcome == ok(), outcome};
}

BatchStep transactionBatch(qob_driver_db *db, const qob_driver_params *params) {
    qob_driver_txn *txn = nullptr;
    Outcome outcome = outcomeOf([&](auto e) { return qob_driver_txn_begin(db, &txn, e); });
    if (outcome != ok())
        return {false, outcome};
    qob_driver_result *result = nullptr;
    outcome = drain(outcomeOf([&](auto e) { return qob_driver_txn_execute(txn, kFullDiskBatch.c_str(), params, &result, e); }),
                    result)
                  .outcome;
    if (outcome == ok())
        outcome = outcomeOf([&](auto e) { return qob_driver_txn_commit(txn, e); });
    // Rolls back a transaction whose commit failed.
    qob_driver_txn_close(txn, nullptr);
    return {outcome == ok(), outcome};
}

// A host save after each batch: a failed save acknowledges nothing, and
// takes back nothing the batch's commit acknowledged.
BatchStep savedBatch(qob_driver_db *db, const qob_driver_params *params) {
    BatchStep step = statementBatch(db, params);
    if (step.committed)
        step.failure = outcomeOf([&](auto e) { return qob_driver_db_save(db, e); });
    return step;
}

struct WriteRoad {
    const char *name;
    BatchStep (*batch)(qob_driver_db *, const qob_driver_params *);
};

void PrintTo(const WriteRoad &road, std::ostream *os) { *os << road.name; }

// What the child saw: the batches acknowledged, the first failure, the count
// it read then, and a later write's failure; one field a line.
struct FullDiskReport {
    int acknowledged = 0;
    Outcome failure = ok();
    std::int64_t countInProcess = -1;
    Outcome later = ok();
};

std::string encodeReport(const FullDiskReport &r) {
    return std::to_string(r.acknowledged) + "\n" + std::to_string(r.failure.status) + "\n" + r.failure.message +
           "\n" + std::to_string(r.countInProcess) + "\n" + std::to_string(r.later.status) + "\n" +
           r.later.message + "\n";
}

FullDiskReport decodeReport(const std::string &text) {
    std::istringstream in(text);
    FullDiskReport r;
    std::string line;
    std::getline(in, line);
    r.acknowledged = std::stoi(line);
    std::getline(in, line);
    r.failure.status = r.failure.code = std::stoi(line);
    std::getline(in, r.failure.message);
    std::getline(in, line);
    r.countInProcess = std::stoll(line);
    std::getline(in, line);
    r.later.status = r.later.code = std::stoi(line);
    std::getline(in, r.later.message);
    return r;
}

// In a child: batches until one fails, a count, then one more batch (the disk
// is still full). The child ends without a close, as a host stopped on a
// full disk does.
std::string fillUp(const WriteRoad &road, const std::string &path) {
    const rlimit limit{kFileLimit, kFileLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
    qob_driver_db *db = nullptr;
    if (qob_driver_db_open(path.c_str(), &db, nullptr) != QOB_DRIVER_OK)
        return "open failed";
    ParamsPtr params = newParams();
    qob_driver_params_set_string(params.get(), "s", std::string(140, 'a').c_str(), nullptr);
    FullDiskReport report;
    for (int k = 1; k <= kMaxBatches && report.failure == ok(); ++k) {
        qob_driver_params_set_int64(params.get(), "k", k, nullptr);
        const BatchStep step = road.batch(db, params.get());
        report.acknowledged += step.committed ? 1 : 0;
        report.failure = step.failure;
    }
    report.countInProcess = countFullDiskNodes(db);
    const BatchStep later = road.batch(db, params.get());
    report.acknowledged += later.committed ? 1 : 0;
    report.later = later.failure;
    return encodeReport(report);
}

class FullDiskTest : public ::testing::TestWithParam<WriteRoad> {};

TEST_P(FullDiskTest, AcknowledgedWritesAreExactlyThoseKept) {
    graph::testing::TempDir dir;
    const std::string path = dir.file("f.db");
    const graph::testing::BoundedRun run =
        graph::testing::runBounded([&] { return fillUp(GetParam(), path); }, std::chrono::minutes(5));
    ASSERT_TRUE(run.finished) << "signal " << run.signal << (run.timedOut ? ", killed at the wall bound" : "");
    ASSERT_EQ(std::count(run.report.begin(), run.report.end(), '\n'), 6) << run.report;
    const FullDiskReport report = decodeReport(run.report);

    ASSERT_NE(report.failure, ok()) << "no write failed below the limit";
    EXPECT_GT(report.acknowledged, 0);
    // The failure names the file that could not grow (the database or its
    // log) and why.
    EXPECT_THAT(report.failure.message, HasSubstr(path)) << report.failure.message;
    EXPECT_THAT(report.failure.message, HasSubstr("File too large")) << report.failure.message;
    EXPECT_THAT(report.later.message, HasSubstr("File too large")) << "the disk stayed full";

    const std::int64_t acknowledged = std::int64_t{report.acknowledged} * kNodesPerBatch;
    EXPECT_EQ(report.countInProcess, acknowledged);
    qob_driver_db *db = nullptr;
    ASSERT_EQ(qob_driver_db_open(path.c_str(), &db, nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(countFullDiskNodes(db), acknowledged) << "after the next open";
    EXPECT_EQ(qob_driver_db_close(db, nullptr), QOB_DRIVER_OK);
}

INSTANTIATE_TEST_SUITE_P(Roads, FullDiskTest,
                         ::testing::Values(WriteRoad{"statement", statementBatch}, WriteRoad{"transaction", transactionBatch},
                                           WriteRoad{"saveAfterEachBatch", savedBatch}),
                         [](const ::testing::TestParamInfo<WriteRoad> &info) { return std::string(info.param.name); });

} // namespace
} // namespace qob::testing
