// The components of the temporal values, by name: what d.year, d['year'],
// d {.year} and d {.*} read, with one refusal for a name a type lacks.
#include "query/expressions/ExpressionEvaluator.hpp"

#include <string>
#include <vector>

#include "query/expressions/ExpressionExceptions.hpp"

namespace graph::query::expressions {

namespace {

// The components each temporal type has, in the order errors list them.
using Component = PropertyValue (*)(const PropertyValue &);
// One readable component. The reader is a plain function pointer, so the lambdas in the tables
// must capture nothing.
struct ComponentRow {
    const char *name;
    Component read;
};

// Picks the table for a type. The tables are function-local statics, built once on first use, so
// the returned reference stays valid for later callers. A reader may only be given a value of the
// type its table was chosen for, since it calls that type's accessor.
const std::vector<ComponentRow> &componentsOf(PropertyType type) {
    static const std::vector<ComponentRow> date = {
        {"year", [](const PropertyValue &v) { return PropertyValue(v.asDate().year()); }},
        {"month", [](const PropertyValue &v) { return PropertyValue(v.asDate().month()); }},
        {"day", [](const PropertyValue &v) { return PropertyValue(v.asDate().day()); }},
        {"epochDays", [](const PropertyValue &v) { return PropertyValue(v.asDate().days); }},
    };
    static const std::vector<ComponentRow> dateTime = {
        {"year", [](const PropertyValue &v) { return PropertyValue(v.asDateTime().year()); }},
        {"month", [](const PropertyValue &v) { return PropertyValue(v.asDateTime().month()); }},
        {"day", [](const PropertyValue &v) { return PropertyValue(v.asDateTime().day()); }},
        {"hour", [](const PropertyValue &v) { return PropertyValue(v.asDateTime().hour()); }},
        {"minute", [](const PropertyValue &v) { return PropertyValue(v.asDateTime().minute()); }},
        {"second", [](const PropertyValue &v) { return PropertyValue(v.asDateTime().second()); }},
        {"millisecond", [](const PropertyValue &v) { return PropertyValue(v.asDateTime().millisecond()); }},
        {"epochMillis", [](const PropertyValue &v) { return PropertyValue(v.asDateTime().millis); }},
    };
    // The parts of a duration are read as stored, with no carrying between months, days and nanos.
    // "nanoseconds" is the whole nanos field, not what is left after the seconds: nanos of
    // 1,500,000,000 gives seconds 1 and nanoseconds 1,500,000,000. The integer division drops the
    // fraction toward zero, so -1,500,000,000 gives seconds -1.
    static const std::vector<ComponentRow> duration = {
        {"months", [](const PropertyValue &v) { return PropertyValue(v.asDuration().months); }},
        {"days", [](const PropertyValue &v) { return PropertyValue(v.asDuration().days); }},
        {"seconds", [](const PropertyValue &v) { return PropertyValue(v.asDuration().nanos / 1'000'000'000); }},
        {"nanoseconds", [](const PropertyValue &v) { return PropertyValue(v.asDuration().nanos); }},
    };
    // The empty table marks a type without components; both callers below rely on it instead of
    // testing types themselves.
    static const std::vector<ComponentRow> none;
    switch (type) {
    case PropertyType::DATE:
        return date;
    case PropertyType::DATETIME:
        return dateTime;
    case PropertyType::DURATION:
        return duration;
    default:
        return none;
    }
}

} // namespace

// A value that is not temporal yields a default PropertyValue, while a temporal value asked for a
// name it lacks throws. Names match exactly, case included, so "Year" is refused.
PropertyValue getTemporalComponent(const PropertyValue &value, const std::string &name) {
    const std::vector<ComponentRow> &components = componentsOf(value.getType());
    if (components.empty())
        return PropertyValue();
    // Collects the names passed over, so when the loop ends without a match the list is complete:
    // for a date, "year, month, day, epochDays".
    std::string names;
    for (const ComponentRow &component : components) {
        if (name == component.name)
            return component.read(value);
        names += std::string(names.empty() ? "" : ", ") + component.name;
    }
    throw ExpressionEvaluationException(std::string("A ") + valueTypeName(value.getType()) + " has no component '" + name +
                                        "': its components are " + names);
}

// Reads the same tables as the single lookup, so both agree on names and values; a value without
// components gives an empty map.
PropertyMap temporalComponents(const PropertyValue &value) {
    PropertyMap components;
    for (const ComponentRow &component : componentsOf(value.getType()))
        components.emplace(component.name, component.read(value));
    return components;
}

} // namespace graph::query::expressions
