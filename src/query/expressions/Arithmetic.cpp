#include "query/expressions/Arithmetic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "query/expressions/Coercion.hpp"
#include "query/expressions/ExpressionExceptions.hpp"

namespace graph::query::expressions {

namespace {

[[noreturn]] void overflow(const std::string &operation) {
    throw ExpressionEvaluationException("Integer overflow: " + operation + " does not fit in 64 bits");
}

constexpr int64_t NANOS_PER_DAY = 86'400'000'000'000;
constexpr int64_t MILLIS_PER_DAY = 86'400'000;
constexpr int64_t INT64_MIN_VALUE = std::numeric_limits<int64_t>::min();

int64_t floorDivide(int64_t a, int64_t b) {
    const int64_t quotient = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? quotient - 1 : quotient;
}

// Calendar months added to a civil year and month; returns the new year and
// month (1-12). The month count is wide enough for any duration.
struct YearMonth {
    int32_t year;
    int32_t month;
};

YearMonth addMonths(int32_t year, int32_t month, int64_t months) {
    const int64_t total = wrappingAdd(int64_t{year} * 12 + (month - 1), months);
    const int64_t newYear = floorDivide(total, 12);
    // Years beyond 32 bits cannot be represented in a date; they wrap.
    return {static_cast<int32_t>(newYear), static_cast<int32_t>(total - newYear * 12 + 1)};
}

// The day of month is kept when the target month has it, otherwise the
// month's last day: Jan 31 plus one month is the end of February.
int32_t clampedDay(const YearMonth &ym, int32_t day) { return std::min(day, daysInMonth(ym.year, ym.month)); }

Date addToDate(const Date &date, const Duration &duration) {
    int64_t days = date.days;
    if (duration.months != 0) {
        const YearMonth ym = addMonths(date.year(), date.month(), duration.months);
        days = daysFromCivilWide(ym.year, ym.month, clampedDay(ym, date.day()));
    }
    days = wrappingAdd(days, duration.days);
    days = wrappingAdd(days, duration.nanos / NANOS_PER_DAY);
    return Date{static_cast<int32_t>(days)};
}

DateTime addToDateTime(const DateTime &dateTime, const Duration &duration) {
    int64_t millis = dateTime.millis;
    if (duration.months != 0) {
        const YearMonth ym = addMonths(dateTime.year(), dateTime.month(), duration.months);
        const int64_t timeOfDay = millis - floorDivide(millis, MILLIS_PER_DAY) * MILLIS_PER_DAY;
        millis = DateTime::fromCivil(ym.year, ym.month, clampedDay(ym, dateTime.day()), 0, 0, 0, 0).millis + timeOfDay;
    }
    // Whole milliseconds of the clock part; finer nanoseconds are below the model's precision.
    millis = wrappingAdd(millis, duration.nanos / 1'000'000);
    millis = wrappingAdd(millis, wrappingMultiply(duration.days, MILLIS_PER_DAY));
    return DateTime{millis};
}

Duration negated(const Duration &duration) {
    return Duration{wrappingNegate(duration.months), wrappingNegate(duration.days), wrappingNegate(duration.nanos)};
}

// Temporal rules of + and -; false when they do not apply to these operands.
bool temporalArithmetic(BinaryOperatorType op, const PropertyValue &left, const PropertyValue &right,
                        PropertyValue &result) {
    const PropertyType l = left.getType();
    const PropertyType r = right.getType();
    if (op == BinaryOperatorType::ADD) {
        if (l == PropertyType::DATE && r == PropertyType::DURATION)
            result = addToDate(left.asDate(), right.asDuration());
        else if (l == PropertyType::DATETIME && r == PropertyType::DURATION)
            result = addToDateTime(left.asDateTime(), right.asDuration());
        else if (l == PropertyType::DURATION && r == PropertyType::DATE)
            result = addToDate(right.asDate(), left.asDuration());
        else if (l == PropertyType::DURATION && r == PropertyType::DATETIME)
            result = addToDateTime(right.asDateTime(), left.asDuration());
        else if (l == PropertyType::DURATION && r == PropertyType::DURATION)
            result = Duration{wrappingAdd(left.asDuration().months, right.asDuration().months),
                              wrappingAdd(left.asDuration().days, right.asDuration().days),
                              wrappingAdd(left.asDuration().nanos, right.asDuration().nanos)};
        else
            return false;
        return true;
    }
    if (op != BinaryOperatorType::SUBTRACT)
        return false;
    if (l == PropertyType::DATE && r == PropertyType::DURATION) {
        result = addToDate(left.asDate(), negated(right.asDuration()));
    } else if (l == PropertyType::DATETIME && r == PropertyType::DURATION) {
        result = addToDateTime(left.asDateTime(), negated(right.asDuration()));
    } else if (l == PropertyType::DATE && r == PropertyType::DATE) {
        result = Duration{0, int64_t{left.asDate().days} - right.asDate().days, 0};
    } else if (l == PropertyType::DATETIME && r == PropertyType::DATETIME) {
        const int64_t difference = wrappingSubtract(left.asDateTime().millis, right.asDateTime().millis);
        result = Duration{0, difference / MILLIS_PER_DAY, (difference % MILLIS_PER_DAY) * 1'000'000};
    } else if (l == PropertyType::DURATION && r == PropertyType::DURATION) {
        result = Duration{wrappingSubtract(left.asDuration().months, right.asDuration().months),
                          wrappingSubtract(left.asDuration().days, right.asDuration().days),
                          wrappingSubtract(left.asDuration().nanos, right.asDuration().nanos)};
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
        if (a % b == 0)
            return a / b;
        return static_cast<double>(a) / static_cast<double>(b);
    case BinaryOperatorType::MODULO:
        if (b == 0)
            throw DivisionByZeroException();
        // INT64_MIN % -1 traps on x86; the remainder is 0 for any divisor -1.
        if (b == -1)
            return int64_t{0};
        return a % b;
    default: // POWER
        return std::pow(static_cast<double>(a), static_cast<double>(b));
    }
}

int64_t integerModulo(int64_t a, int64_t b) {
    if (b == 0)
        throw DivisionByZeroException();
    return b == -1 ? 0 : a % b;
}

} // namespace

int64_t wrappingAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

int64_t wrappingSubtract(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

int64_t wrappingMultiply(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

int64_t wrappingNegate(int64_t a) { return a == INT64_MIN_VALUE ? a : -a; }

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
    if (op == BinaryOperatorType::ADD &&
        (left.getType() == PropertyType::STRING || right.getType() == PropertyType::STRING))
        return valueToString(left) + valueToString(right);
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
        if (b == 0.0)
            throw DivisionByZeroException();
        return a / b;
    case BinaryOperatorType::MODULO:
        return integerModulo(toInteger(left), toInteger(right));
    case BinaryOperatorType::POWER:
        return std::pow(a, b);
    default:
        throw ExpressionEvaluationException("Unknown binary operator");
    }
}

} // namespace graph::query::expressions
