/*
 * Writes doubles with to_chars and reads numerals with from_chars, neither of which looks at the
 * locale. Reading scans the whole text first to accept it and pick its kind, and only then
 * converts. A numeral out of range therefore keeps its kind and just has its fits flag false.
 */
#include "values/NumberText.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace graph {

void appendDouble(std::string &out, double value) {
    // One spelling whatever the sign bit or payload, and the one users of the
    // query language know, not the C library's.
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "Infinity" : "-Infinity";
        return;
    }
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    out += text;
    // to_chars gives "3" for 3.0, which gets the suffix; "1e+16" already has its exponent and
    // stays as it is.
    if (text.find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

std::string doubleToText(double value) {
    std::string out;
    appendDouble(out, value);
    return out;
}

DecimalText readDecimalText(std::string_view text) {
    DecimalText result;
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const std::size_t mantissaStart = i;
    // Moves the shared i past a run of digits and returns its length, which may be 0.
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - start;
    };
    std::size_t mantissaDigits = digits();
    bool integral = true;
    if (i < text.size() && text[i] == '.') {
        ++i;
        integral = false;
        mantissaDigits += digits();
    }
    // Tested once both sides of the point are counted, so "5." and ".5" pass while ".", "-" and
    // empty text do not.
    if (mantissaDigits == 0)
        return result;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        integral = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            return result;
    }
    if (i != text.size())
        return result;

    result.kind = integral ? DecimalText::Kind::Integer : DecimalText::Kind::Float;
    // from_chars takes a leading '-' but no '+'.
    const char *first = text.data() + (negative ? 0 : mantissaStart);
    const char *last = text.data() + text.size();
    // 9223372036854775808 is one past the 64-bit maximum: integerFits stays false and integer
    // stays 0, but the read below still gives its double.
    if (integral) {
        const auto read = std::from_chars(first, last, result.integer);
        result.integerFits = read.ec == std::errc() && read.ptr == last;
    }
    const auto read = std::from_chars(first, last, result.real, std::chars_format::general);
    result.realFits = read.ec == std::errc() && read.ptr == last;
    return result;
}

} // namespace graph
