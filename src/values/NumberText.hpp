#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace graph {

// Numbers to text and back, without the process locale.

// The shortest text that reads back as the same double. A finite value always
// shows a decimal point or an exponent ("1.0", "0.1", "1e-07", "1e+16"), so it
// never reads as an integer; non-finite values are "Infinity", "-Infinity" and
// "NaN" (whatever its sign).
std::string doubleToText(double value);
void appendDouble(std::string &out, double value);

// What a decimal numeral spells: an optional sign, digits with an optional
// fraction (".5" and "5." included) and an optional exponent, nothing else
// (no blanks, hexadecimal, "inf" or "nan").
struct DecimalText {
    enum class Kind { NotANumber, Integer, Float };
    Kind kind = Kind::NotANumber;
    // Integer only: the value, when it lies in the 64-bit range.
    bool integerFits = false;
    int64_t integer = 0;
    // Integer and Float: the nearest double, when it is finite and not a
    // non-zero numeral that rounds to zero (subnormals are kept).
    bool realFits = false;
    double real = 0.0;
};
DecimalText readDecimalText(std::string_view text);

} // namespace graph
