/*
 * Covers the statements that act on a run instead of on the graph: EXPLAIN, PROFILE and
 * transaction control. EXPLAIN must list the logical plan without running it, PROFILE must pass
 * rows through and then add timing rows, and the transaction statements must go through a hook in
 * the execution context. Timing is recorded behind one static switch, so the tests check that it
 * is off again after normal and early ends.
 */
#include "ClauseFixture.hpp"

#include "core/TimingStatistics.hpp"
#include "query/execution/operators/ExplainOperator.hpp"
#include "query/execution/operators/ProfileOperator.hpp"
#include "query/execution/operators/TransactionControlOperator.hpp"
#include "query/logical/LogicalExplainOperators.hpp"
#include "query/logical/LogicalSchemaOperators.hpp"

namespace graph::query::testing {
namespace {

using namespace execution::operators;
using Strings = std::vector<std::string>;

class ControlOperatorTest : public ClauseFixture {
protected:
    void SetUp() override {
        ClauseFixture::SetUp();
        node("Ann", {"Person"});
        node("Bob", {"Person"});
        node("Cid", {"Robot"});
    }
    // The switch is static and outlives the fixture. Turning it off here keeps a test that stops
    // midway from leaving it on for the next one.
    void TearDown() override {
        TimingStatistics::setEnabled(false);
        ClauseFixture::TearDown();
    }
};

TEST_F(ControlOperatorTest, ExplainListsThePlanInPreOrderWithoutRunningIt) {
    PreparedPlan prepared = prepare("EXPLAIN MATCH (n:Person) WHERE n.name <> 'Bob' RETURN n.name AS name");
    // These pointers reach into the tree owned by prepared, which must stay alive while they are
    // used. The root is the explain node itself, so the listed plan starts at its first child.
    const auto *project = prepared.root->getChildren().at(0);
    const auto *filter = project->getChildren().at(0);
    const auto *scan = filter->getChildren().at(0);
    execution::PhysicalPlan root = convert(*prepared.root);
    EXPECT_EQ(root->getOutputVariables(), (Strings{"operator", "details"}));

    const auto rows = run(*root);
    // Each level of depth adds two spaces in front of the operator's name.
    EXPECT_EQ(strings(rows, "operator"), (Strings{"Project", "  Filter", "    NodeScan"}));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].getValue("details")->asString(), project->toString());
    EXPECT_EQ(rows[1].getValue("details")->asString(), filter->toString());
    EXPECT_EQ(rows[2].getValue("details")->asString(), "NodeScan(n:Person, all nodes)") << scan->toString();

    // Once per open; a reopen lists the plan again.
    root->open();
    // The first call delivers the whole listing as one batch, and the second reports the end.
    ASSERT_TRUE(root->next().has_value());
    EXPECT_FALSE(root->next().has_value());
    root->open();
    EXPECT_EQ(root->next()->size(), 3u);
}

TEST_F(ControlOperatorTest, ExplainWithoutPlanGivesNoRows) {
    logical::LogicalExplain empty(nullptr);
    EXPECT_TRUE(run(*convert(empty)).empty());
}

TEST_F(ControlOperatorTest, ExplainIndentsEveryBranch) {
    PreparedPlan prepared = prepare("EXPLAIN MATCH (a:Person) CALL { MATCH (b:Robot) RETURN b } RETURN a, b");
    const auto rows = run(*convert(*prepared.root));
    // The two children of CallSubquery stand at the same depth, and each branch is listed in full
    // before the next one starts.
    EXPECT_EQ(strings(rows, "operator"), (Strings{"Project", "  CallSubquery", "    NodeScan", "    Project",
                                                  "      Join", "        SingleRow", "        NodeScan"}));
}

TEST_F(ControlOperatorTest, ProfilePassesRowsThenReportsTiming) {
    std::vector<std::string> columns;
    const auto rows = query("PROFILE MATCH (n) WHERE n.name <> 'Bob' RETURN n.name AS name", &columns);
    // The statement's own columns come first, followed by the three timing columns.
    EXPECT_EQ(columns, (Strings{"name", "phase", "total_time_ms", "calls"}));
    // Two result rows and at least one timing row. Stopping here also keeps the fixed indexes
    // below within range.
    ASSERT_GE(rows.size(), 3u);
    Strings names(strings(rows, "name"));
    // The result rows come before the timing rows, so the first two entries hold the names. They
    // are sorted because the statement sets no order.
    names.resize(2);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Strings{"Ann", "Cid"}));
    // The two kinds of row share one set of columns, and each leaves the other's unbound.
    for (size_t i = 0; i < 2; ++i)
        EXPECT_FALSE(rows[i].getValue("phase").has_value());
    bool sawFilter = false;
    for (size_t i = 2; i < rows.size(); ++i) {
        EXPECT_FALSE(rows[i].getValue("name").has_value());
        // Only the type is checked, since the measured time differs from run to run.
        ASSERT_EQ(rows[i].getValue("total_time_ms")->getType(), PropertyType::DOUBLE);
        ASSERT_EQ(rows[i].getValue("calls")->getType(), PropertyType::INTEGER);
        if (rows[i].getValue("phase")->asString() == "filter") {
            sawFilter = true;
            EXPECT_EQ(rows[i].getValue("calls")->asInteger(), 1);
        }
    }
    EXPECT_TRUE(sawFilter);
    EXPECT_FALSE(TimingStatistics::isEnabled());
}

