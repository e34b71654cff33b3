/*
 * Checks aggregation at three levels: single accumulators fed by hand, the aggregate operator over
 * prepared rows, and whole Cypher statements. The accumulator tests settle the value rules, such
 * as nulls, number types, NaN and distinct inputs. The operator tests add grouping, batches and
 * the percentile argument, going through a helper that binds the context, opens, drains and
 * closes. The query tests confirm that grouped nodes and parameters survive the path from text to
 * result.
 */
#include "CypherFixture.hpp"

#include "query/execution/operators/AggregateAccumulators.hpp"
#include "query/execution/operators/AggregateOperator.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/LiteralExpression.hpp"
#include "query/expressions/ParameterExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"

#include <cmath>

namespace graph::query::testing {
namespace {

using namespace execution::operators;
using execution::Record;
using Values = std::vector<PropertyValue>;

// Fixes the type as INTEGER. That matters because expectSame tells the integer 3 from the double
// 3.0.
PropertyValue i64(int64_t v) { return PropertyValue(v); }
PropertyValue listValue(Values values) { return PropertyValue(PropertyList(std::move(values))); }

// Same type and value; doubles to 1e-3, NaN equal to NaN.
void expectSame(const PropertyValue &actual, const PropertyValue &expected) {
    // The type comes first because the accessors below depend on it. A failed ASSERT leaves only
    // this helper, so the calling test carries on.
    ASSERT_EQ(actual.getType(), expected.getType()) << valueToString(actual) << " vs " << valueToString(expected);
    if (expected.getType() == PropertyType::DOUBLE) {
        // NaN is not equal to itself, so a plain comparison would fail even when both sides are
        // NaN.
        if (std::isnan(expected.asDouble()))
            EXPECT_TRUE(std::isnan(actual.asDouble()));
        else
            EXPECT_NEAR(actual.asDouble(), expected.asDouble(), 1e-3);
    } else if (expected.getType() == PropertyType::LIST) {
        // Stops on a length mismatch, before the loop could index past the end of the shorter
        // list.
        ASSERT_EQ(actual.asList().size(), expected.asList().size());
        for (size_t i = 0; i < expected.asList().size(); ++i)
            expectSame(actual.asList()[i], expected.asList()[i]);
    } else {
        EXPECT_EQ(actual, expected);
    }
}

TEST(AccumulatorTest, ResultsOverValueMixes) {
    const double nan = std::nan("");
    const PropertyValue null;
    // One accumulator run: what to build, what to feed it, and the value it must answer with.
    struct Case {
        const char *name;
        int32_t kind;
        // Distinct inputs are told apart by value, not by type or printed text. The integer 1 and
        // 1.0 count once, while the string '1' is separate.
        bool distinct;
        // Matters to the two percentile kinds; the other rows just carry 0.5.
        double percentile;
        Values inputs;
        PropertyValue expected;
    };
    // The deviation inputs have mean 5 and squared deviations adding up to 32: the sample form
    // gives sqrt(32/7), about 2.138, and the population form sqrt(32/8) = 2. The continuous
    // percentile reads position p * (n - 1): 0.5 over 1, 2, 3, 4 is position 1.5, halfway between
    // 2 and 3, hence 2.5. The discrete one returns an input value, here 2. In the list case both
    // inputs would read a|b|c if joined with a bar, so they must be compared element by element.
    const std::vector<Case> cases = {
        {"count skips null", AGG_COUNT, false, 0.5, {i64(1), null, i64(2)}, i64(2)},
        {"count of nothing", AGG_COUNT, false, 0.5, {}, i64(0)},
        {"count distinct: 1 and 1.0 one value, '1' another",
         AGG_COUNT,
         true,
         0.5,
         {i64(1), PropertyValue(1.0), PropertyValue("1"), null},
         i64(2)},
        {"count distinct: close doubles stay apart",
         AGG_COUNT,
         true,
         0.5,
         {PropertyValue(1.0000001), PropertyValue(1.0000002)},
         i64(2)},
        {"count distinct: NaN once", AGG_COUNT, true, 0.5, {PropertyValue(nan), PropertyValue(nan)}, i64(1)},
        {"count distinct: lists by element",
         AGG_COUNT,
         true,
         0.5,
         {listValue({PropertyValue("a"), PropertyValue("b|c")}), listValue({PropertyValue("a|b"), PropertyValue("c")})},
         i64(2)},
        {"sum of integers stays integer", AGG_SUM, false, 0.5, {i64(1), null, i64(2)}, i64(3)},
        {"sum with a double", AGG_SUM, false, 0.5, {i64(1), PropertyValue(2.5)}, PropertyValue(3.5)},
        {"sum of nothing", AGG_SUM, false, 0.5, {}, null},
        {"avg of integers", AGG_AVG, false, 0.5, {i64(1), i64(2), null}, PropertyValue(1.5)},
        {"avg of nothing", AGG_AVG, false, 0.5, {}, null},
        {"min by value across int and double", AGG_MIN, false, 0.5, {i64(1), PropertyValue(0.5)}, PropertyValue(0.5)},
        {"max by value across int and double", AGG_MAX, false, 0.5, {PropertyValue(1.5), i64(2)}, i64(2)},
        {"min skips null, numbers before strings", AGG_MIN, false, 0.5, {PropertyValue("b"), null, i64(3)}, i64(3)},
        {"max: NaN after every number", AGG_MAX, false, 0.5, {i64(1), PropertyValue(nan), i64(7)}, PropertyValue(nan)},
        {"min ignores NaN", AGG_MIN, false, 0.5, {PropertyValue(nan), i64(2)}, i64(2)},
        {"min of nothing", AGG_MIN, false, 0.5, {null}, null},
        {"collect skips nulls, keeps order",
         AGG_COLLECT,
         false,
         0.5,
         {i64(2), null, i64(1)},
         listValue({i64(2), i64(1)})},
        {"collect of nothing", AGG_COLLECT, false, 0.5, {}, listValue({})},
        {"collect distinct keeps first forms",
         AGG_COLLECT,
         true,
         0.5,
         {i64(1), PropertyValue(1.0), null, null, i64(2)},
         listValue({i64(1), i64(2)})},
        {"sum distinct", AGG_SUM, true, 0.5, {i64(1), i64(1), i64(2)}, i64(3)},
        {"avg distinct", AGG_AVG, true, 0.5, {i64(1), i64(1), i64(4)}, PropertyValue(2.5)},
        {"stdev sample",
         AGG_STDEV,
         false,
         0.5,
         {i64(2), i64(4), i64(4), i64(4), i64(5), i64(5), i64(7), i64(9)},
         PropertyValue(2.138)},
        {"stdev population",
         AGG_STDEVP,
         false,
         0.5,
         {i64(2), i64(4), i64(4), i64(4), i64(5), i64(5), i64(7), i64(9)},
         PropertyValue(2.0)},
        {"stdev of one value", AGG_STDEV, false, 0.5, {i64(5)}, null},
        {"stdevp of one value", AGG_STDEVP, false, 0.5, {i64(5)}, PropertyValue(0.0)},
        {"percentileDisc median", AGG_PERCENTILE_DISC, false, 0.5, {i64(4), i64(1), i64(3), i64(2)}, i64(2)},
        {"percentileDisc sorts numbers by value",
         AGG_PERCENTILE_DISC,
         false,
         0.5,
         {i64(3), PropertyValue(1.5), i64(2)},
         i64(2)},
        {"percentileDisc 1 is the largest", AGG_PERCENTILE_DISC, false, 1.0, {i64(1), i64(3), i64(2)}, i64(3)},
        {"percentileDisc 0 is the smallest",
         AGG_PERCENTILE_DISC,
         false,
         0.0,
         {i64(2), PropertyValue(1.5)},
         PropertyValue(1.5)},
        {"percentileCont interpolates",
         AGG_PERCENTILE_CONT,
         false,
         0.5,
         {i64(1), i64(2), i64(3), i64(4)},
         PropertyValue(2.5)},
        {"percentileCont on a value stays integer", AGG_PERCENTILE_CONT, false, 0.5, {i64(3), i64(1), i64(2)}, i64(2)},
        {"percentileCont mixed numbers",
         AGG_PERCENTILE_CONT,
         false,
         0.25,
         {PropertyValue(2.0), i64(1), i64(3)},
         PropertyValue(1.5)},
        {"percentileCont skips null", AGG_PERCENTILE_CONT, false, 0.5, {null, i64(4), null}, i64(4)},
        {"percentile of nothing", AGG_PERCENTILE_CONT, false, 0.5, {}, null},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // A fresh accumulator for each case, since it keeps state between updates.
        auto accumulator = makeAccumulator(tc.kind, tc.distinct, tc.percentile);
        for (const PropertyValue &value : tc.inputs)
            accumulator->update(value);
        expectSame(accumulator->result(), tc.expected);
        // Asking does not consume.
        expectSame(accumulator->result(), tc.expected);
    }
}

// The numeric aggregates refuse a value that is not a number instead of
// leaving it out of the total.
TEST(AccumulatorTest, NumericAggregatesRefuseOtherValues) {
    // The second member is the spelling the error message must use. It has capitals, unlike the
    // lower-case names the plan converter looks up.
    const std::pair<int32_t, const char *> kinds[] = {
        {AGG_SUM, "sum"},       {AGG_AVG, "avg"},
        {AGG_STDEV, "stDev"},   {AGG_STDEVP, "stDevP"},
        {AGG_PERCENTILE_DISC, "percentileDisc"}, {AGG_PERCENTILE_CONT, "percentileCont"},
    };
    for (const auto &[kind, name] : kinds) {
        // Distinct handling must not swallow the refusal, so both forms are tried.
        for (const bool distinct : {false, true}) {
            auto accumulator = makeAccumulator(kind, distinct, 0.5);
            // A number goes in first, so the refusal is shown to depend on the value and not on
            // the accumulator being empty.
            accumulator->update(i64(1));
            try {
                accumulator->update(PropertyValue("a"));
                // Reached only when the update returns normally. An exception of another type is
                // not caught here and fails the test as well.
                ADD_FAILURE() << name << " took a string";
            } catch (const expressions::TypeMismatchException &error) {
                EXPECT_EQ(error.what(), std::string(name) + "(): expected a number, not STRING");
            }
        }
    }
}

// The result is shared, so copying a list of calls into several runs reuses the same expression
// object.
std::shared_ptr<expressions::Expression> varRef(const std::string &name) {
    return std::make_shared<expressions::VariableReferenceExpression>(name);
}

// Runs an aggregate over rows and gives its rows.
std::vector<Record> runAggregate(std::vector<Record> rows, std::vector<std::string> columns,
                                 std::vector<AggregateCall> calls, std::vector<ProjectItem> groups,
                                 ExecutionContext *context = nullptr, std::vector<size_t> *sizes = nullptr) {
    AggregateOperator op(std::make_unique<RowsSource>(std::move(rows), std::move(columns)), std::move(calls),
                         std::move(groups), nullptr);
    // Has to happen before open(), because the percentile argument is evaluated there and may read
    // a parameter from the context.
    execution::bindExecutionContext(&op, context);
    op.open();
    std::vector<Record> out;
    // An empty optional marks the end of the rows. The batch sizes are noted before the rows are
    // moved out.
    while (auto batch = op.next()) {
        if (sizes != nullptr)
            sizes->push_back(batch->size());
        for (Record &row : *batch)
            out.push_back(std::move(row));
    }
    op.close();
    return out;
}

TEST(AggregateOperatorTest, GlobalAggregateAnswersOnceEvenWithoutRows) {
    // A count without an expression counts rows, like count(*). The three calls have different
    // answers for no input: 0, null and an empty list.
    std::vector<AggregateCall> calls{
        {AGG_COUNT, nullptr, "c"}, {AGG_SUM, varRef("x"), "s"}, {AGG_COLLECT, varRef("x"), "l"}};
    const auto rows = runAggregate({}, {"x"}, calls, {});
    ASSERT_EQ(rows.size(), 1u);
    expectSame(*rows[0].getValue("c"), i64(0));
    expectSame(*rows[0].getValue("s"), PropertyValue());
    expectSame(*rows[0].getValue("l"), listValue({}));
    // With grouping items, no rows give no groups.
    EXPECT_TRUE(runAggregate({}, {"x"}, calls, {ProjectItem{varRef("x"), "x"}}).empty());
}

// Two rows share a group when their key values are equal, whatever their number type, and a group
// shows the key as its first row had it.
TEST(AggregateOperatorTest, GroupKeysAreTypedValues) {
    const double nan = std::nan("");
    struct Case {
        const char *name;
        Values a;
        Values b; // second grouping column, empty for one column
        size_t groups;
    };
    // 2^53 + 1 has no exact double and would round to 2^53, so comparing keys as doubles would
    // merge two different numbers into one group. Four rows of NaN, NaN, null and null make two
    // groups, because each equals its own kind in a key. The bar case catches keys built by
    // joining text: both rows would read a|b|c.
    const std::vector<Case> cases = {
        {"1 and 1.0 one group", {i64(1), PropertyValue(1.0)}, {}, 1},
        {"close doubles two groups", {PropertyValue(1.0000001), PropertyValue(1.0000002)}, {}, 2},
        {"2^53+1 and 2^53 as double", {i64(9007199254740993), PropertyValue(9007199254740992.0)}, {}, 2},
        {"1 and '1' two groups", {i64(1), PropertyValue("1")}, {}, 2},
        {"NaN with NaN, null with null",
         {PropertyValue(nan), PropertyValue(nan), PropertyValue(), PropertyValue()},
         {},
         2},
        {"'|' inside strings",
         {PropertyValue("a"), PropertyValue("a|b")},
         {PropertyValue("b|c"), PropertyValue("c")},
         2},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        std::vector<Record> rows = valueRows("a", tc.a);
        std::vector<ProjectItem> groups{ProjectItem{varRef("a"), "a"}};
        // Writes into rows made from a, so b must not be longer than a.
        for (size_t i = 0; i < tc.b.size(); ++i)
            rows[i].setValue("b", tc.b[i]);
        // The second column joins the key only when the case supplies it; otherwise it is declared
        // but stays unbound.
        if (!tc.b.empty())
            groups.push_back(ProjectItem{varRef("b"), "b"});
        const auto out = runAggregate(rows, {"a", "b"}, {{AGG_COUNT, nullptr, "c"}}, groups);
        EXPECT_EQ(out.size(), tc.groups);
        // The key keeps the first row's form.
        expectSame(*out[0].getValue("a"), tc.a[0]);
    }
}

// Node 5 appears three times, node 6 once, and the plain integer 5 once under the same name. That
// makes three groups, in order of first appearance, with counts 3, 1 and 1.
TEST(AggregateOperatorTest, EntityKeysStayEntities) {
    std::vector<Record> rows;
    for (int64_t id : {5, 6, 5, 5}) {
        Record row;
        Node n(id, 0);
        // Gives each node a property, so the test can see that the group key keeps the whole node
        // and not just its id.
        n.setProperties({{"name", PropertyValue("n" + std::to_string(id))}});
        row.setNode("n", n);
        // A value equal to another row's node id must not join its group.
        rows.push_back(row);
    }
    // Binds an integer where the other rows bind a node. A key made from the bare id would put
    // this row in node 5's group.
    Record valueRow;
    valueRow.setValue("n", i64(5));
    rows.push_back(valueRow);
    const auto out = runAggregate(rows, {"n"}, {{AGG_COUNT, nullptr, "c"}}, {ProjectItem{varRef("n"), "n"}});
    ASSERT_EQ(out.size(), 3u);
    ASSERT_TRUE(out[0].getNode("n").has_value());
    EXPECT_EQ(out[0].getNode("n")->id, 5);
    EXPECT_EQ(out[0].getNode("n")->getProperties().at("name"), PropertyValue("n5"));
    EXPECT_EQ(out[0].getValue("c")->asInteger(), 3);
    EXPECT_EQ(out[1].getNode("n")->id, 6);
    EXPECT_FALSE(out[2].getNode("n").has_value());
    EXPECT_EQ(out[2].getValue("c")->asInteger(), 1);
}

TEST(AggregateOperatorTest, ManyGroupsOverMixedNumbers) {
    // 12,000 rows over 3,000 keys, each key given twice as an integer and
    // twice as the equal double.
    Values keys;
    for (int64_t i = 0; i < 12000; ++i) {
        const int64_t k = i % 3000;
        // Blocks of 3,000 rows alternate between the two types. Key 5 comes as an integer in rows
        // 5 and 6005, and as a double in rows 3005 and 9005.
        keys.push_back((i / 3000) % 2 == 0 ? i64(k) : PropertyValue(static_cast<double>(k)));
    }
    std::vector<size_t> sizes;
    const auto out = runAggregate(valueRows("k", keys), {"k"}, {{AGG_COUNT, nullptr, "c"}, {AGG_SUM, varRef("k"), "s"}},
                                  {ProjectItem{varRef("k"), "k"}}, nullptr, &sizes);
    ASSERT_EQ(out.size(), 3000u);
    // The 3,000 groups are handed out in three full batches, with no short or empty one at the
    // end.
    EXPECT_EQ(sizes, (std::vector<size_t>{1000, 1000, 1000}));
    for (size_t i = 0; i < out.size(); ++i) {
        // Groups come out in order of first appearance, and the first block holds integers 0 to
        // 2999 in order. So row i has key i, still an integer.
        ASSERT_EQ(out[i].getValue("k")->asInteger(), static_cast<int64_t>(i));
        ASSERT_EQ(out[i].getValue("c")->asInteger(), 4);
        // Two of the four inputs are doubles, which makes the sum a double, even for key 0.
        expectSame(*out[i].getValue("s"), PropertyValue(4.0 * static_cast<double>(i)));
    }
}

TEST(AggregateOperatorTest, PercentileArgumentIsEvaluatedAtOpen) {
    const std::vector<Record> rows =
        valueRows("x", {i64(1), i64(2), i64(3), i64(4), i64(5), i64(6), i64(7), i64(8), i64(9), i64(10)});
    // Runs the aggregate with p supplied as a query parameter. The context is local, but it
    // outlives the operator, which is gone when runAggregate returns.
    auto percentileOf = [&](PropertyValue p) {
        ExecutionContext context;
        context.parameters["p"] = std::move(p);
        const auto param = std::make_shared<expressions::ParameterExpression>("p");
        return runAggregate(rows, {"x"}, {{AGG_PERCENTILE_DISC, varRef("x"), "d", false, param}}, {}, &context);
    };
    // With ten sorted values, 0.9 falls on rank 9, which holds 9. The integer 1 in the next check
    // is accepted as a percentile too and picks the largest value.
    expectSame(*percentileOf(PropertyValue(0.9))[0].getValue("d"), i64(9));
    expectSame(*percentileOf(i64(1))[0].getValue("d"), i64(10));
    struct Bad {
        const char *name;
        PropertyValue p;
    };
    // NaN has its own entry because it is neither below 0 nor above 1, so a check written as those
    // two comparisons would let it through.
    for (const Bad &bad :
         {Bad{"above 1", PropertyValue(1.5)}, Bad{"below 0", i64(-1)}, Bad{"NaN", PropertyValue(std::nan(""))}}) {
        SCOPED_TRACE(bad.name);
        try {
            percentileOf(bad.p);
            FAIL();
        } catch (const std::runtime_error &e) {
            // Searching backwards from position 0 can only match at the start, so this tests the
            // prefix and leaves the value printed after it open.
            EXPECT_EQ(std::string(e.what()).rfind("percentileDisc(): the percentile must be a number between 0.0 and "
                                                  "1.0, got ",
                                                  0),
                      0u)
                << e.what();
        }
    }
}

TEST(AggregateOperatorTest, FunctionNamesAreExact) {
    // The position in this list is the expected function number, so the order has to follow the
    // AGG_ constants.
    const std::vector<std::string> names = {
        "count", "sum", "avg", "min", "max", "collect", "stdev", "stdevp", "percentiledisc", "percentilecont"};
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(PhysicalPlanConverter::aggregateFunctionFromName(names[i]), static_cast<int32_t>(i));
    try {
        // The lookup is case-sensitive, so a name must already be in lower case when it gets here.
        PhysicalPlanConverter::aggregateFunctionFromName("COUNT");
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "PhysicalPlanConverter: unknown aggregate function: COUNT");
    }
}

// Runs whole statements over a small graph of three people, in which Ann knows two and Bob knows
// one.
class AggregateQueryTest : public CypherFixture {
protected:
    void SetUp() override {
        CypherFixture::SetUp();
        knowsTriangle();
    }
};

TEST_F(AggregateQueryTest, GroupedNodesReadLikeNodes) {
    auto rows = query("MATCH (p:Person)-[:KNOWS]->(f) RETURN p, count(f) AS c");
    EXPECT_EQ(columns_, (std::vector<std::string>{"p", "c"}));
    auto lines = table(rows, {"p", "c"});
    // The statement has no ORDER BY, so the lines are sorted before they are compared.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"node:Ann|2", "node:Bob|1"}));

    // Reads p.name after the grouping, which works only if the key that WITH passes on is still a
    // node with its properties.
    rows = query("MATCH (p:Person)-[:KNOWS]->(f) WITH p, count(*) AS c RETURN p.name AS name, c ORDER BY name");
    EXPECT_EQ(table(rows, {"name", "c"}), (std::vector<std::string>{"Ann|2", "Bob|1"}));

    rows = query("MATCH (p:Person) RETURN count(*) AS c, collect(p.name) AS names, min(p.name) AS first");
    EXPECT_EQ(columns_, (std::vector<std::string>{"c", "names", "first"}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].getValue("c")->asInteger(), 3);
    EXPECT_EQ(*rows[0].getValue("first"), PropertyValue("Ann"));
}

TEST_F(AggregateQueryTest, PercentileTakesAQueryParameter) {
    context_.parameters["p"] = PropertyValue(1.0);
    // The count n is 3, so x runs over 1, 2 and 3, and the percentile 1.0 picks the largest.
    const auto rows =
        query("MATCH (p:Person) WITH count(p) AS n UNWIND range(1, n) AS x RETURN percentileDisc(x, $p) AS last");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0].getValue("last"), PropertyValue(3));
}

} // namespace
} // namespace graph::query::testing
