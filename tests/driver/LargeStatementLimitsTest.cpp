// A statement that writes or returns a lot stays inside its time-out and
// memory limit: SET items are checked and written together, and the rows
// gathered for a result count as the run's work.
#include "DriverDatabase.hpp"

#include <chrono>
#include <string>

namespace qob::testing {
namespace {

std::string setItems(std::size_t count) {
    std::string text = "MATCH (n:N) SET ";
    for (std::size_t i = 0; i < count; ++i)
        text += (i == 0 ? "n.k" : ", n.k") + std::to_string(i) + " = " + std::to_string(i);
    return text;
}

void limitRuns(DriverDatabase &db, int timeoutMs, int maxMemoryMb) {
    ASSERT_EQ(db.run("CALL dbms.setConfig('query.timeout_ms', " + std::to_string(timeoutMs) + ")").outcome, ok());
    ASSERT_EQ(db.run("CALL dbms.setConfig('query.max_memory_mb', " + std::to_string(maxMemoryMb) + ")").outcome,
              ok());
}

// Thousands of items on one node are one property write, well inside a
// time-out that one write per item overran many times.
TEST(LargeStatementLimitsTest, ManySetItemsOnOneEntityAreOneWrite) {
    DriverDatabase db;
    ASSERT_EQ(db.run("CREATE (:N)").outcome, ok());
    limitRuns(db, 5000, 0);
    const Ran set = db.run(setItems(3000));
    ASSERT_EQ(set.outcome, ok());
    const Ran read = db.run("MATCH (n:N) RETURN size(keys(n)) AS keys, n.k0 AS first, n.k2999 AS last");
    ASSERT_EQ(read.outcome, ok());
    EXPECT_EQ(read.rows, (std::vector<std::vector<std::string>>{{"3000", "0", "2999"}}));
}

// Items keep their order and see earlier items' writes wherever a value
// reads the entity.
TEST(LargeStatementLimitsTest, BatchedItemsKeepTheirOrder) {
    DriverDatabase db;
    ASSERT_EQ(db.run("CREATE (:N {gone: 1, kept: 2})").outcome, ok());
    const Ran set = db.run("MATCH (n:N) SET n.a = 1, n.a = 2, n.b = n.a + 1, n.gone = null, n += {c: 3, kept: null}, "
                           "n.d = 4 RETURN n.a AS a, n.b AS b, n.c AS c, n.d AS d, n.kept AS kept, size(keys(n)) AS k");
    ASSERT_EQ(set.outcome, ok());
    EXPECT_EQ(set.rows, (std::vector<std::vector<std::string>>{{"2", "3", "3", "4", "null", "4"}}));
    const Ran replaced = db.run("MATCH (n:N) SET n.z = 9, n = {only: 1}, n.after = 2 RETURN keys(n) AS k, n.only AS o, "
                                "n.after AS a, n.z AS z");
    ASSERT_EQ(replaced.outcome, ok());
    EXPECT_EQ(replaced.rows, (std::vector<std::vector<std::string>>{{"list", "1", "2", "null"}}));
}

// A result of millions of rows meets the time-out while its rows are
// gathered, and never ends with success after the deadline.
TEST(LargeStatementLimitsTest, GatheringResultRowsMeetsTheTimeOut) {
    DriverDatabase db;
    limitRuns(db, 300, 0);
    const auto start = std::chrono::steady_clock::now();
    const Ran ran = db.run("UNWIND range(1, 3000000) AS x RETURN x");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ran.outcome.message, "Query exceeded timeout of 300ms");
    EXPECT_LT(took, std::chrono::seconds(10));
}

} // namespace
} // namespace qob::testing
