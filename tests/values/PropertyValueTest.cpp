/*
 * Pins the behaviour of PropertyValue as a variant: type tags, typed access, size estimates,
 * copying, assignment, comparison and text. Lists and maps get the closest look, because copies
 * share their elements until one is changed, and the tests check that this sharing never shows in
 * the values. Most tests run a table of cases, with SCOPED_TRACE naming the failing row.
 */
#include "values/PropertyValue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace graph {
namespace {

// Unequal to itself, so comparisons with it need their own rows.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PropertyValue, TypeTagsFollowTheAlternatives) {
    const std::pair<PropertyValue, PropertyType> cases[] = {
        {PropertyValue(), PropertyType::NULL_TYPE},
        {true, PropertyType::BOOLEAN},
        {int64_t{0}, PropertyType::INTEGER},
        {0.0, PropertyType::DOUBLE},
        {"", PropertyType::STRING},
        {PropertyList{}, PropertyType::LIST},
        {PropertyMap{}, PropertyType::MAP},
        {Date{}, PropertyType::DATE},
        {DateTime{}, PropertyType::DATETIME},
        {Duration{}, PropertyType::DURATION},
    };
    for (const auto &[value, type] : cases) {
        SCOPED_TRACE(valueTypeName(type));
        EXPECT_EQ(value.getType(), type);
        EXPECT_EQ(value.isNull(), type == PropertyType::NULL_TYPE);
    }
    EXPECT_STREQ(valueTypeName(PropertyType::DATETIME), "DATETIME");
    // A number cast to the enum must also get a name; 8 gives "NULL".
    EXPECT_STREQ(valueTypeName(static_cast<PropertyType>(8)), "NULL");
}

// The int 7 is stored as an integer, and asDouble throws instead of converting it.
TEST(PropertyValue, TypedAccessToAnotherAlternativeThrows) {
    PropertyValue v = 7;
    EXPECT_EQ(v.asInteger(), 7);
    EXPECT_THROW(v.asDouble(), std::bad_variant_access);
    EXPECT_THROW(v.asBool(), std::bad_variant_access);
    EXPECT_THROW(PropertyValue().asList(), std::bad_variant_access);
}

// Sizes add up recursively. A string counts 8 plus its bytes, so "abc" is 11. A list or map starts
// at 4: {1, {2}} is 4 + 8 + (4 + 8) = 24, and {"ab": true} is 4 + (8 + 2) + 1 = 15.
TEST(PropertyValue, EstimateSize) {
    const std::pair<PropertyValue, int64_t> cases[] = {
        {PropertyValue(), 1},
        {false, 1},
        {int64_t{5}, 8},
        {2.5, 8},
        {DateTime{}, 8},
        {Date{}, 4},
        {Duration{}, 24},
        {"", 8},
        {"abc", 11},
        {PropertyList{}, 4},
        {PropertyMap{}, 4},
        {PropertyList{1, PropertyList{2}}, 24},
        {PropertyMap{{"ab", true}}, 15},
    };
    for (const auto &[value, size] : cases) {
        SCOPED_TRACE(valueToString(value));
        EXPECT_EQ(value.estimateSize(), size);
    }
}

TEST(PropertyValue, CopiesActDeepAndMovesEmptyTheSource) {
    PropertyValue original = PropertyList{1, PropertyMap{{"k", "v"}}};
    PropertyValue copy = original;
    // Changes a map inside the list, so a copy that was separate only at the top level would alter
    // the original too.
    copy.mutableList()[1].mutableMap()["k"] = 2;
    EXPECT_EQ(original.asList()[1].asMap().at("k"), PropertyValue("v"));
    EXPECT_EQ(copy.asList()[1].asMap().at("k"), PropertyValue(2));

    PropertyValue moved = std::move(original);
    EXPECT_EQ(moved.asList().size(), 2u);
    // The source stays a list, now empty; had it become null, asList would throw. The next lines
    // show that it can be filled again.
    EXPECT_TRUE(original.asList().empty()); // NOLINT(bugprone-use-after-move)
    original.mutableList().push_back(7);    // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(original, PropertyValue(PropertyList{7}));
}

