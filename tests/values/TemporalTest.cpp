/*
 * Checks the calendar arithmetic under Date, DateTime and Duration, then their text forms and the
 * exact messages for refused input. Days count from 1970-01-01 and may be negative, DateTime is
 * one count of milliseconds from the same origin, and Duration keeps months, days and nanoseconds
 * apart. The day conversions are pinned first; parse and toString are then checked against fixed
 * numbers and against each other. The tests share only the limit constants and errorOf, so they
 * can run in any order.
 */
#include "values/Temporal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace graph {
namespace {

constexpr int32_t kMinI32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMaxI32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMinI64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();

// Returns the message of the std::exception that f throws, so tables can compare whole texts. The
// concrete exception type is not checked, and a thrown object of another kind passes through.
template <typename F>
std::string errorOf(F f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    // Matches none of the expected messages, so a wrongly accepted input shows up as a mismatch.
    return "no exception";
}

TEST(Temporal, DaysFromCivil) {
    struct Case {
        int32_t y, m, d;
        int64_t days;
    };
    // 1600-03-01 lies one 400-year cycle of 146097 days before 2000-03-01: 11017 - 146097 =
    // -135080. Year 0 exists, so -1-12-31 is the day right before 0-01-01.
    const Case cases[] = {
        {1970, 1, 1, 0},    {1969, 12, 31, -1},    {2000, 3, 1, 11017}, {2000, 2, 29, 11016}, {1600, 3, 1, -135080},
        {0, 1, 1, -719528}, {-1, 12, 31, -719529}, {1970, 13, 1, 365}, // month 13 carries into the next year
        {1970, 1, 0, -1},                                              // day 0 is the day before
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        EXPECT_EQ(daysFromCivilWide(c.y, c.m, c.d), c.days);
        EXPECT_EQ(daysFromCivil(c.y, c.m, c.d), static_cast<int32_t>(c.days));
    }
    // Extreme fields must not overflow; the wide result stays exact.
    EXPECT_GT(daysFromCivilWide(kMaxI32, kMaxI32, kMaxI32), int64_t{kMaxI32});
    EXPECT_LT(daysFromCivilWide(kMinI32, kMinI32, kMinI32), int64_t{kMinI32});
}

TEST(Temporal, CivilFromDaysInvertsDaysFromCivil) {
    // 997 shares no factor with the 146097 days of the 400-year cycle, so each of the roughly 6000
    // samples hits a different day of it. The span reaches about 8200 years either side of 1970.
    for (int64_t z = -3000000; z <= 3000000; z += 997) {
        const CivilDate c = civilFromDays(z);
        ASSERT_EQ(daysFromCivilWide(static_cast<int32_t>(c.year), c.month, c.day), z) << z;
    }
    for (int64_t z : {int64_t{kMinI32}, int64_t{kMaxI32}, int64_t{-1}, int64_t{0}}) {
        const CivilDate c = civilFromDays(z);
        EXPECT_EQ(daysFromCivilWide(static_cast<int32_t>(c.year), c.month, c.day), z) << z;
    }
}

TEST(Temporal, DateParseAndText) {
    struct Case {
        const char *text;
        int32_t days;
        const char *printed;
    };
    // Input is looser than output: the year may carry a sign, and month and day may have one
    // digit. Printing pads to four and two digits and puts a plus before years above 9999, so
    // 12345-01-01 comes back as +12345-01-01.
    const Case cases[] = {
        {"1970-01-01", 0, "1970-01-01"},           {"2024-02-29", 19782, "2024-02-29"},
        {"2000-02-29", 11016, "2000-02-29"},       {"2024-1-5", 19727, "2024-01-05"},
        {"+2024-01-05", 19727, "2024-01-05"},      {"0005-03-01", -717642, "0005-03-01"},
        {"-1-03-01", -719834, "-0001-03-01"},      {"-0001-03-01", -719834, "-0001-03-01"},
        {"0000-01-01", -719528, "0000-01-01"},     {"+12345-01-01", 3789391, "+12345-01-01"},
        {"12345-01-01", 3789391, "+12345-01-01"},  {"9999-12-31", 2932896, "9999-12-31"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Date d = Date::parse(c.text);
        EXPECT_EQ(d.days, c.days);
        EXPECT_EQ(d.toString(), c.printed);
    }
    const Date d = Date::parse("2024-07-31");
    EXPECT_EQ(d.year(), 2024);
    EXPECT_EQ(d.month(), 7);
    EXPECT_EQ(d.day(), 31);
}

TEST(Temporal, DateParseErrors) {
    // Text of the wrong shape is a format error; the right shape naming no representable day is a
    // values error. 1900-02-29 is the second kind, since a century year is a leap year only when
    // divisible by 400. A minus before the day breaks the shape.
    const std::pair<const char *, const char *> cases[] = {
        {"2023-02-29", "Invalid date values: 2023-02-29"},
        {"1900-02-29", "Invalid date values: 1900-02-29"},
        {"2024-13-01", "Invalid date values: 2024-13-01"},
        {"2024-00-10", "Invalid date values: 2024-00-10"},
        {"2024-04-31", "Invalid date values: 2024-04-31"},
        {"2024-01-0", "Invalid date values: 2024-01-0"},
        {"2024-01--1", "Invalid date format: 2024-01--1 (expected YYYY-MM-DD)"},
        {"9999999-01-01", "Invalid date values: 9999999-01-01"}, // beyond the 32-bit day range
        {"2024/01/01", "Invalid date format: 2024/01/01 (expected YYYY-MM-DD)"},
        {"2024-01", "Invalid date format: 2024-01 (expected YYYY-MM-DD)"},
        {"", "Invalid date format:  (expected YYYY-MM-DD)"},
        {"2024 -01-01", "Invalid date format: 2024 -01-01 (expected YYYY-MM-DD)"},
        {"2024-+-01", "Invalid date format: 2024-+-01 (expected YYYY-MM-DD)"},
        {"99999999999-01-01", "Invalid date values: 99999999999-01-01"},
        {" 2024-01-05", "Invalid date format:  2024-01-05 (expected YYYY-MM-DD)"},
        {"2024- 01-05", "Invalid date format: 2024- 01-05 (expected YYYY-MM-DD)"},
        // A date is the date and nothing after it.
        {"2024-01-05junk", "Invalid date: 2024-01-05junk (cannot read 'junk': a date is YYYY-MM-DD and nothing "
                           "after it; datetime() reads a time)"},
        {"2024-01-05T10:00", "Invalid date: 2024-01-05T10:00 (cannot read 'T10:00': a date is YYYY-MM-DD and "
                             "nothing after it; datetime() reads a time)"},
        {"2024-01-2147483648", "Invalid date format: 2024-01-2147483648 (expected YYYY-MM-DD)"},
    };
    for (const auto &[text, message] : cases) {
        SCOPED_TRACE(text);
        // Capturing a structured binding such as text in a lambda is standard only from C++20.
        EXPECT_EQ(errorOf([&] { Date::parse(text); }), message);
    }
}

TEST(Temporal, DateRangeEndsAtThe32BitDayLimits) {
    for (int32_t days : {kMinI32, kMaxI32}) {
        const std::string text = Date{days}.toString();
        SCOPED_TRACE(text);
        EXPECT_EQ(Date::parse(text).days, days);
    }
    EXPECT_EQ(Date{kMaxI32}.toString(), "+5881580-07-11");
    // One day past the upper end is day 2147483648, which no longer fits int32_t. The next line
    // tries the day before the lower end.
    EXPECT_THROW(Date::parse("5881580-07-12"), std::runtime_error);
    EXPECT_THROW(Date::parse("-5877641-06-22"), std::runtime_error);
}

TEST(Temporal, DateTimeParseAccepts) {
    struct Case {
        const char *text;
        const char *printed;
    };
    // A missing time means midnight, and a trailing Z or +00:00 leaves the value unchanged.
    // Fraction digits count by place: .1 is 100 ms and .02 is 20 ms. Up to nine are read, and
    // those after the third are dropped.
    const Case cases[] = {
        {"2024-01-15", "2024-01-15T00:00:00"},
        {"2024-01-15T10:30", "2024-01-15T10:30:00"},
        {"2024-01-15 10:30:00", "2024-01-15T10:30:00"},
        {"2024-01-15T10:30:45.1", "2024-01-15T10:30:45.100"},
        {"2024-01-15T10:30:45.02", "2024-01-15T10:30:45.020"},
        {"2024-01-15T10:30:45.123Z", "2024-01-15T10:30:45.123"},
        {"2024-01-15T10:30:45.123456789", "2024-01-15T10:30:45.123"},
        {"2024-01-15T23:59:59.999999999", "2024-01-15T23:59:59.999"}, // cut, never rounded into the next day
        {"2024-01-15T10:30:45.000", "2024-01-15T10:30:45"},
        {"2024-01-15T10:30:45+00:00", "2024-01-15T10:30:45"},
        {"2024-01-15T10:30Z", "2024-01-15T10:30:00"},
        {"2024-02-29T00:00", "2024-02-29T00:00:00"},
        {"2000-02-29 12:00", "2000-02-29T12:00:00"},
        {"2024-1-5T9:05", "2024-01-05T09:05:00"},
        {"-0001-03-01T00:00", "-0001-03-01T00:00:00"},
        {"+12345-06-07T08:09:10", "+12345-06-07T08:09:10"},
        {"1969-12-31T23:59:59.999", "1969-12-31T23:59:59.999"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DateTime::parse(c.text).toString(), c.printed);
    }
    EXPECT_EQ(DateTime::parse("1969-12-31T23:59:59.999").millis, -1);
    // 19737 days * 86400000 = 1705276800000; adding 37845123 ms for 10:30:45.123 gives the
    // expected count.
    EXPECT_EQ(DateTime::parse("2024-01-15T10:30:45.123").millis, 1705314645123);
    EXPECT_EQ(DateTime::parse("2024-01-15T10:30:45.123").millisecond(), 123);
}

TEST(Temporal, DateTimeParseRefuses) {
    // Each kind selects one message below. ZONE also covers leftovers that are no zone at all,
    // such as "x" or a single space.
    enum Kind { FORMAT, ZONE, VALUES };
    struct Case {
        const char *text;
        Kind kind;
        const char *detail; // the unread rest for ZONE, the problem for VALUES
    };
    // The kind depends on where reading stops. In 45Z[UTC] the Z is consumed and only [UTC] is
    // quoted, but a Z straight after a date is left over. A third minute digit, as in 10:300, is a
    // FORMAT error. 5881580-07-12 is refused by year although earlier days of that year are valid.
    const Case cases[] = {
        {"2024-01-15T10:30:45+02:00", ZONE, "+02:00"},
        {"2024-01-15T10:30:45-05:00", ZONE, "-05:00"},
        {"2024-01-15T10:30:45[Europe/London]", ZONE, "[Europe/London]"},
        {"2024-01-15T10:30:45Z[UTC]", ZONE, "[UTC]"},
        {"2024-01-15T10:30+0000", ZONE, "+0000"},
        {"2024-01-15Z", ZONE, "Z"},
        {"2024-01-15x", ZONE, "x"},
        {"2024-01-15T10:30:00 ", ZONE, " "},
        {"2024-01-15T25:00:00", VALUES, "hour 25 is outside 0 to 23"},
        {"2024-01-15T24:00", VALUES, "hour 24 is outside 0 to 23"},
        {"2024-01-15T10:60", VALUES, "minute 60 is outside 0 to 59"},
        {"2024-01-15T10:30:60", VALUES, "second 60 is outside 0 to 59"},
        {"2023-02-29T10:00", VALUES, "day 29 is outside 1 to 28 for 2023-02"},
        {"2015-02-30T10:00", VALUES, "day 30 is outside 1 to 28 for 2015-02"},
        {"1900-02-29", VALUES, "day 29 is outside 1 to 28 for 1900-02"},
        {"2024-04-31", VALUES, "day 31 is outside 1 to 30 for 2024-04"},
        {"2024-13-01T00:00", VALUES, "month 13 is outside 1 to 12"},
        {"2024-00-01", VALUES, "month 0 is outside 1 to 12"},
        {"2024-01-00", VALUES, "day 0 is outside 1 to 31 for 2024-01"},
        {"9999999-01-01T00:00", VALUES, "year 9999999 is beyond the range of dates"},
        {"5881580-07-12", VALUES, "year 5881580 is beyond the range of dates"},
        {"2024-01-15T10", FORMAT, nullptr},
        {"2024-01-15T", FORMAT, nullptr},
        {"2024-01-15T10:30:45.", FORMAT, nullptr},
        {"2024-01-15T10:30:45.1234567890", FORMAT, nullptr},
        {"2024-01-15T-1:00", FORMAT, nullptr},
        {"2024-01-15  10:30", FORMAT, nullptr},
        {"2024-01-15T10:300", FORMAT, nullptr},
        {"2024/01/15", FORMAT, nullptr},
        {"2024-01", FORMAT, nullptr},
        {" 2024-01-15", FORMAT, nullptr},
        {"", FORMAT, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        std::string expected;
        switch (c.kind) {
        case FORMAT:
            // detail is null for these rows and must stay out of this branch: appending a null
            // const char * to a std::string is undefined.
            expected = "Invalid datetime format: " + text +
                       " (expected YYYY-MM-DD, then T or a space and hh:mm, hh:mm:ss or hh:mm:ss.fff)";
            break;
        case ZONE:
            expected = "Invalid datetime: " + text + " (cannot read '" + c.detail +
                       "': datetimes have no time zone, only a trailing Z or +00:00 is accepted)";
            break;
        case VALUES:
            expected = "Invalid datetime values: " + text + " (" + c.detail + ")";
            break;
        }
        EXPECT_EQ(errorOf([&] { DateTime::parse(c.text); }), expected);
    }
}

TEST(Temporal, DateTimeTextReadsBackEqual) {
    // The last two values are the latest and earliest milliseconds that parse can reach, because
    // its day count is limited to 32 bits. int64_t{...} widens before the multiplication, whose
    // product would overflow an int.
    const int64_t millis[] = {0,
                              1,
                              -1,
                              999,
                              1000,
                              1705314645123,
                              -62135596800001, // the millisecond before year 1
                              int64_t{kMaxI32} * 86400000 + 86399999,
                              int64_t{kMinI32} * 86400000};
    for (int64_t m : millis) {
        const DateTime dt{m};
        SCOPED_TRACE(dt.toString());
        EXPECT_EQ(DateTime::parse(dt.toString()), dt);
    }
}

TEST(Temporal, DateTimeFields) {
    struct Case {
        int64_t millis;
        const char *text;
        int32_t year, month, day, hour, minute, second, millisecond;
    };
    // Negative counts must split by rounding down: -1 is day -1 plus 86399999 ms, while -86400000
    // is day -1 plus 0. The 64-bit extremes print and split too, but their years lie beyond what
    // parse accepts, so they cannot join the read-back test.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00", 1970, 1, 1, 0, 0, 0, 0},
        {-1, "1969-12-31T23:59:59.999", 1969, 12, 31, 23, 59, 59, 999},
        {-86400000, "1969-12-31T00:00:00", 1969, 12, 31, 0, 0, 0, 0},
        {1705314645123, "2024-01-15T10:30:45.123", 2024, 1, 15, 10, 30, 45, 123},
        {1705314645007, "2024-01-15T10:30:45.007", 2024, 1, 15, 10, 30, 45, 7},
        {kMaxI64, "+292278994-08-17T07:12:55.807", 292278994, 8, 17, 7, 12, 55, 807},
        {kMinI64, "-292275055-05-16T16:47:04.192", -292275055, 5, 16, 16, 47, 4, 192},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const DateTime dt{c.millis};
        EXPECT_EQ(dt.toString(), c.text);
        EXPECT_EQ(dt.year(), c.year);
        EXPECT_EQ(dt.month(), c.month);
        EXPECT_EQ(dt.day(), c.day);
        EXPECT_EQ(dt.hour(), c.hour);
        EXPECT_EQ(dt.minute(), c.minute);
        EXPECT_EQ(dt.second(), c.second);
        EXPECT_EQ(dt.millisecond(), c.millisecond);
    }
    EXPECT_EQ(DateTime::fromCivil(2024, 1, 15, 10, 30, 45, 123).millis, 1705314645123);
    // Unlike parse, fromCivil carries an out-of-range field: millisecond -1 borrows from midnight
    // and lands in 1969.
    EXPECT_EQ(DateTime::fromCivil(1970, 1, 1, 0, 0, 0, -1).millis, -1);
}

TEST(Temporal, DurationParse) {
    struct Case {
        const char *text;
        Duration expected;
        const char *printed;
    };
    // Expected values are {months, days, nanoseconds}. P1Y2M3W4DT5H6M7S folds to 12 + 2 = 14
    // months, 3 * 7 + 4 = 25 days and 18367 seconds; M means months before T and minutes after it.
    // PT1M-30S is 60 - 30 seconds and prints as PT30S. In PT-0.25S the whole part is zero, so its
    // sign must be kept separately.
    const Case cases[] = {
        {"P1Y2M", {14, 0, 0}, "P1Y2M"},
        {"P2W3D", {0, 17, 0}, "P17D"},
        {"PT90M", {0, 0, 5400000000000}, "PT1H30M"},
        {"P1Y2M3W4DT5H6M7S", {14, 25, 18367000000000}, "P1Y2M25DT5H6M7S"},
        {"P1MT1M", {1, 0, 60000000000}, "P1MT1M"},
        {"PT1.5S", {0, 0, 1500000000}, "PT1.5S"},
        {"PT0.002S", {0, 0, 2000000}, "PT0.002S"},
        {"PT0.000000001S", {0, 0, 1}, "PT0.000000001S"},
        {"PT1M0.250S", {0, 0, 60250000000}, "PT1M0.25S"},
        {"PT-1.5S", {0, 0, -1500000000}, "PT-1.5S"},
        {"PT-0.25S", {0, 0, -250000000}, "PT-0.25S"},
        {"P-1Y-2M", {-14, 0, 0}, "P-1Y-2M"},
        {"P-3DT-4H", {0, -3, -14400000000000}, "P-3DT-4H"},
        {"PT1M-30S", {0, 0, 30000000000}, "PT30S"},
        {"P9223372036854775807D", {0, kMaxI64, 0}, "P9223372036854775807D"},
        {"P-9223372036854775808D", {0, kMinI64, 0}, "P-9223372036854775808D"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Duration d = Duration::parse(c.text);
        EXPECT_EQ(d, c.expected);
        EXPECT_EQ(d.toString(), c.printed);
    }

    // Range is judged after folding: 768614336404564651 years * 12 = 9223372036854775812 months, 5
    // above the int64_t maximum. PT9223372036854775807S fits as a number but not once scaled to
    // nanoseconds.
    const std::pair<const char *, const char *> errors[] = {
        {"P1H", "Invalid duration component: H"},
        {"PT1D", "Invalid duration time component: D"},
        {"P1.5D", "Invalid duration format: P1.5D (only seconds take a fraction)"},
        {"PT0.1234567891S", "Invalid duration format: PT0.1234567891S (more than nine fraction digits)"},
        {"PT1.S", "Invalid duration format: PT1.S"},
        {"PT.5S", "Invalid duration format: PT.5S"},
        {"PD", "Invalid duration format: PD"},
        {"P--1D", "Invalid duration format: P--1D"},
        {"P5", "Invalid duration format: P5 (a number without its unit)"},
        {"P", "Invalid duration format: P (no component after P)"},
        {"PT", "Invalid duration format: PT (no component after T)"},
        {"P1DT", "Invalid duration format: P1DT (no component after T)"},
        {"P1D2D", "Invalid duration format: P1D2D (D given twice)"},
        {"PT1M2M", "Invalid duration format: PT1M2M (M given twice)"},
        {"P1DTT1H", "Invalid duration format: P1DTT1H (T given twice)"},
        {"1D", "Invalid duration format: 1D (must start with P)"},
        {"", "Invalid duration format:  (must start with P)"},
        {"P9223372036854775808D", "Duration out of range: P9223372036854775808D"},
        {"P99999999999999999999Y", "Duration out of range: P99999999999999999999Y"},
        {"P768614336404564651Y", "Duration out of range: P768614336404564651Y"},
        {"PT9223372036854775807S", "Duration out of range: PT9223372036854775807S"},
    };
    for (const auto &[text, message] : errors) {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorOf([&] { Duration::parse(text); }), message);
    }
}

TEST(Temporal, DurationTextReadsBackEqual) {
    // Zero prints as P0D because parse refuses a bare P. Each component carries its own sign, so
    // one text can mix them, as in P1Y-3D. The magnitude of kMinI64 does not fit int64_t, so
    // negating it before printing would overflow.
    const std::pair<Duration, const char *> cases[] = {
        {{}, "P0D"},
        {{0, 0, 500000000}, "PT0.5S"},
        {{0, 0, -1}, "PT-0.000000001S"},
        {{-14, 0, 0}, "P-1Y-2M"},
        {{12, -3, 0}, "P1Y-3D"},
        {{-1, 1, -1000000}, "P-1M1DT-0.001S"},
        {{0, 0, -5400000000000}, "PT-1H-30M"},
        {{0, 0, 3601500000000}, "PT1H1.5S"},
        {{kMinI64, kMinI64, kMinI64}, "P-768614336404564650Y-8M-9223372036854775808DT-2562047H-47M-16.854775808S"},
        {{kMaxI64, kMaxI64, kMaxI64}, "P768614336404564650Y7M9223372036854775807DT2562047H47M16.854775807S"},
    };
    for (const auto &[d, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(d.toString(), text);
        // For the kMinI64 row, -2562047H, -47M and -16.854775808S must add up to exactly the
        // 64-bit minimum without overflowing on the way.
        EXPECT_EQ(Duration::parse(d.toString()), d);
    }
}

TEST(Temporal, DurationFromComponentsWraps) {
    // Arguments run from years down to nanoseconds: 12 + 2 = 14 months, 7 + 3 = 10 days, 3661
    // seconds plus 5 ns.
    EXPECT_EQ(Duration::fromComponents(1, 2, 1, 3, 1, 1, 1, 5), (Duration{14, 10, 3661000000005}));
    // 2^63 - 1 hours of nanoseconds is far beyond 64 bits; the result wraps without undefined behaviour.
    const Duration huge = Duration::fromComponents(0, 0, 0, 0, kMaxI64, 0, 0, 0);
    // Unsigned multiplication wraps modulo 2^64 by definition, so the expected value is built
    // there. Since 3600000000000 is even, the product reduces to -3600000000000, minus one hour.
    // parse refuses an overflow instead of wrapping.
    EXPECT_EQ(static_cast<uint64_t>(huge.nanos), static_cast<uint64_t>(kMaxI64) * 3600000000000ULL);
}

TEST(Temporal, CurrentTimeIsUtc) {
    const int64_t before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const DateTime now = DateTime::now();
    const Date today = Date::today();
    const int64_t after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    EXPECT_GE(now.millis, before);
    EXPECT_LE(now.millis, after);
    // now() and today() read the clock separately and midnight may pass between them, hence the
    // tolerance of one day. Truncating division equals rounding down here because the count is
    // positive.
    EXPECT_NEAR(today.days, now.millis / 86400000, 1);
}

} // namespace
} // namespace graph
