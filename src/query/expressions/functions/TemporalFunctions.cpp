// date(), datetime() and duration(): from the clock, from text, from a value
// of the same kind (returned as it is), or from a map of whole-number
// components. A map key the constructor does not read, a component that is
// not a whole number and an argument of another kind are errors, never
// quietly a default; a null argument or component gives null.
#include <cmath>
#include <initializer_list>
#include <string>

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

    // Calendar fields are 32-bit; larger values wrap, which a calendar field
    // outside +-2^31 cannot mean anything else anyway.
    int32_t get32(const char *key, int64_t fallback) const { return static_cast<int32_t>(get(key, fallback)); }

private:
    const char *function_;
    const PropertyMap &map_;
    bool anyNull_ = false;
};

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
        return Date::parse(value.asString());
    case PropertyType::MAP:
        if (kindName(value) == "MAP") {
            const Components parts("date", value.asMap(), {"year", "month", "day"});
            if (parts.anyNull())
                return PropertyValue();
            return Date::fromCivil(parts.get32("year", 1970), parts.get32("month", 1), parts.get32("day", 1));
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
        return DateTime::parse(value.asString());
    case PropertyType::MAP:
        if (kindName(value) == "MAP") {
            const Components parts("datetime", value.asMap(),
                                   {"year", "month", "day", "hour", "minute", "second", "millisecond"});
            if (parts.anyNull())
                return PropertyValue();
            return DateTime::fromCivil(parts.get32("year", 1970), parts.get32("month", 1), parts.get32("day", 1),
                                       parts.get32("hour", 0), parts.get32("minute", 0), parts.get32("second", 0),
                                       parts.get32("millisecond", 0));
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
        return Duration::parse(value.asString());
    case PropertyType::MAP:
        if (kindName(value) == "MAP") {
            const Components parts("duration", value.asMap(),
                                   {"years", "months", "weeks", "days", "hours", "minutes", "seconds", "nanoseconds"});
            if (parts.anyNull())
                return PropertyValue();
            return Duration::fromComponents(parts.get("years", 0), parts.get("months", 0), parts.get("weeks", 0),
                                            parts.get("days", 0), parts.get("hours", 0), parts.get("minutes", 0),
                                            parts.get("seconds", 0), parts.get("nanoseconds", 0));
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
