/*
 * Evaluates hand-built expression trees and compares the resulting value, or the exact error
 * message, with what is expected. The small builders at the top assemble the trees, and an
 * EvalFixture supplies the record that variables are read from and, where a test sets one, the
 * guard that limits running time. Many tests are tables run row by row, followed by single checks
 * for errors and nulls. No test here provides a DataManager, so graph expressions are checked for
 * how they refuse to run. Message texts are compared as a whole, so rewording an error in the
 * evaluator means changing it here too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "ExpressionTestSupport.hpp"
#include "query/QueryExceptions.hpp"
#include "query/QueryGuard.hpp"
#include "query/expressions/CaseExpression.hpp"
#include "query/expressions/ExistsExpression.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/ListComprehensionExpression.hpp"
#include "query/expressions/ListSliceExpression.hpp"
#include "query/expressions/LocalBinding.hpp"
#include "query/expressions/MapProjectionExpression.hpp"
#include "query/expressions/PatternComprehensionExpression.hpp"
#include "query/expressions/QuantifierFunctionExpression.hpp"
#include "query/expressions/ReduceExpression.hpp"
#include "query/expressions/ShortestPathExpression.hpp"

using namespace graph;
using namespace graph::query::testing;
using namespace graph::query::expressions;
using Op = graph::query::expressions::BinaryOperatorType;

namespace {

// Takes ownership of its parts. A nullptr bound means the bound was not written, which differs
// from nullLit(), a bound that is written and evaluates to null: xs[1..] runs to the end, while a
// null bound makes the whole result null.
ExprPtr slice(ExprPtr listExpression, ExprPtr start, ExprPtr end, bool isRange) {
    return std::make_unique<ListSliceExpression>(std::move(listExpression), std::move(start), std::move(end), isRange);
}

// Uses EXTRACT even when projection is nullptr; the elements that pass the filter are then
// returned unchanged. A nullptr where keeps every element.
ExprPtr comprehension(const std::string &variable, ExprPtr listExpression, ExprPtr where, ExprPtr projection) {
    return std::make_unique<ListComprehensionExpression>(variable, std::move(listExpression), std::move(where),
                                                         std::move(projection), ListComprehensionExpression::EXTRACT);
}

// The variable is fixed as x, so a predicate passed as where must refer to the element by that
// name.
ExprPtr quantifier(const std::string &name, ExprPtr listExpression, ExprPtr where) {
    return std::make_unique<QuantifierFunctionExpression>(name, "x", std::move(listExpression), std::move(where));
}

// Identifier 7 is the value the variable test expects for n. Only name is set, so reading another
// property, such as age, shows the null result for a missing one.
Node personNode() {
    Node node(7, 3);
    node.setProperty("name", "Ann");
    return node;
}

TEST(EvaluatorTest, VariablesAndProperties) {
    EvalFixture fx;
    fx.record.setNode("n", personNode());
    fx.record.setEdge("r", Edge(11, 7, 8, 2));
    fx.record.setValue("m", PropertyMap{{"k", 5}});
    fx.record.setValue("d", Date::fromCivil(2024, 2, 29));

    EXPECT_TRUE(sameValue(fx.eval(var("n")), int64_t{7})) << "a node variable is its identifier";
    EXPECT_TRUE(sameValue(fx.eval(var("r")), int64_t{11}));
    EXPECT_TRUE(sameValue(fx.eval(prop("n", "name")), "Ann"));
    EXPECT_TRUE(sameValue(fx.eval(prop("n", "age")), PropertyValue()));
    EXPECT_TRUE(sameValue(fx.eval(prop("m", "k")), 5));
    EXPECT_TRUE(sameValue(fx.eval(prop("unbound", "x")), PropertyValue())) << "property of unbound is null";
    EXPECT_TRUE(sameValue(fx.eval(prop("d", "year")), 2024));
    EXPECT_TRUE(sameValue(fx.eval(prop("d", "epochDays")), Date::fromCivil(2024, 2, 29).days));
    // A misspelt component of a date is an error, unlike a missing property of a node, which reads
    // as null.
    EXPECT_EQ(fx.error(prop("d", "Year")),
              "A DATE has no component 'Year': its components are year, month, day, epochDays")
        << "component names are exact";
    fx.record.setValue("i", int64_t{7});
    fx.record.setValue("none", PropertyValue());
    // A plain number has no properties at all, so the read fails instead of giving null; the next
    // check shows that a null value lets the read through.
    EXPECT_EQ(fx.error(prop("i", "name")), "Cannot read property 'name' of a value of type INTEGER");
    EXPECT_TRUE(sameValue(fx.eval(prop("none", "name")), PropertyValue())) << "null has null properties";
    EXPECT_EQ(fx.error(var("missing")), "Undefined variable: missing");
    // The line before compares the text; this one pins the exception type, which callers can catch
    // separately.
    EXPECT_THROW(fx.eval(var("missing")), UndefinedVariableException);
    EXPECT_EQ(fx.error(std::make_unique<ParameterExpression>("limit")), "Missing query parameter: $limit");
}

TEST(EvaluatorTest, TemporalComponents) {
    // One second before the Unix epoch, so the stored count is negative. Its parts must be found
    // by rounding down: cutting towards zero would land on 1 January 1970 instead of day 31, hour
    // 23.
    const DateTime dateTime = DateTime::fromCivil(1969, 12, 31, 23, 59, 59, 0);
    // One year and two months fold into 14 months, while days and the time part stay separate. The
    // nanoseconds component is the whole time part, not the remainder: 90 seconds and 5
    // nanoseconds give 90,000,000,005.
    const Duration duration = Duration::fromComponents(1, 2, 0, 3, 0, 0, 90, 5);
    const struct {
        PropertyValue value;
        const char *name;
        PropertyValue expected;
    } cases[] = {
        {dateTime, "hour", 23},
        {dateTime, "day", 31},
        {dateTime, "epochMillis", dateTime.millis},
        {duration, "months", 14},
        {duration, "days", 3},
        {duration, "seconds", 90},
        {duration, "nanoseconds", int64_t{90'000'000'005}},
        {PropertyValue(5), "year", PropertyValue()},
    };
    // The last row asks a plain integer for a year and expects null, so a value that is not
    // temporal is no error here; the check after the loop shows that an unknown component of a
    // temporal value is.
    for (const auto &c : cases)
        EXPECT_TRUE(sameValue(getTemporalComponent(c.value, c.name), c.expected)) << c.name;
    EXPECT_THROW(getTemporalComponent(duration, "hours"), ExpressionEvaluationException);
}

TEST(EvaluatorTest, IndexAndSlice) {
    const PropertyValue abc = list({1, 2, 3});
    struct Case {
        const char *name;
        PropertyValue start;
        PropertyValue end;
        bool isRange;
        PropertyValue expected;
    };
    // The list has three elements. A negative position counts from the end, so -1 is position 2
    // and gives 3, while -4 becomes -1 and lies outside. An index outside the list gives null, but
    // slice bounds are clamped to 0..3, so 5..9 is an empty list and the two extreme integers
    // return the whole list. The extremes also show that adding the length to a position must not
    // overflow.
    const Case cases[] = {
        {"negative index", -1, {}, false, 3},
        {"past the end", 3, {}, false, PropertyValue()},
        {"before the start", -4, {}, false, PropertyValue()},
        {"huge index is out of range", std::numeric_limits<int64_t>::max(), {}, false, PropertyValue()},
        {"slice", 1, 3, true, list({2, 3})},
        {"negative start", -2, {}, true, list({2, 3})},
        {"reversed bounds are empty", 2, 1, true, list({})},
        {"bounds past the end are empty", 5, 9, true, list({})},
        {"huge bounds clamp", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), true, abc},
    };
    for (const Case &c : cases) {
        EvalFixture fx;
        ExprPtr start = fx.value(c.start);
        // A null in the table stands for a bound that is left out, not for one that evaluates to
        // null; the checks after the loop cover the latter with nullLit().
        ExprPtr end = c.end.isNull() ? nullptr : fx.value(c.end);
        if (c.isRange && c.start.isNull())
            start = nullptr;
        const PropertyValue actual = fx.eval(slice(fx.value(abc), std::move(start), std::move(end), c.isRange));
        EXPECT_TRUE(sameValue(actual, c.expected)) << c.name << ": got " << describe(actual);
    }
    EvalFixture fx;
    EXPECT_EQ(fx.error(slice(fx.value(abc), strLit("a"), nullptr, false)), "A list index must be an INTEGER, not STRING");
    // A double is refused even though it could be cut to 1; rounding it silently would pick an
    // element the query did not name.
    EXPECT_EQ(fx.error(slice(fx.value(abc), fx.value(1.9), nullptr, false)),
              "A list index must be an INTEGER, not DOUBLE");
    EXPECT_EQ(fx.error(slice(fx.value(abc), nullptr, nullptr, false)), "List slice requires index");
    EXPECT_EQ(fx.error(slice(fx.value(abc), strLit("a"), intLit(1), true)),
              "A list slice bound must be an INTEGER, not STRING");
    EXPECT_EQ(fx.error(slice(fx.value(abc), intLit(0), strLit("a"), true)),
              "A list slice bound must be an INTEGER, not STRING");
    EXPECT_EQ(fx.error(slice(fx.value(1), intLit(0), nullptr, false)), "Cannot slice non-list value");
    // A null list, index or bound gives null.
    EXPECT_TRUE(fx.eval(slice(nullLit(), intLit(0), nullptr, false)).isNull());
    // These null checks sit beside the type errors above on purpose: null passes through as null,
    // whereas a string or a double in the same place throws.
    EXPECT_TRUE(fx.eval(slice(fx.value(abc), nullLit(), nullptr, false)).isNull());
    EXPECT_TRUE(fx.eval(slice(fx.value(abc), intLit(0), nullLit(), true)).isNull());
}

TEST(EvaluatorTest, ListComprehension) {
    EvalFixture fx;
    // The filter sees the original element and the projection runs afterwards: 1 is dropped, then
    // 2 and 3 become 20 and 30.
    auto filterMap = comprehension("x", fx.value(list({1, 2, 3})), binary(var("x"), Op::GREATER_THAN, intLit(1)),
                                   binary(var("x"), Op::MULTIPLY, intLit(10)));
    EXPECT_TRUE(sameValue(fx.eval(filterMap), list({20, 30})));
    EXPECT_TRUE(sameValue(fx.eval(comprehension("x", fx.value(list({1, 2})), nullptr, nullptr)), list({1, 2})));
    // Comparing null with 0 gives null, which is not a boolean, so the comprehension fails. The
    // quantifiers below take the same null comparison without an error.
    EXPECT_EQ(fx.error(comprehension("x", fx.value(list({1, PropertyValue()})),
                                     binary(var("x"), Op::GREATER_THAN, intLit(0)), nullptr)),
              "WHERE clause must return a boolean value");
    // A null list is an error here, unlike in a slice, where it gives null.
    EXPECT_EQ(fx.error(comprehension("x", nullLit(), nullptr, nullptr)), "List comprehension requires a list value");

    // Afterwards the name holds what it held before, even when the last
    // element was skipped; a name that was not bound is gone.
    EvaluationContext context(fx.record);
    // This evaluator and the enclosing binding work on one context, so the checks can look at the
    // variables after each evaluation; fx.eval would not show them.
    ExpressionEvaluator evaluator(context);
    const std::string outer = "x";
    LocalBinding enclosing(context, outer);
    enclosing.value() = 99;
    // Element 2 fails the filter, so the loop ends on the path that skips the projection. The
    // outer value 99 must be put back on that path as well.
    auto skipLast = comprehension("x", fx.value(list({1, 2})), binary(var("x"), Op::LESS_THAN, intLit(2)), nullptr);
    EXPECT_TRUE(sameValue(evaluator.evaluate(skipLast.get()), list({1})));
    EXPECT_TRUE(sameValue(context.getVariable("x").value_or(PropertyValue()), 99));
    auto fresh = comprehension("y", fx.value(list({1})), nullptr, nullptr);
    EXPECT_TRUE(sameValue(evaluator.evaluate(fresh.get()), list({1})));
    // y had no earlier value, so it must be removed, not left holding 1 or null.
    EXPECT_FALSE(context.getVariable("y").has_value());
}

TEST(EvaluatorTest, Reduce) {
    EvalFixture fx;
    // Builds a new tree on each call. With s starting at 0, the list 1, 2, 3 runs through 1 and 3
    // to 6, and an empty list returns the starting value untouched.
    const auto sum = [&](PropertyValue values) {
        return std::make_unique<ReduceExpression>("s", intLit(0), "x", fx.value(values),
                                                  binary(var("s"), Op::ADD, var("x")));
    };
    EXPECT_TRUE(sameValue(fx.eval(sum(list({1, 2, 3}))), 6));
    EXPECT_TRUE(sameValue(fx.eval(sum(list({}))), 0));
    EXPECT_EQ(fx.error(sum(5)), "REDUCE requires a list expression");
}

TEST(EvaluatorTest, CaseExpressions) {
    EvalFixture fx;
    auto simple = std::make_unique<CaseExpression>(intLit(1));
    simple->addWhenClause(dblLit(1.0), strLit("a"));
    simple->setElseExpression(strLit("b"));
    EXPECT_TRUE(sameValue(fx.eval(std::move(simple)), "a")) << "1 and 1.0 are equal numbers";

    // Null is not equal to null, so the WHEN branch does not match, and without an ELSE the result
    // is null.
    auto nullTest = std::make_unique<CaseExpression>(nullLit());
    nullTest->addWhenClause(nullLit(), intLit(1));
    EXPECT_TRUE(sameValue(fx.eval(std::move(nullTest)), PropertyValue()));

    auto searched = std::make_unique<CaseExpression>();
    // A searched CASE reads its condition as a truth value: the text "false" counts as false, so
    // the second branch is taken.
    searched->addWhenClause(strLit("false"), strLit("then"));
    searched->addWhenClause(boolLit(true), strLit("second"));
    EXPECT_TRUE(sameValue(fx.eval(std::move(searched)), "second"));

    auto noElse = std::make_unique<CaseExpression>();
    noElse->addWhenClause(boolLit(false), intLit(1));
    EXPECT_TRUE(sameValue(fx.eval(std::move(noElse)), PropertyValue()));
}

TEST(EvaluatorTest, MapProjectionWithoutDataManager) {
    EvalFixture fx;
    fx.record.setNode("n", personNode());
    std::vector<MapProjectionItem> items;
    items.emplace_back(MapProjectionItem::PROPERTY, "name", nullptr);
    items.emplace_back(MapProjectionItem::ALL_PROPERTIES, "", nullptr);
    items.emplace_back(MapProjectionItem::LITERAL, "k", intLit(1));
    // A property that is named but absent still gets its key, with null as the value. name is both
    // listed and covered by ALL_PROPERTIES, yet ends up in the map once.
    items.emplace_back(MapProjectionItem::PROPERTY, "missing", nullptr);
    const PropertyValue map = fx.eval(std::make_unique<MapProjectionExpression>("n", std::move(items)));
    EXPECT_TRUE(sameValue(map, PropertyMap{{"name", "Ann"}, {"k", 1}, {"missing", PropertyValue()}})) << describe(map);
}

TEST(EvaluatorTest, Quantifiers) {
    // function(x IN values WHERE x > threshold)
    struct Case {
        const char *function;
        PropertyValue values;
        int64_t threshold;
        PropertyValue expected;
    };
    // The empty-list rows pin the results that hold with no element to test. A null comparison
    // does not count as a match: it makes all false, leaves none true, and any goes on to find the
    // 1. For single, the values 1 and 2 above threshold 1 leave one match, while 1, 2 and 3 leave
    // two. The last row shows that the name is matched without regard to case.
    const Case cases[] = {
        {"all", list({}), 0, true},
        {"any", list({}), 0, false},
        {"none", list({}), 0, true},
        {"single", list({}), 0, false},
        {"all", list({1, PropertyValue()}), 0, false},
        {"any", list({PropertyValue(), 1}), 0, true},
        {"none", list({PropertyValue()}), 0, true},
        {"single", list({1, 2}), 1, true},
        {"single", list({1, 2, 3}), 1, false},
        {"ALL", list({2, 3}), 1, true},
    };
    for (const Case &c : cases) {
        EvalFixture fx;
        const PropertyValue actual = fx.eval(
            quantifier(c.function, fx.value(c.values), binary(var("x"), Op::GREATER_THAN, intLit(c.threshold))));
        EXPECT_TRUE(sameValue(actual, c.expected)) << c.function << " over " << describe(c.values);
    }
    EvalFixture fx;
    // The predicate's own classification: a non-empty string is true, a map gives no verdict.
    EXPECT_TRUE(sameValue(fx.eval(quantifier("all", fx.value(list({"false"})), var("x"))), true));
    EXPECT_TRUE(sameValue(fx.eval(quantifier("any", fx.value(list({PropertyMap{{"a", 1}}})), var("x"))), false));
    EXPECT_EQ(fx.error(quantifier("all", nullLit(), boolLit(true))),
              "all() function requires a list as the second argument");
    EXPECT_EQ(fx.error(quantifier("single", intLit(5), boolLit(true))),
              "single() function requires a list as the second argument");
    // The list is empty, so no predicate runs: the name alone causes the error. A name that is not
    // known at all and a known function that is no quantifier, such as abs, get different
    // messages.
    EXPECT_EQ(fx.error(quantifier("most", fx.value(list({})), boolLit(true))), "Unknown quantifier function: most");
    EXPECT_EQ(fx.error(quantifier("abs", fx.value(list({})), boolLit(true))),
              "Function abs is not a quantifier function");

    // An enclosing comprehension's variable is visible inside the predicate.
    auto nested = comprehension("y", fx.value(list({1, 2})), nullptr,
                                quantifier("any", fx.value(list({2})), binary(var("x"), Op::EQUAL, var("y"))));
    // The inner list holds just 2, so y = 1 gives false and y = 2 gives true.
    EXPECT_TRUE(sameValue(fx.eval(nested), list({false, true})));
}

TEST(EvaluatorTest, GraphExpressionsNeedADataManager) {
    EvalFixture fx;
    // Both ends are bound, so an unbound variable cannot be the cause of the errors below.
    fx.record.setNode("a", personNode());
    fx.record.setNode("b", Node(8, 0));
    EXPECT_EQ(fx.error(std::make_unique<ExistsExpression>(oneHop("a", 0, ""), nullptr)),
              "EXISTS pattern expressions require a DataManager in the evaluation context");
    EXPECT_EQ(
        fx.error(std::make_unique<PatternComprehensionExpression>(oneHop("a", 0, "b"), var("b"), nullptr)),
        "Pattern comprehensions require DataManager access for graph traversal");
    EXPECT_EQ(fx.error(std::make_unique<ShortestPathExpression>("a", "b", "", 2, 1, 15, false)),
              "shortestPath requires a DataManager in the evaluation context");
}

TEST(EvaluatorTest, GuardStopsAHugeRange) {
    EvalFixture fx;
    query::QueryGuard guard(50, 0);
    fx.guard = &guard;
    // The range would hold 100 million integers, so the guard has to be consulted while the list
    // is being built, not just once the call returns.
    EXPECT_THROW(fx.eval(call("range", intLit(1), intLit(100'000'000))), query::QueryTimeoutException);
}

TEST(EvaluatorTest, GuardStopsLongComprehensionsAndReduce) {
    EvalFixture fx;
    // The list is made before the guard and read through xs. The expressions then contain no range
    // call, which could stop on the guard by itself and hide a loop that does not check it.
    PropertyList many(200'000, PropertyValue(1));
    fx.record.setValue("xs", PropertyValue(std::move(many)));
    query::QueryGuard guard(1, 0);
    fx.guard = &guard;
    // The bodies do not tick themselves: the loops must.
    EXPECT_THROW(fx.eval(comprehension("x", var("xs"), nullptr, call("toString", var("x")))),
                 query::QueryTimeoutException);
    EXPECT_THROW(fx.eval(std::make_unique<ReduceExpression>("s", intLit(0), "x", var("xs"),
                                                            binary(var("s"), Op::ADD, var("x")))),
                 query::QueryTimeoutException);
    // The predicate is true for each element, so all has no failing element to stop at early and
    // must walk the list until the guard ends it.
    EXPECT_THROW(fx.eval(quantifier("all", var("xs"), boolLit(true))), query::QueryTimeoutException);
}

} // namespace
