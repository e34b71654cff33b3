#include "values/Temporal.hpp"

#include <chrono>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace graph {

namespace {

constexpr int64_t kMillisPerDay = 86400000;
constexpr int64_t kNanosPerSecond = 1000000000;

// The platform clock in 100-nanosecond ticks since 1970-01-01 UTC.
int64_t ticksSinceEpoch() {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t daysInMonth(int64_t year, int32_t month) {
    static constexpr int32_t kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeapYear(year))
        return 29;
    return kLengths[month - 1];
}

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0))
        --q;
    return q;
}

int64_t floorMod(int64_t a, int64_t b) {
    int64_t r = a % b;
    if (r != 0 && (r < 0) != (b < 0))
        r += b;
    return r;
}

bool isScanfSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads numbers the way scanf reads "%d<sep>%d<sep>...": before each number
// blanks are skipped and a sign is allowed; each separator must match exactly;
// reading stops at the first mismatch and later text is ignored. Returns how
// many numbers were read (at most separators.size() + 1). A number outside
// int32 sets `overflow` and stops reading: it is rejected rather than clamped.
int scanNumbers(std::string_view text, std::string_view separators, int32_t *out, bool &overflow) {
    overflow = false;
    size_t pos = 0;
    int count = 0;
    const int wanted = static_cast<int>(separators.size()) + 1;
    while (count < wanted) {
        if (count > 0) {
            if (pos >= text.size() || text[pos] != separators[count - 1])
                break;
            ++pos;
        }
        while (pos < text.size() && isScanfSpace(text[pos]))
            ++pos;
        bool negative = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            negative = text[pos++] == '-';
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
            break;
        // 2^31 is the magnitude limit for a negative number; anything above is out of range.
        constexpr int64_t kLimit = int64_t{1} << 31;
        int64_t magnitude = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            magnitude = magnitude * 10 + (text[pos] - '0');
            if (magnitude > kLimit) {
                overflow = true;
                return count;
            }
            ++pos;
        }
        if (!negative && magnitude == kLimit) {
            overflow = true;
            return count;
        }
        out[count++] = static_cast<int32_t>(negative ? -magnitude : magnitude);
    }
    return count;
}

std::string printDate(int64_t year, int32_t month, int32_t day) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(year), month, day);
    return buf;
}

