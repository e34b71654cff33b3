/*
 * Converts between civil calendar fields and the plain counts held by Date, DateTime and Duration.
 * Calendar work rests on two inverse functions, daysFromCivilWide and civilFromDays, which count
 * in 400-year eras of 146097 days and start the year in March, so that a leap day falls at its
 * end. DateTime accessors first reduce the millisecond count with floorDiv or floorMod, which
 * keeps times before 1970 on the right day. The fromCivil functions check nothing; range checks
 * are in civilFieldsProblem.
 */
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

// C++ division truncates toward zero, which would put -1 ms on day 0. Here the quotient 0 with a
// remainder of opposite sign to the divisor is lowered to -1, the day before the epoch.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0))
        --q;
    return q;
}

// The remainder matching floorDiv: for a positive b it lies in 0 to b - 1, so floorMod(-1, 1000)
// is 999.
int64_t floorMod(int64_t a, int64_t b) {
    int64_t r = a % b;
    if (r != 0 && (r < 0) != (b < 0))
        r += b;
    return r;
}

} // namespace

// For 2024-03-01: era 5, year of era 24, day of year 0, day of era 24 * 365 + 6 = 8766, and 5 *
// 146097 + 8766 - 719468 = 19783.
int64_t daysFromCivilWide(int32_t year, int32_t month, int32_t day) {
    // January and February count as the last months of the previous year.
    const int64_t y = int64_t{year} - (month <= 2 ? 1 : 0);
    // Subtracting 399 first makes the division round down for negative years, so yoe stays within
    // 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t m = month;
    // Five months from March on span 153 days, and the rounding reproduces the 31 and 30 day
    // pattern: April gives 155 / 5 = 31 days before it, May 308 / 5 = 61.
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01, where era 0 starts, to 1970-01-01.
    return era * 146097 + doe - 719468;
}

int32_t daysFromCivil(int32_t year, int32_t month, int32_t day) {
    return static_cast<int32_t>(daysFromCivilWide(year, month, day));
}

bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t daysInMonth(int64_t year, int32_t month) {
    static constexpr int32_t kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeapYear(year))
        return 29;
    // The month indexes the table directly, so callers must pass 1 to 12.
    return kLengths[month - 1];
}

std::string yearText(int64_t year) {
    char buf[32];
    // The magnitude of an int64 fits an unsigned long long.
    const unsigned long long magnitude =
        year < 0 ? 0ull - static_cast<unsigned long long>(year) : static_cast<unsigned long long>(year);
    // A sign and at most 19 digits fit easily in buf.
    std::snprintf(buf, sizeof buf, year < 0 ? "-%04llu" : year > 9999 ? "+%llu" : "%04llu", magnitude);
    return buf;
}

// The order of checks matters: the year bound makes the later narrowing to 32 bits lossless, and
// the month must be known valid before daysInMonth uses it as an index.
std::string civilFieldsProblem(const CivilFields &f) {
    const auto outside = [](const char *name, int64_t value, int64_t low, int64_t high) {
        return std::string(name) + " " + std::to_string(value) + " is outside " + std::to_string(low) + " to " +
               std::to_string(high);
    };
    // Years past this bound are beyond 32-bit day numbers whatever the month;
    // closer ones are checked on the day number itself below.
    constexpr int64_t kYearBound = 6000000;
    if (f.year < -kYearBound || f.year > kYearBound)
        return "year " + std::to_string(f.year) + " is beyond the range of dates";
    if (f.month < 1 || f.month > 12)
        return outside("month", f.month, 1, 12);
    const int32_t length = daysInMonth(f.year, static_cast<int32_t>(f.month));
    if (f.day < 1 || f.day > length) {
        char month[16];
        std::snprintf(month, sizeof month, "-%02d", static_cast<int>(f.month));
        return outside("day", f.day, 1, length) + " for " + yearText(f.year) + month;
    }
    const int64_t days =
        daysFromCivilWide(static_cast<int32_t>(f.year), static_cast<int32_t>(f.month), static_cast<int32_t>(f.day));
    // Still needed after the year bound: 6000000 years are about 2.19e9 days, more than the
    // 2147483647 an int32 holds.
    if (days < std::numeric_limits<int32_t>::min() || days > std::numeric_limits<int32_t>::max())
        return "year " + std::to_string(f.year) + " is beyond the range of dates";
    if (f.hour < 0 || f.hour > 23)
        return outside("hour", f.hour, 0, 23);
    if (f.minute < 0 || f.minute > 59)
        return outside("minute", f.minute, 0, 59);
    if (f.second < 0 || f.second > 59)
        return outside("second", f.second, 0, 59);
    if (f.millisecond < 0 || f.millisecond > 999)
        return outside("millisecond", f.millisecond, 0, 999);
    return {};
}

