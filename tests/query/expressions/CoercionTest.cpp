#include <gtest/gtest.h>

#include "ExpressionTestSupport.hpp"
#include "query/expressions/Coercion.hpp"
#include "query/expressions/ExpressionExceptions.hpp"

using namespace graph;
using namespace graph::query::expressions;
using namespace graph::query::testing;

namespace {

TEST(CoercionTest, MismatchesCarryTheTypeBytes) {
    struct Case {
        const char *name;
        PropertyValue value;
        bool toInt;
        PropertyType expected;
        PropertyType actual;
    };
    // A date reports UNKNOWN as its actual type, while a list, a map and a string report their
    // own.
    const Case cases[] = {
        {"list to double", PropertyValue(PropertyList{}), false, PropertyType::DOUBLE, PropertyType::LIST},
        {"map to integer", PropertyValue(PropertyMap{}), true, PropertyType::INTEGER, PropertyType::MAP},
        {"string to double", PropertyValue("x"), false, PropertyType::DOUBLE, PropertyType::STRING},
        {"temporal reports no type", PropertyValue(Date{}), true, PropertyType::INTEGER, PropertyType::UNKNOWN},
    };
    for (const Case &c : cases) {
        try {
            c.toInt ? static_cast<void>(toInteger(c.value)) : static_cast<void>(toDouble(c.value));
            // Without this line a conversion that returned normally would pass unnoticed.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const TypeMismatchException &e) {
            EXPECT_EQ(e.getExpectedType(), c.expected) << c.name;
            EXPECT_EQ(e.getActualType(), c.actual) << c.name;
        }
    }
}

TEST(CoercionTest, IntegerTextBoundaries) {
    EXPECT_EQ(toInteger(PropertyValue("9223372036854775807")), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(toInteger(PropertyValue("-9223372036854775808")), std::numeric_limits<int64_t>::min());
    EXPECT_THROW(toInteger(PropertyValue("-9223372036854775809")), TypeMismatchException);
    // Reading stops at the first character that cannot continue an integer, so "1e5" gives 1, not
    // 100000; a lone minus has no digit and throws.
    EXPECT_EQ(toInteger(PropertyValue("1e5")), 1);
    EXPECT_THROW(toInteger(PropertyValue("-")), TypeMismatchException);
}

TEST(CoercionTest, ConditionsUseToBoolean) {
    query::execution::Record row;
    EXPECT_FALSE(evaluateCondition(nullptr, row, nullptr, nullptr));
    EXPECT_FALSE(evaluateCondition(strLit("false").get(), row, nullptr, nullptr));
    // "no" counts as true although "false" does not; null and an absent expression both come out
    // as false.
    EXPECT_TRUE(evaluateCondition(strLit("no").get(), row, nullptr, nullptr));
    EXPECT_FALSE(evaluateCondition(nullLit().get(), row, nullptr, nullptr));
}

} // namespace
