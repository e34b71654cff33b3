/*
 * Pins the JSON text written for entity properties, byte for byte, and the labels a node shows.
 * Properties are checked on two roads: driver values given straight to propertiesToJson, and
 * engine properties set on an edge, put in a result and read back through the C getter. The tests
 * with case tables name the current row through SCOPED_TRACE, so a failure tells which input
 * broke.
 */
#include "DriverTestSupport.hpp"

#include "driver/EntityView.hpp"

#include <cmath>
#include <limits>

namespace qob::testing {
namespace {

using graph::PropertyList;
using graph::PropertyMap;
using graph::PropertyValue;

// Wraps the elements in a shared ValueList, so calls can nest: a list of 1 and list({true, null})
// is expected as [1,[true,null]].
qob_driver_value list(std::vector<qob_driver_value> elements) {
    auto holder = std::make_shared<ValueList>();
    holder->elements = std::move(elements);
    return makeValue(std::move(holder));
}

// Each value is stored under the key "p", so the expected text differs only in what follows the
// colon. A default-constructed qob_driver_value stands for null, and so do a list or map whose
// pointer is empty; a list that exists but has no elements is [] instead.
TEST(PropertiesJsonTest, EachValueIsWrittenByteExact) {
    const double inf = std::numeric_limits<double>::infinity();
    auto innerMap = std::make_shared<ValueMap>();
    innerMap->set("x", makeValue(std::int64_t{1}));
    struct Case {
        const char *name;
        qob_driver_value value;
        const char *json;
    };
    // Doubles carry as many digits as it takes to read the same value back: 0.1 stays 0.1, but 0.1
    // + 0.2 is a different double and needs 0.30000000000000004. Floats are widened to double
    // first, so 0.1f shows as 0.10000000149011612 while 0.5f, exact in binary, stays 0.5. Raw
    // literals hold the escapes as the output spells them; the DEL case uses an ordinary literal
    // because its expected text contains the raw bytes themselves.
    const Case cases[] = {
        {"empty string", makeValue(std::string()), R"({"p":""})"},
        {"true", makeValue(true), R"({"p":true})"},
        {"false", makeValue(false), R"({"p":false})"},
        {"null", qob_driver_value{}, R"({"p":null})"},
        {"negative int64", makeValue(std::int64_t{-3}), R"({"p":-3})"},
        {"int64 minimum", makeValue(std::int64_t{INT64_MIN}), R"({"p":-9223372036854775808})"},
        {"0.1 keeps its digits", makeValue(0.1), R"({"p":0.1})"},
        {"sum needs seventeen digits", makeValue(0.1 + 0.2), R"({"p":0.30000000000000004})"},
        {"seven digits are not rounded", makeValue(1234567.0), R"({"p":1234567.0})"},
        {"whole double keeps its point", makeValue(100.0), R"({"p":100.0})"},
        {"large exponent", makeValue(1e21), R"({"p":1e+21})"},
        {"small exponent", makeValue(1e-05), R"({"p":1e-05})"},
        {"smallest subnormal", makeValue(5e-324), R"({"p":5e-324})"},
        {"negative zero", makeValue(-0.0), R"({"p":-0.0})"},
        {"NaN has no JSON number", makeValue(std::nan("")), R"({"p":null})"},
        {"infinity has no JSON number", makeValue(inf), R"({"p":null})"},
        {"negative infinity", makeValue(-inf), R"({"p":null})"},
        {"tab and 0x01", makeValue(std::string("a\tb\x01")), R"({"p":"a\tb\u0001"})"},
        {"named escapes", makeValue(std::string("\b\f\n\r")), R"({"p":"\b\f\n\r"})"},
        {"quote and backslash", makeValue(std::string("say \"hi\" \\o/")), R"({"p":"say \"hi\" \\o/"})"},
        {"other control bytes", makeValue(std::string("\x1b\x1f")), R"({"p":"\u001b\u001f"})"},
        {"DEL, slash and UTF-8 pass", makeValue(std::string("\x7f/\xc3\xa9")), "{\"p\":\"\x7f/\xc3\xa9\"}"},
        {"float list", makeValue(std::vector<float>{0.5f, 0.1f}), R"({"p":[0.5,0.10000000149011612]})"},
        {"float list with NaN", makeValue(std::vector<float>{std::nanf("")}), R"({"p":[null]})"},
        {"string list", makeValue(std::vector<std::string>{"a", "b\"c"}), R"({"p":["a","b\"c"]})"},
        {"empty list", list({}), R"({"p":[]})"},
        {"nested list", list({makeValue(std::int64_t{1}), list({makeValue(true), qob_driver_value{}})}),
         R"({"p":[1,[true,null]]})"},
        {"map", makeValue(innerMap), R"({"p":{"x":1}})"},
        {"absent list", makeValue(std::shared_ptr<ValueList>()), R"({"p":null})"},
        {"absent map", makeValue(std::shared_ptr<ValueMap>()), R"({"p":null})"},
        {"node", makeValue(std::make_shared<Node>()), R"({"p":null})"},
        {"edge", makeValue(std::make_shared<Edge>()), R"({"p":null})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(propertiesToJson({{"p", c.value}}), c.json);
    }
    // No properties still give an object, not an empty text or null.
    EXPECT_EQ(propertiesToJson({}), "{}");
    // Keys go through the same escaping as string values.
    EXPECT_EQ(propertiesToJson({{"key\n", makeValue(std::int64_t{1})}}), R"({"key\n":1})");
}

