#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "query/QueryExceptions.hpp"
#include "query/QueryGuard.hpp"
#include "query/expressions/ListLookup.hpp"
#include "query/expressions/PathElement.hpp"

namespace graph::query::testing {
namespace {

using expressions::listContains;
using expressions::ListLookup;
using expressions::PathElement;

// A map that looks like the host's form of a node: a plain map, never an element.
PropertyValue lookalikeMap(int64_t id, PropertyMap properties) {
    properties.insert_or_assign("_type", PropertyValue("node"));
    properties.insert_or_assign("_id", PropertyValue(id));
    return PropertyValue(std::move(properties));
}

// Values that compare equal across kinds or not at all: numbers of both
// kinds (exact past 2^53, -0.0, NaN), text that looks like a number,
// booleans, null, nested lists and maps, path elements of nodes and a
// relationship sharing an id, maps that look like their host form, and
// temporal values.
std::vector<PropertyValue> lookupSamples() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    PropertyMap plainNamed{{"_type", PropertyValue("node")}, {"_id", PropertyValue(1.0)}, {"a", PropertyValue(1)}};
    return {
        PropertyValue(),
        PropertyValue(true),
        PropertyValue(false),
        PropertyValue(int64_t{0}),
        PropertyValue(-0.0),
        PropertyValue(int64_t{1}),
        PropertyValue(1.0),
        PropertyValue(1.5),
        PropertyValue(nan),
        PropertyValue(int64_t{9007199254740993}),
        PropertyValue(9007199254740992.0),
        PropertyValue(int64_t{9007199254740992}),
        PropertyValue(std::numeric_limits<double>::infinity()),
        PropertyValue(9223372036854775808.0),
        PropertyValue(std::numeric_limits<int64_t>::min()),
        PropertyValue("1"),
        PropertyValue(""),
        PropertyValue(PropertyList{}),
        PropertyValue(PropertyList{PropertyValue(int64_t{1}), PropertyValue(int64_t{2})}),
        PropertyValue(PropertyList{PropertyValue(1.0), PropertyValue(2.0)}),
        PropertyValue(PropertyList{PropertyValue(nan)}),
        PropertyValue(PropertyList{PropertyValue()}),
        PropertyValue(PropertyMap{}),
        PropertyValue(PropertyMap{{"a", PropertyValue(int64_t{1})}}),
        PropertyValue(PropertyMap{{"a", PropertyValue(1.0)}}),
        PropertyValue(PropertyMap{{"b", PropertyValue(int64_t{1})}}),
        PropertyValue(PropertyMap{{"a", PropertyValue(nan)}}),
        PathElement::node(1),
        PathElement::node(2),
        PathElement::relationship(1),
        lookalikeMap(1, {{"a", PropertyValue(int64_t{1})}}),
        lookalikeMap(2, {}),
        PropertyValue(std::move(plainNamed)),
        PropertyValue(PropertyMap{{"_type", PropertyValue("relationship")}, {"_id", PropertyValue(int64_t{1})}}),
        PropertyValue(Date{19000}),
        PropertyValue(DateTime{19000}),
        PropertyValue(Duration{1, 2, 3}),
    };
}

// Entities an IN may be asked about, each standing for its id.
std::vector<PathElement> lookupEntities() {
    return {{PathElement::NODE, 1}, {PathElement::NODE, 2}, {PathElement::RELATIONSHIP, 1}};
}

// The table answers every lookup as the scan does, over lists drawn from the
// awkward values in random order with repeats, for every value and entity.
TEST(ListLookupTest, TableAnswersEveryLookupAsTheScan) {
    const std::vector<PropertyValue> values = lookupSamples();
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        PropertyList list;
        const std::size_t length = random() % 40;
        for (std::size_t i = 0; i < length; ++i)
            list.push_back(values[random() % values.size()]);
        const auto table = ListLookup::build(list, nullptr);
        ASSERT_NE(table, nullptr);
        for (std::size_t v = 0; v < values.size(); ++v)
            EXPECT_EQ(table->contains(list, values[v], {}), listContains(list, values[v], {}))
                << "round " << round << ", value " << v << ", list " << valueToString(PropertyValue(list));
        // An entity's value is its id, as the evaluator passes it.
        for (const PathElement &entity : lookupEntities()) {
            const PropertyValue id(entity.id);
            EXPECT_EQ(table->contains(list, id, entity), listContains(list, id, entity))
                << "round " << round << ", entity " << entity.id << ", list " << valueToString(PropertyValue(list));
        }
    }
}

