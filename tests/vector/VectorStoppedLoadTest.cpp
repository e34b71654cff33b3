// A bulk load into a vector index that its time-out stops returns soon after
// the time-out, with none of its writes kept: the undo does not mend the
// graph node by node for writes the rollback discards anyway.
#include "LiveNodesCheck.hpp"

#include "query/QueryExceptions.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <random>

namespace graph::vector::testing {
namespace {

TEST(VectorStoppedLoadTest, ATimedOutBulkLoadReturnsSoonAndKeepsNothing) {
    graph::testing::TempDir dir;
    StatementDatabase db;
    db.open(dir.file("stopped.qob"));
    db.run("CREATE VECTOR INDEX vd ON :D(emb) OPTIONS {dimension: 128, metric: 'L2'}");
    db.run("UNWIND range(1, 300) AS i CREATE (:D {uid: -i, emb: [x IN range(1, 128) | toFloat((i * x) % 17)]})");

    std::mt19937 generator(3);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    PropertyList rows;
    for (std::int64_t uid = 0; uid < 6000; ++uid) {
        PropertyList emb;
        for (int c = 0; c < 128; ++c)
            emb.emplace_back(uniform(generator));
        rows.emplace_back(PropertyList{PropertyValue(uid), PropertyValue(std::move(emb))});
    }
    constexpr int kTimeoutMs = 2000;
    db.run("CALL dbms.setConfig('query.timeout_ms', " + std::to_string(kTimeoutMs) + ")");
    const std::clock_t start = std::clock();
    EXPECT_THROW(db.run("UNWIND $rows AS r CREATE (:D {uid: r[0], emb: r[1]})", {{"rows", PropertyValue(rows)}}),
                 query::QueryTimeoutException);
    // Processor time, which a busy machine does not stretch as it does the
    // wall clock: the load's part of it is at most the time-out, so within
    // twice the time-out the undo took less than the load. Undoing the
    // insertions one by one took several times what they had.
    const double cpuMs = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    EXPECT_LT(cpuMs, 2 * kTimeoutMs);

    db.run("CALL dbms.setConfig('query.timeout_ms', 86400000)");
    const auto live = vectorsById(db.run("MATCH (n:D) RETURN id(n), n.emb").rows);
    EXPECT_EQ(live.size(), 300u) << "the stopped load kept nothing";
    expectSearchReturnsEveryLiveNode(*db.index("vd"), live);
}

} // namespace
} // namespace graph::vector::testing
