// Text forms of the temporal values: the parsers behind date(), datetime()
// and duration(), and the texts every value printer uses. A text that names
// more than the model holds (a time zone, a finer fraction) is refused, never
// read in part.
#include "values/Temporal.hpp"

#include <cstdio>
#include <limits>
#include <stdexcept>

namespace graph {

namespace {

// Milliseconds in a day, 24 * 3600 * 1000; DateTime::toString splits its count into days with it.
constexpr int64_t kDayMillis = 86400000;
constexpr int64_t kSecondNanos = 1000000000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The month and day text opens with its own dash, so it can be appended straight to whatever
// yearText gives. Both toString methods build their date part here, which keeps the two forms
// alike.
std::string printDate(int64_t year, int32_t month, int32_t day) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "-%02d-%02d", month, day);
    return yearText(year) + buf;
}

// A strict left-to-right reader over the date-time text.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool atEnd() const { return pos_ == text_.size(); }
    std::string_view rest() const { return text_.substr(pos_); }

    // Consumes c only when it is the next character; on a mismatch the position stays put. That
    // lets the parsers try optional characters one after another without backing up.
    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // substr clips at the end of the text, so a remainder shorter than word compares unequal
    // rather than reading past the end.
    bool take(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }

    // A run of minDigits to maxDigits (at most 18, so no overflow) digits.
    bool number(size_t minDigits, size_t maxDigits, int64_t &out) {
        size_t count = 0;
        int64_t value = 0;
        while (pos_ < text_.size() && isDigit(text_[pos_])) {
            if (++count > maxDigits)
                return false;
            value = value * 10 + (text_[pos_++] - '0');
        }
        out = value;
        return count >= minDigits;
    }

    // A fraction of a second, 1 to 9 digits, kept to the millisecond.
    bool fractionMillis(int64_t &out) {
        size_t count = 0;
        int64_t value = 0;
        while (pos_ < text_.size() && isDigit(text_[pos_])) {
            if (count < 3)
                value = value * 10 + (text_[pos_] - '0');
            ++pos_;
            ++count;
        }
        // Short fractions are scaled up to milliseconds: ".5" leaves value 5 and count 1, and two
        // rounds of the loop make it 500, while ".05" becomes 50.
        for (size_t i = count; i < 3; ++i)
            value *= 10;
        out = value;
        return count > 0 && count <= 9;
    }

private:
    // A view, not a copy: the text given to the constructor has to outlive the cursor.
    std::string_view text_;
    // Never passes text_.size(), because each advance follows a match or a bounds check. The
    // substr calls above depend on that, since substr throws for a start beyond the end.
    size_t pos_ = 0;
};

[[noreturn]] void badDateTimeFormat(std::string_view text) {
    throw std::runtime_error("Invalid datetime format: " + std::string(text) +
                             " (expected YYYY-MM-DD, then T or a space and hh:mm, hh:mm:ss or hh:mm:ss.fff)");
}