// Copies share a list's or map's elements until one of them changes them;
// the change, or taking the elements out, leaves every other copy as it was.
TEST(PropertyValue, CopiesShareElementsUntilOneChanges) {
    const PropertyValue list = PropertyList{1, "two", PropertyList{3}};
    PropertyValue copy = list;
    EXPECT_EQ(copy.sharedIdentity(), list.sharedIdentity());
    EXPECT_TRUE(list.sharesElements());
    copy.mutableList().push_back(4);
    EXPECT_NE(copy.sharedIdentity(), list.sharedIdentity());
    // The change gave copy its own elements, which leaves list as the sole holder of the old ones.
    EXPECT_FALSE(list.sharesElements());
    EXPECT_EQ(list.asList().size(), 3u);
    EXPECT_EQ(copy.asList().size(), 4u);

    // The nested list stays shared by both until one of them changes it.
    EXPECT_EQ(copy.asList()[2].sharedIdentity(), list.asList()[2].sharedIdentity());
    // Both levels go through a mutable accessor, so the inner list is separated as well before its
    // element is overwritten.
    copy.mutableList()[2].mutableList()[0] = 30;
    EXPECT_EQ(list.asList()[2], PropertyValue(PropertyList{3}));

    // Taking from a shared list must leave the other holder its three elements, while taken itself
    // ends up empty.
    PropertyValue taken = list;
    const PropertyList elements = taken.takeList();
    EXPECT_EQ(elements.size(), 3u);
    EXPECT_TRUE(taken.asList().empty());
    EXPECT_EQ(list.asList().size(), 3u);
    PropertyValue sole = PropertyList{1, 2};
    // Kept just for comparing addresses; it is not dereferenced after the elements are taken.
    const void *identity = sole.sharedIdentity();
    EXPECT_EQ(sole.takeList().size(), 2u);
    // A sole owner must also give up its old container when the elements are taken.
    EXPECT_NE(sole.sharedIdentity(), identity);

    const PropertyValue map = PropertyMap{{"k", 1}};
    PropertyValue mapCopy = map;
    mapCopy.mutableMap()["j"] = 2;
    EXPECT_EQ(map.asMap().size(), 1u);
    PropertyValue mapTaken = map;
    EXPECT_EQ(mapTaken.takeMap().size(), 1u);
    EXPECT_EQ(map, PropertyValue(PropertyMap{{"k", 1}}));
    // Scalars have no shared elements and so no identity.
    EXPECT_EQ(PropertyValue(5).sharedIdentity(), nullptr);
}

TEST(PropertyValue, AssignmentReplacesAlternativeOrPayload) {
    PropertyValue v = PropertyList{1, 2, 3};
    v = PropertyValue("text");
    EXPECT_EQ(v, PropertyValue("text"));

    v = PropertyList{1, 2, 3};
    // Goes from three elements to one, so leftovers of the longer list would show up in the
    // comparison.
    const PropertyValue shorter = PropertyList{4};
    v = shorter;
    EXPECT_EQ(v, shorter);

    // A second name for v, which makes both assignments below self-assignments. Even the move must
    // keep the contents.
    PropertyValue &same = v;
    v = same;
    EXPECT_EQ(v, shorter);
    v = std::move(same);
    EXPECT_EQ(v, shorter);
}

// Assigning one of a value's own elements to it must not read the element
// after the assignment has freed the container holding it.
TEST(PropertyValue, AssigningOwnElementIsSafe) {
    // The text is long so that the string keeps it on the heap, where a late read would touch
    // freed memory.
    PropertyValue v = PropertyList{"a long string that does not fit inline", 2};
    v = v.asList()[0];
    EXPECT_EQ(v, PropertyValue("a long string that does not fit inline"));

    v = PropertyList{PropertyList{1, 2}, 3};
    v = v.asList()[0];
    EXPECT_EQ(v, PropertyValue(PropertyList{1, 2}));

    v = PropertyMap{{"k", 42}};
    // The source is an element inside the map that this assignment replaces, so its value has to
    // be taken out before the map goes.
    v = std::move(v.mutableMap()["k"]);
    EXPECT_EQ(v, PropertyValue(42));

    v = PropertyList{PropertyList{5}};
    // The same with a nested list: the inner elements must survive the release of the outer list.
    v = std::move(v.mutableList()[0]);
    EXPECT_EQ(v, PropertyValue(PropertyList{5}));
}

// The three results are listed separately because they are independent: a pair can be unequal with
// neither side less, as with NaN or two different maps.
struct OrderCase {
    const char *name;
    PropertyValue a;
    PropertyValue b;
    bool equal;
    bool less;    // a < b
    bool greater; // b < a
};

