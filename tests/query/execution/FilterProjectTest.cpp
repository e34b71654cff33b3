#include "OperatorFixture.hpp"

#include "query/execution/operators/FilterOperator.hpp"
#include "query/execution/operators/ProjectOperator.hpp"
#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/ParameterExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/logical/LogicalTraversalOperators.hpp"

namespace graph::query::testing {
namespace {

using namespace execution::operators;
using Sizes = std::vector<size_t>;

std::shared_ptr<expressions::Expression> variable(const std::string &name) {
    return std::make_shared<expressions::VariableReferenceExpression>(name);
}

// WHERE i < $limit over 9,100 rows in batches of 5000 and 4100: the pool
// road (batches >= 4096) keeps the same rows in the same order as inline,
// and the expression sees the run's parameters.
TEST_F(OperatorFixture, FilterExpressionSeesParametersOnBothRoads) {
    context_.parameters["limit"] = PropertyValue(int64_t{4500});
    auto make = [] {
        auto less = std::make_shared<expressions::BinaryOpExpression>(
            std::make_unique<expressions::VariableReferenceExpression>("i"), expressions::BinaryOperatorType::LESS_THAN,
            std::make_unique<expressions::ParameterExpression>("limit"));
        return std::make_unique<FilterOperator>(std::make_unique<ScriptedSource>(Sizes{5000, 4100}), less, nullptr,
                                                "i < $limit");
    };
    concurrent::ThreadPool four(4);
    auto parallel = make();
    auto inlineFilter = make();
    Sizes parallelSizes;
    const auto a = run(*parallel, &four, &parallelSizes);
    const auto b = run(*inlineFilter);
    EXPECT_EQ(parallelSizes, (Sizes{4500}));
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(a[i].getValue("i")->asInteger(), b[i].getValue("i")->asInteger());
    EXPECT_EQ(parallel->toString(), "Filter(i < $limit)");
}

TEST_F(OperatorFixture, ProjectionKeepsEntitiesAndNullsUnboundNames) {
    {
        auto txn = transactions_->beginTransaction();
        node("ann");
        txn.commit();
    }
    logical::LogicalNodeScan scan("n", {}, {});
    ProjectOperator project(
        convert(scan),
        {ProjectItem{variable("n"), "m"}, ProjectItem{variable("missing"), "x"},
         ProjectItem{std::make_shared<expressions::VariableReferenceExpression>("n", "name"), "n.name"}},
        false, data().get());
    const auto rows = run(project);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].getNode("m").has_value());
    EXPECT_TRUE(rows[0].getValue("x")->isNull());
    EXPECT_EQ(rows[0].getValue("n.name")->asString(), "ann");
    EXPECT_EQ(project.toString(), "Project(n AS m, missing AS x, n.name)");
    EXPECT_EQ(project.getOutputVariables(), (std::vector<std::string>{"m", "x", "n.name"}));
}

// A target properties map given as a parameter is evaluated per row.
TEST_F(OperatorFixture, TraversalTargetMapParameterFilters) {
    {
        auto txn = transactions_->beginTransaction();
        const int64_t a = node("a");
        edge(a, node("b", {}, {{"w", PropertyValue(int64_t{1})}}), "T");
        edge(a, node("c", {}, {{"w", PropertyValue(int64_t{2})}}), "T");
        txn.commit();
    }
    context_.parameters["props"] = PropertyValue(PropertyMap{{"w", PropertyValue(2.0)}});
    logical::LogicalTraversal hop(
        std::make_unique<logical::LogicalNodeScan>("s", std::vector<std::string>{},
                                                   logical::PropertyFilters{{"name", PropertyValue("a")}}),
        "s", "", "t", "T", "out", {}, {}, {});
    hop.targetPropertyMapExpression = std::make_shared<expressions::ParameterExpression>("props");
    auto plan = convert(hop);
    EXPECT_EQ(column(run(*plan), "t"), (std::vector<std::string>{"c"}));
}

} // namespace
} // namespace graph::query::testing