// Reads a signed decimal into a 64-bit magnitude; false when it does not fit.
bool durationMagnitude(std::string_view digits, uint64_t &out) {
    uint64_t value = 0;
    for (char c : digits) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, because unsigned overflow would wrap silently. With the limit
        // 18446744073709551615, a value of 1844674407370955161 may still take the digit 5 but not
        // 6.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// -magnitude or +magnitude as int64; false when it does not fit.
bool signedValue(bool negative, uint64_t magnitude, int64_t &out) {
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The negative range reaches one further than the positive: 9223372036854775808 is accepted
    // with a minus sign and refused without one.
    if (magnitude > kMaxPositive + (negative ? 1 : 0))
        return false;
    // The negation is done in unsigned arithmetic, where it is defined for every magnitude.
    // Negating after the cast would overflow for the smallest int64.
    out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// Appends value and designator; a negative part keeps its own sign.
void appendPart(std::string &out, int64_t value, char designator) {
    out += std::to_string(value);
    out += designator;
}

} // namespace

// Reads sign, year, month and day from left to right, then checks in three stages: shape, leftover
// text, and last whether the fields name a real date. Each stage has its own message. Month and
// day may have one digit, so "2024-3-5" has an acceptable shape.
Date Date::parse(std::string_view text) {
    Cursor at(text);
    CivilFields f;
    const bool negativeYear = at.take('-');
    if (!negativeYear)
        at.take('+');
    int64_t year = 0;
    if (!at.number(1, 18, year) || !at.take('-') || !at.number(1, 2, f.month) || !at.take('-') ||
        !at.number(1, 2, f.day))
        throw std::runtime_error("Invalid date format: " + std::string(text) + " (expected YYYY-MM-DD)");
    if (!at.atEnd())
        throw std::runtime_error("Invalid date: " + std::string(text) + " (cannot read '" + std::string(at.rest()) +
                                 "': a date is YYYY-MM-DD and nothing after it; datetime() reads a time)");
    // Eighteen digits at most were read, so the negation cannot overflow.
    f.year = negativeYear ? -year : year;
    if (!civilFieldsProblem(f).empty())
        throw std::runtime_error("Invalid date values: " + std::string(text));
    // The fields are 64-bit while parsing, so an overlong year reaches civilFieldsProblem whole;
    // narrowing before that check could turn it into a different year that passes.
    return fromCivil(static_cast<int32_t>(f.year), static_cast<int32_t>(f.month), static_cast<int32_t>(f.day));
}

std::string Date::toString() const {
    const CivilDate c = civilFromDays(days);
    return printDate(c.year, c.month, c.day);
}

// The date part follows the same steps as Date::parse. The time is optional, and fields that the
// text does not give keep the values CivilFields starts with.
DateTime DateTime::parse(std::string_view text) {
    Cursor at(text);
    CivilFields f;
    bool negativeYear = at.take('-');
    if (!negativeYear)
        at.take('+');
    int64_t year = 0;
    if (!at.number(1, 18, year) || !at.take('-') || !at.number(1, 2, f.month) || !at.take('-') ||
        !at.number(1, 2, f.day))
        badDateTimeFormat(text);
    f.year = negativeYear ? -year : year;
    // The zone suffix is tried only inside this branch, so a Z directly after a date is left
    // unread and refused by the atEnd check.
    if (at.take('T') || at.take(' ')) {
        if (!at.number(1, 2, f.hour) || !at.take(':') || !at.number(1, 2, f.minute))
            badDateTimeFormat(text);
        if (at.take(':')) {
            if (!at.number(1, 2, f.second))
                badDateTimeFormat(text);
            // A point commits the text to a fraction: "10:20:30." fails because fractionMillis
            // needs at least one digit.
            if (at.take('.') && !at.fractionMillis(f.millisecond))
                badDateTimeFormat(text);
        }
        // This model's one zone, written either way; any other is refused below.
        if (!at.take('Z'))
            at.take("+00:00");
    }
    if (!at.atEnd())
        throw std::runtime_error("Invalid datetime: " + std::string(text) + " (cannot read '" +
                                 std::string(at.rest()) +
                                 "': datetimes have no time zone, only a trailing Z or +00:00 is accepted)");
    const std::string problem = civilFieldsProblem(f);
    if (!problem.empty())
        throw std::runtime_error("Invalid datetime values: " + std::string(text) + " (" + problem + ")");
    return fromCivil(static_cast<int32_t>(f.year), static_cast<int32_t>(f.month), static_cast<int32_t>(f.day),
                     static_cast<int32_t>(f.hour), static_cast<int32_t>(f.minute), static_cast<int32_t>(f.second),
                     static_cast<int32_t>(f.millisecond));
}

std::string DateTime::toString() const {
    // Division truncates toward zero, but a moment before the epoch belongs to the earlier day, so
    // a negative remainder takes one more day off. For millis = -1 this gives 0 - 1 = -1; for
    // exactly -86400000 the remainder is 0 and the day stays -1.
    const int64_t day = millis / kDayMillis - (millis % kDayMillis < 0 ? 1 : 0);
    const CivilDate c = civilFromDays(day);
    char buf[32];
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", hour(), minute(), second());
    std::string out = printDate(c.year, c.month, c.day) + buf;
    // Milliseconds are printed only when nonzero, always as three digits, so 50 becomes ".050".
    if (const int32_t ms = millisecond(); ms != 0) {
        std::snprintf(buf, sizeof buf, ".%03d", ms);
        out += buf;
    }
    return out;
}

// Reads "P", then number and unit pairs, with T switching from date units to time units. Each
// value goes into its own local variable, and exactFromComponents combines them only after the
// whole text has been accepted. For example, "P1Y2MT-1.5S" gives y = 1, mo = 2, s = -1 and ns =
// -500000000.
Duration Duration::parse(std::string_view text) {
    if (text.empty() || text[0] != 'P')
        throw std::runtime_error("Invalid duration format: " + std::string(text) + " (must start with P)");
    // Only builds the exception; the caller throws it.
    const auto bad = [&](const std::string &why) {
        return std::runtime_error("Invalid duration format: " + std::string(text) + " (" + why + ")");
    };
    bool timePart = false;
    int64_t y = 0, mo = 0, w = 0, d = 0, h = 0, mi = 0, s = 0, ns = 0;
    std::string seen; // designators read so far, 'm' for minutes
    size_t pos = 1;
    while (pos < text.size()) {
        if (text[pos] == 'T') {
            if (timePart)
                throw bad("T given twice");
            timePart = true;
            ++pos;
            continue;
        }
        // The sign belongs to this one component, so "P1Y-2M" mixes a positive and a negative
        // part. Only a minus is recognised; a plus ends up as an empty number below.
        const bool negative = text[pos] == '-';
        if (negative)
            ++pos;
        const size_t digitsStart = pos;
        while (pos < text.size() && isDigit(text[pos]))
            ++pos;
        const std::string_view whole = text.substr(digitsStart, pos - digitsStart);
        std::string_view fraction;
        const bool hasPoint = pos < text.size() && text[pos] == '.';
        if (hasPoint) {
            const size_t fractionStart = ++pos;
            while (pos < text.size() && isDigit(text[pos]))
                ++pos;
            fraction = text.substr(fractionStart, pos - fractionStart);
        }
        // Digits are required on both sides of a point, so "PT.5S" and "PT1.S" both fail here.
        if (whole.empty() || (hasPoint && fraction.empty()))
            throw std::runtime_error("Invalid duration format: " + std::string(text));
        if (pos == text.size())
            throw bad("a number without its unit");
        const char c = text[pos++];
        uint64_t magnitude = 0;
        int64_t value = 0;
        if (!durationMagnitude(whole, magnitude) || !signedValue(negative, magnitude, value))
            throw std::runtime_error("Duration out of range: " + std::string(text));
        // The unit decides which variable receives the value, and timePart decides what M means:
        // months before the T, minutes after it.
        int64_t *target = nullptr;
        if (!timePart) {
            switch (c) {
            case 'Y': target = &y; break;
            case 'M': target = &mo; break;
            case 'W': target = &w; break;
            case 'D': target = &d; break;
            default: throw std::runtime_error(std::string("Invalid duration component: ") + c);
            }
        } else {
            switch (c) {
            case 'H': target = &h; break;
            case 'M': target = &mi; break;
            case 'S': target = &s; break;
            default: throw std::runtime_error(std::string("Invalid duration time component: ") + c);
            }
        }
        const char key = timePart && c == 'M' ? 'm' : c;
        // Minutes are recorded as 'm' so that "P1MT1M" is not taken for a repeat, while "P1M2M"
        // is. Only repetition is tested here, not the order of the units.
        if (seen.find(key) != std::string::npos)
            throw bad(std::string(1, c) + " given twice");
        seen += key;
        if (hasPoint) {
            if (c != 'S')
                throw bad("only seconds take a fraction");
            if (fraction.size() > 9)
                throw bad("more than nine fraction digits");
            int64_t nanos = 0;
            // Missing digits count as zeros, so the result is in nanoseconds whatever the
            // fraction's length: "25" becomes 250000000.
            for (size_t i = 0; i < 9; ++i)
                nanos = nanos * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
            // The fraction carries its own sign because the whole part may be zero: in "-0.5" s is
            // 0, and the minus would otherwise be lost.
            ns = negative ? -nanos : nanos;
        }
        *target = value;
    }
    // ISO 8601 writes at least one component, and one after a T.
    if (timePart && seen.find_first_of("HmS") == std::string::npos)
        throw bad("no component after T");
    if (seen.empty())
        throw bad("no component after P");
    const std::optional<Duration> exact = exactFromComponents(y, mo, w, d, h, mi, s, ns);
    if (!exact)
        throw std::runtime_error("Duration out of range: " + std::string(text));
    return *exact;
}

std::string Duration::toString() const {
    std::string out = "P";
    // Months are split the same truncating way as the time below: -14 gives -1 year and -2 months,
    // written "P-1Y-2M".
    const int64_t years = months / 12;
    if (years != 0)
        appendPart(out, years, 'Y');
    if (months % 12 != 0)
        appendPart(out, months % 12, 'M');
    if (days != 0)
        appendPart(out, days, 'D');

    // Truncating division: every part takes the sign of the whole.
    const int64_t hours = nanos / (3600 * kSecondNanos);
    const int64_t minutes = nanos % (3600 * kSecondNanos) / (60 * kSecondNanos);
    const int64_t secondNanos = nanos % (60 * kSecondNanos);
    if (nanos != 0) {
        out += "T";
        if (hours != 0)
            appendPart(out, hours, 'H');
        if (minutes != 0)
            appendPart(out, minutes, 'M');
        if (secondNanos != 0) {
            // The sign is written by hand and the digits come from the magnitude. For -0.5 seconds
            // the whole part is 0, which could not show a minus by itself.
            const int64_t magnitude = secondNanos < 0 ? -secondNanos : secondNanos; // below 60e9: no overflow
            if (secondNanos < 0)
                out += '-';
            out += std::to_string(magnitude / kSecondNanos);
            if (int64_t fraction = magnitude % kSecondNanos; fraction != 0) {
                char digits[16];
                std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(fraction));
                std::string text = digits;
                // Ends at the latest at a nonzero digit, since fraction is not 0: 50000000 prints
                // as ".050000000" and is trimmed to ".05".
                while (text.back() == '0')
                    text.pop_back();
                out += text;
            }
            out += 'S';
        }
    }
    // Nothing was added after the P, so every part is zero. A lone "P" would be refused by parse,
    // while "P0D" reads back.
    if (out.size() == 1)
        out = "P0D";
    return out;
}

} // namespace graph
