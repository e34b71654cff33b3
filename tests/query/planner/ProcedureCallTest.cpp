/*
 * Plans and runs procedure CALLs and checks their rows, columns, printed operators and error
 * messages. The fixture wraps a call in a logical operator, converts it to a physical plan and
 * runs that, and an error may come from either step. Literal arguments give the final operator at
 * conversion, while parameter expressions are read from context_.parameters when the run starts.
 * Projected graphs, configuration values and indexes last from one call to the next within a test,
 * so the order of calls matters. A separate test checks the parsing of signatures and the type
 * check of single arguments without any plan.
 */
#include "execution/OperatorFixture.hpp"

#include "query/algorithm/GraphProjectionManager.hpp"
#include "query/expressions/ParameterExpression.hpp"
#include "query/ir/ClauseRecords.hpp"
#include "query/logical/LogicalSchemaOperators.hpp"
#include "query/planner/LogicalPlanBuilder.hpp"
#include "query/planner/ProcedureRegistry.hpp"
#include "query/planner/procedures/ProcedureArguments.hpp"
#include "storage/data/PagePool.hpp"

#include <cmath>
#include <limits>

namespace graph::query::testing {
namespace {

using Values = std::vector<PropertyValue>;
using ExpressionList = std::vector<std::shared_ptr<expressions::Expression>>;

PropertyValue text(const char *value) { return PropertyValue(std::string(value)); }
// The int64_t parameter widens plain literals, so integer(1) is stored as a 64-bit integer and
// compares equal to the integers in result rows.
PropertyValue integer(int64_t value) { return PropertyValue(value); }

// The expression holds just the name; the value is whatever context_.parameters has under it when
// the call runs.
std::shared_ptr<expressions::Expression> param(const char *name) {
    return std::make_shared<expressions::ParameterExpression>(name);
}

// CALLs converted the way the engine converts them, over one projection
// manager that lives as long as the test.
class ProcedureCallTest : public OperatorFixture {
protected:
    // arguments and expressions run in parallel. A null expression means that the literal at the
    // same position counts, and a set one takes its place, so callers put a null value there as a
    // filler. The logical call and the converter are gone once this returns, so the physical plan
    // must not depend on them.
    execution::PhysicalPlan plan(const std::string &name, Values arguments, ExpressionList expressions = {}) {
        const logical::LogicalCallProcedure call(name, std::move(arguments), std::move(expressions));
        PhysicalPlanConverter converter(data(), indexes_, nullptr, projections_, planCacheHits_, planCacheMisses_);
        return converter.convert(&call);
    }

    std::vector<execution::Record> call(const std::string &name, Values arguments, ExpressionList expressions = {}) {
        return run(*plan(name, std::move(arguments), std::move(expressions)));
    }

    // The message of the error that converting or running the call raises.
    std::string failure(const std::string &name, Values arguments) {
        // call() both converts and runs, so one helper covers bad literals, which fail early, and
        // errors that come up while rows are produced. Without an exception the result is "no
        // error", which shows up plainly in a failed comparison.
        try {
            call(name, std::move(arguments));
        } catch (const std::exception &e) {
            return e.what();
        }
        return "no error";
    }

    static PropertyValue value(const execution::Record &row, const std::string &column) {
        const auto found = row.getValue(column);
        // A missing column turns into a marker text, so a comparison fails with a readable message
        // instead of reading an empty optional.
        return found ? *found : PropertyValue(std::string("<unbound>"));
    }