TEST(PropertyValue, EqualityAndOrdering) {
    // The extremes expose arithmetic that overflows, as when months are turned into days.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // Different types order by type before value, so integer 5 comes before double 1.0. Strings
    // compare as unsigned bytes: "z" is 0x7A and comes before 0xC3, which would be negative as a
    // signed char. Maps are equivalent in order whatever they hold, so a list comparison moves on
    // to the next element. A month counts as 30 days: kMax / 30 + 1 months are 9223372036854775830
    // days, 23 more than kMax, a product that no longer fits in int64.
    const OrderCase cases[] = {
        {"null vs null", PropertyValue(), PropertyValue(), true, false, false},
        {"null before boolean", PropertyValue(), false, false, true, false},
        {"false before true", false, true, false, true, false},
        {"integer 2 vs double 2.0", 2, 2.0, false, true, false},
        {"integer 5 before double 1.0", 5, 1.0, false, true, false},
        {"signed integers", -3, 2, false, true, false},
        {"0.0 equals -0.0", 0.0, -0.0, true, false, false},
        {"NaN vs NaN", kNaN, kNaN, false, false, false},
        {"NaN vs 1.0", kNaN, 1.0, false, false, false},
        {"double before string", 1e300, "", false, true, false},
        {"strings by unsigned bytes", "z", "\xC3\xA9", false, true, false},
        {"prefix string is less", "ab", "abc", false, true, false},
        {"string with zero byte", std::string("a\0b", 3), std::string("a\0c", 3), false, true, false},
        {"string before list", "zzz", PropertyList{}, false, true, false},
        {"[1,2] before [1,2,0]", PropertyList{1, 2}, PropertyList{1, 2, 0}, false, true, false},
        {"[1,3] after [1,2,9]", PropertyList{1, 3}, PropertyList{1, 2, 9}, false, false, true},
        {"list of string after list of integer", PropertyList{"a"}, PropertyList{kMax}, false, false, true},
        {"lists skip equivalent maps", PropertyList{PropertyMap{{"a", 1}}, 1}, PropertyList{PropertyMap{}, 2}, false,
         true, false},
        {"equal nested lists", PropertyList{1, PropertyList{"x"}}, PropertyList{1, PropertyList{"x"}}, true, false,
         false},
        {"list before map", PropertyList{kMax}, PropertyMap{}, false, true, false},
        {"maps ignore insertion order", PropertyMap{{"a", 1}, {"b", 2}}, PropertyMap{{"b", 2}, {"a", 1}}, true, false,
         false},
        {"different maps are equivalent", PropertyMap{{"a", 1}}, PropertyMap{{"a", 2}, {"b", 3}}, false, false, false},
        {"map value 1 vs 1.0", PropertyMap{{"a", 1}}, PropertyMap{{"a", 1.0}}, false, false, false},
        {"map before date", PropertyMap{}, Date{-100}, false, true, false},
        {"dates by days", Date{-1}, Date{0}, false, true, false},
        {"date before datetime", Date{1000}, DateTime{0}, false, true, false},
        {"datetimes by millis", DateTime{5}, DateTime{4}, false, false, true},
        {"datetime before duration", DateTime{kMax}, Duration{}, false, true, false},
        {"P1M equivalent to P30D", Duration{1, 0, 0}, Duration{0, 30, 0}, false, false, false},
        {"P1M plus 1ns after P30D", Duration{1, 0, 1}, Duration{0, 30, 0}, false, false, true},
        {"durations equal", Duration{1, 2, 3}, Duration{1, 2, 3}, true, false, false},
        {"huge months order exactly", Duration{kMax, 0, 0}, Duration{kMin, 0, 0}, false, false, true},
        {"huge months vs days", Duration{kMax / 30 + 1, 0, 0}, Duration{0, kMax, 0}, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        // Equality is checked from both sides, so a comparison that depends on operand order
        // fails.
        EXPECT_EQ(c.b == c.a, c.equal);
        EXPECT_EQ(c.a < c.b, c.less);
        EXPECT_EQ(c.b < c.a, c.greater);
    }
}

// Unlike operator<, which orders 1 before 2.0 by type, lessSameType throws when the alternatives
// differ.
TEST(PropertyValue, LessSameTypeRejectsDifferentAlternatives) {
    EXPECT_TRUE(PropertyValue::lessSameType(1, 2));
    EXPECT_THROW(PropertyValue::lessSameType(1, 2.0), std::bad_variant_access);
}

// Strings are written without quotes, even inside lists, so the one-element list "a, b" and the
// two-element list "a", "b" give the same text. Doubles take the shorter spelling: 1e+05 beats
// 100000, but 1234567.0 stays plain. DateTime{-1} is one millisecond before 1970, and 14 months
// become P1Y2M.
TEST(PropertyValue, Text) {
    const std::pair<PropertyValue, const char *> cases[] = {
        {PropertyValue(), "null"},
        {true, "true"},
        {false, "false"},
        {-42, "-42"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
        {1.0, "1.0"},
        {0.1, "0.1"},
        {3.14159265, "3.14159265"},
        {100000.0, "1e+05"},
        {1000000.0, "1e+06"},
        {1234567.0, "1234567.0"},
        {0.00001, "1e-05"},
        {-0.5, "-0.5"},
        {"say \"hi\"", "say \"hi\""},
        {PropertyList{"a", "b"}, "[a, b]"},
        {PropertyList{"a, b"}, "[a, b]"},
        {PropertyList{}, "[]"},
        {PropertyMap{}, "{}"},
        {PropertyMap{{"k", PropertyList{1, PropertyValue()}}}, "{k: [1, null]}"},
        {PropertyList{Date{0}, DateTime{-1}, Duration{14, 0, 0}}, "[1970-01-01, 1969-12-31T23:59:59.999, P1Y2M]"},
    };
    for (const auto &[value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(valueToString(value), text);
    }
}

} // namespace
} // namespace graph
