/*
 * Checks the conversion between doubles and their text in both directions. Fixed tables pin the
 * spelling and the classification of edge cases, and a random run sends doubles through
 * doubleToText and readDecimalText to show that no bit is lost.
 */
#include "values/NumberText.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace graph {
namespace {

// The sum 0.1 + 0.2 needs 17 digits to differ from 0.3, so its text shows that nothing is rounded
// away. Zero keeps its sign, while NaN loses it.
TEST(NumberText, FloatsKeepAPointOrAnExponent) {
    const std::pair<double, const char *> cases[] = {
        {1.0, "1.0"},
        {-3.0, "-3.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {123456789.123, "123456789.123"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "1e-07"},
        {1e16, "1e+16"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(doubleToText(value), text) << text;
}

// The text of any double reads back as that double, and never as an integer.
TEST(NumberText, EveryFiniteDoubleReadsBackTheSame) {
    // The fixed seed repeats the same values on each run.
    std::mt19937_64 bits(51);
    for (int i = 0; i < 20000; ++i) {
        double value;
        const uint64_t raw = bits();
        // Random bit patterns spread over the whole exponent range, including huge and tiny
        // values. About one in 2048 has the exponent of infinity or NaN and is skipped below.
        std::memcpy(&value, &raw, sizeof value);
        if (!std::isfinite(value))
            continue;
        const std::string text = doubleToText(value);
        const DecimalText read = readDecimalText(text);
        ASSERT_EQ(read.kind, DecimalText::Kind::Float) << text;
        ASSERT_TRUE(read.realFits) << text;
        // Compares bytes because == would accept 0.0 for -0.0.
        ASSERT_EQ(std::memcmp(&read.real, &value, sizeof value), 0) << text;
    }
}

// The two fit flags are separate from the kind: 9223372036854775808 is one above the int64
// maximum, so it stays an Integer that fits only as a real. "1e-400" does not fit because a
// nonzero number would become zero, while "0e-999" really is zero.
TEST(NumberText, DecimalTextSaysWhatItSpells) {
    using Kind = DecimalText::Kind;
    struct Case {
        const char *text;
        Kind kind;
        bool integerFits;
        bool realFits;
    };
    const Case cases[] = {
        {"42", Kind::Integer, true, true},
        {"-9223372036854775808", Kind::Integer, true, true},
        {"9223372036854775808", Kind::Integer, false, true},
        {"+7", Kind::Integer, true, true},
        {"2.5", Kind::Float, false, true},
        {".5", Kind::Float, false, true},
        {"5.", Kind::Float, false, true},
        {"1E3", Kind::Float, false, true},
        {"4.9e-324", Kind::Float, false, true},
        {"0e-999", Kind::Float, false, true},
        {"1e400", Kind::Float, false, false},
        {"1e-400", Kind::Float, false, false},
        {"", Kind::NotANumber, false, false},
        {" 1", Kind::NotANumber, false, false},
        {"1 ", Kind::NotANumber, false, false},
        {".", Kind::NotANumber, false, false},
        {"1e", Kind::NotANumber, false, false},
        {"--1", Kind::NotANumber, false, false},
        {"0x1A", Kind::NotANumber, false, false},
        {"inf", Kind::NotANumber, false, false},
        {"nan", Kind::NotANumber, false, false},
    };
    for (const Case &c : cases) {
        const DecimalText read = readDecimalText(c.text);
        EXPECT_EQ(read.kind, c.kind) << c.text;
        EXPECT_EQ(read.integerFits, c.integerFits) << c.text;
        EXPECT_EQ(read.realFits, c.realFits) << c.text;
    }
    EXPECT_EQ(readDecimalText("+7").integer, 7);
    // -0.25 is exact in binary, so plain equality works.
    EXPECT_EQ(readDecimalText("-0.25").real, -0.25);
    // The smallest subnormal must not collapse to zero.
    EXPECT_GT(readDecimalText("4.9e-324").real, 0.0);
}

} // namespace
} // namespace graph
