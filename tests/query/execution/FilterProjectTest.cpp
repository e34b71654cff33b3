#include "OperatorFixture.hpp"

#include "query/execution/operators/FilterOperator.hpp"
#include "query/execution/operators/ProjectOperator.hpp"
#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/ParameterExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/logical/LogicalTraversalOperators.hpp"

#include <map>
#include <string>
#include <vector>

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

// Hands out copies of fixed rows in one batch.
class FixedRowsSource : public execution::PhysicalOperator {
public:
    explicit FixedRowsSource(std::vector<execution::Record> rows) : rows_(std::move(rows)) {}
    void open() override { done_ = false; }
    execution::Batch produce() override {
        if (done_)
            return std::nullopt;
        done_ = true;
        return execution::RecordBatch(rows_);
    }
    void close() override {}
    std::vector<std::string> getOutputVariables() const override { return {"a", "b"}; }
    std::string toString() const override { return "Rows"; }
    std::vector<execution::PhysicalOperator *> getChildren() const override { return {}; }

private:
    std::vector<execution::Record> rows_;
    bool done_ = false;
};

// Every binding of a row, list by list, names sorted.
std::string dump(const execution::Record &row) {
    std::map<std::string, std::string> parts;
    for (const auto &[name, node] : row.nodes())
        parts["node " + name] = std::to_string(node.id) + (node.getProperties().empty() ? "" : "+props");
    for (const auto &[name, edge] : row.edges())
        parts["edge " + name] = std::to_string(edge.id);
    for (const auto &[name, value] : row.values())
        parts["value " + name] = value.isNull()                             ? "null"
                                 : value.getType() == PropertyType::STRING ? "'" + value.asString() + "'"
                                                                           : std::to_string(value.asInteger());
    std::string text;
    for (const auto &[key, value] : parts)
        text += key + "=" + value + "; ";
    return text;
}

// 12 / i > 5 tested early (keeping the rows it raises on) and again where it
// was written, that test skipped while the early one raised on no row of the
// run: a row the early one kept still raises where it was written, in that
// run and in a later run of the same tree; a run where it raised on none
// gives the rows that hold.
TEST_F(OperatorFixture, WrittenTestSkipsOnlyWhileItsEarlyCopyRaisedOnNothing) {
    const auto condition = [] {
        auto divide = std::make_unique<expressions::BinaryOpExpression>(
            std::make_unique<expressions::LiteralExpression>(int64_t{12}), expressions::BinaryOperatorType::DIVIDE,
            std::make_unique<expressions::VariableReferenceExpression>("a"));
        return std::make_shared<expressions::BinaryOpExpression>(
            std::move(divide), expressions::BinaryOperatorType::GREATER_THAN,
            std::make_unique<expressions::LiteralExpression>(int64_t{5}));
    };
    const auto rows = [](std::vector<int64_t> values) {
        std::vector<execution::Record> out;
        for (const int64_t a : values) {
            execution::Record row;
            row.setValue("a", PropertyValue(a));
            row.setValue("b", PropertyValue(int64_t{0}));
            out.push_back(std::move(row));
        }
        return out;
    };
    const auto tree = [&](std::vector<int64_t> values, const std::shared_ptr<EarlyCopyRecord> &record) {
        auto early = std::make_unique<FilterOperator>(std::make_unique<FixedRowsSource>(rows(std::move(values))),
                                                      condition(), nullptr, "early", true);
        early->noteFailuresIn(record);
        auto written = std::make_unique<FilterOperator>(std::move(early), condition(), nullptr, "written");
        written->skipWhileCopiesHold(nullptr, {record});
        return written;
    };
    const auto values = [](const std::vector<execution::Record> &out) {
        std::vector<int64_t> a;
        for (const execution::Record &row : out)
            a.push_back(row.getValue("a")->asInteger());
        return a;
    };
    // The row failing comes after rows that held, and before one that holds.
    auto record = std::make_shared<EarlyCopyRecord>();
    auto failing = tree({1, 2, 0, 1}, record);
    EXPECT_THROW(run(*failing), std::runtime_error);
    EXPECT_THROW(run(*failing), std::runtime_error) << "a second run of the same tree";
    // A record noting this context from an earlier run only costs tests.
    auto holding = tree({1, 3, 2, 1}, record);
    EXPECT_EQ(values(run(*holding)), (std::vector<int64_t>{1, 2, 1}));
    auto fresh = tree({1, 3, 2}, std::make_shared<EarlyCopyRecord>());
    EXPECT_EQ(values(run(*fresh)), (std::vector<int64_t>{1, 2}));
}

// Items that only name variables move the bindings instead of copying them
// (and a row binding exactly the items under their own names passes as it
// is); the rows must be those of the general projection: the first of node,
// edge, value bound under a name, null when unbound, nothing else kept.
TEST_F(OperatorFixture, RenamingItemsGiveTheRowsOfTheGeneralProjection) {
    execution::Record mixed;
    Node node(1, 0);
    node.setProperties({{"k", PropertyValue(int64_t{3})}});
    mixed.setNode("a", node);
    mixed.setValue("a", PropertyValue(int64_t{5}));
    mixed.setValue("b", PropertyValue("x"));
    execution::Record plain;
    plain.setValue("a", PropertyValue(int64_t{7}));
    plain.setValue("b", PropertyValue("y"));
    execution::Record edgeRow;
    edgeRow.setEdge("b", Edge(9, 1, 2, 0));
    edgeRow.setValue("a", PropertyValue());
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> items;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"same names",
         {{"a", "a"}, {"b", "b"}},
         {"node a=1+props; value b='x'; ", "value a=7; value b='y'; ", "edge b=9; value a=null; "}},
        {"swapped names",
         {{"a", "b"}, {"b", "a"}},
         {"node b=1+props; value a='x'; ", "value a='y'; value b=7; ", "edge a=9; value b=null; "}},
        {"one kept, one unbound",
         {{"b", "b"}, {"gone", "g"}},
         {"value b='x'; value g=null; ", "value b='y'; value g=null; ", "edge b=9; value g=null; "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ProjectItem> items;
        for (const auto &[from, alias] : c.items)
            items.push_back(ProjectItem{variable(from), alias});
        ProjectOperator project(std::make_unique<FixedRowsSource>(std::vector<execution::Record>{mixed, plain, edgeRow}),
                                std::move(items), false, data().get());
        std::vector<std::string> dumped;
        for (const execution::Record &row : run(project))
            dumped.push_back(dump(row));
        EXPECT_EQ(dumped, c.expected);
    }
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
