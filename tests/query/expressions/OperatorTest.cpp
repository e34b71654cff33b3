/*
 * Evaluates the binary, unary, IN and IS NULL operators, with their values, null handling,
 * conversions and errors. Most tests are tables: runBinaryCases evaluates rows that yield a value,
 * and rows that must fail are compared by their whole message. The logic tests build larger trees
 * by hand, because what matters there is which side is evaluated and whose error comes out. Limits
 * are tested in two ways, through a guard set on the fixture and through one installed for the
 * thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "ExpressionTestSupport.hpp"
#include "query/QueryExceptions.hpp"
#include "query/QueryGuard.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/InExpression.hpp"
#include "query/expressions/IsNullExpression.hpp"
#include "query/expressions/UnaryOpExpression.hpp"
#include "query/expressions/ValueComparison.hpp"

using namespace graph;
using namespace graph::query::testing;
using graph::query::expressions::InExpression;
using graph::query::expressions::IsNullExpression;
using graph::query::expressions::UnaryOperatorType;
using graph::query::expressions::UnaryOpExpression;
using Op = graph::query::expressions::BinaryOperatorType;

namespace {

// NaN is unequal to itself, so rows that use it show which comparisons are worked out by negating
// another.
const double NaN = std::numeric_limits<double>::quiet_NaN();

struct BinaryCase {
    const char *name;
    PropertyValue left;
    Op op;
    PropertyValue right;
    PropertyValue expected;
};

// The message is the complete expected text. Rows here must throw, while rows of BinaryCase must
// not.
struct OperatorErrorCase {
    const char *name;
    PropertyValue left;
    Op op;
    PropertyValue right;
    std::string message;
};

// The parameter type makes a braced {{"a", 1}} in a row a list of map entries.
PropertyValue map(PropertyMap values) { return PropertyValue(std::move(values)); }
PropertyValue date(const char *text) { return Date::parse(text); }
PropertyValue duration(const char *text) { return Duration::parse(text); }
PropertyValue dateTime(const char *text) { return DateTime::parse(text); }

// Exceptions are not caught here, so a row that throws ends the whole test. Failing operations
// belong in a table of OperatorErrorCase.
void runBinaryCases(const std::vector<BinaryCase> &cases) {
    for (const BinaryCase &c : cases) {
        EvalFixture fx;
        const PropertyValue actual = fx.eval(binary(fx.value(c.left), c.op, fx.value(c.right)));
        EXPECT_TRUE(sameValue(actual, c.expected))
            << c.name << ": got " << describe(actual) << ", expected " << describe(c.expected);
    }
}

TEST(OperatorTest, ThreeValuedLogicTruthTables) {
    // Rows: left, right, AND, OR, XOR with T, F and N for null.
    const char *table[] = {"TTTTF", "TFFTT", "TNNTN", "FTFTT", "FFFFF", "FNFNN", "NTNTN", "NFFNN", "NNNNN"};
    // N becomes null, T true and F false, for the operands and the results alike.
    const auto value = [](char c) { return c == 'N' ? PropertyValue() : PropertyValue(c == 'T'); };
    for (const char *row : table) {
        // The order must match columns 2, 3 and 4 of a row. "FNFNN" reads: false AND null is
        // false, false OR null is null, false XOR null is null.
        const Op ops[] = {Op::AND, Op::OR, Op::XOR};
        for (int i = 0; i < 3; ++i) {
            EvalFixture fx;
            const PropertyValue actual = fx.eval(binary(fx.value(value(row[0])), ops[i], fx.value(value(row[1]))));
            EXPECT_TRUE(sameValue(actual, value(row[2 + i])))
                << row[0] << " " << graph::query::expressions::BinaryOpExpression::operatorToString(ops[i]) << " "
                << row[1] << " gave " << describe(actual);
        }
    }
}

TEST(OperatorTest, LogicConvertsOperandsAndSkipsWhatTheLeftDecides) {
    // Operands of logic are converted by truth: a non-zero number and the text "x" count as true,
    // while 0, 0.0, the text "false" and an empty list count as false.
    runBinaryCases({
        {"integer and string are truthy", 1, Op::AND, "x", true},
        {"string false is false", "false", Op::OR, 0, false},
        {"empty list is false", list({}), Op::OR, 0.0, false},
    });
    EvalFixture fx;
    // left op (1 / 0 > 0): the right side runs only when the left leaves the
    // answer open.
    const auto failing = [] { return binary(binary(intLit(1), Op::DIVIDE, intLit(0)), Op::GREATER_THAN, intLit(0)); };
    // The division would raise if its answer were needed, so a plain false shows that the left
    // side settled the matter.
    EXPECT_TRUE(sameValue(fx.eval(binary(boolLit(false), Op::AND, failing())), false));
    EXPECT_TRUE(sameValue(fx.eval(binary(intLit(0), Op::AND, failing())), false));
    EXPECT_TRUE(sameValue(fx.eval(binary(boolLit(true), Op::OR, failing())), true));
    EXPECT_EQ(fx.error(binary(boolLit(true), Op::AND, failing())), "Division by zero");
    // Null settles neither AND nor OR, since null AND false is false and null OR true is true. The
    // right side has to run, and its error comes out.
    EXPECT_EQ(fx.error(binary(nullLit(), Op::AND, failing())), "Division by zero");
    EXPECT_EQ(fx.error(binary(nullLit(), Op::OR, failing())), "Division by zero");
    // XOR needs both sides whatever the left one is.
    EXPECT_EQ(fx.error(binary(boolLit(false), Op::XOR, failing())), "Division by zero");
}

// A side that fails leaves the answer to the other side: false decides AND,
// true decides OR, whichever side it stands on; anything else raises the
// first side's error. Only evaluation errors wait so: a limit's error raises
// at once.
TEST(OperatorTest, LogicDecidesPastASideThatFails) {
    // Returns a new tree on each call, because binary() takes over the operands it is given and
    // one tree could not serve in two expressions.
    const auto divideByZero = [] {
        return binary(binary(intLit(1), Op::DIVIDE, intLit(0)), Op::GREATER_THAN, intLit(0));
    };
    // A second kind of failure with a different message, so that a test can tell which side's
    // error was raised.
    const auto overflow = [] { return binary(intLit(MAX64), Op::ADD, intLit(1)); };
    const std::string division = "Division by zero";
    struct Case {
        const char *name;
        Op op;
        PropertyValue other;
        PropertyValue expected; // null with message set: it raises message
        std::string message;
    };
    const std::vector<Case> cases = {
        {"fails AND false", Op::AND, false, false, ""},
        {"fails AND zero", Op::AND, 0, false, ""},
        {"fails OR true", Op::OR, true, true, ""},
        {"fails OR a text", Op::OR, "x", true, ""},
        {"fails AND true", Op::AND, true, PropertyValue(), division},
        {"fails AND null", Op::AND, PropertyValue(), PropertyValue(), division},
        {"fails OR false", Op::OR, false, PropertyValue(), division},
        {"fails OR null", Op::OR, PropertyValue(), PropertyValue(), division},
        {"fails XOR false", Op::XOR, false, PropertyValue(), division},
    };
    for (const Case &c : cases) {
        // Each row runs with the failing side on the left and then on the right. Both orders must
        // agree, so the answer cannot depend on how the query was written.
        for (const bool failingFirst : {true, false}) {
            EvalFixture fx;
            ExprPtr expression = failingFirst ? binary(divideByZero(), c.op, fx.value(c.other))
                                              : binary(fx.value(c.other), c.op, divideByZero());
            const std::string where = std::string(c.name) + (failingFirst ? "" : ", sides swapped");
            // A row with a message must raise it. Its expected value is not looked at.
            if (!c.message.empty()) {
                EXPECT_EQ(fx.error(expression), c.message) << where;
                continue;
            }
            const PropertyValue actual = fx.eval(expression);
            EXPECT_TRUE(sameValue(actual, c.expected)) << where << ": got " << describe(actual);
        }
    }
    EvalFixture fx;
    // Two sides that fail: the left one's error.
    EXPECT_EQ(fx.error(binary(divideByZero(), Op::AND, overflow())), division);
    EXPECT_EQ(fx.error(binary(overflow(), Op::OR, divideByZero())),
              "Integer overflow: 9223372036854775807 + 1 does not fit in 64 bits");
    // A chain longer than a few terms, failing first, decided by its last term.
    ExprPtr chain = divideByZero();
    // Grows to the left: ((fails OR false) OR false) and so on, with the failure at the very
    // bottom. The error has to be carried up through twelve levels before the top is known.
    for (int i = 0; i < 12; ++i)
        chain = binary(std::move(chain), Op::OR, boolLit(false));
    // This check must come before the next one, which moves the chain into a larger expression.
    // With only false beside it, the failure stays undecided and is raised.
    EXPECT_EQ(fx.error(chain), division);
    EXPECT_TRUE(sameValue(fx.eval(binary(std::move(chain), Op::OR, boolLit(true))), true));
    // Here the false sits next to the first failure, at the bottom. The twelve failing terms added
    // above it must not bring an error back.
    ExprPtr decided = binary(divideByZero(), Op::AND, boolLit(false));
    for (int i = 0; i < 12; ++i)
        decided = binary(std::move(decided), Op::AND, divideByZero());
    EXPECT_TRUE(sameValue(fx.eval(decided), false));
    // A time-out on the left is never passed over.
    query::QueryGuard guard(50, 0);
    // From here on the fixture evaluates under this guard, whose first argument is the time limit
    // in milliseconds.
    fx.guard = &guard;
    // A range of a hundred million numbers is meant to outlast the 50 milliseconds, so the limit
    // strikes while the left side is still being evaluated.
    ExprPtr slow =
        binary(call("size", call("range", intLit(1), intLit(100'000'000))), Op::GREATER_THAN, intLit(0));
    // The false on the right would decide the AND if the left had raised an evaluation error, so
    // this expression separates the time-out from those errors.
    EXPECT_THROW(fx.eval(binary(std::move(slow), Op::AND, boolLit(false))), query::QueryTimeoutException);
}

// A WHERE keeps a row when every conjunct holds: a conjunct that is false or
// null drops it, whatever another raised; the error comes only when the rest
// hold.
TEST(OperatorTest, ConditionDropsARowAnyConjunctExcludes) {
    const auto divideByZero = [] {
        return binary(binary(intLit(1), Op::DIVIDE, intLit(0)), Op::GREATER_THAN, intLit(0));
    };
    EvalFixture fx;
    // Goes through evaluateCondition, as opposed to the fixture's eval. The result is a plain
    // bool, so false and null both come back as false.
    const auto holds = [&fx](const ExprPtr &condition) {
        return query::expressions::evaluateCondition(condition.get(), fx.record, nullptr, &fx.parameters, fx.guard);
    };
    // Returns the text of the error, or "<no error>" when the condition gives an answer, so that a
    // missing throw shows up as a readable mismatch.
    const auto error = [&holds](const ExprPtr &condition) -> std::string {
        try {
            holds(condition);
        } catch (const std::runtime_error &e) {
            return e.what();
        }
        return "<no error>";
    };
    // As a value this expression raises, as the row "fails AND null" above shows. As a condition
    // it drops the row, because null can no longer become true.
    EXPECT_FALSE(holds(binary(divideByZero(), Op::AND, nullLit())));
    EXPECT_FALSE(holds(binary(nullLit(), Op::AND, divideByZero())));
    // The deciding 0 stands one level above the failure, and it is converted to false first.
    EXPECT_FALSE(holds(binary(binary(divideByZero(), Op::AND, boolLit(true)), Op::AND, intLit(0))));
    EXPECT_EQ(error(binary(divideByZero(), Op::AND, boolLit(true))), "Division by zero");
    // Not a conjunction: null OR a failure raises as a value would.
    EXPECT_EQ(error(binary(nullLit(), Op::OR, divideByZero())), "Division by zero");
    // At every depth of AND and OR, and down a long spine of OR: a null side
    // of AND excludes there too. Under NOT nothing is decided yet.
    const auto excluded = [&divideByZero](bool failingFirst) {
        // Either order yields an expression that can never hold, since one side of its AND is
        // null.
        return failingFirst ? binary(divideByZero(), Op::AND, nullLit()) : binary(nullLit(), Op::AND, divideByZero());
    };
    for (const bool failingFirst : {true, false}) {
        EXPECT_FALSE(holds(binary(excluded(failingFirst), Op::OR, boolLit(false))));
        EXPECT_FALSE(holds(binary(boolLit(false), Op::OR, excluded(failingFirst))));
        // The true side decides the OR, so the row is kept although the other side contains a
        // failure.
        EXPECT_TRUE(holds(binary(excluded(failingFirst), Op::OR, boolLit(true))));
        // Each turn adds another OR with a nested pair inside and the failing side swapped, so
        // both orders occur at many depths of the same tree.
        ExprPtr spine = excluded(failingFirst);
        for (int i = 0; i < 12; ++i)
            spine = binary(std::move(spine), Op::OR, binary(boolLit(false), Op::OR, excluded(!failingFirst)));
        // Must run before the line below, which moves the spine away. No branch can hold, so the
        // row is dropped without an error.
        EXPECT_FALSE(holds(spine));
        EXPECT_TRUE(holds(binary(std::move(spine), Op::OR, boolLit(true))));
        // Treating the inner AND as false would make NOT turn it into true and keep the row. The
        // failure therefore has to be raised here.
        EXPECT_EQ(error(std::make_unique<UnaryOpExpression>(UnaryOperatorType::NOT, excluded(failingFirst))),
                  "Division by zero");
    }
    // true AND a failure is still open, and the false beside it does not decide an OR, so the
    // error remains.
    EXPECT_EQ(error(binary(binary(boolLit(true), Op::AND, divideByZero()), Op::OR, boolLit(false))),
              "Division by zero");
    // Long chains down the left, as written, and down the right.
    for (const bool last : {true, false}) {
        // Builds (((fails AND true) AND true) ...) with the failure deepest. The term added last
        // is the one that decides, so it is reached only at the top.
        ExprPtr left = divideByZero();
        for (int i = 0; i < 12; ++i)
            left = binary(std::move(left), Op::AND, boolLit(true));
        left = binary(std::move(left), Op::AND, last ? boolLit(true) : nullLit());
        // Builds the mirror image: the deciding term is deepest, twelve true terms are wrapped
        // around it, and the failure is put in front.
        ExprPtr right = last ? boolLit(true) : nullLit();
        for (int i = 0; i < 12; ++i)
            right = binary(boolLit(true), Op::AND, std::move(right));
        right = binary(divideByZero(), Op::AND, std::move(right));
        // With true at the end the remaining conjuncts hold and the error must come out. With null
        // at the end the row is dropped and the error is passed over.
        if (last) {
            EXPECT_EQ(error(left), "Division by zero");
            EXPECT_EQ(error(right), "Division by zero");
        } else {
            EXPECT_FALSE(holds(left));
            EXPECT_FALSE(holds(right));
        }
    }
}

TEST(OperatorTest, Arithmetic) {
    // Division of two integers stays an integer only when it leaves no remainder: 6 / 2 is 3, 7 /
    // 2 is 3.5. Modulo cuts doubles to integers first, so 7.5 % 2 is 7 % 2 = 1, and its sign
    // follows the dividend. A text on either side of + joins the texts of both, while other
    // arithmetic reads a text as a number. Null wins over joining: "a" + null is null.
    runBinaryCases({
        {"exact integer division stays integer", 6, Op::DIVIDE, 2, 3},
        {"inexact integer division is double", 7, Op::DIVIDE, 2, 3.5},
        {"negative inexact division", -7, Op::DIVIDE, 2, -3.5},
        {"remainder takes dividend sign", 7, Op::MODULO, -2, 1},
        {"negative dividend remainder", -7, Op::MODULO, 2, -1},
        {"double modulo truncates to integer", 7.5, Op::MODULO, 2, 1},
        {"power is double", 2, Op::POWER, 3, 8.0},
        {"mixed addition is double", 1, Op::ADD, 2.5, 3.5},
        {"string plus integer concatenates", "a", Op::ADD, 1, "a1"},
        {"integer plus string concatenates", 1, Op::ADD, "a", "1a"},
        {"string plus list uses list text", "x", Op::ADD, list({1, 2}), "x[1, 2]"},
        {"numeric strings divide", "10", Op::DIVIDE, "4", 2.5},
        {"boolean counts as one", true, Op::ADD, 1, 2.0},
        {"null operand gives null", "a", Op::ADD, PropertyValue(), PropertyValue()},
    });
}

// Results at the edges of 64 bits come back exactly; one past them fails
// naming the operation instead of wrapping.
TEST(OperatorTest, IntegerOverflowFailsNamingTheOperation) {
    // MIN64 % -1 is 0 in arithmetic, but C++ leaves it undefined because the quotient does not
    // fit, so it needs handling of its own. 1e300 is beyond 64 bits and is held at MAX64 before
    // the remainder is taken. 2^63 leaves 1 when divided by 7, so MAX64 % 7 is 0.
    runBinaryCases({
        {"max plus zero", MAX64, Op::ADD, 0, MAX64},
        {"min minus zero", MIN64, Op::SUBTRACT, 0, MIN64},
        {"min times one", MIN64, Op::MULTIPLY, 1, MIN64},
        {"min modulo minus one is zero", MIN64, Op::MODULO, -1, 0},
        {"double modulo with huge values saturates", 1e300, Op::MODULO, 7.0, MAX64 % 7},
    });
    // Multiplying or dividing MIN64 by -1 gives 2^63, one above MAX64. Division is the easy one to
    // forget, since this is its only integer overflow.
    const std::vector<OperatorErrorCase> cases = {
        {"max plus one", MAX64, Op::ADD, 1, "Integer overflow: 9223372036854775807 + 1 does not fit in 64 bits"},
        {"min minus one", MIN64, Op::SUBTRACT, 1, "Integer overflow: -9223372036854775808 - 1 does not fit in 64 bits"},
        {"max times two", MAX64, Op::MULTIPLY, 2, "Integer overflow: 9223372036854775807 * 2 does not fit in 64 bits"},
        {"min times minus one", MIN64, Op::MULTIPLY, -1,
         "Integer overflow: -9223372036854775808 * -1 does not fit in 64 bits"},
        {"min divided by minus one", MIN64, Op::DIVIDE, -1,
         "Integer overflow: -9223372036854775808 / -1 does not fit in 64 bits"},
    };
    for (const OperatorErrorCase &c : cases) {
        EvalFixture fx;
        EXPECT_EQ(fx.error(binary(fx.value(c.left), c.op, fx.value(c.right))), c.message) << c.name;
    }
}

TEST(OperatorTest, TemporalArithmetic) {
    // Months move first and the day is then cut to the length of the new month: 31 January plus
    // one month becomes 29 February in 2024 and 28 in 2023. A date takes only whole days from a
    // time part, so 36 hours add one day and the other 12 hours are dropped. Subtracting
    // date-times splits the result: 25 hours become P1DT1H. Durations keep their fields apart, so
    // P1M minus P1D is {1, -1, 0}, as a month has no fixed number of days to borrow from.
    runBinaryCases({
        {"one month after Jan 31 is Feb 29 (leap)", date("2024-01-31"), Op::ADD, duration("P1M"), date("2024-02-29")},
        {"one month after Jan 31 is Feb 28", date("2023-01-31"), Op::ADD, duration("P1M"), date("2023-02-28")},
        {"a year after Feb 29 is Feb 28", date("2024-02-29"), Op::ADD, duration("P1Y"), date("2025-02-28")},
        {"duration before date is swapped", duration("P1M"), Op::ADD, date("2023-01-31"), date("2023-02-28")},
        {"36 hours add one whole day", date("2024-01-01"), Op::ADD, duration("PT36H"), date("2024-01-02")},
        {"date minus a month ends in February", date("2024-03-31"), Op::SUBTRACT, duration("P1M"), date("2024-02-29")},
        {"year boundary backwards", date("2024-01-15"), Op::SUBTRACT, duration("P1M"), date("2023-12-15")},
        {"date minus date is days", date("2024-03-01"), Op::SUBTRACT, date("2024-02-01"), duration("P29D")},
        {"datetime plus duration", dateTime("2024-01-31T10:00:00.250"), Op::ADD, duration("P1MT90M"),
         dateTime("2024-02-29T11:30:00.250")},
        {"datetime plus nothing is itself", dateTime("2024-01-31T10:00:00.250"), Op::ADD, duration("PT0S"),
         dateTime("2024-01-31T10:00:00.250")},
        {"datetime difference keeps milliseconds", dateTime("2024-05-01T10:30:00"), Op::SUBTRACT,
         dateTime("2024-05-01T10:29:59.250"), duration("PT0.75S")},
        {"datetime difference splits days and time", dateTime("2024-01-02T01:00:00"), Op::SUBTRACT,
         dateTime("2024-01-01T00:00:00"), duration("P1DT1H")},
        {"durations add field by field", duration("P1M2DT3S"), Op::ADD, duration("P1M1D"), duration("P2M3DT3S")},
        {"durations subtract field by field", duration("P1M"), Op::SUBTRACT, duration("P1D"),
         PropertyValue(Duration{1, -1, 0})},
    });
}

TEST(OperatorTest, ArithmeticErrors) {
    // The zero test for modulo comes after the cut to integers, so 0.5 counts as zero there.
    // Adding two lists is arithmetic, not joining, and fails on converting a LIST. A date accepts
    // a duration but not a bare number, since that would not say which unit is meant.
    const std::vector<OperatorErrorCase> cases = {
        {"integer division by zero", 1, Op::DIVIDE, 0, "Division by zero"},
        {"double by integer zero", 1.0, Op::DIVIDE, 0, "Division by zero"},
        {"integer by double zero", 1, Op::DIVIDE, 0.0, "Division by zero"},
        {"modulo by zero", 5, Op::MODULO, 0, "Division by zero"},
        {"double modulo by truncated zero", 5.0, Op::MODULO, 0.5, "Division by zero"},
        {"unparsable string", "abc", Op::SUBTRACT, 1, "Cannot convert string 'abc' to double"},
        {"no list concatenation", list({1}), Op::ADD, list({2}), "Cannot convert LIST to DOUBLE"},
        {"map is not a number", map({{"a", 1}}), Op::MULTIPLY, 2, "Cannot convert MAP to DOUBLE"},
        {"date is not a number", date("2024-01-01"), Op::ADD, 1, "Cannot convert temporal type to DOUBLE"},
    };
    for (const OperatorErrorCase &c : cases) {
        EvalFixture fx;
        EXPECT_EQ(fx.error(binary(fx.value(c.left), c.op, fx.value(c.right))), c.message) << c.name;
    }
}

TEST(OperatorTest, ComparisonsCompareNumbersByValue) {
    // 9007199254740993 is 2^53 + 1, which no double can hold. Converting it would round it to
    // 9007199254740992.0 and make the two equal, so integer and double must be compared without
    // that rounding. In the same way MAX64 would round up to 2^63. NaN is not less than 1.0 and
    // yet less-equal gives true, which fits reading <= as "not greater".
    runBinaryCases({
        {"integer equals equal double", 1, Op::EQUAL, 1.0, true},
        {"integer not unequal to equal double", 1, Op::NOT_EQUAL, 1.0, false},
        {"two is not less than one and a half", 2, Op::LESS_THAN, 1.5, false},
        {"two is greater than one and a half", 2, Op::GREATER_THAN, 1.5, true},
        {"double less than integer", 1.5, Op::LESS_THAN, 2, true},
        {"less-equal across types", 1, Op::LESS_EQUAL, 1.0, true},
        {"exact beyond 2^53", int64_t{9007199254740993}, Op::EQUAL, 9007199254740992.0, false},
        {"exact beyond 2^53 orders", int64_t{9007199254740993}, Op::GREATER_THAN, 9007199254740992.0, true},
        {"max int below 2^63", MAX64, Op::LESS_THAN, 9223372036854775808.0, true},
        {"lists compare numbers by value", list({1}), Op::EQUAL, list({1.0}), true},
        {"lists order numbers by value", list({1, 2}), Op::LESS_THAN, list({1.0, 3}), true},
        {"maps compare numbers by value", map({{"a", 1}}), Op::EQUAL, map({{"a", 1.0}}), true},
        {"nested lists in maps", map({{"a", list({2})}}), Op::NOT_EQUAL, map({{"a", list({2.0})}}), false},
        {"NaN equals nothing", NaN, Op::EQUAL, NaN, false},
        {"NaN is not less", NaN, Op::LESS_THAN, 1.0, false},
        {"NaN less-equal is true", NaN, Op::LESS_EQUAL, 1.0, true},
        {"integer against NaN", 1, Op::LESS_THAN, NaN, false},
    });
}

TEST(OperatorTest, ComparisonsOfOtherTypes) {
    // Values of different kinds are simply unequal, but ordering them gives null. Null = null is
    // null at the top level, while nulls inside two lists count as equal. Maps have no order: less
    // is false and less-equal is true, whatever they hold. Text operators work on the text of any
    // non-null value, so 123 starts with 1, and the list [1, 2] contains "1, 2". In "aaaab" the
    // needle "aab" fits only at position 2, after two partial matches that fail on their third
    // character.
    runBinaryCases({
        {"string never equals number", "1", Op::EQUAL, 1, false},
        {"string and number are not ordered", "a", Op::LESS_THAN, 1, PropertyValue()},
        {"number and string are not ordered", 1, Op::GREATER_EQUAL, "a", PropertyValue()},
        {"boolean and number are not ordered", true, Op::LESS_THAN, 0, PropertyValue()},
        {"list and string are not ordered", list({1}), Op::LESS_EQUAL, "a", PropertyValue()},
        {"date and date-time are not ordered", date("2024-01-01"), Op::GREATER_THAN, dateTime("2024-01-01T00:00:00"),
         PropertyValue()},
        {"booleans order false first", false, Op::LESS_THAN, true, true},
        {"null equals null is null", PropertyValue(), Op::EQUAL, PropertyValue(), PropertyValue()},
        {"lists lexicographic", list({1, 2}), Op::LESS_THAN, list({1, 3}), true},
        {"prefix list is less", list({1, 2}), Op::LESS_THAN, list({1, 2, 0}), true},
        {"null inside lists is equal", list({PropertyValue()}), Op::EQUAL, list({PropertyValue()}), true},
        {"maps never less", map({{"a", 1}}), Op::LESS_THAN, map({{"b", 2}}), false},
        {"maps always less-equal", map({{"a", 1}}), Op::LESS_EQUAL, map({{"b", 2}}), true},
        {"strings by bytes", "abc", Op::LESS_THAN, "abd", true},
        {"dates by day", date("2024-01-01"), Op::LESS_THAN, date("2024-01-02"), true},
        {"starts with", "abc", Op::STARTS_WITH, "ab", true},
        {"number text starts with", 123, Op::STARTS_WITH, 1, true},
        {"ends with", "abc", Op::ENDS_WITH, "bc", true},
        {"contains empty", "abc", Op::CONTAINS, "", true},
        {"contains missing", "abc", Op::CONTAINS, "d", false},
        {"string predicate with null", PropertyValue(), Op::CONTAINS, "a", PropertyValue()},
        {"contains after a false start", "aaaab", Op::CONTAINS, "aab", true},
        {"needle longer than the text", "ab", Op::CONTAINS, "abc", false},
        {"prefix longer than the text", "ab", Op::STARTS_WITH, "abc", false},
        {"suffix longer than the text", "bc", Op::ENDS_WITH, "abc", false},
        {"number text ends with", 123, Op::ENDS_WITH, 23, true},
        {"list text contains", list({1, 2}), Op::CONTAINS, "1, 2", true},
    });
}

// A text operator reads a text where it is held and counts what it scans, and
// a regular expression that outgrows a first budget is watched while it runs:
// under a guard whose deadline has passed each stops with the time-out, under
// a live guard or none each gives the same answer.
TEST(OperatorTest, TextOperatorsCountWhatTheyScan) {
    using graph::query::QueryGuard;
    using graph::query::expressions::evaluateComparison;
    // A MiB or more of each scanned text: a check at least, whatever the count.
    const std::string big((size_t{1} << 20) + 1024, 'a');
    struct Case {
        const char *name;
        PropertyValue left;
        Op op;
        PropertyValue right;
        bool expected;
    };
    // The long needle has exactly the length of the text and differs in its last byte, so a single
    // comparison has to be counted as work. The last row is short but costly: the "!" rules out a
    // full match, and (a+)+ can split the run of a's in a great many ways before giving up.
    const std::vector<Case> cases = {
        {"contains over a long text", big, Op::CONTAINS, "zz", false},
        {"contains a long needle", big, Op::CONTAINS, big.substr(1) + "b", false},
        {"starts with a long prefix", big, Op::STARTS_WITH, big.substr(1), true},
        {"ends with a long suffix", big, Op::ENDS_WITH, big.substr(1), true},
        {"contains over the text of a list", PropertyValue(PropertyList{PropertyValue(big)}), Op::CONTAINS, "zz",
         false},
        {"match over a long text", big, Op::REGEX_MATCH, "a.*zz", false},
        {"a long match over a short text", std::string(65536, 'a'), Op::REGEX_MATCH, "(a|a)*", true},
        {"a short text that backtracks", "aaaaaaaaaaaaaaaaaaab!", Op::REGEX_MATCH, "(a+)+b", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A limit of one millisecond followed by a sleep of two leaves the guard past its deadline
        // before any comparison starts.
        QueryGuard expired(1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // No ThreadScope is open yet, so the expired guard has no effect here and the comparison
        // gives its normal answer.
        EXPECT_TRUE(sameValue(evaluateComparison(c.op, c.left, c.right), c.expected));
        {
            // The inner block closes the scope of the live guard before the expired one is
            // installed. Ten minutes are ample for the comparison.
            QueryGuard live(600000, 0);
            const QueryGuard::ThreadScope scope(&live);
            EXPECT_TRUE(sameValue(evaluateComparison(c.op, c.left, c.right), c.expected));
        }
        // evaluateComparison takes no guard argument. This scope is what puts the guard in force
        // for the thread.
        const QueryGuard::ThreadScope scope(&expired);
        EXPECT_THROW(evaluateComparison(c.op, c.left, c.right), graph::query::QueryTimeoutException);
    }
}

TEST(OperatorTest, RegularExpressionsMatchWholeText) {
    // The pattern has to cover the whole text, so "b" does not match "abc". In "a|abc" the first
    // alternative fits the start but leaves "bc" over, and the matcher must go on to the second
    // one.
    runBinaryCases({
        {"a part does not match", "abc", Op::REGEX_MATCH, "b", false},
        {"whole text matches", "abc", Op::REGEX_MATCH, ".*b.*", true},
        {"alternation must cover the end", "abc", Op::REGEX_MATCH, "a|abc", true},
        {"case-sensitive", "ABC", Op::REGEX_MATCH, "abc", false},
        {"number text", 123, Op::REGEX_MATCH, "\\d+", true},
    });
    EvalFixture fx;
    // The message quotes the pattern itself, so the user can see which expression was refused.
    EXPECT_EQ(fx.error(binary(strLit("abc"), Op::REGEX_MATCH, strLit("("))), "Invalid regular expression: (");
}

TEST(OperatorTest, RegularExpressionsSurviveHostileInput) {
    // A long subject used to overflow the stack of a recursive matcher.
    EvalFixture fx;
    const std::string longText(100001, 'a');
    // The group repeats once per character, 100001 times. A matcher that went one call deeper for
    // each repetition would run out of stack.
    EXPECT_TRUE(sameValue(fx.eval(binary(strLit(longText), Op::REGEX_MATCH, strLit("(a|b)*"))), true));
    // The "c" comes after the whole run of a's, so the failure shows only at the far end, and
    // every character of the run is then a place to try again from.
    EXPECT_TRUE(sameValue(fx.eval(binary(strLit(longText + "c"), Op::REGEX_MATCH, strLit("(a|b)*"))), false));
    // Catastrophic backtracking stops at the matcher's step bound, and says
    // so: the pattern itself is valid.
    const std::string pattern = "(a|aa)+[bc]";
    // There is no b or c to finish the match, so the matcher tries the ways of cutting 60 letters
    // into pieces of one and two. There are about 2.5 trillion, far over the limit of ten million
    // steps.
    EXPECT_EQ(fx.error(binary(strLit(std::string(60, 'a')), Op::REGEX_MATCH, strLit(pattern))),
              "Regular expression too costly to match: " + pattern + " (over the matcher's limit of 10000000 steps)");
}

TEST(OperatorTest, UnaryOperators) {
    struct Case {
        const char *name;
        UnaryOperatorType op;
        PropertyValue operand;
        PropertyValue expected;
    };
    // MAX64 has a negative counterpart, MIN64 + 1, so negating it stays exact. Numeric text and
    // booleans become doubles, hence -3.0 and -1.0. NOT converts its operand by truth first, so 0
    // and the text "false" both give true, while null stays null.
    const Case cases[] = {
        {"negating max", UnaryOperatorType::MINUS, MAX64, MIN64 + 1},
        {"negating integer", UnaryOperatorType::MINUS, 5, -5},
        {"negating numeric string", UnaryOperatorType::MINUS, "3", -3.0},
        {"negating boolean", UnaryOperatorType::MINUS, true, -1.0},
        {"negating null", UnaryOperatorType::MINUS, PropertyValue(), PropertyValue()},
        {"not zero", UnaryOperatorType::NOT, 0, true},
        {"not string false", UnaryOperatorType::NOT, "false", true},
        {"not null", UnaryOperatorType::NOT, PropertyValue(), PropertyValue()},
    };
    for (const Case &c : cases) {
        EvalFixture fx;
        const PropertyValue actual = fx.eval(std::make_unique<UnaryOpExpression>(c.op, fx.value(c.operand)));
        EXPECT_TRUE(sameValue(actual, c.expected)) << c.name << ": got " << describe(actual);
    }
    EvalFixture fx;
    EXPECT_EQ(fx.error(std::make_unique<UnaryOpExpression>(UnaryOperatorType::MINUS, fx.value(list({1})))),
              "Cannot convert LIST to DOUBLE");
    // The negative of MIN64 would be 2^63, which does not fit.
    EXPECT_EQ(fx.error(std::make_unique<UnaryOpExpression>(UnaryOperatorType::MINUS, fx.value(MIN64))),
              "Integer overflow: -(-9223372036854775808) does not fit in 64 bits");
}

TEST(OperatorTest, InAndIsNull) {
    struct Case {
        const char *name;
        PropertyValue value;
        PropertyValue list;
        PropertyValue expected;
    };
    // A null list makes the answer null, but a null on the left is looked up like any other value:
    // it is found in a list that holds null and is absent from one that does not. This differs
    // from =, where null gives null. Numbers match by value, also inside nested lists.
    const Case cases[] = {
        {"null in null", PropertyValue(), PropertyValue(), PropertyValue()},
        {"present", 2, list({1, 2}), true},
        {"absent", 3, list({1, 2}), false},
        {"integer finds equal double", 1, list({1.0}), true},
        {"null finds null", PropertyValue(), list({1, PropertyValue()}), true},
        {"null without null", PropertyValue(), list({1}), false},
        {"list element by value", list({1}), list({list({1.0})}), true},
    };
    for (const Case &c : cases) {
        EvalFixture fx;
        const PropertyValue actual = fx.eval(std::make_unique<InExpression>(fx.value(c.value), fx.value(c.list)));
        EXPECT_TRUE(sameValue(actual, c.expected)) << c.name << ": got " << describe(actual);
        // The constants form behaves the same whenever the list is a list.
        if (c.list.getType() == PropertyType::LIST) {
            // This constructor takes the list itself, not an expression that yields one, so it can
            // only be tried on rows whose right side really is a list.
            const PropertyValue constants = fx.eval(std::make_unique<InExpression>(fx.value(c.value), c.list.asList()));
            EXPECT_TRUE(sameValue(constants, c.expected)) << c.name << " (constants)";
        }
    }
    EvalFixture fx;
    // A right side that is neither a list nor null is an error, not a plain false.
    EXPECT_EQ(fx.error(std::make_unique<InExpression>(intLit(1), strLit("abc"))),
              "IN requires a list value on the right-hand side");
    // The second argument negates the test: false asks IS NULL and true asks IS NOT NULL.
    EXPECT_TRUE(sameValue(fx.eval(std::make_unique<IsNullExpression>(nullLit(), false)), true));
    EXPECT_TRUE(sameValue(fx.eval(std::make_unique<IsNullExpression>(intLit(0), true)), true));
    // A missing operand counts as null, so IS NOT NULL on it is false.
    EXPECT_TRUE(sameValue(fx.eval(std::make_unique<IsNullExpression>(nullptr, true)), false));
}

} // namespace
