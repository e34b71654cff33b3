/*
 * Checks the conversions between driver values and engine values in both directions, and the deep
 * copy of a driver value. Tables pair an input with what toEngineValue must give for it, while
 * toDriverValue is checked by taking its result apart, one variant alternative at a time. Small
 * builders make the inputs, nested ones by passing one built value into another. Value lists and
 * maps sit behind shared pointers, so a plain copy of a driver value would share its contents; the
 * last test relies on that to tell a real clone from a second pointer.
 */
#include "DriverTestSupport.hpp"
#include "driver/Errors.hpp"

#include <limits>

namespace qob::testing {
namespace {

using graph::PropertyList;
using graph::PropertyMap;
using graph::PropertyValue;

qob_driver_value stringList(std::vector<std::string> texts) { return makeValue(std::move(texts)); }

qob_driver_value valueList(std::vector<qob_driver_value> elements) {
    auto list = std::make_shared<ValueList>();
    list->elements = std::move(elements);
    return makeValue(std::move(list));
}

// The entries are taken by value so that each mapped value can be moved out of them; the key is
// copied.
qob_driver_value valueMap(ValueHashMap entries) {
    auto map = std::make_shared<ValueMap>();
    for (auto &[key, value] : entries)
        map->set(key, std::move(value));
    return makeValue(std::move(map));
}

// Each text goes in as a string list of one element, because the guess from text to number is
// tested on list elements; a plain string such as "text" stays text in the next test.
TEST(StringListElementTest, OnlyPlainDecimalNumeralsBecomeNumbers) {
    struct Case {
        const char *text;
        PropertyValue expected;
    };
    // An integer numeral gives an int64 while it fits: 9223372036854775808 is one past the largest
    // int64, so it becomes the double 2^63. 4.9e-324 is the smallest positive double and must
    // still count as held. A sign, space, base prefix or missing digit that the plain form does
    // not allow leaves the text as it was.
    const Case cases[] = {
        {"42", PropertyValue(std::int64_t{42})},
        {"-7", PropertyValue(std::int64_t{-7})},
        {"3.5", PropertyValue(3.5)},
        {"-0.25", PropertyValue(-0.25)},
        {"1e3", PropertyValue(1000.0)},
        {"2E-2", PropertyValue(0.02)},
        {"9223372036854775808", PropertyValue(9223372036854775808.0)},
        {"4.9e-324", PropertyValue(4.9e-324)},
        {" 42", PropertyValue(" 42")},
        {"42 ", PropertyValue("42 ")},
        {"+5", PropertyValue("+5")},
        {"0x10", PropertyValue("0x10")},
        {"0x1A", PropertyValue("0x1A")},
        {"nan", PropertyValue("nan")},
        {"Nan", PropertyValue("Nan")},
        {"inf", PropertyValue("inf")},
        {"Infinity", PropertyValue("Infinity")},
        {"1.", PropertyValue("1.")},
        {".5", PropertyValue(".5")},
        {"1e", PropertyValue("1e")},
        {"-", PropertyValue("-")},
        {"", PropertyValue("")},
        {"abc", PropertyValue("abc")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        const PropertyValue converted = toEngineValue(stringList({c.text}));
        ASSERT_EQ(converted.asList().size(), 1u);
        // The type is compared on its own, so 42 read as the double 42.0 fails here whatever
        // equality says about numbers of different types.
        EXPECT_EQ(converted.asList()[0].getType(), c.expected.getType());
        EXPECT_EQ(converted.asList()[0], c.expected);
    }
    // A numeral no double holds is refused, not passed on as text.
    for (const char *text : {"1e999", "1e-400"})
        EXPECT_THROW(toEngineValue(stringList({text})), ApiError) << text;
}

TEST(ToEngineValueTest, EveryDriverAlternativeConverts) {
    struct Case {
        const char *name;
        qob_driver_value value;
        PropertyValue expected;
    };
    // Nodes, edges and empty holder pointers all map to null rather than to an error. The nested
    // cases show that the conversion recurses: a null inside a map keeps its key.
    const Case cases[] = {
        {"null", qob_driver_value{}, PropertyValue()},
        {"bool", makeValue(true), PropertyValue(true)},
        {"int64", makeValue(std::int64_t{-9}), PropertyValue(std::int64_t{-9})},
        {"double", makeValue(2.25), PropertyValue(2.25)},
        {"string", makeValue(std::string("text")), PropertyValue("text")},
        {"node becomes null", makeValue(std::make_shared<Node>()), PropertyValue()},
        {"edge becomes null", makeValue(std::make_shared<Edge>()), PropertyValue()},
        {"float list widens exactly", makeValue(std::vector<float>{0.1f, -2.0f}),
         PropertyValue(PropertyList{PropertyValue(static_cast<double>(0.1f)), PropertyValue(-2.0)})},
        {"value list nests", valueList({makeValue(std::int64_t{1}), valueList({makeValue(std::string("x"))})}),
         PropertyValue(PropertyList{PropertyValue(std::int64_t{1}), PropertyValue(PropertyList{PropertyValue("x")})})},
        {"value map", valueMap({{"k", makeValue(false)}, {"n", qob_driver_value{}}}),
         PropertyValue(PropertyMap{{"k", PropertyValue(false)}, {"n", PropertyValue()}})},
        {"absent list holder", makeValue(std::shared_ptr<ValueList>()), PropertyValue()},
        {"absent map holder", makeValue(std::shared_ptr<ValueMap>()), PropertyValue()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toEngineValue(c.value), c.expected);
    }
    // The table builds its expected value with the same cast, so this literal pins the widening
    // down: 0.1f becomes the double nearest to the float, not 0.1.
    EXPECT_EQ(toEngineValue(makeValue(std::vector<float>{0.1f})).asList()[0].asDouble(), 0.10000000149011612);
}

TEST(ToDriverValueTest, ListsAndMapsKeepTheirShapeAndTemporalValuesBecomeText) {
    const PropertyValue nested(PropertyList{PropertyValue(PropertyList{PropertyValue(std::int64_t{1})}),
                                            PropertyValue("a"), PropertyValue(2.5)});
    const qob_driver_value cell = toDriverValue(nested);
    ASSERT_EQ(valueTypeOf(cell), QOB_DRIVER_TYPE_LIST);
    // This reference points into the list that cell holds, so cell has to stay alive for the
    // checks below.
    const auto &elements = std::get<kValueList>(cell.data)->elements;
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0].data.index(), kValueList);
    EXPECT_EQ(std::get<kString>(elements[1].data), "a");
    EXPECT_EQ(std::get<kDouble>(elements[2].data), 2.5);

