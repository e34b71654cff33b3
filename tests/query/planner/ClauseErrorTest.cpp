/*
 * Pins the errors raised while clauses are planned, and the write and schema flags the builder
 * sets along the way. Error rows run clauses on a fresh PlanQuery and compare the whole message of
 * the exception. Schema rows call LogicalPlanBuilder directly and compare the plan text. The flags
 * stay on the builder that planned the statement, so checks that expect different flags use
 * separate builders.
 */
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "planner/PlanQuery.hpp"

namespace graph::query::testing {
namespace {

struct ErrorCase {
    const char *name;
    // Runs the clauses in order on an empty query; one of the calls has to throw.
    std::function<void(PlanQuery &)> clauses;
    const char *message;
};

// Found by gtest through argument-dependent lookup, so it must stay in the namespace of ErrorCase.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const ErrorCase &row, std::ostream *out) { *out << row.name; }

class ClauseErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Only std::runtime_error is caught; an exception of another type leaves the body and gtest
// reports it as a failure.
TEST_P(ClauseErrorTest, FailsWithTheMessage) {
    const ErrorCase &row = GetParam();
    PlanQuery query;
    try {
        row.clauses(query);
        // Reached only when nothing was thrown. FAIL records the failure and returns, and the text
        // shows the plan that was built by mistake.
        FAIL() << "planned " << query.text();
    } catch (const std::runtime_error &error) {
        // Compares the full text, so any change of wording in a message has to be made in the
        // table as well.
        EXPECT_STREQ(error.what(), row.message);
    }
}

// Rows whose error depends on position put a valid match first, or leave it out on purpose. The
// requireInput rows call the builder with a null plan: mode 1 gives the message about a missing
// MATCH or CREATE, while mode 7 is rejected as a mode.
const ErrorCase kErrorCases[] = {
    {"WithFirst", [](PlanQuery &q) { q.with("1 AS x"); }, 
     "A query cannot start with WITH: start it with UNWIND or RETURN (UNWIND [1] AS x RETURN x), or with a reading clause"},
    {"SetFirst", [](PlanQuery &q) { q.set("n.x = 1"); }, "SET clause must follow a MATCH or CREATE clause."},
    {"RemoveFirst", [](PlanQuery &q) { q.remove("n.x"); }, "REMOVE clause must follow a MATCH or CREATE clause."},
    {"DeleteFirst", [](PlanQuery &q) { q.del({"n"}); }, "DELETE clause must follow a MATCH or CREATE clause."},
    {"RequireInputMode1", [](PlanQuery &q) { q.builder.requireInput(nullptr, "UNWIND", 1); },
     "UNWIND clause must follow a MATCH or CREATE clause."},
    {"RequireInputUnknownMode", [](PlanQuery &q) { q.builder.requireInput(nullptr, "RETURN", 7); },
     "Invalid validation mode for clause: RETURN"},
    {"NegativeSkip", [](PlanQuery &q) { q.match("(n)").ret("n", {.skip = -1}); },
     "SKIP requires a non-negative integer, got -1"},
    {"NegativeLimitOnWith", [](PlanQuery &q) { q.match("(n)").with("n", {.limit = -2}); },
     "LIMIT requires a non-negative integer, got -2"},
    {"WriteProcedureAfterOtherClauses", [](PlanQuery &q) { q.match("(n)").call("dbms.resetStats"); },
     "CALL dbms.resetStats after other clauses is not supported: the procedure writes data or changes the schema"},
    {"MapParameterInMerge", [](PlanQuery &q) { q.merge("(n:P $props)"); },
     "Parameter maps cannot be used in MERGE patterns; give the keys, as in MERGE (n {key: $value})"},
    {"MapParameterOnABoundNode", [](PlanQuery &q) { q.match("(n)").match("(n $props)"); },
     "A properties map parameter on the already bound variable 'n' is not supported"},
    {"ExpressionOnAVariableLengthRelationship", [](PlanQuery &q) { q.match("(a)-[*1..2 {w: $w}]->(b)"); },
     "Property expressions on a variable-length relationship are not supported"},
    {"CreateWithTypeAlternatives", [](PlanQuery &q) { q.create("(a)-[:A|B]->(b)"); },
     "A single relationship type must be given to CREATE"},
    {"VectorIndexWithoutPositiveDimension",
     [](PlanQuery &q) {
         // Passes the clause structure straight to the builder, so the negative dimension reaches
         // the builder's own check.
         q.builder.planCreateVectorIndex(ir::CreateVectorIndexClause{"v", "Doc", "emb", -3, "L2"});
     },
     "Vector Index requires a positive 'dimension', got -3"},
};

INSTANTIATE_TEST_SUITE_P(Builder, ClauseErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The flags are set on entry, so a failing clause still marks the statement.
TEST(ClauseFlagTest, WriteFlagSetBeforeTheOrderCheck) {
    PlanQuery query;
    // SET with no clause before it fails, as in the SetFirst row; what matters here is the flag
    // left behind.
    EXPECT_THROW(query.set("n.x = 1"), std::runtime_error);
    EXPECT_EQ(query.flags(), "w");
}

// A schema statement given as a call on the builder, with the text of the plan it should produce.
struct SchemaCase {
    const char *name;
    // Takes the builder as an argument so that the loop can inspect its flags after the call.
    std::function<logical::LogicalPlan(planner::LogicalPlanBuilder &)> plan;
    const char *text;
};

// Schema statements take no plan and change the schema; SHOW and the
// transaction statements do not.
TEST(SchemaPlanTest, StatementsAndFlags) {
    using logical::TransactionCommand;
    const SchemaCase rows[] = {
        {"IndexOnOneKey",
         [](auto &b) {
             return b.planCreateIndex({"", "Person", {"name"}});
         },
         "CreateIndex()"},
        {"CompositeIndex",
         [](auto &b) {
             return b.planCreateIndex({"idx", "Person", {"a", "b"}});
         },
         "CreateIndex(idx)"},
        {"VectorIndex",
         [](auto &b) {
             return b.planCreateVectorIndex({"v", "Doc", "emb", 384, "cosine"});
         },
         "CreateVectorIndex(v)"},
        {"Constraint",
         [](auto &b) {
             return b.planCreateConstraint({"c", "node", "unique", "Person", {"email"}, ""});
         },
         "CreateConstraint(c)"},
        {"DropIndexByName",
         [](auto &b) {
             return b.planDropIndex({"idx", "", ""});
         },
         "DropIndex(idx)"},
        {"DropIndexByKey",
         [](auto &b) {
             return b.planDropIndex({"", "Person", "name"});
         },
         "DropIndex(Person.name)"},
        {"DropConstraint",
         [](auto &b) {
             return b.planDropConstraint({"c", true});
         },
         "DropConstraint(c)"},
    };
    for (const SchemaCase &row : rows) {
        SCOPED_TRACE(row.name);
        // A new builder for each row, since a schema flag left by an earlier row would hide a
        // statement that fails to set it.
        planner::LogicalPlanBuilder builder(nullptr);
        // Planning happens inside this line, so the flag checks have to come after it.
        EXPECT_EQ(planText(row.plan(builder)), row.text);
        EXPECT_TRUE(builder.isSchema);
        EXPECT_FALSE(builder.isWrite);
    }

    planner::LogicalPlanBuilder builder(nullptr);
    const auto index = builder.planCreateIndex({"", "Person", {"name"}});
    // The plan text of an index shows no keys, so they are read from the operator itself; the cast
    // is unchecked and relies on planCreateIndex returning a LogicalCreateIndex.
    EXPECT_EQ(static_cast<const logical::LogicalCreateIndex &>(*index).properties, std::vector<std::string>{"name"});
    // Needs its own builder, because the one above has already planned a schema change.
    planner::LogicalPlanBuilder reader(nullptr);
    EXPECT_EQ(planText(reader.planExplain(reader.planShowIndexes())), "Explain <- ShowIndexes");
    EXPECT_EQ(planText(reader.planProfile(reader.planShowConstraints())), "Profile <- ShowConstraints");
    EXPECT_EQ(planText(reader.planTransactionControl(TransactionCommand::COMMIT)), "TransactionControl(COMMIT)");
    // One check at the end covers all the statements planned on this builder, including the ones
    // wrapped by EXPLAIN and PROFILE.
    EXPECT_FALSE(reader.isSchema || reader.isWrite);
}

} // namespace
} // namespace graph::query::testing
