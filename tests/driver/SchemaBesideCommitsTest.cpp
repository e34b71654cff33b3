// Schema commands on one handle while other handles of the same file commit
// writes that change indexed properties: every commit and every index or
// constraint made survives, lookups through the indexes answer in full, and a
// reopen loads the index state the last save wrote. The ThreadSanitizer run
// (scripts/tsan.sh) checks the lock order of these paths here: index-state
// saves at commit beside index and constraint creation.
#include "DriverDatabase.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qob::testing {
namespace {

std::string cellOf(qob_driver_db *db, const std::string &text) {
    const Ran ran = runOn(db, text);
    return ran.rows.size() == 1 && ran.rows[0].size() == 1 ? ran.rows[0][0] : ran.outcome.message;
}

TEST(SchemaBesideCommitsTest, SchemaCommandsWhileHandlesCommitIndexedWrites) {
    constexpr int kWriters = 3;
    constexpr int kCommits = 30;
    DriverDatabase database;
    ASSERT_EQ(database.run("CREATE INDEX ON :P(k)").outcome, ok());
    ASSERT_EQ(database.run("CREATE (:L {k: -1})").outcome, ok());

    std::vector<qob_driver_db *> handles(kWriters, nullptr);
    for (qob_driver_db *&handle : handles)
        ASSERT_EQ(outcomeOf([&](auto e) { return qob_driver_db_open(database.path().c_str(), &handle, e); }), ok());

    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kCommits; ++i) {
                const std::string k = std::to_string(w * 1000 + i);
                // New keys in the label and property indexes, and a change of
                // an indexed value, each one commit.
                if (runOn(handles[w], "CREATE (:P:Q {k: " + k + ", w: " + std::to_string(w) + "})").outcome !=
                        ok() ||
                    runOn(handles[w], "MATCH (n:P {k: " + k + "}) SET n.v = " + k + ", n.k = " + k).outcome !=
                        ok())
                    ++failures;
            }
        });
    const std::vector<std::string> schema = {
        "CREATE INDEX ON :P(w)",
        "CREATE CONSTRAINT qk FOR (n:Q) REQUIRE n.k IS UNIQUE",
        "CREATE INDEX pv FOR (n:P) ON (n.v)",
        "CREATE INDEX pair FOR (n:P) ON (n.k, n.w)",
        "CREATE CONSTRAINT lk FOR (n:L) REQUIRE n.k IS NOT NULL",
        "DROP INDEX pair",
        "CREATE INDEX ON :Q(v)",
    };
    for (const std::string &statement : schema)
        EXPECT_EQ(database.run(statement).outcome, ok()) << statement;
    for (std::thread &writer : writers)
        writer.join();
    EXPECT_EQ(failures.load(), 0);
    for (qob_driver_db *handle : handles)
        EXPECT_EQ(qob_driver_db_close(handle, nullptr), 0);

    const auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        qob_driver_db *db = database.get();
        const std::string total = std::to_string(kWriters * kCommits);
        EXPECT_EQ(cellOf(db, "MATCH (n:P) RETURN count(n) AS c"), total);
        EXPECT_EQ(cellOf(db, "MATCH (n:Q) WHERE n.v >= 0 RETURN count(n) AS c"), total);
        for (int w = 0; w < kWriters; ++w) {
            EXPECT_EQ(cellOf(db, "MATCH (n:P) WHERE n.w = " + std::to_string(w) + " RETURN count(n) AS c"),
                      std::to_string(kCommits));
            const std::string last = std::to_string(w * 1000 + kCommits - 1);
            EXPECT_EQ(cellOf(db, "MATCH (n:P {k: " + last + "}) RETURN n.v AS v"), last);
            EXPECT_EQ(cellOf(db, "MATCH (n:P) WHERE n.v = " + last + " RETURN n.k AS k"), last);
        }
        const Ran indexes = database.run("SHOW INDEXES");
        ASSERT_EQ(indexes.outcome, ok());
        const auto listed = [&](const std::string &name) {
            return std::any_of(indexes.rows.begin(), indexes.rows.end(), [&](const auto &row) {
                return std::find(row.begin(), row.end(), name) != row.end();
            });
        };
        EXPECT_TRUE(listed("pv"));
        EXPECT_FALSE(listed("pair")) << "a dropped index stays dropped";
        const Ran duplicate = database.run("CREATE (:Q {k: 1})");
        EXPECT_EQ(duplicate.outcome.message.rfind("Constraint violation: 'qk' - duplicate value '1'", 0), 0u)
            << duplicate.outcome.message;
        EXPECT_EQ(database.run("CREATE (:L)").outcome.message,
                  "Constraint violation: 'lk' - property 'k' must not be null");
    };
    check("open");
    database.reopen();
    check("reopened");
}

} // namespace
} // namespace qob::testing
