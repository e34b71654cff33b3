/*
 * Evaluates the binary arithmetic operators on dynamically typed values and offers checked and
 * wrapping 64-bit integer helpers. evaluateArithmetic tries the rules in a fixed order: dates and
 * durations, string concatenation, two integers, then doubles for whatever is left. Temporal sums
 * are computed in 128 bits and narrowed only after a range check, with an empty optional meaning
 * out of range until orRefuse turns it into an error. The functions hold no state, so calls do not
 * depend on one another.
 */
#include "query/expressions/Arithmetic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "query/expressions/Coercion.hpp"
#include "query/expressions/ExpressionExceptions.hpp"

namespace graph::query::expressions {

namespace {

// Marked noreturn because callers rely on it to leave: the code after a failed check goes on as if
// the result were valid.
[[noreturn]] void overflow(const std::string &operation) {
    throw ExpressionEvaluationException("Integer overflow: " + operation + " does not fit in 64 bits");
}

constexpr int64_t NANOS_PER_DAY = 86'400'000'000'000;
constexpr int64_t MILLIS_PER_DAY = 86'400'000;
constexpr int64_t INT64_MIN_VALUE = std::numeric_limits<int64_t>::min();

// Temporal results are exact or refused: a sum past the range of its type is
// an error naming the operation, never a wrapped value.
[[noreturn]] void beyondRange(const PropertyValue &left, const char *op, const PropertyValue &right,
                              const char *range) {
    throw ExpressionEvaluationException("Temporal overflow: " + valueToString(left) + " " + op + " " +
                                        valueToString(right) + " is beyond the range of " + range);
}

using Wide = __int128;

// C++ division rounds toward zero, which would put times before the epoch in the wrong day or
// year. Here -1 divided by 12 gives -1, where plain division gives 0. The divisor must not be
// zero.
Wide floorDivideWide(Wide a, Wide b) {
    const Wide quotient = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? quotient - 1 : quotient;
}

bool fitsDayNumber(Wide days) {
    return days >= std::numeric_limits<int32_t>::min() && days <= std::numeric_limits<int32_t>::max();
}

// The day number of a civil day moved by a count of months; the day of month
// is kept when the target month has it, otherwise the month's last day (Jan 31
// plus one month is the end of February). Nothing when the year leaves the
// range of dates.
std::optional<Wide> daysAfterMonths(const CivilDate &civil, Wide months) {
    // Counts months from year 0 with January as 0, so that one division yields the year. January
    // 2024 plus one month is 24289, giving year 2024 and month 24289 - 24288 + 1 = 2; January 31
    // then becomes February 29.
    const Wide total = Wide{civil.year} * 12 + (civil.month - 1) + months;
    const Wide year = floorDivideWide(total, 12);
    // Well past 32-bit day numbers, and small enough for the civil arithmetic.
    constexpr Wide kYearBound = 6'000'000;
    // Must precede the casts below, which would cut off a larger year without notice.
    if (year < -kYearBound || year > kYearBound)
        return std::nullopt;
    const auto month = static_cast<int32_t>(total - year * 12 + 1);
    const int32_t day = std::min(civil.day, daysInMonth(static_cast<int64_t>(year), month));
    return daysFromCivilWide(static_cast<int32_t>(year), month, day);
}

// date + sign * duration; nothing when the result is not a date.
std::optional<Date> addToDate(const Date &date, const Duration &duration, int sign) {
    // Months are applied before days, and the order changes results. January 30, 2023 plus one
    // month and one day goes to February 28 and then March 1; adding the day first would end on
    // February 28.
    Wide days = date.days;
    if (duration.months != 0) {
        const auto moved = daysAfterMonths(civilFromDays(date.days), Wide{sign} * duration.months);
        if (!moved)
            return std::nullopt;
        days = *moved;
    }
    // Only whole days of the clock part count for a date: 36 hours move it by one day. The
    // division happens before the sign is applied, so subtracting 36 hours also moves it by
    // exactly one day.
    days += Wide{sign} * duration.days + Wide{sign} * (duration.nanos / NANOS_PER_DAY);
    if (!fitsDayNumber(days))
        return std::nullopt;
    return Date{static_cast<int32_t>(days)};
}

std::optional<DateTime> addToDateTime(const DateTime &dateTime, const Duration &duration, int sign) {
    Wide millis = dateTime.millis;
    if (duration.months != 0) {
        // Splits the instant into a day and a time of day. Flooring keeps the time of day
        // non-negative: -1 millisecond is day -1 plus 86,399,999 milliseconds.
        const Wide day = floorDivideWide(millis, MILLIS_PER_DAY);
        const auto moved = daysAfterMonths(civilFromDays(static_cast<int64_t>(day)), Wide{sign} * duration.months);
        if (!moved)
            return std::nullopt;
        // Only the day moves; the time of day is added back unchanged.
        millis = *moved * MILLIS_PER_DAY + (millis - day * MILLIS_PER_DAY);
    }
    // Whole milliseconds of the clock part; finer nanoseconds are below the model's precision.
    millis += Wide{sign} * (duration.nanos / 1'000'000) + Wide{sign} * duration.days * MILLIS_PER_DAY;
    // A datetime has the same range of days as a date. That range also ensures the milliseconds
    // fit the 64-bit cast below.
    if (!fitsDayNumber(floorDivideWide(millis, MILLIS_PER_DAY)))
        return std::nullopt;
    return DateTime{static_cast<int64_t>(millis)};
}

// Adds months, days and nanoseconds separately, with no carry between them. One day minus 24 hours
// stays 1 day and -86,400,000,000,000 nanoseconds, since a month has no fixed length in days and
// the fields are kept apart throughout.
std::optional<Duration> combineDurations(const Duration &left, const Duration &right, int sign) {
    const Wide fields[3] = {Wide{left.months} + Wide{sign} * right.months, Wide{left.days} + Wide{sign} * right.days,
                            Wide{left.nanos} + Wide{sign} * right.nanos};
    for (const Wide field : fields)
        if (field < std::numeric_limits<int64_t>::min() || field > std::numeric_limits<int64_t>::max())
            return std::nullopt;
    return Duration{static_cast<int64_t>(fields[0]), static_cast<int64_t>(fields[1]), static_cast<int64_t>(fields[2])};
}

template <typename T>
PropertyValue orRefuse(const std::optional<T> &value, const PropertyValue &left, const char *op,
                       const PropertyValue &right, const char *range) {
    if (!value)
        beyondRange(left, op, right, range);
    return PropertyValue(*value);
}

// Temporal rules of + and -; false when they do not apply to these operands.
bool temporalArithmetic(BinaryOperatorType op, const PropertyValue &left, const PropertyValue &right,
                        PropertyValue &result) {
    // Operand order matters: a duration may stand on either side of +, but a duration minus a date
    // has no rule and returns false. The caller then goes on to its other rules, and result is
    // left untouched.
    const PropertyType l = left.getType();
    const PropertyType r = right.getType();
    if (op == BinaryOperatorType::ADD) {
        if (l == PropertyType::DATE && r == PropertyType::DURATION)
            result = orRefuse(addToDate(left.asDate(), right.asDuration(), 1), left, "+", right, "dates");
        else if (l == PropertyType::DATETIME && r == PropertyType::DURATION)
            result = orRefuse(addToDateTime(left.asDateTime(), right.asDuration(), 1), left, "+", right, "datetimes");
        else if (l == PropertyType::DURATION && r == PropertyType::DATE)
            result = orRefuse(addToDate(right.asDate(), left.asDuration(), 1), left, "+", right, "dates");
        else if (l == PropertyType::DURATION && r == PropertyType::DATETIME)
            result = orRefuse(addToDateTime(right.asDateTime(), left.asDuration(), 1), left, "+", right, "datetimes");
        else if (l == PropertyType::DURATION && r == PropertyType::DURATION)
            result =
                orRefuse(combineDurations(left.asDuration(), right.asDuration(), 1), left, "+", right, "durations");
        else
            return false;
        return true;
    }
    if (op != BinaryOperatorType::SUBTRACT)
        return false;
    if (l == PropertyType::DATE && r == PropertyType::DURATION) {
        result = orRefuse(addToDate(left.asDate(), right.asDuration(), -1), left, "-", right, "dates");
    } else if (l == PropertyType::DATETIME && r == PropertyType::DURATION) {
        result = orRefuse(addToDateTime(left.asDateTime(), right.asDuration(), -1), left, "-", right, "datetimes");
    } else if (l == PropertyType::DATE && r == PropertyType::DATE) {
        // Widened before subtracting, because the distance between two 32-bit day numbers may need
        // 33 bits. In 64 bits it cannot overflow, so no range check is needed.
        result = Duration{0, int64_t{left.asDate().days} - right.asDate().days, 0};
    } else if (l == PropertyType::DATETIME && r == PropertyType::DATETIME) {
        const Wide difference = Wide{left.asDateTime().millis} - right.asDateTime().millis;
        // Quotient and remainder both round toward zero, so days and nanoseconds never have
        // opposite signs. A difference of -90,000,000 milliseconds becomes -1 day and
        // -3,600,000,000,000 nanoseconds, that is -25 hours.
        result = Duration{0, static_cast<int64_t>(difference / MILLIS_PER_DAY),
                          static_cast<int64_t>(difference % MILLIS_PER_DAY) * 1'000'000};
    } else if (l == PropertyType::DURATION && r == PropertyType::DURATION) {
        result = orRefuse(combineDurations(left.asDuration(), right.asDuration(), -1), left, "-", right, "durations");
    } else {
        return false;
    }
    return true;
}

PropertyValue integerArithmetic(BinaryOperatorType op, int64_t a, int64_t b) {
    switch (op) {
    case BinaryOperatorType::ADD:
        return checkedAdd(a, b);
    case BinaryOperatorType::SUBTRACT:
        return checkedSubtract(a, b);
    case BinaryOperatorType::MULTIPLY:
        return checkedMultiply(a, b);
    case BinaryOperatorType::DIVIDE:
        if (b == 0)
            throw DivisionByZeroException();
        // The exact quotient of INT64_MIN / -1 does not fit.
        if (b == -1 && a == INT64_MIN_VALUE)
            overflow(std::to_string(a) + " / " + std::to_string(b));
        // The result type depends on the operands: 6 / 3 is the integer 2, while 7 / 2 is the
        // double 3.5. The INT64_MIN by -1 case must be ruled out first, as this remainder would
        // trap too.
        if (a % b == 0)
            return a / b;
        return static_cast<double>(a) / static_cast<double>(b);
    case BinaryOperatorType::MODULO:
        if (b == 0)
            throw DivisionByZeroException();
        // INT64_MIN % -1 traps on x86; the remainder is 0 for any divisor -1.
        if (b == -1)
            return int64_t{0};
        // The remainder takes the sign of the dividend: -7 modulo 3 is -1.
        return a % b;
    default: // POWER
        // Gives a double even for integer operands, so large powers lose precision and do not
        // raise the overflow error.
        return std::pow(static_cast<double>(a), static_cast<double>(b));
    }
}

// Modulo for operands that are not both integers, with the same zero and -1 handling as
// integerArithmetic.
int64_t integerModulo(int64_t a, int64_t b) {
    if (b == 0)
        throw DivisionByZeroException();
    return b == -1 ? 0 : a % b;
}

} // namespace

// Unsigned arithmetic wraps modulo 2^64, whereas signed overflow is undefined behavior. INT64_MAX
// plus 1 comes out as INT64_MIN.
int64_t wrappingAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

int64_t wrappingSubtract(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

int64_t wrappingMultiply(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// INT64_MIN has no positive counterpart in 64 bits, so it maps to itself, which is also what
// wrapping gives.
int64_t wrappingNegate(int64_t a) { return a == INT64_MIN_VALUE ? a : -a; }

// The builtin reports overflow without undefined behavior, so the sum can be tested after the
// fact. The error names both operands.
int64_t checkedAdd(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result))
        overflow(std::to_string(a) + " + " + std::to_string(b));
    return result;
}

int64_t checkedSubtract(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result))
        overflow(std::to_string(a) + " - " + std::to_string(b));
    return result;
}