// Whatever ran, or did not, the whole run is timed: one "statement" row.
TEST_F(ControlOperatorTest, ProfileWithoutCountersOrChild) {
    // The source gives batches of two and one rows. With the closing timing row that makes four.
    ProfileOperator quiet(std::make_unique<ScriptedSource>(std::vector<size_t>{2, 1}));
    EXPECT_EQ(quiet.getOutputVariables(), (Strings{"i", "phase", "total_time_ms", "calls"}));
    const auto rows = run(quiet);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(strings(rows, "phase"), (Strings{"<null>", "<null>", "<null>", "statement"}));
    EXPECT_EQ(rows[3].getValue("calls")->asInteger(), 1);

    // Without a child there are no columns or rows to pass on, yet the run is still timed.
    ProfileOperator bare(nullptr);
    EXPECT_EQ(bare.getOutputVariables(), (Strings{"phase", "total_time_ms", "calls"}));
    EXPECT_EQ(strings(run(bare), "phase"), (Strings{"statement"}));
    EXPECT_FALSE(TimingStatistics::isEnabled());
}

// A statement that answers no rows is run for its effects: its rows are
// pulled and dropped, its columns not declared.
TEST_F(ControlOperatorTest, ProfileOfAStatementWithoutRowsGivesOnlyTiming) {
    ProfileOperator profile(std::make_unique<ScriptedSource>(std::vector<size_t>{2, 1}), false);
    EXPECT_EQ(profile.getOutputVariables(), (Strings{"phase", "total_time_ms", "calls"}));
    const auto rows = run(profile);
    ASSERT_EQ(strings(rows, "phase"), (Strings{"statement"}));
    EXPECT_FALSE(rows[0].getValue("i").has_value());
}

// Recording starts at open(). Closing after a single batch, before the end is reached, must still
// switch it off.
TEST_F(ControlOperatorTest, ProfileSwitchesRecordingOffWhenClosedEarly) {
    ProfileOperator profile(std::make_unique<ScriptedSource>(std::vector<size_t>{2, 1}));
    profile.open();
    EXPECT_TRUE(TimingStatistics::isEnabled());
    profile.next();
    profile.close();
    EXPECT_FALSE(TimingStatistics::isEnabled());
}

TEST_F(ControlOperatorTest, TransactionStatementsActThroughTheEngineHook) {
    struct Case {
        const char *name;
        logical::TransactionCommand command;
        const char *text;
        const char *result;
    };
    const std::vector<Case> cases = {
        {"begin", logical::TransactionCommand::BEGIN, "BEGIN", "Transaction started"},
        {"commit", logical::TransactionCommand::COMMIT, "COMMIT", "Transaction committed"},
        {"rollback", logical::TransactionCommand::ROLLBACK, "ROLLBACK", "Transaction rolled back"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        const logical::LogicalTransactionControl plan(tc.command);
        execution::PhysicalPlan root = convert(plan);
        EXPECT_EQ(root->toString(), std::string("TransactionControl(") + tc.text + ")");
        EXPECT_EQ(root->getOutputVariables(), Strings{"result"});

        // Without a hook the statement must fail and not claim success. The same root is run again
        // further down, so it also has to work after a failed run.
        context_.transactionControl = nullptr;
        try {
            run(*root);
            ADD_FAILURE() << "reported success without a transaction to control";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string(tc.text) + " cannot run here: no transaction is under this statement's control");
        }

        std::vector<int32_t> calls;
        context_.transactionControl = [&](int32_t command) { calls.push_back(command); };
        const auto rows = run(*root);
        // One run calls the hook exactly once, with the command passed as its integer value.
        EXPECT_EQ(calls, std::vector<int32_t>{static_cast<int32_t>(tc.command)});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].getValue("result")->asString(), tc.result);

        // An error from the hook has to reach the caller, and no success row may replace it.
        context_.transactionControl = [](int32_t) { throw std::runtime_error("No transaction is open"); };
        EXPECT_THROW(run(*root), std::runtime_error);
    }
    // The value 7 is none of the three commands above. It is refused at conversion, before there
    // is an operator to run.
    const logical::LogicalTransactionControl unknown(static_cast<logical::TransactionCommand>(7));
    try {
        convert(unknown);
        ADD_FAILURE() << "converted";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "PhysicalPlanConverter: unknown transaction command");
    }
}

} // namespace
} // namespace graph::query::testing