// Digits only, so the value is non-negative; too large fails as std::stoll does.
int64_t durationNumber(const std::string &digits) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (char c : digits) {
        const int digit = c - '0';
        if (value > (kMax - digit) / 10)
            throw std::out_of_range("stoll argument out of range");
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

int64_t daysFromCivilWide(int32_t year, int32_t month, int32_t day) {
    const int64_t y = int64_t{year} - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t m = month;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int32_t daysFromCivil(int32_t year, int32_t month, int32_t day) {
    return static_cast<int32_t>(daysFromCivilWide(year, month, day));
}

CivilDate civilFromDays(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    CivilDate civil;
    civil.day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
    civil.month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
    civil.year = yoe + era * 400 + (civil.month <= 2 ? 1 : 0);
    return civil;
}

Date Date::fromCivil(int32_t year, int32_t month, int32_t day) { return Date{daysFromCivil(year, month, day)}; }

Date Date::parse(std::string_view text) {
    int32_t f[3] = {0, 0, 0};
    bool overflow = false;
    if (scanNumbers(text, "--", f, overflow) < 3 || overflow)
        throw std::runtime_error("Invalid date format: " + std::string(text) + " (expected YYYY-MM-DD)");
    const int32_t year = f[0], month = f[1], day = f[2];
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        throw std::runtime_error("Invalid date values: " + std::string(text));
    // A valid calendar date can still lie beyond the 32-bit day range.
    const int64_t days = daysFromCivilWide(year, month, day);
    if (days < std::numeric_limits<int32_t>::min() || days > std::numeric_limits<int32_t>::max())
        throw std::runtime_error("Invalid date values: " + std::string(text));
    return Date{static_cast<int32_t>(days)};
}

Date Date::today() { return Date{static_cast<int32_t>(ticksSinceEpoch() / 36000000000LL / 24)}; }

int32_t Date::year() const { return static_cast<int32_t>(civilFromDays(days).year); }
int32_t Date::month() const { return civilFromDays(days).month; }
int32_t Date::day() const { return civilFromDays(days).day; }

std::string Date::toString() const {
    const CivilDate c = civilFromDays(days);
    return printDate(c.year, c.month, c.day);
}

DateTime DateTime::fromCivil(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                             int32_t millisecond) {
    const int64_t days = daysFromCivil(year, month, day);
    const int64_t seconds = days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
    return DateTime{seconds * 1000 + millisecond};
}

DateTime DateTime::parse(std::string_view text) {
    int32_t f[6] = {0, 0, 0, 0, 0, 0};
    bool overflow = false;
    if (scanNumbers(text, "--T::", f, overflow) < 3 || overflow)
        throw std::runtime_error("Invalid datetime format: " + std::string(text));
    const int64_t days = daysFromCivil(f[0], f[1], f[2]);
    return DateTime{(((days * 24 + f[3]) * 60 + f[4]) * 60 + f[5]) * 1000};
}

DateTime DateTime::now() { return DateTime{ticksSinceEpoch() / 10000}; }

// The 64-bit day number keeps every int64 millisecond count meaningful: its
// year (at most about 2.9e8) fits the 32-bit accessors.
int32_t DateTime::year() const { return static_cast<int32_t>(civilFromDays(floorDiv(millis, kMillisPerDay)).year); }
int32_t DateTime::month() const { return civilFromDays(floorDiv(millis, kMillisPerDay)).month; }
int32_t DateTime::day() const { return civilFromDays(floorDiv(millis, kMillisPerDay)).day; }
int32_t DateTime::hour() const { return static_cast<int32_t>(floorMod(millis, kMillisPerDay) / 3600000); }
int32_t DateTime::minute() const { return static_cast<int32_t>(floorMod(millis, kMillisPerDay) % 3600000 / 60000); }
int32_t DateTime::second() const { return static_cast<int32_t>(floorMod(millis, 60000) / 1000); }

std::string DateTime::toString() const {
    const CivilDate c = civilFromDays(floorDiv(millis, kMillisPerDay));
    char buf[32];
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", hour(), minute(), second());
    return printDate(c.year, c.month, c.day) + buf;
}

Duration Duration::fromComponents(int64_t years, int64_t months, int64_t weeks, int64_t days, int64_t hours,
                                  int64_t minutes, int64_t seconds, int64_t nanoseconds) {
    // Unsigned arithmetic wraps modulo 2^64 where signed arithmetic would be undefined.
    using U = uint64_t;
    const U m = U(years) * 12 + U(months);
    const U d = U(weeks) * 7 + U(days);
    const U n = (U(hours) * 3600 + U(minutes) * 60 + U(seconds)) * U(kNanosPerSecond) + U(nanoseconds);
    return Duration{static_cast<int64_t>(m), static_cast<int64_t>(d), static_cast<int64_t>(n)};
}

Duration Duration::parse(std::string_view text) {
    if (text.empty() || text[0] != 'P')
        throw std::runtime_error("Invalid duration format: " + std::string(text) + " (must start with P)");
    std::string digits;
    bool timePart = false;
    int64_t y = 0, mo = 0, w = 0, d = 0, h = 0, mi = 0, s = 0;
    for (char c : text.substr(1)) {
        if (c >= '0' && c <= '9') {
            digits += c;
            continue;
        }
        if (c == 'T') {
            timePart = true;
            continue;
        }
        if (digits.empty())
            throw std::runtime_error("Invalid duration format: " + std::string(text));
        const int64_t value = durationNumber(digits);
        digits.clear();
        if (!timePart) {
            switch (c) {
            case 'Y':
                y = value;
                break;
            case 'M':
                mo = value;
                break;
            case 'W':
                w = value;
                break;
            case 'D':
                d = value;
                break;
            default:
                throw std::runtime_error(std::string("Invalid duration component: ") + c);
            }
        } else {
            switch (c) {
            case 'H':
                h = value;
                break;
            case 'M':
                mi = value;
                break;
            case 'S':
                s = value;
                break;
            default:
                throw std::runtime_error(std::string("Invalid duration time component: ") + c);
            }
        }
    }
    return fromComponents(y, mo, w, d, h, mi, s, 0);
}

std::string Duration::toString() const {
    std::string out = "P";
    const int64_t years = months / 12;
    if (years != 0)
        out += std::to_string(years) + "Y";
    if (months % 12 != 0)
        out += std::to_string(months % 12) + "M";
    if (days != 0)
        out += std::to_string(days) + "D";

    const int64_t totalSeconds = nanos / kNanosPerSecond;
    const int64_t hours = nanos / (3600 * kNanosPerSecond);
    const int64_t minutes = (totalSeconds - hours * 3600) / 60;
    const int64_t seconds = totalSeconds - (nanos / (60 * kNanosPerSecond)) * 60;
    const int64_t fraction = nanos % kNanosPerSecond;
    if (hours != 0 || minutes != 0 || seconds != 0 || fraction != 0) {
        out += "T";
        if (hours != 0)
            out += std::to_string(hours) + "H";
        if (minutes != 0)
            out += std::to_string(minutes) + "M";
        if (seconds != 0 || fraction != 0)
            out += std::to_string(seconds) + "S";
    }
    if (out.size() == 1)
        out = "P0D";
    return out;
}

} // namespace graph