int64_t checkedMultiply(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result))
        overflow(std::to_string(a) + " * " + std::to_string(b));
    return result;
}

int64_t checkedNegate(int64_t a) {
    if (a == INT64_MIN_VALUE)
        overflow("-(" + std::to_string(a) + ")");
    return -a;
}

PropertyValue evaluateArithmetic(BinaryOperatorType op, const PropertyValue &left, const PropertyValue &right) {
    PropertyValue result;
    if (temporalArithmetic(op, left, right, result))
        return result;
    // One string operand is enough, and + then joins the text of both sides: 'a' + 1 gives 'a1'.
    // It comes after the temporal rules, which do not cover strings.
    if (op == BinaryOperatorType::ADD &&
        (left.getType() == PropertyType::STRING || right.getType() == PropertyType::STRING))
        return valueToString(left) + valueToString(right);
    // Kept apart from the double path below, where integers beyond 2^53 would lose digits.
    if (left.getType() == PropertyType::INTEGER && right.getType() == PropertyType::INTEGER)
        return integerArithmetic(op, left.asInteger(), right.asInteger());

    const double a = toDouble(left);
    const double b = toDouble(right);
    switch (op) {
    case BinaryOperatorType::ADD:
        return a + b;
    case BinaryOperatorType::SUBTRACT:
        return a - b;
    case BinaryOperatorType::MULTIPLY:
        return a * b;
    case BinaryOperatorType::DIVIDE:
        // Also true for -0.0. Floating-point division would otherwise return an infinity or NaN
        // instead of failing as the integer case does.
        if (b == 0.0)
            throw DivisionByZeroException();
        return a / b;
    case BinaryOperatorType::MODULO:
        // Works on integers converted from the original operands, not on a and b.
        return integerModulo(toInteger(left), toInteger(right));
    case BinaryOperatorType::POWER:
        return std::pow(a, b);
    default:
        throw ExpressionEvaluationException("Unknown binary operator");
    }
}

} // namespace graph::query::expressions
