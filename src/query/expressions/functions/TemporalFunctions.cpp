// date(), datetime() and duration(): from the clock, from text, or from a map
// of components (only INTEGER entries count; others take the default).
#include "query/expressions/FunctionRegistry.hpp"

namespace graph::query::expressions {

namespace {

int64_t component(const PropertyMap &map, const char *key, int64_t fallback) {
    const auto found = map.find(key);
    return found != map.end() && found->second.getType() == PropertyType::INTEGER ? found->second.asInteger()
                                                                                  : fallback;
}

// Components are taken as 32-bit integers; larger values wrap, which a
// calendar field outside +-2^31 cannot mean anything else anyway.
int32_t component32(const PropertyMap &map, const char *key, int64_t fallback) {
    return static_cast<int32_t>(component(map, key, fallback));
}

PropertyValue date(const FunctionArguments &args) {
    if (args.empty())
        return Date::today();
    const PropertyValue &value = args[0];
    if (value.getType() == PropertyType::STRING)
        return Date::parse(value.asString());
    if (value.getType() == PropertyType::MAP) {
        const PropertyMap &map = value.asMap();
        return Date::fromCivil(component32(map, "year", 1970), component32(map, "month", 1),
                               component32(map, "day", 1));
    }
    return PropertyValue();
}

PropertyValue datetime(const FunctionArguments &args) {
    if (args.empty())
        return DateTime::now();
    const PropertyValue &value = args[0];
    if (value.getType() == PropertyType::STRING)
        return DateTime::parse(value.asString());
    if (value.getType() == PropertyType::MAP) {
        const PropertyMap &map = value.asMap();
        return DateTime::fromCivil(component32(map, "year", 1970), component32(map, "month", 1),
                                   component32(map, "day", 1), component32(map, "hour", 0),
                                   component32(map, "minute", 0), component32(map, "second", 0),
                                   component32(map, "millisecond", 0));
    }
    return PropertyValue();
}

PropertyValue duration(const FunctionArguments &args) {
    const PropertyValue &value = args[0];
    if (value.getType() == PropertyType::STRING)
        return Duration::parse(value.asString());
    if (value.getType() == PropertyType::MAP) {
        const PropertyMap &map = value.asMap();
        return Duration::fromComponents(component(map, "years", 0), component(map, "months", 0),
                                        component(map, "weeks", 0), component(map, "days", 0),
                                        component(map, "hours", 0), component(map, "minutes", 0),
                                        component(map, "seconds", 0), component(map, "nanoseconds", 0));
    }
    return PropertyValue();
}

} // namespace

void registerTemporalFunctions(FunctionRegistry &registry) {
    registry.registerFunction(makeLambdaFunction("date", 0, 1, date));
    registry.registerFunction(makeLambdaFunction("datetime", 0, 1, datetime));
    registry.registerFunction(makeLambdaFunction("duration", 1, 1, duration));
}

} // namespace graph::query::expressions
