// PROFILE answers what its statement answers, then timing rows: the same
// columns and rows as the statement run alone (none for one ending in an
// update), the columns phase, total_time_ms and calls after them, and at
// least the row timing the whole statement. It changes the graph as the
// statement alone does; a statement with a column named as a timing column
// is refused. Both roads into the engine, every kind of statement.
#include "support/CApiQueryHook.hpp"
#include "support/InProcessQueryHook.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using graph::testing::QueryHook;
using graph::testing::QueryOutcome;
using Strings = std::vector<std::string>;

struct ProfiledStatement {
    const char *kind;
    const char *statement;
};

// Three :Z nodes, one linked to a :Y.
const char *const kProfileGraph = "CREATE (:Z {v: 1})-[:R]->(:Y {v: 10}), (:Z {v: 2}), (:Z {v: 3})";

// What the graph holds afterwards, to compare the two runs' effects.
const char *const kProfileDump =
    "MATCH (n) OPTIONAL MATCH (n)-[r]->(m) RETURN labels(n) AS l, properties(n) AS p, type(r) AS t, m.v AS mv "
    "ORDER BY toString(l), toString(p), t, mv";

const std::vector<ProfiledStatement> &profiledStatements() {
    static const std::vector<ProfiledStatement> statements = {
        {"read", "MATCH (z:Z) RETURN z.v AS v ORDER BY v"},
        {"read of nodes", "MATCH (z:Z)-[r]->(y) RETURN z, r, y"},
        {"read without a match", "RETURN 1 AS x"},
        {"aggregate", "UNWIND range(1, 10) AS x RETURN sum(x)"},
        {"union", "RETURN 1 AS x UNION RETURN 2 AS x"},
        {"read of nothing", "MATCH (n:Missing) RETURN n"},
        {"write without RETURN", "MATCH (z:Z) SET z.v = 3"},
        {"write with RETURN", "MATCH (z:Z) SET z.w = z.v * 2 RETURN z.w AS w ORDER BY w"},
        {"CREATE", "CREATE (:Z {v: 1})"},
        {"CREATE with RETURN", "CREATE (n:N {v: 9}) RETURN n"},
        {"MERGE", "MERGE (:Z {v: 4})"},
        {"DELETE", "MATCH (y:Y) DETACH DELETE y"},
        {"DELETE of nodes the rows held", "MATCH (z:Z) WHERE z.v > 1 DELETE z"},
        {"REMOVE", "MATCH (z:Z) REMOVE z.v"},
        {"FOREACH", "MATCH (z:Z) FOREACH (x IN [1, 2] | CREATE (:L {v: x}))"},
        {"subquery write", "UNWIND [1, 2] AS x CALL { CREATE (:C) } RETURN x"},
        {"schema: create index", "CREATE INDEX zv FOR (n:Z) ON (n.v)"},
        {"schema: create constraint", "CREATE CONSTRAINT yv FOR (n:Y) REQUIRE n.v IS UNIQUE"},
        {"schema: show", "SHOW INDEXES"},
        {"CALL writing", "CALL dbms.setConfig('query.slow_log.threshold_ms', 5)"},
        {"CALL reading", "CALL algo.shortestPath(1, 2) YIELD step RETURN step"},
        {"CALL without YIELD", "CALL dbms.getConfig('query.slow_log.threshold_ms')"},
        {"CALL of a schema change", "CALL dbms.createLabelIndex()"},
    };
    return statements;
}

using HookMaker = std::function<std::unique_ptr<QueryHook>(const std::string &path)>;

// Runs the graph, then text, on a database of its own; then the dump.
std::pair<QueryOutcome, QueryOutcome> runFresh(const HookMaker &make, const std::string &text) {
    graph::testing::TempDir dir;
    const std::unique_ptr<QueryHook> hook = make(dir.file("profile.db"));
    const QueryOutcome graph = hook->run(kProfileGraph, {});
    EXPECT_FALSE(graph.error) << *graph.error;
    QueryOutcome outcome = hook->run(text, {});
    QueryOutcome dump = hook->run(kProfileDump, {});
    return {std::move(outcome), std::move(dump)};
}

