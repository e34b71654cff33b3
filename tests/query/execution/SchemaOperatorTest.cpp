/*
 * Runs index and constraint statements as query text and checks what they report, whether they
 * flag a schema change, which errors they raise and what SHOW lists. The fixture supplies the
 * database, and two small helpers turn result rows into strings that can be compared in one step.
 * The statements of a test share one database, so their order matters. The last test checks that a
 * statement which breaks a constraint leaves the graph as it was, also after the database is
 * reopened.
 */
#include "WriteFixture.hpp"

#include "query/execution/Record.hpp"

#include <algorithm>

namespace graph::query::testing {
namespace {

using SchemaTest = WriteFixture;

// Reads the "result" column without checking for it, so it fits only statements whose rows carry
// one. No rows give an empty list.
std::vector<std::string> resultsOf(const StatementResult &result) {
    std::vector<std::string> texts;
    for (const execution::Record &row : result.rows)
        texts.push_back(valueToString(*row.getValue("result")));
    return texts;
}

// One row of SHOW INDEXES or SHOW CONSTRAINTS as "name|type|entity|label|properties".
std::vector<std::string> describedRows(const StatementResult &result) {
    std::vector<std::string> rows;
    for (const execution::Record &row : result.rows) {
        std::string text;
        // Leaves out the separator while the text is empty, that is, before the name. This relies
        // on the name not being empty.
        for (const char *column : {"name", "type", "entity", "label", "properties"})
            text += (text.empty() ? "" : "|") + row.getValue(column)->asString();
        rows.push_back(text);
    }
    // Sorted so that comparisons do not depend on the order in which SHOW lists things.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Columns common to both SHOW statements, in the order they are returned.
const std::vector<std::string> kDescribed = {"name", "type", "entity", "label", "properties"};

TEST_F(SchemaTest, StatementsTable) {
    using Texts = std::vector<std::string>;
    struct Case {
        const char *name;
        const char *query;
        Texts results;
        bool changed;
    };
    // In order, on one database.
    const std::vector<Case> cases = {
        {"create", "CREATE INDEX idx FOR (n:P) ON (n.name)", {"Index created"}, true},
        {"create again", "CREATE INDEX idx FOR (n:P) ON (n.name)", {"Failed or Exists"}, false},
        {"composite", "CREATE INDEX pair FOR (n:P) ON (n.a, n.b)", {"Index created"}, true},
        {"drop by label", "DROP INDEX ON :P(name)", {"Index dropped"}, true},
        {"create constraint", "CREATE CONSTRAINT u FOR (n:P) REQUIRE n.id IS UNIQUE", {"Constraint created"}, true},
        {"drop constraint", "DROP CONSTRAINT u", {"Constraint dropped"}, true},
        {"drop missing constraint if exists", "DROP CONSTRAINT u IF EXISTS", {}, false},
        {"vector index", "CREATE VECTOR INDEX v ON :Doc(e) OPTIONS {dimension: 3}", {"Index created"}, true},
        {"drop vector index", "DROP INDEX v", {"Index dropped"}, true},
    };
    // Cases build on what earlier ones left behind. The second create finds idx and reports that
    // in its result row, without an error and without a schema change. The drop by label then
    // removes idx through its label and key. The conditional drop gives no row, as u is already
    // gone. Only the composite index is left at the end.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const StatementResult result = run(c.query);
        EXPECT_EQ(resultsOf(result), c.results);
        EXPECT_EQ(result.schemaChanged, c.changed);
    }
    // Reopening comes last, so the outcome of the whole sequence is what gets checked.
    reopenAndCheck();
}

TEST_F(SchemaTest, ShowListsWhatExists) {
    EXPECT_TRUE(run("SHOW CONSTRAINT").rows.empty());
    run("CREATE INDEX pair FOR (n:P) ON (n.a, n.b)");
    run("CREATE CONSTRAINT u FOR (n:P) REQUIRE n.id IS UNIQUE");
    run("CREATE CONSTRAINT r FOR ()-[r:R]-() REQUIRE r.since IS NOT NULL");
    const StatementResult indexes = run("SHOW INDEXES");
    std::vector<std::string> indexColumns = kDescribed;
    // SHOW INDEXES has one column more than SHOW CONSTRAINT, placed at the end.
    indexColumns.push_back("covers");
    EXPECT_EQ(indexes.columns, indexColumns);
    const std::vector<std::string> listed = describedRows(indexes);
    // Searches for one entry, so further indexes in the list do not matter.
    EXPECT_NE(std::find(listed.begin(), listed.end(), "pair|composite|NODE|P|a,b"), listed.end());
    const StatementResult constraints = run("SHOW CONSTRAINT");
    EXPECT_EQ(constraints.columns, kDescribed);
    // Constraints spell the entity in lower case, while the index above has NODE in capitals.
    EXPECT_EQ(describedRows(constraints), std::vector<std::string>({"r|not_null|edge|R|since", "u|unique|node|P|id"}));
    // Listing must not be reported as a schema change.
    EXPECT_FALSE(constraints.schemaChanged);
}

TEST_F(SchemaTest, ErrorsTable) {
    // Needed by the last case, which creates the same vector index again.
    run("CREATE VECTOR INDEX v ON :Doc(e) OPTIONS {dimension: 3}");
    struct Case {
        const char *name;
        const char *query;
        const char *error;
    };
    // Dropping something absent is an error when IF EXISTS is not given. A repeated vector index
    // is an error too, unlike a repeated plain index, which only reports it in a result row.
    const std::vector<Case> cases = {
        {"drop missing constraint", "DROP CONSTRAINT nope", "Constraint 'nope' does not exist"},
        {"drop missing index by name", "DROP INDEX nope", "Index 'nope' does not exist"},
        {"drop missing index by key", "DROP INDEX ON :P(name)", "Index on :P(name) does not exist"},
        {"vector index again", "CREATE VECTOR INDEX v ON :Doc(e) OPTIONS {dimension: 3}",
         "Vector index 'v' already exists."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.query), c.error);
    }
}

TEST_F(SchemaTest, ViolatingCreateLeavesNoPartialWrites) {
    run("CREATE CONSTRAINT u FOR (n:P) REQUIRE n.id IS UNIQUE");
    run("CREATE (:P {id: 1})");
    const std::string before = graphText();
    struct Case {
        const char *name;
        const char *query;
    };
    // In the first batch 2 and 3 are fine and the second 2 clashes with a row of the same
    // statement. In the next one 2 passes and 1 meets the stored node, so the :X nodes and their
    // edges must vanish too. The last creates a valid node with id 5 and breaks the rule only in
    // SET.
    const std::vector<Case> cases = {
        {"batch with a duplicate", "UNWIND [2, 3, 2] AS i CREATE (:P {id: i})"},
        {"clash with a stored node", "UNWIND [2, 1] AS i CREATE (:X)-[:T]->(:P {id: i})"},
        {"clash through SET", "CREATE (n:P {id: 5}) SET n.id = 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = errorOf(c.query);
        // Checks only the start of the message, and prints the whole text on failure.
        EXPECT_TRUE(error.starts_with("Constraint violation: '")) << error;
        EXPECT_EQ(graphText(), before);
    }
    reopenAndCheck();
    // Compared again after reopening, so a leftover that was only written to storage would show
    // too.
    EXPECT_EQ(graphText(), before);
}

} // namespace
} // namespace graph::query::testing