// In the order of a map's text, whatever the order the entries were added in.
TEST(PropertiesJsonTest, EntriesFollowTheTextOrderWithoutWhitespace) {
    ValueHashMap properties;
    // Each value repeats its key, so a value written beside the wrong key would show.
    for (const char *key : {"d", "_id", "b", "a", "c", "_type", "B"})
        properties.emplace(key, makeValue(std::string(key)));
    // Not plain byte order, which would put B (0x42) before the underscore (0x5f) and _id before
    // _type. The two underscore keys lead, _type first, and the other keys follow by byte, upper
    // case before lower.
    EXPECT_EQ(propertiesToJson(properties),
              R"({"_type":"_type","_id":"_id","B":"B","a":"a","b":"b","c":"c","d":"d"})");
}

// Properties of entities read from a result keep every nested value's JSON
// type: a list of numbers is not a list of texts, a map is an object.
TEST(PropertiesJsonTest, EntityPropertiesFromAResultKeepNestedTypes) {
    const PropertyValue one(std::int64_t{1});
    struct Case {
        const char *name;
        PropertyValue property;
        const char *json;
    };
    // Several rows pair a value with its own text, such as 1 with "1" or true with "true": if
    // nested values were turned into text on the way, both would come out alike. Dates have no
    // JSON type and are expected as quoted text, both alone and inside a list.
    const Case cases[] = {
        {"integers and their texts differ", PropertyValue(PropertyList{one, PropertyValue("1")}), R"({"p":[1,"1"]})"},
        {"booleans and their texts differ", PropertyValue(PropertyList{PropertyValue(true), PropertyValue("true")}),
         R"({"p":[true,"true"]})"},
        {"a whole double keeps its point", PropertyValue(PropertyList{PropertyValue(2.0), one}), R"({"p":[2.0,1]})"},
        {"null inside a list", PropertyValue(PropertyList{PropertyValue(), one}), R"({"p":[null,1]})"},
        {"map is an object", PropertyValue(PropertyMap{{"a", PropertyValue("x")}}), R"({"p":{"a":"x"}})"},
        {"text that looks like a map stays text", PropertyValue("{a: x}"), R"({"p":"{a: x}"})"},
        {"lists and maps nest",
         PropertyValue(PropertyList{PropertyValue(PropertyList{one}),
                                    PropertyValue(PropertyMap{{"k", PropertyValue(PropertyList{PropertyValue(false)})}})}),
         R"({"p":[[1],{"k":[false]}]})"},
        {"empty list and map", PropertyValue(PropertyList{PropertyValue(PropertyList{}), PropertyValue(PropertyMap{})}),
         R"({"p":[[],{}]})"},
        {"date inside a list is its text", PropertyValue(PropertyList{PropertyValue(graph::Date::parse("1999-12-31"))}),
         R"({"p":["1999-12-31"]})"},
        {"date", PropertyValue(graph::Date::parse("1999-12-31")), R"({"p":"1999-12-31"})"},
        {"double", PropertyValue(2.0 / 3.0), R"({"p":0.6666666666666666})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The expected text covers the property alone, so the numbers given to the edge play no
        // part in the comparison.
        graph::Edge edge(1, 1, 2, 0);
        edge.setProperty("p", c.property);
        // cellResult has already stepped onto the single row, so the getter below can read column
        // 0 at once.
        ResultPtr result = cellResult(edge);
        const char *json = nullptr;
        ASSERT_EQ(qob_driver_result_get_entity_properties_json(result.get(), 0, &json, nullptr), 0);
        // Compared while result is still alive; the test does not free the text itself.
        EXPECT_STREQ(json, c.json);
    }
}

// The label list decides when it has entries. With an empty list, a non-empty label counts as one,
// so "Person" alone gives a count of 1; with both empty the count is 0. In the last row "A" is in
// both places and must not be counted twice.
TEST(NodeLabelViewTest, LabelsFallBackToThePrimaryLabel) {
    struct Case {
        const char *name;
        std::vector<std::string> labels;
        std::string label;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"none", {}, "", {}},
        {"only the primary label", {}, "Person", {"Person"}},
        {"label list", {"A", "B"}, "A", {"A", "B"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        node.labels = c.labels;
        node.label = c.label;
        // A wrong count ends the test here, before the loop asks for labels at positions the node
        // may not have.
        ASSERT_EQ(nodeLabelCount(node), c.seen.size());
        for (std::size_t i = 0; i < c.seen.size(); ++i)
            EXPECT_EQ(nodeLabel(node, i), c.seen[i]);
    }
}

} // namespace
} // namespace qob::testing