void expectProfileMatches(const HookMaker &make) {
    const Strings timing{"phase", "total_time_ms", "calls"};
    for (const ProfiledStatement &c : profiledStatements()) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.statement);
        const auto [plain, plainDump] = runFresh(make, c.statement);
        const auto [profiled, profiledDump] = runFresh(make, std::string("PROFILE ") + c.statement);
        ASSERT_FALSE(plain.error) << *plain.error;
        ASSERT_FALSE(profiled.error) << *profiled.error;

        Strings columns = plain.columns;
        columns.insert(columns.end(), timing.begin(), timing.end());
        EXPECT_EQ(profiled.columns, columns);
        ASSERT_GT(profiled.rows.size(), plain.rows.size());
        for (size_t i = 0; i < plain.rows.size(); ++i) {
            Strings row = plain.rows[i];
            row.insert(row.end(), {"null", "null", "null"});
            EXPECT_EQ(profiled.rows[i], row) << "row " << i;
        }
        bool sawStatement = false;
        for (size_t i = plain.rows.size(); i < profiled.rows.size(); ++i) {
            const Strings &row = profiled.rows[i];
            ASSERT_EQ(row.size(), columns.size());
            for (size_t j = 0; j < plain.columns.size(); ++j)
                EXPECT_EQ(row[j], "null") << "timing row " << i << ", column " << columns[j];
            const std::string &phase = row[plain.columns.size()];
            EXPECT_EQ(phase.front(), '\'') << phase;
            EXPECT_NE(row[plain.columns.size() + 1], "null");
            EXPECT_NE(row[plain.columns.size() + 2], "null");
            sawStatement = sawStatement || phase == "'statement'";
        }
        EXPECT_TRUE(sawStatement);
        EXPECT_EQ(profiledDump.rows, plainDump.rows);
    }
}

// A statement's column named as a timing column would make its rows and the
// timing rows indistinguishable: refused, naming the column, before the
// statement runs.
void expectTimingNamesRefused(const HookMaker &make) {
    const struct {
        const char *column;
        const char *statement;
    } cases[] = {
        {"phase", "RETURN 7 AS x, 8 AS phase"},
        {"phase", "MATCH (phase:Z) RETURN *"},
        {"total_time_ms", "MATCH (z:Z) RETURN z.v AS total_time_ms ORDER BY total_time_ms"},
        {"total_time_ms", "RETURN 1 AS total_time_ms UNION RETURN 2 AS total_time_ms"},
        {"calls", "CREATE (n:N {v: 9}) RETURN n AS calls"},
        {"calls", "UNWIND [1, 2] AS x WITH count(x) AS calls RETURN calls"},
        {"phase", "RETURN 1 AS phase, 2 AS calls, 3 AS total_time_ms"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.statement);
        const auto [plain, plainDump] = runFresh(make, "RETURN 1 AS x");
        const auto [profiled, profiledDump] = runFresh(make, std::string("PROFILE ") + c.statement);
        ASSERT_TRUE(profiled.error);
        EXPECT_NE(profiled.error->find(std::string("column named '") + c.column + "'"), std::string::npos)
            << *profiled.error;
        EXPECT_EQ(profiledDump.rows, plainDump.rows);
        // The same statement unprofiled answers as before.
        const auto [alone, aloneDump] = runFresh(make, c.statement);
        EXPECT_FALSE(alone.error) << *alone.error;
    }
}

TEST(ProfileRows, StatementRowsThenTimingRowsInProcess) {
    expectProfileMatches(
        [](const std::string &path) { return std::make_unique<graph::testing::InProcessQueryHook>(path); });
}

TEST(ProfileRows, StatementRowsThenTimingRowsThroughCApi) {
    expectProfileMatches([](const std::string &path) { return std::make_unique<graph::testing::CApiQueryHook>(path); });
}

TEST(ProfileRows, TimingColumnNamesRefusedInProcess) {
    expectTimingNamesRefused(
        [](const std::string &path) { return std::make_unique<graph::testing::InProcessQueryHook>(path); });
}

TEST(ProfileRows, TimingColumnNamesRefusedThroughCApi) {
    expectTimingNamesRefused(
        [](const std::string &path) { return std::make_unique<graph::testing::CApiQueryHook>(path); });
}

} // namespace
