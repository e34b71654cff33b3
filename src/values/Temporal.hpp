#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace graph {

// The three temporal payloads of PropertyValue. Plain value records: no time
// zones, proleptic Gregorian calendar (year 0 and negative years exist).

// Civil fields of a day number. The year is 64-bit because date-times reach
// day numbers beyond 32 bits.
struct CivilDate {
    int64_t year = 1970;
    int32_t month = 1;
    int32_t day = 1;
};

// Day number (days since 1970-01-01) of a civil date; fields are not validated
// and out-of-range ones carry arithmetically. Exact for every int32 field.
int64_t daysFromCivilWide(int32_t year, int32_t month, int32_t day);

// The same day number narrowed to 32 bits (wraps for dates beyond about 5.8
// million years from 1970, where a Date cannot hold it).
int32_t daysFromCivil(int32_t year, int32_t month, int32_t day);

// Inverse of daysFromCivilWide. Requires |days| < 2^62.
CivilDate civilFromDays(int64_t days);

bool isLeapYear(int64_t year);
// Length of a month (1-12) of the given year.
int32_t daysInMonth(int64_t year, int32_t month);

// Civil fields as a user writes them, before any check.
struct CivilFields {
    int64_t year = 1970;
    int64_t month = 1;
    int64_t day = 1;
    int64_t hour = 0;
    int64_t minute = 0;
    int64_t second = 0;
    int64_t millisecond = 0;
};

// A year as ISO 8601 writes it: at least four digits, a '-' before a year
// below 0 and a '+' before one past 9999 ("-0001", "2024", "+12345"), so the
// text reads back as the same year.
std::string yearText(int64_t year);

// Empty when every field is in range: month 1-12, the day within its month,
// the day number within 32 bits (the span of a Date, and of the days a
// DateTime reads), hour 0-23, minute and second 0-59, millisecond 0-999.
// Otherwise a phrase naming the first field out of range, such as
// "day 30 is outside 1 to 29 for 2024-02".
std::string civilFieldsProblem(const CivilFields &fields);

struct Date {
    int32_t days = 0; // since 1970-01-01, negative before it

    static Date fromCivil(int32_t year, int32_t month, int32_t day);
    // Reads "YYYY-MM-DD" (the year may carry a sign, month and day may have
    // one digit) and nothing after it, and checks the month and day of month.
    // Throws std::runtime_error.
    static Date parse(std::string_view text);
    // The current UTC date.
    static Date today();

    int32_t year() const;
    int32_t month() const;        // 1-12
    int32_t day() const;          // 1-31
    std::string toString() const; // yearText, then "-%02d-%02d"

    friend bool operator==(const Date &, const Date &) = default;
};

struct DateTime {
    int64_t millis = 0; // since 1970-01-01T00:00:00

    // ((days * 86400 + hour * 3600 + minute * 60 + second) * 1000 + millisecond),
    // fields not validated; cannot overflow for 32-bit fields.
    static DateTime fromCivil(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                              int32_t millisecond);
    // Reads "YYYY-MM-DD", optionally followed by 'T' or one space and
    // "hh:mm", "hh:mm:ss" or "hh:mm:ss.f" with 1 to 9 fraction digits (cut to
    // the millisecond), then optionally "Z" or "+00:00", the only zone this
    // zone-less model can honour. The year may be signed and longer than four
    // digits; other fields take one or two digits. Every field is range
    // checked. Throws std::runtime_error: a malformed text, a field out of
    // range, or anything left over (another zone above all) is refused.
    static DateTime parse(std::string_view text);
    // The current UTC time in milliseconds.
    static DateTime now();

    int32_t year() const;
    int32_t month() const;
    int32_t day() const;
    int32_t hour() const;
    int32_t minute() const;
    int32_t second() const;
    int32_t millisecond() const; // 0-999
    // The date as Date writes it, "T%02d:%02d:%02d", then ".%03d" when the
    // milliseconds are not 0.
    std::string toString() const;

    friend bool operator==(const DateTime &, const DateTime &) = default;
};

// Months, days and clock nanoseconds, kept apart and never normalized.
struct Duration {
    int64_t months = 0;
    int64_t days = 0;
    int64_t nanos = 0;

    // months = years * 12 + months, days = weeks * 7 + days,
    // nanos = (hours * 3600 + minutes * 60 + seconds) * 1e9 + nanoseconds;
    // the arithmetic wraps modulo 2^64 instead of overflowing.
    static Duration fromComponents(int64_t years, int64_t months, int64_t weeks, int64_t days, int64_t hours,
                                   int64_t minutes, int64_t seconds, int64_t nanoseconds);
    // The same sums checked: nothing when one of them does not fit 64 bits.
    static std::optional<Duration> exactFromComponents(int64_t years, int64_t months, int64_t weeks, int64_t days,
                                                       int64_t hours, int64_t minutes, int64_t seconds,
                                                       int64_t nanoseconds);
    // Reads P[nY][nM][nW][nD][T[nH][nM][nS]]; each number may carry a minus
    // sign, and the seconds up to nine fraction digits. Each designator at
    // most once. Throws std::runtime_error on a malformed text and on sums
    // beyond 64 bits.
    static Duration parse(std::string_view text);

    // e.g. "P1Y2M3DT4H5M6.5S", "P0D" when zero; every field of a negative
    // part carries the sign ("P-1Y-2M", "PT-0.25S"). Parses back equal.
    std::string toString() const;

    friend bool operator==(const Duration &, const Duration &) = default;
};

} // namespace graph