    const PropertyValue map(PropertyMap{{"k", PropertyValue(std::int64_t{3})}});
    // The converted value is a temporary that lives to the end of this statement, long enough to
    // read the size.
    EXPECT_EQ(std::get<kValueMap>(toDriverValue(map).data)->size(), 1u);

    struct Temporal {
        PropertyValue value;
        const char *text;
    };
    // Each text is parsed and must come back unchanged; the duration fills every unit, so a
    // dropped or normalized part would show.
    const Temporal temporals[] = {
        {PropertyValue(graph::Date::parse("2024-02-29")), "2024-02-29"},
        {PropertyValue(graph::DateTime::parse("2024-02-29T13:05:09")), "2024-02-29T13:05:09"},
        {PropertyValue(graph::Duration::parse("P1Y2M3DT4H5M6S")), "P1Y2M3DT4H5M6S"},
    };
    for (const Temporal &t : temporals) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(std::get<kString>(toDriverValue(t.value).data), t.text);
    }
}

TEST(CloneValueTest, ListsAndMapsAreCopiedDeeplyWhileEntitiesStayShared) {
    auto node = std::make_shared<Node>();
    const qob_driver_value source =
        valueList({valueMap({{"k", valueList({makeValue(std::int64_t{1})})}}), makeValue(node)});
    const qob_driver_value clone = cloneValue(source);

    // The source is const, but only its pointers are: the map and list behind them can still be
    // changed. The clone was taken before, so any container the two share would show these
    // changes.
    ValueMap &sourceMap = *std::get<kValueMap>(std::get<kValueList>(source.data)->elements[0].data);
    std::get<kValueList>(sourceMap.find("k")->data)->elements.push_back(qob_driver_value{});
    sourceMap.set("added", qob_driver_value{});

    const ValueMap &cloneMap = *std::get<kValueMap>(std::get<kValueList>(clone.data)->elements[0].data);
    // The source map now has two entries and its inner list two elements; the clone must still
    // have one of each, which checks both levels of nesting.
    EXPECT_EQ(cloneMap.size(), 1u);
    EXPECT_EQ(std::get<kValueList>(cloneMap.find("k")->data)->elements.size(), 1u);
    // This compares pointers: the clone refers to the very same node object, not to an equal one.
    EXPECT_EQ(std::get<kNode>(std::get<kValueList>(clone.data)->elements[1].data), node);
}

} // namespace
} // namespace qob::testing
