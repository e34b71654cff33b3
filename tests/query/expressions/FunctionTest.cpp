/*
 * Evaluates the built-in query functions and compares their results or error texts with fixed
 * expectations. Rows of constants go through runCalls for values and runErrors for messages; both
 * turn a row into a call expression with callWith and evaluate it on a fixture made for that row,
 * so bindings cannot leak from one row to the next. Functions that need a bound variable, the
 * clock or random numbers are evaluated straight on an EvalFixture inside their tests. The
 * registry is also asked directly, to tell a missing name from a call that fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "ExpressionTestSupport.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/FunctionRegistry.hpp"
#include "query/expressions/PathElement.hpp"

using namespace graph;
using namespace graph::query::testing;
using graph::query::expressions::FunctionRegistry;
using graph::query::expressions::PathElement;

namespace {

// A default-constructed PropertyValue is null. Rows use it both as an argument and as the expected
// result.
const PropertyValue NUL;

// The C++ type of a literal picks the property type of the argument: 1 is passed as an INTEGER and
// 1.0 as a DOUBLE, so the two are different cases.
struct CallCase {
    const char *function;
    std::vector<PropertyValue> arguments;
    PropertyValue expected;
};

// The message is compared whole, so rewording an error breaks its row here.
struct FunctionErrorCase {
    const char *function;
    std::vector<PropertyValue> arguments;
    std::string message;
};

std::string callText(const CallCase &c) {
    std::string text = std::string(c.function) + "(";
    // The separator goes in front of every argument but the first, so a call without arguments
    // prints as "pi()".
    for (size_t i = 0; i < c.arguments.size(); ++i)
        text += (i > 0 ? ", " : "") + describe(c.arguments[i]);
    return text + ")";
}

// The argument expressions come from the fixture's value(), so the call has to be evaluated on the
// same fixture that is passed here, as both runners do.
ExprPtr callWith(EvalFixture &fx, const char *function, const std::vector<PropertyValue> &arguments) {
    std::vector<ExprPtr> expressions;
    for (const PropertyValue &argument : arguments)
        expressions.push_back(fx.value(argument));
    return call(function, std::move(expressions));
}

// A row that throws is recorded as a failure and the loop goes on, so one broken function does not
// hide the rows after it.
void runCalls(const std::vector<CallCase> &cases) {
    for (const CallCase &c : cases) {
        EvalFixture fx;
        PropertyValue actual;
        try {
            actual = fx.eval(callWith(fx, c.function, c.arguments));
        } catch (const std::exception &e) {
            ADD_FAILURE() << callText(c) << " threw " << e.what();
            // Without this the comparison would run on the untouched null in actual, and a row
            // that expects null would pass that check after throwing.
            continue;
        }
        // Some rows expect NaN, which == would reject even against itself, so the comparison goes
        // through sameValue.
        EXPECT_TRUE(sameValue(actual, c.expected))
            << callText(c) << ": got " << describe(actual) << ", expected " << describe(c.expected);
    }
}

void runErrors(const std::vector<FunctionErrorCase> &cases) {
    for (const FunctionErrorCase &c : cases) {
        EvalFixture fx;
        EXPECT_EQ(fx.error(callWith(fx, c.function, c.arguments)), c.message) << c.function;
    }
}

TEST(FunctionTest, StringFunctions) {
    // Positions count characters from 0, not bytes: the two-byte é is one character. A negative
    // start counts from the end, so -3 in "hello" starts at 5 - 3 = 2 and gives "llo"; a length of
    // -1 stops one before the end, so start 1 gives "ell". The MIN64 and MAX64 row needs clamping
    // before any addition, or start plus length would overflow. A null argument gives null even
    // when the start already lies past the end.
    runCalls({
        {"substring", {"hello", 1, 3}, "ell"},
        {"substring", {"hello", -3}, "llo"},
        {"substring", {"hello", 1, -1}, "ell"},
        {"substring", {"hello", 10}, ""},
        {"substring", {"hello", 10, NUL}, NUL},
        {"substring", {"hello", 1, NUL}, NUL},
        {"substring", {"h\xC3\xa9llo", 1, 1}, "\xC3\xa9"},
        {"substring", {"hello", MIN64, MAX64}, "hello"},
        {"left", {"hello", 2}, "he"},
        {"left", {"hello", 10}, "hello"},
        {"left", {"hello", -1}, NUL},
        {"right", {"hello", 2}, "lo"},
        {"right", {"hello", 0}, ""},
        {"split", {"a,b,", ","}, list({"a", "b", ""})},
        {"split", {"", ","}, list({""})},
        {"split", {"abc", ""}, list({"a", "b", "c"})},
        {"split", {"", ""}, list({})},
        {"replace", {"aaa", "a", "aa"}, "aaaaaa"},
        {"replace", {"abc", "", "x"}, "abc"},
        {"replace", {"abc", NUL, "x"}, NUL},
        {"upper", {123}, "123"},
        {"toUpper", {"h\xC3\xa9llo"}, "H\xC3\x89LLO"},
        {"lower", {"AbC"}, "abc"},
        {"length", {"h\xC3\xa9llo"}, 5},
        {"length", {5}, 0},
        {"length", {list({1, 2})}, 2},
        {"length", {NUL}, NUL},
        {"toString", {NUL}, NUL},
        {"toString", {1.0}, "1.0"},
        {"reverse", {list({1, 2})}, list({2, 1})},
        {"reverse", {12}, "21"},
        {"trim", {"  a b\t"}, "a b"},
        {"lTrim", {"  a "}, "a "},
        {"rTrim", {"  a "}, "  a"},
        {"startsWith", {"abc", "ab"}, true},
        {"endsWith", {"abc", NUL}, NUL},
        {"contains", {"abc", ""}, true},
    });
    // Positions and lengths are not converted: the text "1" is refused as a start, although abs()
    // accepts the text "-3" as a number.
    runErrors({{"left", {"abc", "x"}, "left(): the length must be an INTEGER, not STRING"},
               {"substring", {"hello", "1"}, "substring(): the start must be an INTEGER, not STRING"}});
}

TEST(FunctionTest, MathFunctions) {
    // An integer stays an integer in abs, while a numeric text or a boolean becomes a double
    // first. Halves round away from zero: 2.5 gives 3.0 and -2.5 gives -3.0. Arguments outside a
    // function's domain, such as sqrt(-1), log(0) or asin(2), give null instead of NaN, but a NaN
    // passed to sqrt comes back as NaN. MIN64 + 1 is the lowest integer whose absolute value fits,
    // and that value is exactly MAX64.
    runCalls({
        {"abs", {-5}, 5},
        {"abs", {-2.5}, 2.5},
        {"abs", {"-3"}, 3.0},
        {"abs", {true}, 1.0},
        {"abs", {MIN64 + 1}, MAX64},
        {"ceil", {1.2}, 2.0},
        {"ceil", {1}, 1.0},
        {"floor", {-1.2}, -2.0},
        {"round", {2.5}, 3.0},
        {"round", {-2.5}, -3.0},
        {"round", {7}, 7.0},
        {"sqrt", {-1}, NUL},
        {"sqrt", {4}, 2.0},
        {"sqrt", {std::nan("")}, std::nan("")},
        {"log", {0}, NUL},
        {"log10", {-5}, NUL},
        {"log10", {1000}, 3.0},
        {"asin", {2}, NUL},
        {"acos", {-1.5}, NUL},
        {"sign", {-0.0}, 0},
        {"sign", {"5"}, 1},
        {"sign", {-3}, -1},
        {"sign", {std::nan("")}, 0},
        {"atan2", {1, 0}, std::atan2(1.0, 0.0)},
        {"pow", {2, 10}, 1024.0},
        {"pow", {NUL, 2}, NUL},
        {"exp", {0}, 1.0},
        {"pi", {}, 3.141592653589793},
        {"e", {}, 2.718281828459045},
    });
    // The absolute value of MIN64 is 2^63, one more than MAX64, so it has to fail instead of
    // wrapping back to a negative number.
    runErrors({{"abs", {list({1})}, "Cannot convert LIST to DOUBLE"},
               {"abs", {MIN64}, "Integer overflow: abs(-9223372036854775808) does not fit in 64 bits"}});
}

TEST(FunctionTest, RandomFunctions) {
    EvalFixture fx;
    // The range is half open: 0.0 may be drawn, 1.0 may not. The ASSERT forms leave the test at
    // the first bad draw instead of reporting up to a thousand.
    for (int i = 0; i < 1000; ++i) {
        const PropertyValue r = fx.eval(call("rand"));
        ASSERT_EQ(r.getType(), PropertyType::DOUBLE);
        ASSERT_GE(r.asDouble(), 0.0);
        ASSERT_LT(r.asDouble(), 1.0);
    }
    // A set drops duplicates, so its final size of 100 shows that no identifier came twice.
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string uuid = fx.eval(call("randomUUID")).asString();
        // This must be an ASSERT and come first: the checks below index up to position 23, which a
        // shorter text would not have.
        ASSERT_EQ(uuid.size(), 36u);
        // The groups have 8, 4, 4, 4 and 12 digits, so the dashes stand at 8, 8 + 5 = 13, 18 and
        // 23.
        for (size_t dash : {8, 13, 18, 23})
            EXPECT_EQ(uuid[dash], '-') << uuid;
        // The third group starts at 14 with the version digit, 4 for a random UUID.
        EXPECT_EQ(uuid[14], '4') << uuid;
        // The fourth group starts at 19 with the variant digit, which is 8, 9, a or b. Only
        // lower-case letters pass.
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
    // Each thread has its own generator: two threads do not repeat each other.
    double first = 0;
    double second = 0;
    // Each lambda has its own fixture and writes its own variable. The two joins must come before
    // the comparison, or it would read the results while the threads may still be writing them.
    std::thread a([&] { first = EvalFixture().eval(call("rand")).asDouble(); });
    std::thread b([&] { second = EvalFixture().eval(call("rand")).asDouble(); });
    a.join();
    b.join();
    EXPECT_NE(first, second);
}

TEST(FunctionTest, ListFunctions) {
    // The end of a range is included when a step lands on it: 0 to 10 by 3 stops at 9, since 12 is
    // past the end. The step is 1 when left out, so range(5, 1) is empty, as is any row whose step
    // points away from the end. The rows next to MAX64 and MIN64 catch a loop that adds the step
    // before testing: MAX64 - 1 plus 5 would overflow, so the list must end after its first
    // element. size() gives null for a number, where length() gives 0.
    runCalls({
        {"range", {1, 5}, list({1, 2, 3, 4, 5})},
        {"range", {0, 10, 3}, list({0, 3, 6, 9})},
        {"range", {5, 1, -2}, list({5, 3, 1})},
        {"range", {5, 1}, list({})},
        {"range", {1, 5, -1}, list({})},
        {"range", {1, 1}, list({1})},
        {"range", {1, NUL}, NUL},
        {"range", {MAX64 - 1, MAX64, 5}, list({MAX64 - 1})},
        {"range", {MIN64 + 1, MIN64, -5}, list({MIN64 + 1})},
        {"range", {MAX64 - 1, MAX64}, list({MAX64 - 1, MAX64})},
        {"head", {list({})}, NUL},
        {"head", {"abc"}, NUL},
        {"head", {list({1, 2})}, 1},
        {"last", {list({})}, NUL},
        {"last", {list({1, 2})}, 2},
        {"tail", {list({1})}, list({})},
        {"tail", {list({1, 2})}, list({2})},
        {"tail", {NUL}, NUL},
        {"coalesce", {NUL, 2, 3}, 2},
        {"coalesce", {NUL, NUL}, NUL},
        {"size", {"h\xC3\xa9llo"}, 5},
        {"size", {PropertyMap{{"a", 1}}}, NUL},
        {"size", {5}, NUL},
        {"nodes", {list({1, PathElement::node(1)})}, list({PathElement::node(1)})},
        {"relationships",
         {list({PathElement::node(1), PathElement::relationship(4)})},
         list({PathElement::relationship(4)})},
        // A map naming a kind and an id is no element.
        {"nodes", {list({PropertyMap{{"_type", "node"}, {"_id", 1}}})}, list({})},
        {"nodes", {NUL}, NUL},
    });
    // A step of zero would never reach the end, so it is an error and not an empty list. A step of
    // 1.0 is refused for its type, although its value is whole.
    runErrors({
        {"range", {1, 5, 0}, "range() step cannot be zero"},
        {"range", {"a", 5}, "range(): the start must be an INTEGER, not STRING"},
        {"range", {1, 5, 1.0}, "range(): the step must be an INTEGER, not DOUBLE"},
    });
}

TEST(FunctionTest, ConversionFunctions) {
    // Text is trimmed and must then be a number to its last character, so " 5 " gives 5 and
    // "12abc" gives null. Fractions are cut toward zero: -2.9 becomes -2. Text that is no finite
    // number, "inf" included, gives null instead of an error. 4.9e-324 is the smallest positive
    // double and must come through, not be taken for zero or for a range error.
    runCalls({
        {"toInteger", {"42"}, 42},
        {"toInteger", {"4.7"}, 4},
        {"toInteger", {4.7}, 4},
        {"toInteger", {-2.9}, -2},
        {"toInteger", {NUL}, NUL},
        {"toInteger", {"-9223372036854775808"}, MIN64},
        {"toInteger", {"+5"}, 5},
        {"toInteger", {"1e3"}, 1000},
        {"toInteger", {"12abc"}, NUL},
        {"toInteger", {"abc"}, NUL},
        {"toInteger", {" 5 "}, 5},
        {"toInteger", {""}, NUL},
        {"toInteger", {std::nan("")}, NUL},
        {"toFloat", {"2.5"}, 2.5},
        {"toFloat", {" 1.5 "}, 1.5},
        {"toFloat", {""}, NUL},
        {"toFloat", {"inf"}, NUL},
        {"toFloat", {"abc"}, NUL},
        {"toFloat", {"4.9e-324"}, 4.9e-324},
        {"toFloat", {3}, 3.0},
        {"toBoolean", {"yes"}, NUL},
        {"toBoolean", {"false"}, false},
        {"toBoolean", {" False "}, false},
        {"toBoolean", {"TRUE"}, true},
        {"toBoolean", {""}, NUL},
        {"toBoolean", {0}, false},
        {"toBoolean", {-2}, true},
    });
    // Unreadable text gives null, but a readable number that does not fit is an error:
    // 9223372036854775808 is 2^63, one past MAX64. Types without a conversion are errors too, and
    // that includes a boolean for toInteger and a double for toBoolean, even where the value would
    // be obvious.
    runErrors({
        {"toInteger", {"9223372036854775808"}, "toInteger(): '9223372036854775808' is out of the integer range"},
        {"toInteger", {1e300}, "toInteger(): 1e+300 is out of the integer range"},
        {"toInteger", {-1e300}, "toInteger(): -1e+300 is out of the integer range"},
        {"toInteger", {list({})}, "toInteger(): expected a number or a STRING, not LIST"},
        {"toInteger", {Duration{}}, "toInteger(): expected a number or a STRING, not DURATION"},
        {"toInteger", {true}, "toInteger(): expected a number or a STRING, not BOOLEAN"},
        {"toFloat", {PropertyMap{}}, "toFloat(): expected a number or a STRING, not MAP"},
        {"toFloat", {true}, "toFloat(): expected a number or a STRING, not BOOLEAN"},
        {"toFloat", {"1e400"}, "toFloat(): '1e400' is out of the float range"},
        {"toBoolean", {0.0}, "toBoolean(): expected a BOOLEAN, an INTEGER or a STRING, not DOUBLE"},
        {"toBoolean", {PropertyMap{}}, "toBoolean(): expected a BOOLEAN, an INTEGER or a STRING, not MAP"},
        {"toBoolean", {Date{}}, "toBoolean(): expected a BOOLEAN, an INTEGER or a STRING, not DATE"},
    });
    // A zero byte inside the text is not the end of it.
    EvalFixture fx;
    // The explicit length of 2 keeps the zero byte in the string. Built from the bare literal it
    // would end after "1" and convert to a number.
    EXPECT_TRUE(fx.eval(call("toFloat", strLit(std::string("1\0", 2)))).isNull());
}

TEST(FunctionTest, TemporalFunctions) {
    // Missing month and day count as 1 and missing time parts as 0, so hour 23 with millisecond 7
    // is 23:00:00.007. A Duration holds months, days and nanoseconds: two hours are 7200 seconds,
    // or 7'200'000'000'000 nanoseconds, a week is 7 days, and P1Y2M is 12 + 2 = 14 months.
    runCalls({
        {"date", {"2024-02-29"}, Date::fromCivil(2024, 2, 29)},
        {"date", {PropertyMap{{"year", 2024}, {"month", 2}, {"day", 29}}}, Date::fromCivil(2024, 2, 29)},
        {"date", {PropertyMap{{"year", 2024}}}, Date::fromCivil(2024, 1, 1)},
        {"date", {Date::fromCivil(2024, 2, 29)}, Date::fromCivil(2024, 2, 29)},
        {"date", {NUL}, NUL},
        {"datetime",
         {PropertyMap{{"year", 2024}, {"month", 1}, {"day", 1}, {"hour", 23}, {"millisecond", 7}}},
         DateTime::fromCivil(2024, 1, 1, 23, 0, 0, 7)},
        {"datetime", {"2024-01-15T10:30"}, DateTime::fromCivil(2024, 1, 15, 10, 30, 0, 0)},
        {"duration", {PropertyMap{{"days", 1}, {"hours", 2}}}, Duration{0, 1, 7'200'000'000'000}},
        {"duration", {PropertyMap{{"weeks", 1}}}, Duration{0, 7, 0}},
        {"duration", {"P1Y2M"}, Duration{14, 0, 0}},
        {"duration", {NUL}, NUL},
    });
    // The day limit depends on the year and the month: 29 February is refused for 2023, while for
    // 2024 the message gives 1 to 29. Hours belong after a T in a duration, so P1H fails on its H.
    runErrors({
        {"date", {"2023-02-29"}, "Invalid date values: 2023-02-29"},
        {"date", {PropertyMap{{"year", "2024"}}}, "date(): component 'year' must be an INTEGER, not STRING"},
        {"date", {5}, "date(): expected a STRING, a MAP or a DATE, not INTEGER"},
        {"date", {PropertyMap{{"year", 2024}, {"month", 2}, {"day", 30}}}, "date(): day 30 is outside 1 to 29 for 2024-02"},
        {"datetime",
         {PropertyMap{{"year", 2024}, {"month", 1}, {"day", 1}, {"hour", 25}}},
         "datetime(): hour 25 is outside 0 to 23"},
        {"duration", {"P1H"}, "Invalid duration component: H"},
    });
    EvalFixture fx;
    const PropertyValue today = fx.eval(call("date"));
    EXPECT_EQ(today.getType(), PropertyType::DATE);
    EXPECT_EQ(today.asDate().days, Date::today().days);
    // The clock is read on both sides of the call, so the check holds however long the evaluation
    // takes.
    const int64_t before = DateTime::now().millis;
    const int64_t stamp = fx.eval(call("timestamp")).asInteger();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, DateTime::now().millis);
    EXPECT_EQ(fx.eval(call("datetime")).getType(), PropertyType::DATETIME);
}

TEST(FunctionTest, LookupIgnoresCaseAndChecksArity) {
    runCalls({{"toUpper", {"a"}, "A"}, {"TOUPPER", {"a"}, "A"}, {"ToUpper", {"a"}, "A"}});
    // Messages repeat the name as the query wrote it, hence LABELS in capitals. The argument count
    // is checked ahead of the kind of argument: id() complains about the count, id(1) about the
    // missing variable. An open upper limit prints as "1+", a fixed count as "0-0".
    runErrors({
        {"foo", {1}, "Unknown function: foo"},
        {"COUNT", {1}, "Unknown function: COUNT"},
        {"substring", {"abc"}, "Invalid argument count for function 'substring': expected 2-3, got 1"},
        {"coalesce", {}, "Invalid argument count for function 'coalesce': expected 1+, got 0"},
        {"pi", {1}, "Invalid argument count for function 'pi': expected 0-0, got 1"},
        {"id", {}, "Invalid argument count for function 'id': expected 1-1, got 0"},
        {"id", {1}, "id() requires a variable reference argument (e.g., id(n))"},
        {"LABELS", {5}, "LABELS() requires a variable reference argument (e.g., LABELS(n))"},
    });
    EvalFixture fx;
    // A property of a variable is not a variable reference, even though it starts with one.
    EXPECT_EQ(fx.error(call("id", prop("n", "x"))), "id() requires a variable reference argument (e.g., id(n))");
    const std::string special = fx.error(call("all", intLit(1)));
    EXPECT_EQ(special, "all() function has special Cypher syntax that requires custom argument parsing. The syntax "
                       "is:\n  all(variable IN list WHERE condition)\nThis function cannot be called through the "
                       "standard function interface. Please use it in a WHERE clause with the proper syntax.");
    // lookup() reports an unknown name with a null pointer; the "Unknown function" error comes
    // from evaluating a call. Aggregates such as count are not registered here.
    EXPECT_NE(FunctionRegistry::getInstance().lookup("RandomUuid"), nullptr);
    EXPECT_EQ(FunctionRegistry::getInstance().lookup("count"), nullptr);
}

TEST(FunctionTest, EntityFunctions) {
    EvalFixture fx;
    Node node(7, 3);
    node.addLabel(5);
    node.setProperty("name", "Ann");
    fx.record.setNode("n", node);
    fx.record.setEdge("r", Edge(11, 7, 8, 0));
    // The plain value equals the id of node n on purpose: id(v) must fail because of how v is
    // bound, not because of what it holds.
    fx.record.setValue("v", 7);

    EXPECT_TRUE(sameValue(fx.eval(call("id", var("n"))), 7));
    EXPECT_TRUE(sameValue(fx.eval(call("id", var("r"))), 11));
    EXPECT_TRUE(sameValue(fx.eval(call("labels", var("n"))), list({3, 5}))) << "token numbers without storage";
    EXPECT_TRUE(sameValue(fx.eval(call("type", var("r"))), 0));
    EXPECT_TRUE(sameValue(fx.eval(call("keys", var("n"))), list({"name"})));
    EXPECT_TRUE(sameValue(fx.eval(call("properties", var("n"))), PropertyMap{{"name", "Ann"}}));
    // An entity without properties gives an empty list or map, not null.
    EXPECT_TRUE(sameValue(fx.eval(call("keys", var("r"))), list({})));
    EXPECT_TRUE(sameValue(fx.eval(call("properties", var("r"))), PropertyMap{}));
    EXPECT_EQ(fx.error(call("labels", var("r"))), "labels() requires a node variable, 'r' is not a node");
    EXPECT_EQ(fx.error(call("type", var("n"))), "type() requires a relationship variable, 'n' is not a relationship");
    // A variable bound to a plain value and one that is not bound at all raise the same message.
    EXPECT_EQ(fx.error(call("id", var("v"))), "Variable 'v' is not a node or relationship");
    EXPECT_EQ(fx.error(call("keys", var("missing"))), "Variable 'missing' is not a node or relationship");
}

} // namespace