// Undoes daysFromCivilWide step by step. Day 19783 gives z 739251, era 5, day of era 8766, year of
// era 8760 / 365 = 24 and day of year 0, which is 2024-03-01.
CivilDate civilFromDays(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Removes the leap days before dividing by 365. The last term matters only on the era's final
    // day: 146096 - 100 + 4 - 1 = 145999 still yields year 399, where 146000 would yield 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    CivilDate civil;
    civil.day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
    civil.month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
    // Needs the month already set, since January and February belong to the next civil year.
    civil.year = yoe + era * 400 + (civil.month <= 2 ? 1 : 0);
    return civil;
}

Date Date::fromCivil(int32_t year, int32_t month, int32_t day) { return Date{daysFromCivil(year, month, day)}; }

// An hour has 36000000000 ticks of 100 ns, so the two divisions leave whole days.
Date Date::today() { return Date{static_cast<int32_t>(ticksSinceEpoch() / 36000000000LL / 24)}; }

// Each accessor repeats the whole conversion; code that needs all three fields can call
// civilFromDays once.
int32_t Date::year() const { return static_cast<int32_t>(civilFromDays(days).year); }
int32_t Date::month() const { return civilFromDays(days).month; }
int32_t Date::day() const { return civilFromDays(days).day; }

DateTime DateTime::fromCivil(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                             int32_t millisecond) {
    // Widened to 64 bits before scaling to seconds, which would overflow an int32 after some 68
    // years.
    const int64_t days = daysFromCivil(year, month, day);
    const int64_t seconds = days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
    return DateTime{seconds * 1000 + millisecond};
}

DateTime DateTime::now() { return DateTime{ticksSinceEpoch() / 10000}; }

// The 64-bit day number keeps every int64 millisecond count meaningful: its
// year (at most about 2.9e8) fits the 32-bit accessors.
int32_t DateTime::year() const { return static_cast<int32_t>(civilFromDays(floorDiv(millis, kMillisPerDay)).year); }
int32_t DateTime::month() const { return civilFromDays(floorDiv(millis, kMillisPerDay)).month; }
int32_t DateTime::day() const { return civilFromDays(floorDiv(millis, kMillisPerDay)).day; }
// At -1 ms the remainder is 86399999, so the accessors read 23:59:59.999 of the previous day.
int32_t DateTime::hour() const { return static_cast<int32_t>(floorMod(millis, kMillisPerDay) / 3600000); }
int32_t DateTime::minute() const { return static_cast<int32_t>(floorMod(millis, kMillisPerDay) % 3600000 / 60000); }
int32_t DateTime::second() const { return static_cast<int32_t>(floorMod(millis, 60000) / 1000); }
int32_t DateTime::millisecond() const { return static_cast<int32_t>(floorMod(millis, 1000)); }

Duration Duration::fromComponents(int64_t years, int64_t months, int64_t weeks, int64_t days, int64_t hours,
                                  int64_t minutes, int64_t seconds, int64_t nanoseconds) {
    // Unsigned arithmetic wraps modulo 2^64 where signed arithmetic would be undefined.
    using U = uint64_t;
    const U m = U(years) * 12 + U(months);
    const U d = U(weeks) * 7 + U(days);
    // Because wrapping is modular, an intermediate overflow does no harm when the true total fits:
    // -1 hour wraps on the way and converts back to -3600000000000.
    const U n = (U(hours) * 3600 + U(minutes) * 60 + U(seconds)) * U(kNanosPerSecond) + U(nanoseconds);
    return Duration{static_cast<int64_t>(m), static_cast<int64_t>(d), static_cast<int64_t>(n)};
}

std::optional<Duration> Duration::exactFromComponents(int64_t years, int64_t months, int64_t weeks, int64_t days,
                                                     int64_t hours, int64_t minutes, int64_t seconds,
                                                     int64_t nanoseconds) {
    Duration d;
    int64_t a = 0, b = 0, c = 0;
    if (__builtin_mul_overflow(years, 12, &a) || __builtin_add_overflow(a, months, &d.months))
        return std::nullopt;
    if (__builtin_mul_overflow(weeks, 7, &a) || __builtin_add_overflow(a, days, &d.days))
        return std::nullopt;
    // Each step is checked, so an overflowing intermediate gives nothing even if a later negative
    // term would bring the total back into range. The scaling to nanoseconds is the tightest step,
    // allowing about 9.22e9 seconds, or 292 years.
    if (__builtin_mul_overflow(hours, 3600, &a) || __builtin_mul_overflow(minutes, 60, &b) ||
        __builtin_add_overflow(a, b, &c) || __builtin_add_overflow(c, seconds, &c) ||
        __builtin_mul_overflow(c, kNanosPerSecond, &c) || __builtin_add_overflow(c, nanoseconds, &d.nanos))
        return std::nullopt;
    return d;
}

} // namespace graph
