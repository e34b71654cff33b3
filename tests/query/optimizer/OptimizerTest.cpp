/*
 * Checks the optimizer as a whole: how many passes it makes, which rules it holds by default, and
 * what plan comes out when they run together. Plans are built from query text by unoptimizedPlan,
 * moved into Optimizer or QueryPlanner, and compared as the text planText gives. The planner tests
 * enter through the static QueryPlanner::rewrite, first called directly and then installed as the
 * parser's hook.
 */
#include <gtest/gtest.h>

#include "OptimizerTestSupport.hpp"
#include "query/optimizer/Optimizer.hpp"
#include "query/optimizer/QueryPlanner.hpp"
#include "query/optimizer/rules/LimitPushdownRule.hpp"

namespace graph::query::testing {
namespace {

using namespace optimizer;
using logical::LogicalPlan;

// Counts its calls and, when told to, wraps the root in a Limit so the root's
// text changes every time.
class ProbeRule : public OptimizerRule {
public:
    // The counter belongs to the caller and must be non-null and alive while apply runs.
    explicit ProbeRule(int *calls, bool changeRoot = false) : calls_(calls), changeRoot_(changeRoot) {}
    std::string getName() const override { return "ProbeRule"; }
    LogicalPlan apply(LogicalPlan plan, const QueryStatistics &statistics) override {
        // Counted before the wrap, so the first call builds a Limit of 1, the next a Limit of 2,
        // and no two wraps carry the same number.
        ++*calls_;
        EXPECT_EQ(statistics.nodeCount, 0);
        EXPECT_TRUE(statistics.labelStatistics.empty());
        if (changeRoot_)
            return std::make_unique<logical::LogicalLimit>(std::move(plan), *calls_);
        return plan;
    }

private:
    int *calls_;
    bool changeRoot_;
};

// A unique_ptr cannot be copied out of an initializer list, so the vector is filled by push_back.
// The order given is the order kept, and a null second rule is left out.
std::vector<std::unique_ptr<OptimizerRule>> rulesOf(std::unique_ptr<OptimizerRule> a,
                                                    std::unique_ptr<OptimizerRule> b = nullptr) {
    std::vector<std::unique_ptr<OptimizerRule>> rules;
    rules.push_back(std::move(a));
    if (b)
        rules.push_back(std::move(b));
    return rules;
}

// The probe runs once per pass, so its count is the number of passes. For LIMIT 3, the first pass
// moves the Limit below the Project, the second finds the root unchanged, and the count ends at 2.
// A root that changes every time is stopped by kMaxPasses.
TEST(OptimizerTest, PassesRepeatOnlyWhileTheRootChanges) {
    struct Case {
        const char *name;
        const char *query;
        bool alwaysChange;
        int passes;
    };
    const Case cases[] = {
        // Rewrites below the root (the Filter into the scan) need no second pass.
        {"root kept", "MATCH (n) WHERE n.x = 1 RETURN n", false, 1},
        // The Limit root gives way to the Project: one more pass.
        {"root replaced once", "MATCH (n) RETURN n LIMIT 3", false, 2},
        {"root replaced every time", "MATCH (n) RETURN n", true, Optimizer::kMaxPasses},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Optimizer optimizer(nullptr, nullptr);
        int calls = 0;
        auto rules =
            rulesOf(std::make_unique<rules::LimitPushdownRule>(), std::make_unique<ProbeRule>(&calls, c.alwaysChange));
        optimizer.setRules(std::move(rules));
        LogicalPlan plan = optimizer.optimize(unoptimizedPlan(c.query));
        EXPECT_EQ(calls, c.passes);
        ASSERT_NE(plan, nullptr);
    }
}

// The names are compared as a whole vector, so adding, removing or reordering a default rule fails
// here.
TEST(OptimizerTest, NullPlanAndDefaultRules) {
    Optimizer optimizer(nullptr, nullptr);
    EXPECT_EQ(optimizer.optimize(nullptr), nullptr);
    std::vector<std::string> names;
    for (const auto &rule : optimizer.rules())
        names.push_back(rule->getName());
    EXPECT_EQ(names, (std::vector<std::string>{"PredicateSimplificationRule", "FilterPushdownRule",
                                               "ProjectionPushdownRule", "EnhancedIndexSelectionRule",
                                               "JoinReorderRule", "SortEliminationRule", "LimitPushdownRule"}));
}

// In the first row the constant true disappears, the test on id enters the scan of a, and the test
// on b.x stays above the Traversal that binds b. In the second the two NOTs cancel and both halves
// of the AND enter the scan, where n.b >= 'k' prints as k<=b.
TEST(OptimizerTest, AllRulesTogether) {
    Optimizer optimizer(nullptr, nullptr);
    const struct {
        const char *query;
        const char *plan;
    } cases[] = {
        {"MATCH (a:L {id: $id})-[:R]->(b) WHERE true AND b.x > 2 RETURN b LIMIT 5",
         "Project(b) <- Limit(5) <- Filter((b.x > 2)) <- Traversal(a-[:R]->b) <- NodeScan(a:L){id=$id}"},
        {"MATCH (n) WHERE NOT (NOT (n.a = 1 AND n.b >= 'k')) RETURN n", "Project(n) <- NodeScan(n){a=1,k<=b}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(planText(optimizer.optimize(unoptimizedPlan(c.query)).get()), c.plan) << c.query;
}

TEST(QueryPlannerTest, ExplainAndProfileOptimizeTheirStatementOnly) {
    QueryPlanner planner(nullptr, nullptr, nullptr);
    const struct {
        const char *query;
        const char *plan;
    } cases[] = {
        {"EXPLAIN MATCH (n) WHERE n.x = 1 RETURN n", "Explain <- Project(n) <- NodeScan(n){x=1}"},
        {"PROFILE MATCH (n) WHERE n.x = 1 RETURN n", "Profile <- Project(n) <- NodeScan(n){x=1}"},
        {"MATCH (n) WHERE n.x = 1 RETURN n", "Project(n) <- NodeScan(n){x=1}"},
        {"CREATE INDEX ON :L(x)", nullptr},
    };
    for (const auto &c : cases) {
        LogicalPlan plan = unoptimizedPlan(c.query);
        // Taken before the plan is moved away; a row with no expected text must come back exactly
        // as it was built.
        const std::string asBuilt = planText(plan.get());
        plan = QueryPlanner::rewrite(&planner, std::move(plan));
        EXPECT_EQ(planText(plan.get()), c.plan ? c.plan : asBuilt) << c.query;
    }
}

// The hook is a plain function plus a pointer to the planner, so the planner is declared first and
// outlives the parser that calls it.
TEST(QueryPlannerTest, ParserHookRunsThePlanner) {
    QueryPlanner planner(nullptr, nullptr, nullptr);
    parser::cypher::CypherParserImpl parser;
    parser.setRewrite(&QueryPlanner::rewrite, &planner);
    EXPECT_EQ(planText(parser.parseToLogicalPlan("EXPLAIN MATCH (n {k: 1}) WHERE n.x < 4 RETURN n").root.get()),
              "Explain <- Project(n) <- NodeScan(n){k=1,x<4}");
}

} // namespace
} // namespace graph::query::testing
