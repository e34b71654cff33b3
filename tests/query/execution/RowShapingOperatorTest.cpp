/*
 * Drives the limit, skip, unwind and project operators directly over scripted sources, and hands
 * logical operators to the plan converter. The shaping tests compare the size of each batch that
 * comes out and not only the total, because how rows are split and how often the input is pulled
 * are part of the behaviour. DISTINCT is tested by counting the rows that survive, and parallel
 * projection by comparing it with a sequential run. The last test fixes which errors the converter
 * raises.
 */
#include "OperatorFixture.hpp"

#include "query/execution/operators/ProjectOperator.hpp"
#include "query/execution/operators/RowShapingOperators.hpp"
#include "query/expressions/ListLiteralExpression.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/ParameterExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"
#include "query/logical/LogicalProjectionOperators.hpp"
#include "query/logical/LogicalScanOperators.hpp"

#include <cmath>

namespace graph::query::testing {
namespace {

using namespace execution::operators;
using Sizes = std::vector<size_t>;

TEST(RowShapingTest, LimitAndSkipOverBatches) {
    // The flag selects LimitOperator when true and SkipOperator when false. The pull count
    // includes the pull that finds the source at its end.
    struct Case {
        const char *name;
        bool limit;
        int64_t count;
        Sizes input;
        Sizes expected;
        int pulls;
    };
    // Limit 5 over 3+4 passes the first batch whole, cuts the second to 2 and never asks for the
    // 6, so it pulls twice. Skip 2 over 1+1+3 swallows two batches without emitting empty ones,
    // passes the third whole and meets the end on pull 4. Counts below zero act like zero.
    const std::vector<Case> cases = {
        {"limit 5 over 3+4", true, 5, {3, 4, 6}, {3, 2}, 2},
        {"limit 0 never pulls", true, 0, {3}, {}, 0},
        {"negative limit", true, -1, {3}, {}, 0},
        {"limit passes empty batch", true, 5, {0, 2}, {0, 2}, 3},
        {"skip 2 over 1+1+3", false, 2, {1, 1, 3}, {3}, 4},
        {"skip 0", false, 0, {2, 2}, {2, 2}, 3},
        {"negative skip", false, -4, {2}, {2}, 2},
        {"skip past input", false, 10, {3, 4}, {}, 3},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        auto source = std::make_unique<ScriptedSource>(tc.input);
        // The operator takes ownership of the source, so this pointer is valid only while the
        // operator lives.
        ScriptedSource *raw = source.get();
        std::unique_ptr<execution::PhysicalOperator> op;
        if (tc.limit)
            op = std::make_unique<LimitOperator>(std::move(source), tc.count);
        else
            op = std::make_unique<SkipOperator>(std::move(source), tc.count);
        op->open();
        Sizes sizes;
        // Stays -1 until a row is seen, which also marks the runs that produce none.
        int64_t first = -1;
        while (auto batch = op->next()) {
            sizes.push_back(batch->size());
            if (first < 0 && !batch->empty())
                first = batch->front().getValue("i")->asInteger();
        }
        EXPECT_EQ(sizes, tc.expected);
        EXPECT_EQ(raw->pulls, tc.pulls);
        // The source numbers its rows from 0 in "i", so after skipping 2 the first row left has i
        // = 2. Skipping past the input leaves no row to check.
        if (!tc.limit && tc.count > 0 && first >= 0) {
            EXPECT_EQ(first, tc.count);
        }
        // An operator at its end must stay there. This extra call comes after the pulls were
        // compared, so it cannot disturb that count.
        EXPECT_FALSE(op->next().has_value());
    }
}

// Builds a literal list of the integers 0 to n-1.
std::shared_ptr<expressions::Expression> listOf(size_t n) {
    PropertyList elements;
    for (size_t i = 0; i < n; ++i)
        elements.emplace_back(static_cast<int64_t>(i));
    return std::make_shared<expressions::ListLiteralExpression>(PropertyValue(std::move(elements)));
}

TEST_F(OperatorFixture, UnwindBatchesLongListsAndSeesParameters) {
    context_.parameters["xs"] = PropertyValue(PropertyList{PropertyValue(int64_t{7}), PropertyValue(int64_t{8})});
    context_.parameters["none"] = PropertyValue();
    context_.parameters["empty"] = PropertyValue(PropertyList{});
    context_.parameters["scalar"] = PropertyValue(int64_t{5});
    struct Case {
        const char *name;
        std::shared_ptr<expressions::Expression> list;
        Sizes expected;
    };
    // The 2500 elements come out as 1000, 1000 and 500, so a batch is capped at 1000 rows. Null
    // and the empty list give no batch at all, not an empty one, and a scalar acts like a list of
    // one element.
    const std::vector<Case> cases = {
        {"2500 items", listOf(2500), {1000, 1000, 500}},
        {"parameter list", std::make_shared<expressions::ParameterExpression>("xs"), {2}},
        {"null gives no row", std::make_shared<expressions::ParameterExpression>("none"), {}},
        {"empty list gives no row", std::make_shared<expressions::ParameterExpression>("empty"), {}},
        {"scalar gives one row", std::make_shared<expressions::ParameterExpression>("scalar"), {1}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // The source starts with an empty batch, which unwind must pass over without ending early.
        // The single row after it supplies the output.
        UnwindOperator unwind(std::make_unique<ScriptedSource>(Sizes{0, 1}), "x", tc.list, nullptr);
        Sizes sizes;
        auto rows = run(unwind, nullptr, &sizes);
        EXPECT_EQ(sizes, tc.expected);
        // The input's own column has to survive beside the unwound one. Looking at up to three
        // rows keeps the long list cheap.
        for (size_t i = 0; i < rows.size() && i < 3; ++i)
            EXPECT_TRUE(rows[i].getValue("i").has_value());
    }
}

// DISTINCT keys are typed: entities by kind and id, numbers by value.
TEST(ProjectDistinctTest, KeysAreTyped) {
    // Projects "v" with DISTINCT over the given rows and returns how many are left.
    auto rowsOf = [](std::vector<execution::Record> input) {
        struct Source : execution::PhysicalOperator {
            std::vector<execution::Record> rows;
            bool done = false;
            // Opening rewinds the source, so the same rows can be handed out again.
            void open() override { done = false; }
            execution::Batch produce() override {
                if (done)
                    return std::nullopt;
                done = true;
                // Returns a copy, because the member must keep its rows for another open.
                return rows;
            }
            void close() override {}
            std::vector<std::string> getOutputVariables() const override { return {"v"}; }
            std::string toString() const override { return "Source"; }
            std::vector<execution::PhysicalOperator *> getChildren() const override { return {}; }
        };
        auto source = std::make_unique<Source>();
        source->rows = std::move(input);
        ProjectOperator project(std::move(source),
                                {ProjectItem{std::make_shared<expressions::VariableReferenceExpression>("v"), "v"}},
                                true, nullptr);
        project.open();
        size_t count = 0;
        while (auto batch = project.next())
            count += batch->size();
        return count;
    };
    auto values = [](std::vector<PropertyValue> vs) {
        std::vector<execution::Record> rows;
        for (auto &v : vs) {
            rows.emplace_back();
            rows.back().setValue("v", v);
        }
        return rows;
    };
    // These nodes differ only in their ids, so nothing else can keep them apart.
    auto nodes = [](std::vector<int64_t> ids) {
        std::vector<execution::Record> rows;
        for (int64_t id : ids) {
            rows.emplace_back();
            Node n(id, 0);
            rows.back().setNode("v", n);
        }
        return rows;
    };
    // NaN is not equal to itself under ==, so keys built on plain comparison would keep both rows.
    const double nan = std::nan("");
    struct Case {
        const char *name;
        std::vector<execution::Record> rows;
        size_t expected;
    };
    // 2^53+1 rounds to 2^53 when converted to double, so comparing through doubles would wrongly
    // merge that pair. The two lists would both read a|b|c if their elements were simply joined
    // with a bar, so element boundaries must be part of the key. Maps match whatever their
    // insertion order, and inside them 2 equals 2.0 as it does outside.
    const std::vector<Case> cases = {
        {"distinct nodes stay apart", nodes({1, 2, 1}), 2},
        {"1 and 1.0 are one", values({PropertyValue(int64_t{1}), PropertyValue(1.0)}), 1},
        {"0.0 and -0.0 are one", values({PropertyValue(0.0), PropertyValue(-0.0)}), 1},
        {"2^53+1 and 2^53 as double differ",
         values({PropertyValue(int64_t{9007199254740993}), PropertyValue(9007199254740992.0)}), 2},
        {"close doubles differ", values({PropertyValue(1.0000001), PropertyValue(1.0000002)}), 2},
        {"NaN with NaN", values({PropertyValue(nan), PropertyValue(nan)}), 1},
        {"null with null", values({PropertyValue(), PropertyValue()}), 1},
        {"1 and '1' differ", values({PropertyValue(int64_t{1}), PropertyValue("1")}), 2},
        {"lists by element",
         values({PropertyValue(PropertyList{PropertyValue("a"), PropertyValue("b|c")}),
                 PropertyValue(PropertyList{PropertyValue("a|b"), PropertyValue("c")})}),
         2},
        {"maps in any order",
         values({PropertyValue(PropertyMap{{"a", PropertyValue(int64_t{1})}, {"b", PropertyValue(int64_t{2})}}),
                 PropertyValue(PropertyMap{{"b", PropertyValue(2.0)}, {"a", PropertyValue(int64_t{1})}})}),
         1},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(rowsOf(tc.rows), tc.expected);
    }
}

TEST_F(OperatorFixture, ParallelProjectionEqualsSequential) {
    concurrent::ThreadPool pool(4);
    // Makes a fresh operator per run, since each one owns and drains its own source.
    auto make = [] {
        return std::make_unique<ProjectOperator>(
            std::make_unique<ScriptedSource>(Sizes{5000, 4095}),
            std::vector<ProjectItem>{ProjectItem{std::make_shared<expressions::VariableReferenceExpression>("i"), "j"}},
            false, nullptr);
    };
    auto parallel = make();
    auto sequential = make();
    // Only this run is given the pool; the other one is the reference.
    auto a = run(*parallel, &pool);
    auto b = run(*sequential);
    ASSERT_EQ(a.size(), 9095u);
    // Comparing by index means the parallel run must keep the input order, not just the same set
    // of rows.
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(a[i].getValue("j")->asInteger(), b[i].getValue("j")->asInteger());
}

TEST_F(OperatorFixture, UnsupportedKindsAreRefusedByName) {
    logical::LogicalSingleRow row;
    auto plan = convert(row);
    EXPECT_EQ(plan->toString(), "SingleRow");
    // ListConfig is reached only through CALL procedures, never converted.
    struct ListConfigStub : logical::LogicalOperator {
        logical::LogicalOperatorType getType() const override { return logical::LogicalOperatorType::ListConfig; }
        std::vector<logical::LogicalOperator *> getChildren() const override { return {}; }
        std::vector<std::string> getOutputVariables() const override { return {}; }
        logical::LogicalPlan clone() const override { return std::make_unique<ListConfigStub>(); }
        std::string toString() const override { return "ListConfig"; }
        // The stub has no inputs, so a child given to it is dropped and none can be detached.
        void setChild(uint64_t, logical::LogicalPlan) override {}
        logical::LogicalPlan detachChild(uint64_t) override { return nullptr; }
    };
    ListConfigStub stub;
    // Caught by hand because the exact message matters, and EXPECT_THROW checks only the type.
    try {
        convert(stub);
        // Reached only if the conversion returns normally.
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "PhysicalPlanConverter: unsupported logical operator type: ListConfig");
    }
    // A required input that is missing fails like a null operator.
    logical::LogicalLimit limit(nullptr, 1);
    // std::invalid_argument does not derive from std::runtime_error, so a missing input can be
    // told apart from an unsupported kind.
    EXPECT_THROW(convert(limit), std::invalid_argument);
}

} // namespace
} // namespace graph::query::testing
