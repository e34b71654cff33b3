// date(), datetime() and duration(): from the clock, from text, from a value
// of the same kind (returned as it is), or from a map of whole-number
// components. A map key the constructor does not read, a component that is
// not a whole number or out of its range and an argument of another kind are
// errors, never quietly a default or a carry; a null argument or component
// gives null.
#include <cmath>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>

#include "query/QueryExceptions.hpp"
#include "query/expressions/Coercion.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/FunctionRegistry.hpp"

namespace graph::query::expressions {

namespace {

// The components of a map argument, checked against the keys the
// constructor reads; absent keys take their default.
class Components {
public:
    Components(const char *function, const PropertyMap &map, std::initializer_list<const char *> keys)
        : function_(function), map_(map) {
        for (const auto &[key, value] : map) {
            bool known = false;
            for (const char *name : keys)
                known = known || key == name;
            if (!known)
                throw ExpressionEvaluationException(std::string(function) + "(): unknown component '" + key + "'");
            anyNull_ = anyNull_ || value.isNull();
        }
    }

    bool anyNull() const { return anyNull_; }

    int64_t get(const char *key, int64_t fallback) const {
        const auto found = map_.find(key);
        if (found == map_.end())
            return fallback;
        const PropertyValue &value = found->second;
        if (value.getType() == PropertyType::INTEGER)
            return value.asInteger();
        // A whole float is its integer; a fraction the model has no unit for.
        if (value.getType() == PropertyType::DOUBLE) {
            const double number = value.asDouble();
            if (number == std::trunc(number) && number >= -9223372036854775808.0 && number < 9223372036854775808.0)
                return static_cast<int64_t>(number);
            throw ExpressionEvaluationException(std::string(function_) + "(): component '" + key +
                                                "' must be a whole number, not " + valueToString(value));
        }
        throw TypeMismatchException(std::string(function_) + "(): component '" + key +
                                        "' must be an INTEGER, not " + kindName(value),
                                    PropertyType::INTEGER, value.getType());
    }

    // The civil fields of a date or date-time, each range checked the way
    // the text form is: a value out of range is refused, never carried on
    // into the next month or day.
    CivilFields civil() const {
        CivilFields f;
        f.year = get("year", f.year);
        f.month = get("month", f.month);
        f.day = get("day", f.day);
        f.hour = get("hour", f.hour);
        f.minute = get("minute", f.minute);
        f.second = get("second", f.second);
        f.millisecond = get("millisecond", f.millisecond);
        if (const std::string problem = civilFieldsProblem(f); !problem.empty())
            throw ExpressionEvaluationException(std::string(function_) + "(): " + problem);
        return f;
    }

private:
    const char *function_;
    const PropertyMap &map_;
    bool anyNull_ = false;
};

// Text that is not the value it claims to be fails as every other argument
// does, so a condition beside it may still exclude the row.
template <typename Parse>
PropertyValue parsed(Parse parse) {
    try {
        return parse();
    } catch (const ExpressionEvaluationException &) {
        throw;
    } catch (const QueryLimitException &) {
        throw;
    } catch (const std::runtime_error &error) {
        throw ExpressionEvaluationException(error.what());
    }
}

[[noreturn]] void refuseKind(const char *function, const char *kind, const PropertyValue &value) {
    throw TypeMismatchException(std::string(function) + "(): expected a STRING, a MAP or a " + kind + ", not " +
                                    kindName(value),
                                PropertyType::MAP, value.getType());
}

PropertyValue date(const FunctionArguments &args) {
    if (args.empty())
        return Date::today();
    const PropertyValue &value = args[0];
    switch (value.getType()) {
    case PropertyType::NULL_TYPE:
    case PropertyType::DATE:
        return value;
    case PropertyType::STRING:
        return parsed([&value] { return PropertyValue(Date::parse(value.asString())); });
    case PropertyType::MAP:
        if (kindName(value) == "MAP") {
            const Components parts("date", value.asMap(), {"year", "month", "day"});
            if (parts.anyNull())
                return PropertyValue();
            const CivilFields f = parts.civil();
            return Date::fromCivil(static_cast<int32_t>(f.year), static_cast<int32_t>(f.month),
                                   static_cast<int32_t>(f.day));
        }
        [[fallthrough]];
    default:
        refuseKind("date", "DATE", value);
    }
}

PropertyValue datetime(const FunctionArguments &args) {
    if (args.empty())
        return DateTime::now();
    const PropertyValue &value = args[0];
    switch (value.getType()) {
    case PropertyType::NULL_TYPE:
    case PropertyType::DATETIME:
        return value;
    case PropertyType::STRING:
        return parsed([&value] { return PropertyValue(DateTime::parse(value.asString())); });
    case PropertyType::MAP:
        if (kindName(value) == "MAP") {
            const Components parts("datetime", value.asMap(),
                                   {"year", "month", "day", "hour", "minute", "second", "millisecond"});
            if (parts.anyNull())
                return PropertyValue();
            const CivilFields f = parts.civil();
            return DateTime::fromCivil(static_cast<int32_t>(f.year), static_cast<int32_t>(f.month),
                                       static_cast<int32_t>(f.day), static_cast<int32_t>(f.hour),
                                       static_cast<int32_t>(f.minute), static_cast<int32_t>(f.second),
                                       static_cast<int32_t>(f.millisecond));
        }
        [[fallthrough]];
    default:
        refuseKind("datetime", "DATETIME", value);
    }
}

PropertyValue duration(const FunctionArguments &args) {
    const PropertyValue &value = args[0];
    switch (value.getType()) {
    case PropertyType::NULL_TYPE:
    case PropertyType::DURATION:
        return value;
    case PropertyType::STRING:
        return parsed([&value] { return PropertyValue(Duration::parse(value.asString())); });
    case PropertyType::MAP:
        if (kindName(value) == "MAP") {
            const Components parts("duration", value.asMap(),
                                   {"years", "months", "weeks", "days", "hours", "minutes", "seconds", "nanoseconds"});
            if (parts.anyNull())
                return PropertyValue();
            const std::optional<Duration> exact = Duration::exactFromComponents(
                parts.get("years", 0), parts.get("months", 0), parts.get("weeks", 0), parts.get("days", 0),
                parts.get("hours", 0), parts.get("minutes", 0), parts.get("seconds", 0), parts.get("nanoseconds", 0));
            if (!exact)
                throw ExpressionEvaluationException("duration(): the components do not fit in 64 bits");
            return *exact;
        }
        [[fallthrough]];
    default:
        refuseKind("duration", "DURATION", value);
    }
}

} // namespace

void registerTemporalFunctions(FunctionRegistry &registry) {
    registry.registerFunction(makeLambdaFunction("date", 0, 1, date));
    registry.registerFunction(makeLambdaFunction("datetime", 0, 1, datetime));
    registry.registerFunction(makeLambdaFunction("duration", 1, 1, duration));
}

} // namespace graph::query::expressions
