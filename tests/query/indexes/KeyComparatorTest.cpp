/*
 * Checks the less-than function that makeComparator returns for a key type, which is what puts
 * keys in order. One test compares pairs from a table, with the edge cases of each type. The other
 * checks the two moments of refusal: an unsupported type fails when the comparator is made, an
 * operand of the wrong type when it is called.
 */
#include "query/indexes/KeyComparator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

namespace graph::query::indexes {
namespace {

// less is the expected answer for a before b only. Two values are one key when neither comes
// before the other, so showing that for different values, such as -0.0 and 0.0, takes a row in
// each direction.
struct Case {
    const char *name;
    PropertyType type;
    PropertyValue a;
    PropertyValue b;
    bool less;
};

TEST(KeyComparatorTest, OrdersEachKeyType) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Serves the last row. A month counts as 30 days, and 30 * max wraps to -30 in 64 bits, which
    // would wrongly put the months before max days.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // NaN of either sign is one key after +inf. The plain < on doubles is false both ways for NaN
    // and any number, which would make NaN equal to all of them and break the ordering a tree
    // needs.
    const Case cases[] = {
        {"false before true", PropertyType::BOOLEAN, false, true, true},
        {"true not before false", PropertyType::BOOLEAN, true, false, false},
        {"boolean equal", PropertyType::BOOLEAN, true, true, false},
        {"-1 before 0", PropertyType::INTEGER, std::int64_t{-1}, std::int64_t{0}, true},
        {"min first", PropertyType::INTEGER, std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, true},
        {"max last", PropertyType::INTEGER, std::numeric_limits<std::int64_t>::max(), std::int64_t{0}, false},
        {"-0.0 equals 0.0", PropertyType::DOUBLE, -0.0, 0.0, false},
        {"0.0 equals -0.0", PropertyType::DOUBLE, 0.0, -0.0, false},
        {"NaN never less", PropertyType::DOUBLE, nan, 1.0, false},
        {"+inf before NaN", PropertyType::DOUBLE, INFINITY, nan, true},
        {"NaN not before +inf", PropertyType::DOUBLE, nan, INFINITY, false},
        {"NaNs one key", PropertyType::DOUBLE, -nan, nan, false},
        {"-inf first", PropertyType::DOUBLE, -INFINITY, -1e308, true},
        {"upper B before lower a", PropertyType::STRING, "B", "a", true},
        {"ab before abc", PropertyType::STRING, "ab", "abc", true},
        {"empty first", PropertyType::STRING, "", "\x01", true},
        {"bytes unsigned", PropertyType::STRING, "z", "\xc3\xa9", true},
        {"embedded zero", PropertyType::STRING, std::string("a\0a", 3), std::string("a\0b", 3), true},
        {"day before day", PropertyType::DATE, Date{-1}, Date{0}, true},
        {"date equal", PropertyType::DATE, Date{7}, Date{7}, false},
        {"millisecond before", PropertyType::DATETIME, DateTime{-1}, DateTime{0}, true},
        {"instant equal", PropertyType::DATETIME, DateTime{5}, DateTime{5}, false},
        {"a month after 29 days", PropertyType::DURATION, Duration{0, 29, 0}, Duration{1, 0, 0}, true},
        {"a month before 31 days", PropertyType::DURATION, Duration{1, 0, 0}, Duration{0, 31, 0}, true},
        {"clock part next", PropertyType::DURATION, Duration{0, 1, 5}, Duration{0, 1, 6}, true},
        // Ordered alike, yet not equal: two keys, the fewer months first.
        {"30 days before a month", PropertyType::DURATION, Duration{0, 30, 0}, Duration{1, 0, 0}, true},
        {"a month not before 30 days", PropertyType::DURATION, Duration{1, 0, 0}, Duration{0, 30, 0}, false},
        {"duration equal", PropertyType::DURATION, Duration{1, 2, 3}, Duration{1, 2, 3}, false},
        {"months as days beyond 64 bits", PropertyType::DURATION, Duration{max, 0, 0}, Duration{0, max, 0}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(makeComparator(c.type)(c.a, c.b), c.less) << c.name;
}

TEST(KeyComparatorTest, RefusesOtherTypes) {
    for (PropertyType type : {PropertyType::NULL_TYPE, PropertyType::LIST, PropertyType::MAP, PropertyType::UNKNOWN}) {
        try {
            // The throw has to come from this call alone, before any key is compared.
            makeComparator(type);
            ADD_FAILURE() << "type " << static_cast<int>(type) << " accepted";
        } catch (const std::logic_error &e) {
            EXPECT_STREQ(e.what(), "Unsupported key type for comparison.");
        }
    }
    // The type is checked on each operand: the wrong one is on the left here, null is refused as a
    // string key, and a DATE does not compare with a DATETIME.
    EXPECT_THROW(makeComparator(PropertyType::INTEGER)("x", std::int64_t{1}), std::bad_variant_access);
    EXPECT_THROW(makeComparator(PropertyType::STRING)(PropertyValue(), "x"), std::bad_variant_access);
    EXPECT_THROW(makeComparator(PropertyType::DATE)(Date{1}, DateTime{1}), std::bad_variant_access);
}

} // namespace
} // namespace graph::query::indexes
