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

template <typename F>
std::string errorOf(F f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no exception";
}

TEST(Temporal, DaysFromCivil) {
    struct Case {
        int32_t y, m, d;
        int64_t days;
    };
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
    const Case cases[] = {
        {"1970-01-01", 0, "1970-01-01"},           {"2024-02-29", 19782, "2024-02-29"},
        {"2000-02-29", 11016, "2000-02-29"},       {"2024-1-5", 19727, "2024-01-05"},
        {"2024-01-05T10:00", 19727, "2024-01-05"}, {" +2024- 01-\t05junk", 19727, "2024-01-05"},
        {"0005-03-01", -717642, "0005-03-01"},     {"-1-03-01", -719834, "-001-03-01"},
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
    const std::pair<const char *, const char *> cases[] = {
        {"2023-02-29", "Invalid date values: 2023-02-29"},
        {"1900-02-29", "Invalid date values: 1900-02-29"},
        {"2024-13-01", "Invalid date values: 2024-13-01"},
        {"2024-00-10", "Invalid date values: 2024-00-10"},
        {"2024-04-31", "Invalid date values: 2024-04-31"},
        {"2024-01-0", "Invalid date values: 2024-01-0"},
        {"2024-01--1", "Invalid date values: 2024-01--1"},
        {"9999999-01-01", "Invalid date values: 9999999-01-01"}, // beyond the 32-bit day range
        {"2024/01/01", "Invalid date format: 2024/01/01 (expected YYYY-MM-DD)"},
        {"2024-01", "Invalid date format: 2024-01 (expected YYYY-MM-DD)"},
        {"", "Invalid date format:  (expected YYYY-MM-DD)"},
        {"2024 -01-01", "Invalid date format: 2024 -01-01 (expected YYYY-MM-DD)"},
        {"2024-+-01", "Invalid date format: 2024-+-01 (expected YYYY-MM-DD)"},
        {"99999999999-01-01", "Invalid date format: 99999999999-01-01 (expected YYYY-MM-DD)"},
        {"2024-01-2147483648", "Invalid date format: 2024-01-2147483648 (expected YYYY-MM-DD)"},
    };
    for (const auto &[text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorOf([&] { Date::parse(text); }), message);
    }
}

TEST(Temporal, DateRangeEndsAtThe32BitDayLimits) {
    for (int32_t days : {kMinI32, kMaxI32}) {
        const std::string text = Date{days}.toString();
        SCOPED_TRACE(text);
        EXPECT_EQ(Date::parse(text).days, days);
    }
    EXPECT_EQ(Date{kMaxI32}.toString(), "5881580-07-11");
    EXPECT_THROW(Date::parse("5881580-07-12"), std::runtime_error);
    EXPECT_THROW(Date::parse("-5877641-06-22"), std::runtime_error);
}

TEST(Temporal, DateTimeParse) {
    struct Case {
        const char *text;
        const char *printed;
    };
    const Case cases[] = {
        {"2024-01-15", "2024-01-15T00:00:00"},
        {"2024-01-15T10:30", "2024-01-15T10:30:00"},
        {"2024-01-15T10:30:45.123Z", "2024-01-15T10:30:45"},
        {"2024-01-15T10:30:45+02:00", "2024-01-15T10:30:45"},
        {"2024-01-15 10:30:00", "2024-01-15T00:00:00"},
        {"2024-01-15T25:61:61", "2024-01-16T02:02:01"}, // fields carry
        {"2024-01-15T-1:00", "2024-01-14T23:00:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DateTime::parse(c.text).toString(), c.printed);
    }
    EXPECT_EQ(DateTime::parse("2024-01-15T10:30:45.999").millis % 1000, 0);
    EXPECT_EQ(DateTime::parse("2147483647-2147483647-2147483647T2147483647:2147483647:2147483647").millis,
              DateTime::fromCivil(kMaxI32, kMaxI32, kMaxI32, kMaxI32, kMaxI32, kMaxI32, 0).millis);

    const std::pair<const char *, const char *> errors[] = {
        {"2024/01/15", "Invalid datetime format: 2024/01/15"},
        {"2024-01", "Invalid datetime format: 2024-01"},
        {"", "Invalid datetime format: "},
        {"2024-01-15T99999999999:00", "Invalid datetime format: 2024-01-15T99999999999:00"},
    };
    for (const auto &[text, message] : errors) {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorOf([&] { DateTime::parse(text); }), message);
    }
}

TEST(Temporal, DateTimeFields) {
    struct Case {
        int64_t millis;
        const char *text;
        int32_t year, month, day, hour, minute, second;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00", 1970, 1, 1, 0, 0, 0},
        {-1, "1969-12-31T23:59:59", 1969, 12, 31, 23, 59, 59},
        {-86400000, "1969-12-31T00:00:00", 1969, 12, 31, 0, 0, 0},
        {1705314645123, "2024-01-15T10:30:45", 2024, 1, 15, 10, 30, 45},
        {kMaxI64, "292278994-08-17T07:12:55", 292278994, 8, 17, 7, 12, 55},
        {kMinI64, "-292275055-05-16T16:47:04", -292275055, 5, 16, 16, 47, 4},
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
    }
    EXPECT_EQ(DateTime::fromCivil(2024, 1, 15, 10, 30, 45, 123).millis, 1705314645123);
    EXPECT_EQ(DateTime::fromCivil(1970, 1, 1, 0, 0, 0, -1).millis, -1);
}

TEST(Temporal, DurationParse) {
    struct Case {
        const char *text;
        Duration expected;
        const char *printed;
    };
    const Case cases[] = {
        {"P1Y2M", {14, 0, 0}, "P1Y2M"},
        {"P2W3D", {0, 17, 0}, "P17D"},
        {"PT90M", {0, 0, 5400000000000}, "PT1H30M"},
        {"P1Y2M3W4DT5H6M7S", {14, 25, 18367000000000}, "P1Y2M25DT5H6M7S"},
        {"P", {}, "P0D"},
        {"PT", {}, "P0D"},
        {"P1D2D", {0, 2, 0}, "P2D"},
        {"P5", {}, "P0D"},
        {"P9223372036854775807D", {0, kMaxI64, 0}, "P9223372036854775807D"},
        {"P9223372036854775807Y", {-12, 0, 0}, "P-1Y"}, // years * 12 wraps
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Duration d = Duration::parse(c.text);
        EXPECT_EQ(d, c.expected);
        EXPECT_EQ(d.toString(), c.printed);
    }

    const std::pair<const char *, const char *> errors[] = {
        {"P1H", "Invalid duration component: H"},
        {"PT1D", "Invalid duration time component: D"},
        {"PT1.5S", "Invalid duration time component: ."},
        {"P-1D", "Invalid duration format: P-1D"},
        {"PD", "Invalid duration format: PD"},
        {"1D", "Invalid duration format: 1D (must start with P)"},
        {"", "Invalid duration format:  (must start with P)"},
        {"P9223372036854775808D", "stoll argument out of range"},
    };
    for (const auto &[text, message] : errors) {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorOf([&] { Duration::parse(text); }), message);
    }
    EXPECT_THROW(Duration::parse("P99999999999999999999Y"), std::out_of_range);
}

TEST(Temporal, DurationText) {
    const std::pair<Duration, const char *> cases[] = {
        {{}, "P0D"},
        {{0, 0, 500000000}, "PT0S"},
        {{-14, 0, 0}, "P-1Y-2M"},
        {{12, -3, 0}, "P1Y-3D"},
        {{0, 0, -5400000000000}, "PT-1H-30M"},
        {{0, 0, 3601500000000}, "PT1H1S"},
        {{kMinI64, kMinI64, kMinI64}, "P-768614336404564650Y-8M-9223372036854775808DT-2562047H-47M-16S"},
    };
    for (const auto &[d, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(d.toString(), text);
    }
}

TEST(Temporal, DurationFromComponentsWraps) {
    EXPECT_EQ(Duration::fromComponents(1, 2, 1, 3, 1, 1, 1, 5), (Duration{14, 10, 3661000000005}));
    // 2^63 - 1 hours of nanoseconds is far beyond 64 bits; the result wraps without undefined behaviour.
    const Duration huge = Duration::fromComponents(0, 0, 0, 0, kMaxI64, 0, 0, 0);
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
    EXPECT_NEAR(today.days, now.millis / 86400000, 1);
}

} // namespace
} // namespace graph
