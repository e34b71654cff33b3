/*
 * Pins down compareForOrder, the comparison used to sort property values of mixed kinds. One test
 * runs every pair and triple of a shared sample list through the laws a sort relies on; the other
 * fixes the result for chosen pairs. Both are needed: a comparison with all its signs flipped
 * would still obey the laws, and only the table of expected results would catch it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "query/expressions/ValueComparison.hpp"

namespace graph::query::testing {
namespace {

using expressions::compareForOrder;

// Values of every kind with the awkward ones: NaN, -0.0, an integer past
// 2^53 and its nearest double, maps with equal values under other keys.
std::vector<PropertyValue> orderSamples() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const PropertyValue one(int64_t{1});
    // The position of a sample has no meaning, because the law test visits all pairs and triples.
    // A new kind of value is covered by adding it here, at a cubic cost: these 27 samples already
    // give 19683 triples.
    return {
        PropertyValue(),
        PropertyValue(true),
        PropertyValue(false),
        one,
        PropertyValue(1.0),
        PropertyValue(1.5),
        PropertyValue(-0.0),
        PropertyValue(int64_t{0}),
        PropertyValue(nan),
        PropertyValue(-std::numeric_limits<double>::infinity()),
        PropertyValue(int64_t{9007199254740993}),
        PropertyValue(9007199254740992.0),
        PropertyValue(""),
        PropertyValue("a"),
        PropertyValue("b"),
        PropertyValue(PropertyList{}),
        PropertyValue(PropertyList{one}),
        PropertyValue(PropertyList{PropertyValue(nan)}),
        PropertyValue(PropertyList{PropertyValue(), one}),
        PropertyValue(PropertyMap{}),
        PropertyValue(PropertyMap{{"a", one}}),
        PropertyValue(PropertyMap{{"b", one}}),
        PropertyValue(PropertyMap{{"a", PropertyValue(int64_t{2})}}),
        PropertyValue(PropertyMap{{"a", one}, {"b", one}}),
        PropertyValue(Date{3}),
        PropertyValue(DateTime{5}),
        PropertyValue(Duration{1, 0, 0}),
    };
}

// What std::sort needs: irreflexive, antisymmetric, transitive, and
// "neither before the other" transitive too.
TEST(ValueOrderTest, IsAStrictWeakOrdering) {
    const auto values = orderSamples();
    const size_t n = values.size();
    auto less = [&](size_t i, size_t j) { return compareForOrder(values[i], values[j]) < 0; };
    // Tied means that neither value sorts before the other, which is how a sort sees equality. The
    // samples 1 and 1.0 are tied in this sense although their types differ.
    auto tied = [&](size_t i, size_t j) { return !less(i, j) && !less(j, i); };
    for (size_t i = 0; i < n; ++i) {
        // ASSERT stops at the first broken law. With EXPECT, one bad pair could repeat its failure
        // across thousands of triples.
        ASSERT_FALSE(less(i, i)) << i;
        for (size_t j = 0; j < n; ++j) {
            // Demands exact negation, not just opposite signs, so a pair that gives 1 must give -1
            // when swapped and a tie must give 0 both ways.
            ASSERT_EQ(compareForOrder(values[i], values[j]), -compareForOrder(values[j], values[i])) << i << "," << j;
            for (size_t k = 0; k < n; ++k) {
                if (less(i, j) && less(j, k)) {
                    ASSERT_TRUE(less(i, k)) << i << "," << j << "," << k;
                }
                // Catches a NaN that ties with every number: 1 would tie NaN and NaN would tie
                // 1.5, yet 1 sorts before 1.5, so the tie does not carry over.
                if (tied(i, j) && tied(j, k)) {
                    ASSERT_TRUE(tied(i, k)) << i << "," << j << "," << k;
                }
            }
        }
    }
}

TEST(ValueOrderTest, PlacesKindsAndNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        PropertyValue a;
        PropertyValue b;
        // Compared for equality, so the result has to be exactly -1, 0 or 1.
        int expected;
    };
    // In the 2^53+1 case, converting the integer to double would round it to 9007199254740992 and
    // give 0 instead of 1. In the list case 1 ties 1.0, so the second elements decide, 3 against
    // 2. In "maps by keys first" the key "b" outweighs the smaller value 0.
    const std::vector<Case> cases = {
        {"null after everything", PropertyValue(), PropertyValue(Duration{1, 0, 0}), 1},
        {"null with null", PropertyValue(), PropertyValue(), 0},
        {"integer before a larger double", PropertyValue(int64_t{2}), PropertyValue(2.5), -1},
        {"double before a larger integer", PropertyValue(1.5), PropertyValue(int64_t{2}), -1},
        {"1 ties 1.0", PropertyValue(int64_t{1}), PropertyValue(1.0), 0},
        {"2^53+1 after 2^53 as double", PropertyValue(int64_t{9007199254740993}), PropertyValue(9007199254740992.0), 1},
        {"NaN after every number", PropertyValue(nan), PropertyValue(std::numeric_limits<double>::infinity()), 1},
        {"NaN ties NaN", PropertyValue(nan), PropertyValue(-nan), 0},
        {"NaN before strings", PropertyValue(nan), PropertyValue("a"), -1},
        {"booleans before numbers", PropertyValue(true), PropertyValue(int64_t{-5}), -1},
        {"lists by element", PropertyValue(PropertyList{PropertyValue(int64_t{1}), PropertyValue(int64_t{3})}),
         PropertyValue(PropertyList{PropertyValue(1.0), PropertyValue(int64_t{2})}), 1},
        {"maps by keys first", PropertyValue(PropertyMap{{"b", PropertyValue(int64_t{0})}}),
         PropertyValue(PropertyMap{{"a", PropertyValue(int64_t{9})}}), 1},
        {"maps then by values", PropertyValue(PropertyMap{{"a", PropertyValue(int64_t{1})}}),
         PropertyValue(PropertyMap{{"a", PropertyValue(int64_t{2})}}), -1},
    };
    for (const Case &tc : cases) {
        // Adds the row's name to a failure message; EXPECT_EQ then lets the remaining rows run.
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(compareForOrder(tc.a, tc.b), tc.expected);
    }
}

} // namespace
} // namespace graph::query::testing
