/*
 * Applies single optimizer rules directly to a plan and compares the plan text before and after,
 * with no Optimizer in between. The table rows start from query text, while the sort and join
 * tests build their plans by hand to control scan filters and statistics. Plan text runs from the
 * root down, with each operator's input to the right of the arrow and the two inputs of a Join in
 * brackets. A rule takes ownership of the plan and returns the new root, so every test assigns the
 * result back.
 */
#include <gtest/gtest.h>

#include <functional>

#include "OptimizerTestSupport.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/logical/LogicalScanOperators.hpp"
#include "query/optimizer/rules/FilterPushdownRule.hpp"
#include "query/optimizer/rules/JoinReorderRule.hpp"
#include "query/optimizer/rules/LimitPushdownRule.hpp"
#include "query/optimizer/rules/PredicateSimplificationRule.hpp"
#include "query/optimizer/rules/ProjectionPushdownRule.hpp"
#include "query/optimizer/rules/SortEliminationRule.hpp"

namespace graph::query::testing {
namespace {

using namespace optimizer;
using logical::LogicalPlan;

// One rule on the plan of a statement: the plan before (which pins the
// fixture) and after.
struct RuleCase {
    // Also becomes the test's name in gtest, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char *name;
    // A factory and not a rule, so each test gets its own instance and the shared table stays
    // constant.
    std::function<std::unique_ptr<OptimizerRule>()> rule;
    const char *query;
    const char *before;
    const char *after;
};

// These factories return the base pointer type so that they all fit the rule field of the table.
std::unique_ptr<OptimizerRule> simplification() { return std::make_unique<rules::PredicateSimplificationRule>(); }
std::unique_ptr<OptimizerRule> pushdown() { return std::make_unique<rules::FilterPushdownRule>(); }
std::unique_ptr<OptimizerRule> limitPushdown() { return std::make_unique<rules::LimitPushdownRule>(); }

// The pushdown run twice, as the optimizer's passes run it.
class PushdownTwice : public OptimizerRule {
public:
    std::string getName() const override { return "PushdownTwice"; }
    LogicalPlan apply(LogicalPlan plan, const QueryStatistics &statistics) override {
        rules::FilterPushdownRule rule;
        // The inner call runs first and its result feeds the outer one. The second run therefore
        // meets a plan that already holds early copies, and must not add them again.
        return rule.apply(rule.apply(std::move(plan), statistics), statistics);
    }
};
std::unique_ptr<OptimizerRule> pushdownTwice() { return std::make_unique<PushdownTwice>(); }

// In TighterBoundWins, n.a > 1 beats n.a >= 1 because it excludes 1, and 7 >= n.a is turned round
// to n.a <= 7, which beats n.a < 9, leaving 1<a<=7. A condition moves down only as far as its
// variables are bound: m.x = 1 enters the scan of m, but n.x = m.y reads both inputs and stays
// above the Join. A scan holds one equality per key, so for n.a = 1 AND n.a = 2 the second remains
// a Filter.
const RuleCase kRuleCases[] = {
    {"TrueFilterIsDropped", simplification, "MATCH (n) WHERE true RETURN n",
     "Project(n) <- Filter(true) <- NodeScan(n)", "Project(n) <- NodeScan(n)"},
    {"DoubleNegationUnwraps", simplification, "MATCH (n) WHERE NOT (NOT (n.x = 1)) RETURN n",
     "Project(n) <- Filter(NOT(NOT((n.x = 1)))) <- NodeScan(n)", "Project(n) <- Filter((n.x = 1)) <- NodeScan(n)"},
    {"AndFalseBecomesFalse", simplification, "MATCH (n) WHERE n.x = 1 AND false RETURN n",
     "Project(n) <- Filter(((n.x = 1) AND false)) <- NodeScan(n)", "Project(n) <- Filter(false) <- NodeScan(n)"},
    {"OrTrueIsDropped", simplification, "MATCH (n) WHERE n.x = 1 OR true RETURN n",
     "Project(n) <- Filter(((n.x = 1) OR true)) <- NodeScan(n)", "Project(n) <- NodeScan(n)"},
    // The lower Filter drops rows before the upper one reads them.
    {"StackedFiltersStayInOrder", simplification, "MATCH (a) MATCH (a {age: 3, k: 4}) RETURN a",
     "Project(a) <- Filter(((a.age = 3) AND (a.k = 4))) <- Filter(__node(a)) <- NodeScan(a)",
     "Project(a) <- Filter(((a.age = 3) AND (a.k = 4))) <- Filter(__node(a)) <- NodeScan(a)"},
    {"EqualStackedFiltersKeepOne", simplification, "MATCH (a)-->(b {x: $x}) WHERE b.x = $x RETURN b",
     "Project(b) <- Filter((b.x = $x)) <- Filter((b.x = $x)) <- Traversal(a-[:]->b) <- NodeScan(a)",
     "Project(b) <- Filter((b.x = $x)) <- Traversal(a-[:]->b) <- NodeScan(a)"},

    {"EqualityAndRangeEnterTheScan", pushdown, "MATCH (n) WHERE n.age > 5 AND n.name = 'x' RETURN n",
     "Project(n) <- Filter(((n.age > 5) AND (n.name = 'x'))) <- NodeScan(n)",
     "Project(n) <- NodeScan(n){name=x,5<age}"},
    {"TighterBoundWins", pushdown, "MATCH (n) WHERE n.a > 1 AND n.a >= 1 AND n.a < 9 AND 7 >= n.a RETURN n", "",
     "Project(n) <- NodeScan(n){1<a<=7}"},
    {"EqualBoundTurnsExclusive", pushdown, "MATCH (n) WHERE n.a >= 1 AND n.a > 1.0 RETURN n", "",
     "Project(n) <- NodeScan(n){1.0<a}"},
    {"BoundsOfTwoKindsAreNotMerged", pushdown, "MATCH (n) WHERE n.a > 1 AND n.a > 'x' RETURN n", "",
     "Project(n) <- Filter((n.a > 'x')) <- NodeScan(n){1<a}"},
    {"SecondEqualityOnAKeyStays", pushdown, "MATCH (n) WHERE n.a = 1 AND n.a = 2 RETURN n", "",
     "Project(n) <- Filter((n.a = 2)) <- NodeScan(n){a=1}"},
    {"NullEqualityStays", pushdown, "MATCH (n) WHERE n.a = null RETURN n", "",
     "Project(n) <- Filter((n.a = null)) <- NodeScan(n)"},
    {"BooleanRangeStays", pushdown, "MATCH (n) WHERE n.a > true RETURN n", "",
     "Project(n) <- Filter((n.a > true)) <- NodeScan(n)"},
    {"InlineParameterEntersTheScan", pushdown, "MATCH (n:L {id: $id}) RETURN n",
     "Project(n) <- Filter((n.id = $id)) <- NodeScan(n:L)", "Project(n) <- NodeScan(n:L){id=$id}"},
    {"WhereParameterOnEitherSide", pushdown, "MATCH (n:L) WHERE $id = n.id RETURN n", "",
     "Project(n) <- NodeScan(n:L){id=$id}"},
    {"TraversalStartFilterReachesTheScan", pushdown, "MATCH (a:L)-[:R]->(b) WHERE a.id = $id AND b.x = 1 RETURN b", "",
     "Project(b) <- Filter((b.x = 1)) <- Traversal(a-[:R]->b) <- NodeScan(a:L){id=$id}"},
    {"PassThroughColumnLetsTheFilterDown", pushdown, "MATCH (a)-->(b) WITH a, b WHERE a.x = 1 RETURN b", "",
     "Project(b) <- Project(a, b) <- Traversal(a-[:]->b) <- NodeScan(a){x=1}"},
    {"RenamedColumnHoldsTheFilter", pushdown, "MATCH (a)-->(b) WITH b AS a WHERE a.x = 1 RETURN a", "",
     "Project(a) <- Filter((a.x = 1)) <- Project(a){a=b} <- Traversal(a-[:]->b) <- NodeScan(a)"},
    {"ComputedColumnHoldsTheFilter", pushdown, "MATCH (a) WITH a.x + 1 AS y WHERE y > 2 RETURN y", "",
     "Project(y) <- Filter((y > 2)) <- Project(y){y=(a.x + 1)} <- NodeScan(a)"},
    // A column that may fail and that the WHERE leaves is made only for the
    // rows the WHERE keeps: the test reads the incoming rows.
    {"ColumnThatMayFailIsMadeAfterTheFilter", pushdown, "MATCH (a) WITH a.x AS y, 1 / a.x AS z WHERE y > 2 RETURN z",
     "", "Project(z) <- Project(y, z){y=a.x,z=(1 / a.x)} <- NodeScan(a){2<x}"},
    {"FilterGoesToTheJoinInputThatBindsIt", pushdown, "MATCH (n), (m) WHERE m.x = 1 AND n.x = m.y RETURN n", "",
     "Project(n) <- Filter((n.x = m.y)) <- Join <- [NodeScan(n) | NodeScan(m){x=1}]"},
    {"FilterOfNoVariableStays", pushdown, "MATCH (n) WHERE $flag RETURN n", "",
     "Project(n) <- Filter($flag) <- NodeScan(n)"},
    // A condition that may fail stays where it was written and sends a copy
    // that keeps the rows it fails on as far as a safe one goes.
    {"MayFailSendsAnEarlyCopyBelowTheHop", pushdown, "MATCH (a:L)-[:R]->(b) WHERE a.x + 1 > 2 RETURN b", "",
     "Project(b) <- Filter(((a.x + 1) > 2)) <- Traversal(a-[:R]->b) <- Filter(((a.x + 1) > 2), early) <- "
     "NodeScan(a:L)"},
    {"MayFailSendsEarlyCopiesIntoEachJoinInput", pushdown,
     "MATCH (n), (m) WHERE 1 / n.x > 0 AND m.x = 1 AND 1 / m.y > 0 RETURN n", "",
     "Project(n) <- Filter((((1 / n.x) > 0) AND ((1 / m.y) > 0))) <- Join <- [Filter(((1 / n.x) > 0), early) <- "
     "NodeScan(n) | Filter(((1 / m.y) > 0), early) <- NodeScan(m){x=1}]"},
    {"AnEarlyCopyIsSentOnce", pushdownTwice, "MATCH (a)-->(b)-->(c) WHERE 1 / a.x > 0 AND 1 / b.x > 0 RETURN c", "",
     "Project(c) <- Filter((((1 / a.x) > 0) AND ((1 / b.x) > 0))) <- Traversal(b-[__anon_1:]->c){!__anon_0} <- "
     "Filter(((1 / b.x) > 0), early) <- Traversal(a-[__anon_0:]->b) <- Filter(((1 / a.x) > 0), early) <- "
     "NodeScan(a)"},
    {"RandIsNotCopied", pushdown, "MATCH (a)-->(b) WHERE rand() < a.x RETURN b", "",
     "Project(b) <- Filter((rand() < a.x)) <- Traversal(a-[:]->b) <- NodeScan(a)"},

    {"LimitGoesBelowAPlainProject", limitPushdown, "MATCH (n) RETURN n LIMIT 10",
     "Limit(10) <- Project(n) <- NodeScan(n)", "Project(n) <- Limit(10) <- NodeScan(n)"},
    {"LimitStaysAboveDistinct", limitPushdown, "MATCH (n) RETURN DISTINCT n LIMIT 10",
     "Limit(10) <- DistinctProject(n) <- NodeScan(n)", "Limit(10) <- DistinctProject(n) <- NodeScan(n)"},
};

class RewriteRuleTest : public ::testing::TestWithParam<RuleCase> {};

// Each row is parsed, optionally checked as built, rewritten once and compared again.
TEST_P(RewriteRuleTest, PlanBeforeAndAfter) {
    const RuleCase &row = GetParam();
    LogicalPlan plan = unoptimizedPlan(row.query);
    // Rows that leave the first text empty skip this check and pin only the result.
    if (*row.before != '\0') {
        EXPECT_EQ(planText(plan.get()), row.before);
    }
    // The temporary rule lives until the end of this statement, long enough for apply to return.
    // The statistics are default-built, so the expected texts do not depend on any counts.
    plan = row.rule()->apply(std::move(plan), QueryStatistics{});
    EXPECT_EQ(planText(plan.get()), row.after);
}

// The generator turns each row's name into the test name, so a failing row can be picked out and
// run alone by filter.
INSTANTIATE_TEST_SUITE_P(Rules, RewriteRuleTest, ::testing::ValuesIn(kRuleCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Hand-built because no statement puts a Sort right over a scan.
TEST(SortEliminationRuleTest, DropsOnlySortsTheScanAlreadySatisfies) {
    using logical::LogicalNodeScan;
    // Builds the expression for variable.key, the form in which a sort item names its key.
    auto property = [](const char *variable, const char *key) {
        return std::make_shared<expressions::VariableReferenceExpression>(variable, key);
    };
    // One scan setup with the sort placed on top of it.
    struct Case {
        const char *name;
        // Edits a scan of n that starts with no labels and no filters, so a row states only what
        // matters to it.
        std::function<void(LogicalNodeScan &)> scan;
        // The flag in each item is true for ascending order, as the descending row with false
        // shows.
        std::vector<logical::SortItem> items;
        bool dropped;
    };
    // A sort is redundant when every one of its keys is held to a single value by an equality on
    // the scan: all rows then tie, and any order satisfies it. One key that can still vary is
    // enough to keep the sort.
    const std::vector<Case> cases = {
        {"equality on the key",
         [](LogicalNodeScan &s) {
             s.propertyFilters = {{"x", PropertyValue(int64_t{1})}};
         },
         {{property("n", "x"), true}},
         true},
        {"parameter equality, descending",
         [](LogicalNodeScan &s) {
             // The value is not known at planning time, but it is the same for all rows, so the
             // direction of the sort makes no difference.
             s.parameterFilters = {{"x", std::make_shared<expressions::LiteralExpression>()}};
         },
         {{property("n", "x"), false}},
         true},
        {"every key fixed",
         [](LogicalNodeScan &s) {
             s.propertyFilters = {{"x", PropertyValue(int64_t{1})}, {"y", PropertyValue("a")}};
         },
         {{property("n", "x"), true}, {property("n", "y"), true}},
         true},
        // An index range hands nodes over in id order, not by value.
        {"range on the key",
         [](LogicalNodeScan &s) {
             // A range lets many values of x through, so unlike an equality it does not make the
             // rows tie.
             s.rangePredicates = {{"x", PropertyValue(int64_t{1}), PropertyValue(), true, true}};
             s.accessPath = 3;
         },
         {{property("n", "x"), true}},
         false},
        {"second key free",
         [](LogicalNodeScan &s) {
             // Rows that share x = 1 can still differ in y, so the second key has work left to do.
             s.propertyFilters = {{"x", PropertyValue(int64_t{1})}};
         },
         {{property("n", "x"), true}, {property("n", "y"), true}},
         false},
        {"other variable",
         [](LogicalNodeScan &s) {
             // The equality fixes x of n, but the sort reads x of m, so matching on the key name
             // alone would be wrong.
             s.propertyFilters = {{"x", PropertyValue(int64_t{1})}};
         },
         {{property("m", "x"), true}},
         false},
        {"null equality",
         [](LogicalNodeScan &s) {
             // An equality with null does not count as fixing the key, so the rule has to look at
             // the value and not just at the presence of the key.
             s.propertyFilters = {{"x", PropertyValue()}};
         },
         {{property("n", "x"), true}},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto scan = std::make_unique<LogicalNodeScan>("n", std::vector<std::string>{}, logical::PropertyFilters{});
        // The setup has to run before the next line moves the scan into the sort.
        c.scan(*scan);
        LogicalPlan plan = std::make_unique<logical::LogicalSort>(std::move(scan), c.items);
        plan = rules::SortEliminationRule().apply(std::move(plan), QueryStatistics{});
        // The sort was the root, so when it is dropped its input, the scan, becomes the root;
        // otherwise the root is still the sort.
        EXPECT_EQ(plan->getType() == logical::LogicalOperatorType::NodeScan, c.dropped);
    }
}

// The label is what links a scan to its entry in the statistics, and so to its estimate.
LogicalPlan scanOf(const std::string &variable, const std::string &label) {
    return std::make_unique<logical::LogicalNodeScan>(variable, std::vector<std::string>{label},
                                                      logical::PropertyFilters{});
}

// Takes ownership of both inputs; the left one may be null, as the last join case uses.
LogicalPlan join(LogicalPlan left, LogicalPlan right) {
    return std::make_unique<logical::LogicalJoin>(std::move(left), std::move(right));
}

// Each block builds a join, applies the rule and pins the order of the inputs. The first shows the
// reordering, and the later ones show what keeps inputs in place.
TEST(JoinReorderRuleTest, OrdersInputsByEstimateUnlessOneMayNotMove) {
    QueryStatistics statistics;
    statistics.nodeCount = 1000;
    statistics.labelStatistics["P"] = {"P", 100, {}};
    statistics.labelStatistics["Q"] = {"Q", 10, {}};
    statistics.labelStatistics["R"] = {"R", 50, {}};
    // One instance serves all the plans below, so no result may depend on an earlier call.
    rules::JoinReorderRule rule;

    // The estimates are 100 for P, 10 for Q and 50 for R, so the inputs are sorted to q, r, p. The
    // joins are then rebuilt leaning left, with the two smallest innermost.
    LogicalPlan plan = join(join(scanOf("p", "P"), scanOf("q", "Q")), scanOf("r", "R"));
    plan = rule.apply(std::move(plan), statistics);
    EXPECT_EQ(planText(plan.get()), "Join <- [Join <- [NodeScan(q:Q) | NodeScan(r:R)] | NodeScan(p:P)]");

    // Equal estimates keep the written order, and nesting is flattened.
    plan = join(scanOf("a", "X"), join(scanOf("b", "X"), scanOf("c", "X")));
    // The written tree leans right, yet the result leans left: the joins are rebuilt even when the
    // order of the inputs does not change.
    plan = rule.apply(std::move(plan), statistics);
    EXPECT_EQ(planText(plan.get()), "Join <- [Join <- [NodeScan(a:X) | NodeScan(b:X)] | NodeScan(c:X)]");

    // Cheaper by estimate, yet held in place: a write runs where it was
    // written, and a single-row leaf may be a nested plan's outer row.
    plan = join(scanOf("q", "Q"),
                std::make_unique<logical::LogicalCreateNode>("x", std::vector<std::string>{"X"}, PropertyMap{},
                                                             logical::PropertyExpressions{}, nullptr));
    plan = rule.apply(std::move(plan), statistics);
    EXPECT_EQ(planText(plan.get()), "Join <- [NodeScan(q:Q) | CreateNode(x)]");
    plan = join(scanOf("p", "P"),
                std::make_unique<logical::LogicalUnwind>(std::make_unique<logical::LogicalSingleRow>(), "x",
                                                         std::vector<PropertyValue>{PropertyValue(int64_t{1})}));
    // One unwound value is far fewer rows than the 100 of P, so only the SingleRow leaf keeps the
    // Unwind on the right.
    plan = rule.apply(std::move(plan), statistics);
    EXPECT_EQ(planText(plan.get()), "Join <- [NodeScan(p:P) | Unwind(x){1 values} <- SingleRow]");

    // Inputs that bind the same name stay as written.
    plan = join(scanOf("n", "P"), scanOf("n", "Q"));
    // Q with 10 rows would go before P with 100 on estimates alone; the shared name n is what
    // prevents the swap.
    plan = rule.apply(std::move(plan), statistics);
    EXPECT_EQ(planText(plan.get()), "Join <- [NodeScan(n:P) | NodeScan(n:Q)]");

    // A join with a missing input collapses to the input that is there.
    plan = join(nullptr, scanOf("n", "P"));
    plan = rule.apply(std::move(plan), statistics);
    EXPECT_EQ(planText(plan.get()), "NodeScan(n:P)");
}

// The rule changes no operator's place; its result is the requiredVariables set on the projects,
// which the test reads from the nodes directly.
TEST(ProjectionPushdownRuleTest, ProjectsLearnWhatTheOperatorsAboveRead) {
    LogicalPlan plan = unoptimizedPlan("MATCH (n)-->(m) WITH n, m WHERE n.x > 1 RETURN n");
    // Stops the test if the shape differs, because the casts below are unchecked and rely on a
    // Project, a Filter and a Project in that order.
    ASSERT_EQ(planText(plan.get()), "Project(n) <- Filter((n.x > 1)) <- Project(n, m) <- Traversal(n-[:]->m) <- "
                                    "NodeScan(n)");
    plan = rules::ProjectionPushdownRule().apply(std::move(plan), QueryStatistics{});
    // Steps from the root Project through the Filter to the lower Project. The pointer is borrowed
    // from plan and is valid only while plan keeps that tree.
    const auto *lower = static_cast<const logical::LogicalProject *>(plan->getChildren()[0]->getChildren()[0]);
    // The Filter reads n.x and the root returns n, so n is required; m is projected here but
    // nothing above reads it.
    EXPECT_EQ(lower->requiredVariables, (std::set<std::string>{"n"}));
    // Nothing stands above the root to read from it, so its set stays empty.
    EXPECT_TRUE(static_cast<const logical::LogicalProject &>(*plan).requiredVariables.empty());
}

} // namespace
} // namespace graph::query::testing