// The cases the random lists reach only by chance, each with the scan's answer.
TEST(ListLookupTest, AwkwardCasesGiveTheScansAnswer) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const PropertyValue e1 = PathElement::node(1);
    const PropertyValue e2 = PathElement::node(1);
    const PropertyValue plain(
        PropertyMap{{"_type", PropertyValue("node")}, {"_id", PropertyValue(1.0)}, {"a", PropertyValue(int64_t{1})}});
    struct Case {
        const char *name;
        PropertyList list;
        PropertyValue value;
        PathElement entity;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"integer finds its double", {PropertyValue(2.0), PropertyValue(1.0)}, PropertyValue(int64_t{1}), {}, true},
        {"double finds its integer", {PropertyValue(int64_t{1})}, PropertyValue(1.0), {}, true},
        {"-0.0 finds 0", {PropertyValue(int64_t{0})}, PropertyValue(-0.0), {}, true},
        {"2^53 + 1 is not 2^53 as a double",
         {PropertyValue(9007199254740992.0)},
         PropertyValue(int64_t{9007199254740993}),
         {},
         false},
        {"NaN finds nothing", {PropertyValue(nan)}, PropertyValue(nan), {}, false},
        {"null finds null", {PropertyValue(int64_t{1}), PropertyValue()}, PropertyValue(), {}, true},
        {"null is not in a list without it",
         {PropertyValue(int64_t{1}), PropertyValue(int64_t{2})},
         PropertyValue(),
         {},
         false},
        {"text is not a number", {PropertyValue("1")}, PropertyValue(int64_t{1}), {}, false},
        {"true is not 1", {PropertyValue(int64_t{1})}, PropertyValue(true), {}, false},
        {"lists by value",
         {PropertyValue(PropertyList{PropertyValue(1.0)})},
         PropertyValue(PropertyList{PropertyValue(int64_t{1})}),
         {},
         true},
        {"maps by value",
         {PropertyValue(PropertyMap{{"a", PropertyValue(1.0)}})},
         PropertyValue(PropertyMap{{"a", PropertyValue(int64_t{1})}}),
         {},
         true},
        {"a map like an element is not one", {plain}, e1, {}, false},
        {"an element finds the element of its entity", {plain, e1}, e2, {}, true},
        {"an entity finds its element", {e2}, PropertyValue(int64_t{1}), {PathElement::NODE, 1}, true},
        {"an entity finds its id", {PropertyValue(1.0)}, PropertyValue(int64_t{1}), {PathElement::NODE, 1}, true},
        {"an entity is not a relationship of its id",
         {PathElement::relationship(1)},
         PropertyValue(int64_t{1}),
         {PathElement::NODE, 1},
         false},
        {"an entity finds its id beside a relationship of that id",
         {PathElement::relationship(1), PropertyValue(int64_t{1})},
         PropertyValue(int64_t{1}),
         {PathElement::NODE, 1},
         true},
        {"an id finds an element of that id", {e1}, PropertyValue(int64_t{1}), {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = ListLookup::build(c.list, nullptr);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(listContains(c.list, c.value, c.entity), c.expected);
        EXPECT_EQ(table->contains(c.list, c.value, c.entity), c.expected);
    }
}

// Many distinct elements of one hash (maps alike in their "_type" and "_id")
// would make lookups long: the table refuses and the caller scans. Many equal
// elements are kept once and build quickly.
TEST(ListLookupTest, RefusesOneHashForManyElementsAndKeepsRepeatsOnce) {
    PropertyList sameEntity;
    for (int64_t i = 0; i < 1000; ++i)
        sameEntity.push_back(lookalikeMap(1, {{"a", PropertyValue(i)}}));
    EXPECT_EQ(ListLookup::build(sameEntity, nullptr), nullptr);

    const PropertyList repeats(100000, PropertyValue(int64_t{7}));
    const auto table = ListLookup::build(repeats, nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->contains(repeats, PropertyValue(7.0), {}));
    EXPECT_FALSE(table->contains(repeats, PropertyValue(int64_t{8}), {}));
}

// Building the table of a long list counts toward the run's limits.
TEST(ListLookupTest, BuildingMeetsTheTimeOut) {
    PropertyList ids;
    for (int64_t i = 0; i < 200000; ++i)
        ids.emplace_back(i);
    QueryGuard guard(1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_THROW(ListLookup::build(ids, &guard), QueryTimeoutException);
}

} // namespace
} // namespace graph::query::testing
