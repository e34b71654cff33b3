// Index commands through the C API, in order on one database: each answers
// what it did (a row, or an error naming the index in the way), gives the same
// answer when run inside a transaction that is then rolled back, and the
// rollback leaves the indexes and constraints as they were. Lookups that go
// through the indexes answer the same after every step, and the final schema
// comes back from a reopen.
#include "DriverDatabase.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qob::testing {
namespace {

// SHOW INDEXES and SHOW CONSTRAINT, one sorted "a|b|..." line per row.
std::vector<std::string> schemaOf(qob_driver_db *db) {
    std::vector<std::string> lines;
    for (const char *show : {"SHOW INDEXES", "SHOW CONSTRAINT"}) {
        const Ran ran = runOn(db, show);
        EXPECT_EQ(ran.outcome, ok()) << show;
        for (const auto &row : ran.rows) {
            std::string line = show[5] == 'I' ? "index " : "constraint ";
            for (const std::string &cell : row)
                line += cell + "|";
            lines.push_back(line);
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The one cell of a one-row answer, else the error message.
std::string answerOf(const Ran &ran) {
    if (ran.outcome != ok())
        return ran.outcome.message;
    return ran.rows.size() == 1 && ran.rows[0].size() == 1 ? ran.rows[0][0]
                                                           : "<" + std::to_string(ran.rows.size()) + " rows>";
}

// Reads whose plans use the indexes the steps make and drop.
void expectLookups(qob_driver_db *db) {
    const std::pair<const char *, const char *> probes[] = {
        {"MATCH (n:P {z: 1}) RETURN count(n) AS c", "1"},
        {"MATCH (n:Q {z: 1}) RETURN count(n) AS c", "1"},
        {"MATCH (n:Company {name: 'x'}) RETURN count(n) AS c", "1"},
        {"MATCH (n:P {a: 2, b: 3}) RETURN count(n) AS c", "1"},
    };
    for (const auto &[query, expected] : probes)
        EXPECT_EQ(answerOf(runOn(db, query)), expected) << query;
}

TEST(IndexCommandsTest, AnswersRollbacksAndReopen) {
    DriverDatabase database;
    qob_driver_db *db = database.get();
    ASSERT_EQ(database
                  .run("CREATE (:P {z: 1, a: 2, b: 3}), (:Q {z: 1}), (:Company {name: 'x'}), "
                       "(:Doc {e: [1.0, 0.0]})")
                  .outcome,
              ok());
    struct Step {
        const char *statement;
        const char *answer; // the result cell, or the error message
    };
    const Step steps[] = {
        {"CREATE INDEX i1 FOR (n:P) ON (n.z)", "Index created"},
        {"CREATE INDEX i1 FOR (n:P) ON (n.z)", "Failed or Exists"},
        {"CREATE INDEX i1 FOR (n:Q) ON (n.z)",
         "Cannot create index 'i1': the name is taken by the property index 'i1' on :P(z)"},
        {"CREATE INDEX i2 FOR (n:Q) ON (n.z)",
         "Cannot create index 'i2': the property index 'i1' on :P(z) already covers the key z under every label"},
        {"CREATE INDEX ON :Q(z)", "Exists: index i1 covers z under every label"},
        {"CREATE INDEX pair FOR (n:P) ON (n.a, n.b)", "Index created"},
        {"CREATE VECTOR INDEX pair ON :Doc(e) OPTIONS {dimension: 2}",
         "Cannot create vector index 'pair': the name is taken by the composite index 'pair' on :P(a, b)"},
        {"CREATE VECTOR INDEX v ON :Doc(e) OPTIONS {dimension: 2}", "Index created"},
        {"CREATE VECTOR INDEX v ON :Doc(e) OPTIONS {dimension: 2}", "Vector index 'v' already exists."},
        {"CREATE INDEX v FOR (n:Doc) ON (n.e)",
         "Cannot create index 'v': the name is taken by the vector index 'v' on :Doc(e)"},
        {"CREATE CONSTRAINT u FOR (n:Company) REQUIRE n.name IS UNIQUE", "Constraint created"},
        {"CREATE INDEX ON :Person(name)", "Exists: index u_idx covers name under every label"},
        {"DROP INDEX ON :Company(name)", "Cannot drop index 'u_idx': constraint 'u' depends on it"},
        {"CREATE INDEX w_a_idx FOR (n:P) ON (n.k)", "Index created"},
        {"CREATE CONSTRAINT w FOR (n:P) REQUIRE (n.c, n.a) IS NODE KEY",
         "Cannot create constraint 'w': Cannot create index 'w_a_idx': the name is taken by the property index "
         "'w_a_idx' on :P(k)"},
        {"DROP INDEX nosuch", "Index 'nosuch' does not exist"},
        {"DROP INDEX ON :P(a)", "Index on :P(a) does not exist"},
        {"CALL dbms.dropLabelIndex()", "Index 'node_label_idx' does not exist"},
        {"DROP INDEX pair", "Index dropped"},
        {"DROP INDEX pair", "Index 'pair' does not exist"},
        {"DROP INDEX ON :P(z)", "Index dropped"},
        {"CREATE INDEX i2 FOR (n:Q) ON (n.z)", "Index created"},
        {"DROP INDEX v", "Index dropped"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.statement);
        const std::vector<std::string> before = schemaOf(db);
        ASSERT_EQ(database.run("BEGIN").outcome, ok());
        EXPECT_EQ(answerOf(database.run(step.statement)), step.answer) << "inside a transaction";
        ASSERT_EQ(database.run("ROLLBACK").outcome, ok());
        EXPECT_EQ(schemaOf(db), before) << "rolled back";
        expectLookups(db);

        const Ran ran = database.run(step.statement);
        EXPECT_EQ(answerOf(ran), step.answer);
        const bool changed = ran.outcome == ok() && std::string(step.answer).find("created") != std::string::npos;
        const bool dropped = ran.outcome == ok() && std::string(step.answer) == "Index dropped";
        EXPECT_EQ(schemaOf(db) != before, changed || dropped) << "only a command that answers so changes the schema";
        expectLookups(db);
    }
    const std::vector<std::string> expected = {
        "constraint u|unique|node|Company|name|",
        "index i2|property|NODE|Q|z|every label|",
        "index u_idx|property|NODE|Company|name|every label|",
        "index w_a_idx|property|NODE|P|k|every label|",
    };
    EXPECT_EQ(schemaOf(db), expected);
    database.reopen();
    db = database.get();
    EXPECT_EQ(schemaOf(db), expected);
    expectLookups(db);
}

} // namespace
} // namespace qob::testing