    // Every plan() makes a new converter, so a graph projected by one call is found by the next
    // through this shared manager.
    std::shared_ptr<algorithm::GraphProjectionManager> projections_ =
        std::make_shared<algorithm::GraphProjectionManager>();
    // The tests set the plan cache counts by hand, before they plan dbms.showStats, because no
    // plan cache takes part here.
    int64_t planCacheHits_ = 0;
    int64_t planCacheMisses_ = 0;
};

// An argument is of a type its parameter names, or refused: nothing is
// converted on the way (not text to a number, not a float to an integer).
TEST(ProcedureArgumentTest, ArgumentsAreOfTheirParametersType) {
    // A signature is a comma-separated list of "name [= default] :: type", where a bar separates
    // alternative types. The last parameter has four of them and must come back as four entries in
    // written order.
    const std::vector<planner::ProcedureParameter> parameters =
        planner::parseSignature("k :: STRING, n = 20 :: INTEGER, f = 0.85 :: FLOAT, v :: LIST<FLOAT>, "
                                "any :: BOOLEAN | INTEGER | FLOAT | STRING");
    // Has to stop the test on failure, as the lines and cases below index parameters up to 4.
    ASSERT_EQ(parameters.size(), 5u);
    EXPECT_EQ(parameters[1].name, "n");
    EXPECT_EQ(parameters[4].types, (std::vector<std::string>{"BOOLEAN", "INTEGER", "FLOAT", "STRING"}));
    EXPECT_TRUE(planner::parseSignature("").empty());

    struct Case {
        size_t parameter;
        PropertyValue value;
        std::string error; // empty when taken
    };
    // The first number is an index into parameters: 0 is k, 1 is n, 2 is f, 3 is v and 4 is any.
    // FLOAT also takes an integer, alone or inside a list, whereas INTEGER refuses even a float
    // with a whole value such as 1234567.0.
    const std::vector<Case> cases = {
        {0, text("g"), ""},
        {0, integer(1), "expected a string, got 1"},
        {0, PropertyValue(), "expected a string, got null"},
        {1, integer(-7), ""},
        {1, PropertyValue(1234567.0), "expected an integer, got 1234567.0"},
        {1, PropertyValue(3.9), "expected an integer, got 3.9"},
        {1, text("12"), "expected an integer, got '12'"},
        {1, PropertyValue(true), "expected an integer, got true"},
        {1, PropertyValue(), "expected an integer, got null"},
        {2, integer(1), ""},
        {2, PropertyValue(0.5), ""},
        {2, text("0.5"), "expected a number, got '0.5'"},
        {3, PropertyValue(PropertyList{integer(1), PropertyValue(0.5)}), ""},
        {3, PropertyValue(PropertyList{integer(1), text("x")}), "expected a list of numbers, got [1, 'x']"},
        {3, text("v"), "expected a list of numbers, got 'v'"},
        {4, PropertyValue(false), ""},
        {4, text("x"), ""},
        {4, PropertyValue(PropertyList{}), "expected a boolean, a number or a string, got []"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(parameters[tc.parameter].name + " given " + graph::valueToString(tc.value));
        try {
            planner::requireArgumentType(parameters[tc.parameter], tc.value);
            // Reached when the value was taken. A case that expects an error fails here and shows
            // the message that did not come.
            EXPECT_EQ("", tc.error);
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(e.what(), tc.error);
        }
    }
    // A long argument is cut short in the message.
    PropertyList vector(1000, PropertyValue(0.5));
    // The one wrong element comes after 1000 numbers, so the check has to go through the whole
    // list to find it.
    vector.push_back(text("x"));
    try {
        planner::requireArgumentType(parameters[3], PropertyValue(vector));
        ADD_FAILURE() << "a list holding text was taken";
    } catch (const std::invalid_argument &e) {
        const std::string message = e.what();
        // rfind with position 0 can match at the start alone, which makes this a test for a
        // prefix.
        EXPECT_EQ(message.rfind("expected a list of numbers, got [0.5, 0.5, ", 0), 0u) << message;
        // Printed in full, the thousand elements would take about 5000 characters, five for each
        // "0.5, ".
        EXPECT_LT(message.size(), 160u) << message;
        EXPECT_EQ(message.substr(message.size() - 3), "...") << message;
    }
    EXPECT_EQ(planner::integerArgument(integer(-7)), -7);
    EXPECT_EQ(planner::doubleArgument(integer(3)), 3.0);
    EXPECT_EQ(planner::doubleArgument(PropertyValue(0.123456789)), 0.123456789);
    // Throws although 2.0 is a whole number, in line with the type check above.
    EXPECT_THROW(planner::integerArgument(PropertyValue(2.0)), std::invalid_argument);
    EXPECT_THROW(planner::textArgument(PropertyValue()), std::invalid_argument);
    // The argument is 4294967301, or 2^32 + 5; its low 32 bits are 5, and no exception is raised.
    EXPECT_EQ(planner::int32Argument(integer((int64_t{1} << 32) + 5)), 5);
}

// Three forms of message are covered. Too few arguments give "name expects (usage)", too many give
// the count and the full signature, and a wrong type or range gives the signature followed by the
// reason. No graph is projected here, so the cases also fix the order of checks: betweenness with
// the graph 'g' and 'many' reports the bad argument and not the missing graph.
TEST_F(ProcedureCallTest, ArgumentErrorsNameTheUsage) {
    struct Case {
        const char *name;
        const char *procedure;
        Values arguments;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {"unknown letter case", "GDS.WCC.STREAM", {text("g")}, "Unknown procedure: GDS.WCC.STREAM"},
        {"project needs three",
         "gds.graph.project",
         {text("g"), text("")},
         "gds.graph.project expects (name, nodeLabel, edgeType[, weightProperty])"},
        {"drop needs a name", "gds.graph.drop", {}, "gds.graph.drop expects (name)"},
        {"dijkstra needs three",
         "gds.shortestPath.dijkstra.stream",
         {text("g"), integer(1)},
         "gds.shortestPath.dijkstra.stream expects (graphName, startId, endId)"},
        {"pagerank needs a graph",
         "gds.pageRank.stream",
         {},
         "gds.pageRank.stream expects (graphName[, maxIterations, dampingFactor])"},
        {"wcc needs a graph", "gds.wcc.stream", {}, "gds.wcc.stream expects (graphName)"},
        {"betweenness needs a graph",
         "gds.betweenness.stream",
         {},
         "gds.betweenness.stream expects (graphName[, samplingSize])"},
        {"closeness needs a graph", "gds.closeness.stream", {}, "gds.closeness.stream expects (graphName)"},
        {"betweenness letters are not rewritten",
         "gds.betweenness.stream",
         {text("g"), text("many")},
         "gds.betweenness.stream(graphName :: STRING, samplingSize = 0 :: INTEGER): expected an integer, got 'many'"},
        {"pagerank damping of letters",
         "gds.pageRank.stream",
         {text("g"), integer(20), text("x")},
         "gds.pageRank.stream(graphName :: STRING, maxIterations = 20 :: INTEGER, dampingFactor = 0.85 :: FLOAT): "
         "expected a number, got 'x'"},
        {"one past the signature", "gds.wcc.stream", {text("g"), integer(5)},
         "Too many arguments (2) for gds.wcc.stream(graphName :: STRING)"},
        {"past the optional ones", "algo.shortestPath", {integer(1), integer(2), integer(3), integer(4)},
         "Too many arguments (4) for algo.shortestPath(startId :: INTEGER, endId :: INTEGER, maxDepth = 15 :: INTEGER)"},
        {"a procedure without arguments", "dbms.showStats", {integer(1)}, "Too many arguments (1) for dbms.showStats()"},
        {"setConfig", "dbms.setConfig", {text("k"), integer(1), integer(2)},
         "Too many arguments (3) for dbms.setConfig(key :: STRING, value :: BOOLEAN | INTEGER | FLOAT | STRING)"},
        {"shortest path needs two", "algo.shortestPath", {integer(1)}, "algo.shortestPath expects (startId, endId)"},
        {"maxDepth 0",
         "algo.shortestPath",
         {integer(1), integer(2), integer(0)},
         "algo.shortestPath(startId :: INTEGER, endId :: INTEGER, maxDepth = 15 :: INTEGER): "
         "maxDepth must be from 1 to 2147483647, got 0"},
        {"maxDepth past int32",
         "algo.shortestPath",
         {integer(1), integer(2), integer(3000000000)},
         "algo.shortestPath(startId :: INTEGER, endId :: INTEGER, maxDepth = 15 :: INTEGER): "
         "maxDepth must be from 1 to 2147483647, got 3000000000"},
        {"start id of letters",
         "algo.shortestPath",
         {text("one"), integer(2)},
         "algo.shortestPath(startId :: INTEGER, endId :: INTEGER, maxDepth = 15 :: INTEGER): "
         "expected an integer, got 'one'"},
        {"algorithm on a missing graph", "gds.pageRank.stream", {text("nope")}, "Graph projection 'nope' not found"},
        {"drop of a missing graph", "gds.graph.drop", {text("nope")}, "Graph projection 'nope' not found"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // The whole message is compared, so renaming a parameter or changing a default in a
        // signature means changing the expected texts too.
        EXPECT_EQ(failure(tc.procedure, tc.arguments), tc.expected);
    }
}

// a -1-> b -3-> c, a -5-> c, and d:Other, each with a name property.
class GraphProcedureTest : public ProcedureCallTest {
protected:
    void SetUp() override {
        // Comes before node() and edge(), which work on the fixture that it prepares.
        ProcedureCallTest::SetUp();
        a = node("a", {"P"});
        b = node("b", {"P"});
        // P stands second on purpose: a filter that looked at the first label alone would find two
        // nodes and not three.
        c = node("c", {"Q", "P"});
        d = node("d", {"Other"});
        edge(a, b, "R", {{"w", PropertyValue(1.0)}});
        // This weight is an integer while the others are floats, so reading weights has to accept
        // both. By way of b the cost from a to c is 1 + 3 = 4, which beats the direct edge at 5.
        edge(b, c, "R", {{"w", integer(3)}});
        edge(a, c, "R", {{"w", PropertyValue(5.0)}});
    }

    int64_t a = 0, b = 0, c = 0, d = 0;
};

TEST_F(GraphProcedureTest, ProjectRunDropLifecycle) {
    // The label P leaves out d, and the three R edges all run between the remaining nodes, hence
    // three nodes and three edges.
    const auto made = call("gds.graph.project", {text("g"), text("P"), text("R"), text("w")});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(value(made[0], "name"), text("g"));
    EXPECT_EQ(value(made[0], "nodeCount"), integer(3)); // c is P in its second slot
    EXPECT_EQ(value(made[0], "edgeCount"), integer(3));
    EXPECT_EQ(failure("gds.graph.project", {text("g"), text(""), text("")}), "Graph projection 'g' already exists");
    EXPECT_EQ(call("gds.wcc.stream", {text("g")}).size(), 3u); // the first projection stayed

    const auto dropped = call("gds.graph.drop", {text("g")});
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(value(dropped[0], "name"), text("g"));
    // A second drop is an error and not a silent success, and the algorithm below loses the graph
    // as well.
    EXPECT_EQ(failure("gds.graph.drop", {text("g")}), "Graph projection 'g' not found");
    EXPECT_EQ(failure("gds.wcc.stream", {text("g")}), "Graph projection 'g' not found");
}

TEST_F(GraphProcedureTest, AlgorithmRowsAndColumns) {
    // Unlike the projection in the lifecycle test, this one also takes in d, so each algorithm
    // gives four rows, one for each node.
    call("gds.graph.project", {text("g"), text(""), text(""), text("w")});
    // No node has this label, which leaves a projection that exists but is empty. The algorithms
    // must answer it with no rows and no error.
    call("gds.graph.project", {text("none"), text("Missing"), text("")});
    struct Case {
        const char *procedure;
        std::vector<std::string> columns;
        size_t rows;
        const char *plan;
    };
    const std::vector<Case> cases = {
        {"gds.pageRank.stream", {"nodeId", "score"}, 4, "GdsPageRank('g')"},
        {"gds.wcc.stream", {"nodeId", "componentId"}, 4, "GdsWCC('g')"},
        {"gds.betweenness.stream", {"nodeId", "score"}, 4, "GdsBetweenness('g')"},
        {"gds.closeness.stream", {"nodeId", "score"}, 4, "GdsCloseness('g')"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.procedure);
        const auto op = plan(tc.procedure, {text("g")});
        // Columns and printed form are read before the run: with literal arguments the operator is
        // complete as soon as it is converted.
        EXPECT_EQ(op->getOutputVariables(), tc.columns);
        EXPECT_EQ(op->toString(), tc.plan);
        const auto rows = run(*op);
        // Stops the test on a wrong count, because rows[0] is read next.
        ASSERT_EQ(rows.size(), tc.rows);
        for (const auto &column : tc.columns)
            EXPECT_TRUE(rows[0].getValue(column).has_value()) << column;
        // Done until reopened.
        EXPECT_FALSE(op->next().has_value());
        EXPECT_TRUE(call(tc.procedure, {text("none")}).empty());
    }
}

TEST_F(GraphProcedureTest, DijkstraRowsCarryAccumulatedCosts) {
    call("gds.graph.project", {text("g"), text("P"), text("R"), text("w")});
    const auto op = plan("gds.shortestPath.dijkstra.stream", {text("g"), integer(a), integer(c)});
    EXPECT_EQ(op->toString(), "GdsDijkstra(" + std::to_string(a) + " -> " + std::to_string(c) + ")");
    const auto rows = run(*op);
    ASSERT_EQ(rows.size(), 3u);
    // Costs add up along the path a, b, c: 0, then 0 + 1 = 1, then 1 + 3 = 4. totalCost repeats
    // the final 4 in each row.
    const std::vector<double> costs = {0.0, 1.0, 4.0};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(value(rows[i], "cost"), PropertyValue(costs[i]));
        EXPECT_EQ(value(rows[i], "totalCost"), PropertyValue(4.0));
    }
    EXPECT_EQ(column(rows, "node"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(value(rows[1], "nodeId"), integer(b));
    // The rows carry the node with its properties and not just an id, so a query can go on to read
    // node.name.
    EXPECT_EQ(rows[2].getNode("node")->getProperties().at("name"), text("c"));
    // Dijkstra follows edges in their direction and no edge leaves c, so there is no path back to
    // a. An unreachable target gives no rows rather than an error.
    EXPECT_TRUE(call("gds.shortestPath.dijkstra.stream", {text("g"), integer(c), integer(a)}).empty());
    // d is a stored node, but its label keeps it out of the projection; this too ends in an empty
    // result.
    EXPECT_TRUE(call("gds.shortestPath.dijkstra.stream", {text("g"), integer(a), integer(d)}).empty());
}

TEST_F(GraphProcedureTest, AlgoShortestPathRows) {
    // This procedure takes no graph name and works without a projection.
    const auto op = plan("algo.shortestPath", {integer(c), integer(a)});
    EXPECT_EQ(op->toString(), "AlgoShortestPath(" + std::to_string(c) + " -> " + std::to_string(a) + ")");
    const auto rows = run(*op);
    ASSERT_EQ(rows.size(), 2u); // against the edge a->c, one hop
    EXPECT_EQ(column(rows, "node"), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(value(rows[1], "step"), integer(1));
    // path_length counts nodes and step counts hops from 0, so a path of one hop ends with step 1
    // and length 2.
    EXPECT_EQ(value(rows[1], "path_length"), integer(2));
    // A node's path to itself is the node alone: one row with step 0 and length 1.
    const auto self = call("algo.shortestPath", {integer(b), integer(b)});
    ASSERT_EQ(self.size(), 1u);
    EXPECT_EQ(value(self[0], "step"), integer(0));
    EXPECT_EQ(value(self[0], "path_length"), integer(1));
    EXPECT_TRUE(call("algo.shortestPath", {integer(a), integer(d)}).empty());
}

TEST_F(GraphProcedureTest, ArgumentsWaitForTheRunsParameters) {
    ir::CallClause clause;
    clause.procedure = "gds.graph.project";
    clause.arguments = {PropertyValue(), text("P"), text("R")};
    // Position 0 comes from the parameter, so the null value at that place in arguments is a
    // filler; the null expressions leave "P" and "R" as literals.
    clause.argumentExpressions = {param("name"), nullptr, nullptr};
    planner::LogicalPlanBuilder builder(&planner::ProcedureRegistry::instance());
    const logical::LogicalPlan cached = builder.planCall(clause, nullptr);
    // A cached plan is handed out as a copy.
    const logical::LogicalPlan cloned = cached->clone();
    const auto &copy = static_cast<const logical::LogicalCallProcedure &>(*cloned);
    EXPECT_TRUE(copy.hasRuntimeArguments());
    // The same logical plan is converted twice under different parameter values. If the first name
    // stuck to the plan, the second pass would fail because a projection called 'first' already
    // exists.
    for (const char *name : {"first", "second"}) {
        context_.parameters["name"] = text(name);
        PhysicalPlanConverter converter(data(), indexes_, nullptr, projections_, 0, 0);
        const auto op = converter.convert(&copy);
        // The columns must be known before the arguments are, since the operators above the call
        // are built from them.
        EXPECT_EQ(op->getOutputVariables(), (std::vector<std::string>{"name", "nodeCount", "edgeCount"}));
        // Before the run there is just the procedure's name to print. After it, the operator made
        // from the evaluated arguments is printed instead, now with the graph's name.
        EXPECT_EQ(op->toString(), "CallProcedure(gds.graph.project)");
        const auto rows = run(*op);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(value(rows[0], "name"), text(name));
        EXPECT_EQ(op->toString(), std::string("GdsGraphProject('") + name + "')");
    }
    // getProjection throws for an unknown name, so these two lines show that both runs stored
    // their graph in the shared manager.
    EXPECT_NO_THROW(projections_->getProjection("first"));
    EXPECT_NO_THROW(projections_->getProjection("second"));

    context_.parameters = {{"s", integer(a)}, {"t", integer(b)}};
    const auto path = call("algo.shortestPath", {PropertyValue(), PropertyValue()}, {param("s"), param("t")});
    EXPECT_EQ(column(path, "node"), (std::vector<std::string>{"a", "b"}));
    // Errors of the factory surface when the run starts; a parameter is
    // checked as a literal is (a float id is not an id).
    for (const PropertyValue &start : {text("x"), PropertyValue(double(a))}) {
        context_.parameters = {{"s", start}, {"t", integer(b)}};
        // The argument check itself throws std::invalid_argument, which is not a
        // std::runtime_error. The expected type therefore shows that the error is passed on in
        // another form when it comes up during a run.
        EXPECT_THROW(call("algo.shortestPath", {PropertyValue(), PropertyValue()}, {param("s"), param("t")}),
                     std::runtime_error);
    }
}

TEST_F(ProcedureCallTest, ShowStatsAndResetStats) {
    // The counts are chosen to give rates that a double holds exactly: 3 of 4 is 0.75 for the plan
    // cache and 1 of 4 is 0.25 for the index. That allows exact comparisons below.
    planCacheHits_ = 3;
    planCacheMisses_ = 1;
    indexes_->lookupCount = 4;
    indexes_->hitCount = 1;
    const auto op = plan("dbms.showStats", {});
    EXPECT_EQ(op->toString(), "ShowStats()");
    auto rows = run(*op);
    ASSERT_EQ(rows.size(), 9u);
    const std::vector<std::pair<std::string, std::string>> metrics = {{"cache", "page_pool_hits"},
                                                                      {"cache", "page_pool_misses"},
                                                                      {"cache", "page_pool_hit_rate"},
                                                                      {"index", "lookups"},
                                                                      {"index", "hits"},
                                                                      {"index", "hit_rate"},
                                                                      {"plan_cache", "hits"},
                                                                      {"plan_cache", "misses"},
                                                                      {"plan_cache", "hit_rate"}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(value(rows[i], "category"), text(metrics[i].first.c_str()));
        EXPECT_EQ(value(rows[i], "metric"), text(metrics[i].second.c_str()));
    }
    EXPECT_EQ(value(rows[3], "value"), integer(4));
    EXPECT_EQ(value(rows[5], "value"), PropertyValue(0.25));
    EXPECT_EQ(value(rows[6], "value"), integer(3));
    EXPECT_EQ(value(rows[8], "value"), PropertyValue(0.75));
    // The page pool's numbers depend on what storage did before, so just their types are checked:
    // an integer count and a floating-point rate.
    EXPECT_EQ(value(rows[0], "value").getType(), PropertyType::INTEGER);
    EXPECT_EQ(value(rows[2], "value").getType(), PropertyType::DOUBLE);

    const auto reset = call("dbms.resetStats", {});
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(value(reset[0], "result"), text("Statistics reset"));
    // Neither count can be negative, so a sum of 0 means that both are 0. This is read straight
    // from the pool, before another statement can touch pages.
    EXPECT_EQ(data()->getPagePool()->hits() + data()->getPagePool()->misses(), 0u);
    rows = call("dbms.showStats", {});
    EXPECT_EQ(value(rows[3], "value"), integer(0));
    // With no lookups the rate is 0.0, so the division by zero has to be avoided.
    EXPECT_EQ(value(rows[5], "value"), PropertyValue(0.0));
    EXPECT_EQ(value(rows[6], "value"), integer(3)); // the plan cache's counts are not reset
}

TEST_F(ProcedureCallTest, LargeResultsComeInBatches) {
    for (int i = 0; i < 2500; ++i)
        node("n" + std::to_string(i));
    call("gds.graph.project", {text("g"), text(""), text("")});
    std::vector<size_t> sizes;
    const auto op = plan("gds.pageRank.stream", {text("g")});
    // The third argument collects the size of each batch, while rows holds the records of all
    // batches together.
    const auto rows = run(*op, nullptr, &sizes);
    EXPECT_EQ(rows.size(), 2500u);
    // 2500 rows split into two full batches of 1000 and a rest of 500; the last batch is not
    // padded and no empty one follows.
    EXPECT_EQ(sizes, (std::vector<size_t>{1000, 1000, 500}));
}

TEST_F(ProcedureCallTest, ConfigurationRoundTripsAndRefusals) {
    const auto set = call("dbms.setConfig", {text("query.timeout_ms"), integer(5000)});
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(value(set[0], "key"), text("query.timeout_ms"));
    EXPECT_EQ(value(set[0], "value"), integer(5000));
    EXPECT_EQ(value(set[0], "status"), text("OK"));
    call("dbms.setConfig", {text("my.ratio"), PropertyValue(2.5)});
    // The value of a parameter is written as given (it was once dropped as null).
    context_.parameters["v"] = PropertyValue(true);
    // The null expression keeps the key literal, and the null value is a filler for the parameter
    // v.
    call("dbms.setConfig", {text("query.slow_log.enabled"), PropertyValue()}, {nullptr, param("v")});

    std::map<std::string, PropertyValue> listed;
    // Collected in a map, so the comparison does not depend on the order in which the entries are
    // listed.
    for (const auto &row : call("dbms.listConfig", {}))
        listed[value(row, "key").asString()] = value(row, "value");
    const std::map<std::string, PropertyValue> expected = {{"query.timeout_ms", integer(5000)},
                                                           {"my.ratio", PropertyValue(2.5)},
                                                           {"query.slow_log.enabled", PropertyValue(true)}};
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(call("dbms.getConfig", {text("")}).size(), 3u);
    const auto one = call("dbms.getConfig", {text("my.ratio")});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(value(one[0], "value").getType(), PropertyType::DOUBLE);
    // Keys are case-sensitive, and an unknown key gives no rows rather than an error.
    EXPECT_TRUE(call("dbms.getConfig", {text("MY.RATIO")}).empty());
    EXPECT_TRUE(call("dbms.getConfig", {text("log.level")}).empty()); // defaults are not listed

    struct Case {
        const char *name;
        const char *procedure;
        Values arguments;
        const char *expected; // the start of the message
    };
    const std::vector<Case> refusals = {
        {"null value",
         "dbms.setConfig",
         {text("my.key"), PropertyValue()},
         "dbms.setConfig(key :: STRING, value :: BOOLEAN | INTEGER | FLOAT | STRING): expected a boolean, a number or a string, got null"},
        {"list value",
         "dbms.setConfig",
         {text("my.key"), PropertyValue(PropertyList{integer(1)})},
         "dbms.setConfig(key :: STRING, value :: BOOLEAN | INTEGER | FLOAT | STRING): expected a boolean, a number or a string, got [1]"},
        {"string for an integer key",
         "dbms.setConfig",
         {text("query.timeout_ms"), text("5000")},
         "Config value for 'query.timeout_ms' must be"},
        {"one argument", "dbms.setConfig", {text("my.key")}, "dbms.setConfig expects (key, value)"},
        {"no key", "dbms.getConfig", {}, "dbms.getConfig expects (key)"},
        {"two keys", "dbms.getConfig", {text("a"), text("b")}, "Too many arguments (2) for dbms.getConfig(key :: STRING)"},
    };
    for (const Case &tc : refusals) {
        SCOPED_TRACE(tc.name);
        // Compares the start of the message, because one expected text ends in the middle of a
        // sentence. The second call to failure() runs only if the check fails, as gtest evaluates
        // the streamed text just then.
        EXPECT_EQ(failure(tc.procedure, tc.arguments).rfind(tc.expected, 0), 0u) << failure(tc.procedure, tc.arguments);
    }
    // A parameter that is not given is null, and refused like one.
    context_.parameters.clear();
    EXPECT_THROW(call("dbms.setConfig", {text("my.key"), PropertyValue()}, {nullptr, param("missing")}),
                 std::exception);
    EXPECT_EQ(call("dbms.listConfig", {}).size(), 3u); // nothing refused was written
    // plan() converts without running, so these two lines look at the printed form alone.
    // dbms.getConfig prints as ListConfig(), without its key.
    EXPECT_EQ(plan("dbms.setConfig", {text("k"), integer(1)})->toString(), "SetConfig(k)");
    EXPECT_EQ(plan("dbms.getConfig", {text("k")})->toString(), "ListConfig()");
}

TEST_F(ProcedureCallTest, LabelIndexCreateTwiceAndDropTwice) {
    // The steps build on each other and must stay in this order: the second create meets the index
    // made by the first, and the drop removes it again.
    const std::vector<std::pair<const char *, std::vector<std::string>>> steps = {
        {"dbms.createLabelIndex", {"Index created"}},
        {"dbms.createLabelIndex", {"Failed or Exists"}},
        {"dbms.dropLabelIndex", {"Index dropped"}},
    };
    for (const auto &[procedure, results] : steps) {
        SCOPED_TRACE(procedure);
        std::vector<std::string> got;
        for (const auto &row : call(procedure, {}))
            got.push_back(value(row, "result").asString());
        EXPECT_EQ(got, results);
    }
    // The two repeated calls behave differently: creating twice returns a row that says so, while
    // dropping twice raises an error.
    EXPECT_EQ(failure("dbms.dropLabelIndex", {}), "Index 'node_label_idx' does not exist");
}

} // namespace
} // namespace graph::query::testing
