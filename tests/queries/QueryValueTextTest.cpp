/*
 * Checks the text form of property values in both directions, then the errors of the query file
 * reader. Values go through a table of pairs, and bad value texts must throw
 * std::invalid_argument. Malformed files are written to a temporary directory and must fail with
 * an exact message.
 */
#include "support/QueryValueText.hpp"
#include "support/QueryFile.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using graph::PropertyList;
using graph::PropertyMap;
using graph::PropertyValue;
using graph::testing::parseValueText;
using graph::testing::valueText;

struct TextCase {
    const char *name;
    PropertyValue value;
    const char *text;
};

// Each text reads back as the value it was written from, so expected rows
// and parameters share one syntax.
TEST(QueryValueText, WritesAndReadsBack) {
    const TextCase cases[] = {
        {"Null", PropertyValue(), "null"},
        {"Integer", PropertyValue(-12), "-12"},
        {"WholeDoubleKeepsItsPoint", PropertyValue(1.0), "1.0"},
        {"ShortestDouble", PropertyValue(0.1), "0.1"},
        {"LargeDouble", PropertyValue(1e20), "1e+20"},
        {"Infinity", PropertyValue(-HUGE_VAL), "-Infinity"},
        {"EscapedString", PropertyValue("it's a\\b\n"), "'it\\'s a\\\\b\\n'"},
        {"NestedList", PropertyValue(PropertyList{PropertyValue(1), PropertyValue(PropertyList{})}), "[1, []]"},
        {"MapKeysSorted", PropertyValue(PropertyMap{{"b", PropertyValue(true)}, {"a", PropertyValue(PropertyMap{})}}),
         "{a: {}, b: true}"},
    };
    for (const TextCase &c : cases) {
        EXPECT_EQ(valueText(c.value), c.text) << c.name;
        EXPECT_EQ(parseValueText(c.text), c.value) << c.name;
    }
    // A NaN does not equal itself, so it cannot go through the table's equality checks and is
    // tested with isnan and by its text.
    EXPECT_TRUE(std::isnan(parseValueText("NaN").asDouble()));
    EXPECT_EQ(valueText(parseValueText("NaN")), "NaN");
}

TEST(QueryValueText, RefusesWhatItCannotRead) {
    // In order: no value, an unclosed string, an unclosed list, a map key without its colon, text
    // after a complete value, an unknown word and a doubled sign.
    for (const char *text : {"", "'open", "[1, 2", "{a 1}", "1 2", "abc", "--1"})
        EXPECT_THROW(parseValueText(text), std::invalid_argument) << text;
}

// A malformed step names its file and line instead of running half a file.
TEST(QueryFileReader, MalformedStepsNameTheirLine) {
    const std::pair<const char *, const char *> cases[] = {
        {"query\nRETURN 1\n", "bad.test:1: a query needs ---- and a header line"},
        {"statement error\nRETURN 1\n", "bad.test:1: statement error needs ---- and the message"},
        {"statement ok\nRETURN 1\n----\n1\n", "bad.test:1: statement ok takes no expected text"},
        {"# note\n\nselect\n", "bad.test:3: unknown step 'select'"},
        {"query\n$x 1\nRETURN $x\n----\nx\n", "bad.test:2: parameter line must read $name = value"},
        {"reopen\nRETURN 1\n", "bad.test:2: reopen takes nothing after it"},
    };
    graph::testing::TempDir dir;
    for (const auto &[content, message] : cases) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read.
        std::ofstream(dir.file("bad.test")) << content;
        try {
            graph::testing::readQueryFile(dir.file("bad.test"));
            ADD_FAILURE() << "accepted: " << content;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

} // namespace
