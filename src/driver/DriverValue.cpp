// Driver values: cloning, the conversions to and from engine values, and type names.
#include "driver/DriverValue.hpp"

#include "driver/Errors.hpp"

#include <cerrno>
#include <cstdlib>

namespace qob {
namespace {

std::string temporalText(const graph::PropertyValue &value) {
    switch (value.getType()) {
    case graph::PropertyType::DATE:
        return value.asDate().toString();
    case graph::PropertyType::DATETIME:
        return value.asDateTime().toString();
    default:
        return value.asDuration().toString();
    }
}

bool isTemporal(const graph::PropertyValue &value) {
    const auto type = value.getType();
    return type == graph::PropertyType::DATE || type == graph::PropertyType::DATETIME ||
           type == graph::PropertyType::DURATION;
}

// An element of a string list: the integer it spells, else the double it
// spells (without range error), else the text itself.
graph::PropertyValue stringListElement(const std::string &text) {
    const char *begin = text.c_str();
    const char *end = begin + text.size();
    char *stop = nullptr;
    errno = 0;
    const long long integer = std::strtoll(begin, &stop, 10);
    if (stop != begin && errno != ERANGE && stop == end)
        return graph::PropertyValue(static_cast<std::int64_t>(integer));
    errno = 0;
    const double real = std::strtod(begin, &stop);
    if (stop != begin && errno != ERANGE && stop == end)
        return graph::PropertyValue(real);
    return graph::PropertyValue(text);
}

} // namespace

qob_driver_value cloneValue(const qob_driver_value &value) {
    if (const auto *list = std::get_if<kValueList>(&value.data)) {
        if (!*list)
            return value;
        auto copy = std::make_shared<ValueList>();
        copy->elements.reserve((*list)->elements.size());
        for (const auto &element : (*list)->elements)
            copy->elements.push_back(cloneValue(element));
        return makeValue(std::move(copy));
    }
    if (const auto *map = std::get_if<kValueMap>(&value.data)) {
        if (!*map)
            return value;
        auto copy = std::make_shared<ValueMap>();
        copy->entries.reserve((*map)->entries.size());
        for (const auto &[key, entry] : (*map)->entries)
            copy->entries.emplace(key, cloneValue(entry));
        return makeValue(std::move(copy));
    }
    return value;
}

qob_driver_value toDriverValue(const graph::PropertyValue &value) {
    switch (value.getType()) {
    case graph::PropertyType::NULL_TYPE:
        return {};
    case graph::PropertyType::BOOLEAN:
        return makeValue(value.asBool());
    case graph::PropertyType::INTEGER:
        return makeValue(std::int64_t{value.asInteger()});
    case graph::PropertyType::DOUBLE:
        return makeValue(value.asDouble());
    case graph::PropertyType::STRING:
        return makeValue(std::string(value.asString()));
    case graph::PropertyType::LIST: {
        auto list = std::make_shared<ValueList>();
        list->elements.reserve(value.asList().size());
        for (const auto &element : value.asList())
            list->elements.push_back(toDriverValue(element));
        return makeValue(std::move(list));
    }
    case graph::PropertyType::MAP: {
        auto map = std::make_shared<ValueMap>();
        for (const auto &[key, entry] : value.asMap())
            map->entries.emplace(key, toDriverValue(entry));
        return makeValue(std::move(map));
    }
    default:
        return makeValue(temporalText(value));
    }
}

qob_driver_value toDriverPropertyValue(const graph::PropertyValue &value) {
    switch (value.getType()) {
    case graph::PropertyType::LIST: {
        std::vector<std::string> texts;
        texts.reserve(value.asList().size());
        for (const auto &element : value.asList())
            texts.push_back(graph::valueToString(element));
        return makeValue(std::move(texts));
    }
    case graph::PropertyType::MAP:
        return makeValue(graph::valueToString(value));
    default:
        return isTemporal(value) ? makeValue(temporalText(value)) : toDriverValue(value);
    }
}

graph::PropertyValue toEngineValue(const qob_driver_value &value) {
    if (value.data.valueless_by_exception())
        throw std::bad_variant_access();
    switch (value.data.index()) {
    case kBool:
        return graph::PropertyValue(std::get<kBool>(value.data));
    case kInt64:
        return graph::PropertyValue(std::get<kInt64>(value.data));
    case kDouble:
        return graph::PropertyValue(std::get<kDouble>(value.data));
    case kString:
        return graph::PropertyValue(std::get<kString>(value.data));
    case kFloatList: {
        graph::PropertyList list;
        list.reserve(std::get<kFloatList>(value.data).size());
        for (const float element : std::get<kFloatList>(value.data))
            list.emplace_back(static_cast<double>(element));
        return graph::PropertyValue(std::move(list));
    }
    case kStringList: {
        graph::PropertyList list;
        list.reserve(std::get<kStringList>(value.data).size());
        for (const auto &element : std::get<kStringList>(value.data))
            list.push_back(stringListElement(element));
        return graph::PropertyValue(std::move(list));
    }
    case kValueList: {
        const auto &holder = std::get<kValueList>(value.data);
        if (!holder)
            return {};
        graph::PropertyList list;
        list.reserve(holder->elements.size());
        for (const auto &element : holder->elements)
            list.push_back(toEngineValue(element));
        return graph::PropertyValue(std::move(list));
    }
    case kValueMap: {
        const auto &holder = std::get<kValueMap>(value.data);
        if (!holder)
            return {};
        graph::PropertyMap map;
        for (const auto &[key, entry] : holder->entries)
            map.emplace(key, toEngineValue(entry));
        return graph::PropertyValue(std::move(map));
    }
    default: // null, node, edge
        return {};
    }
}

int valueTypeOf(const qob_driver_value &value) noexcept {
    if (value.data.valueless_by_exception())
        return QOB_DRIVER_TYPE_NULL;
    switch (value.data.index()) {
    case kBool:
        return QOB_DRIVER_TYPE_BOOL;
    case kInt64:
        return QOB_DRIVER_TYPE_INT64;
    case kDouble:
        return QOB_DRIVER_TYPE_DOUBLE;
    case kString:
        return QOB_DRIVER_TYPE_STRING;
    case kNode:
        return QOB_DRIVER_TYPE_NODE;
    case kEdge:
        return QOB_DRIVER_TYPE_EDGE;
    case kFloatList:
    case kStringList:
    case kValueList:
        return QOB_DRIVER_TYPE_LIST;
    case kValueMap:
        return QOB_DRIVER_TYPE_MAP;
    default:
        return QOB_DRIVER_TYPE_NULL;
    }
}

const char *valueTypeName(int code) noexcept {
    static constexpr const char *kNames[] = {"null", "bool", "int64", "double", "string",
                                             "node", "edge", "list",  "map"};
    return code >= 0 && code <= QOB_DRIVER_TYPE_MAP ? kNames[code] : "unknown";
}

void throwTypeMismatch(const char *expected, const qob_driver_value &found) {
    throw ApiError(QOB_DRIVER_TYPE_MISMATCH,
                   std::string("type mismatch: expected ") + expected + ", got " + valueTypeName(valueTypeOf(found)));
}

} // namespace qob
