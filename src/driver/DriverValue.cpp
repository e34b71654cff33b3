// Driver values: cloning, the conversions to and from engine values, and type names.
#include "driver/DriverValue.hpp"

#include "driver/Errors.hpp"
#include "query/QueryGuard.hpp"
#include "query/QueryLimits.hpp"
#include "values/MapOrder.hpp"
#include "values/NumberText.hpp"
#include "values/Utf8.hpp"

#include <utility>

namespace qob {
namespace {

// Any type other than DATE and DATETIME is read as a duration. toDriverValue sends its own default
// branch here, so a new engine type needs a case there first.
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

// Digits, then an optional fraction and exponent, after an optional minus:
// what strtoll and strtod would also take from blanks, "+", "nan", "inf" or
// hexadecimal is not a plain numeral.
bool isPlainDecimal(const std::string &text, bool &integral) {
    std::size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    // Moves i past a run of digits and tells whether there was at least one. That is how "", "-",
    // "1.", ".5" and "2e" are all refused.
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i > start;
    };
    if (!digits())
        return false;
    // Stays true only without a fraction or exponent: "-12" is integral, "1.5" and "1e3" are not,
    // even where the value is whole. The caller may read it only when the function returns true.
    integral = true;
    if (i < text.size() && text[i] == '.') {
        ++i;
        integral = false;
        if (!digits())
            return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        integral = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    // Text left over, as in "12px" or "1 ", makes it no numeral.
    return i == text.size();
}

// An element of a string list: the integer a plain decimal numeral spells,
// else the double it spells, else the text itself. A numeral beyond the
// double range (or a non-zero one too small to differ from zero) is refused
// rather than passed on as text.
graph::PropertyValue stringListElement(const std::string &text, const std::string &what) {
    bool integral = false;
    if (!isPlainDecimal(text, integral))
        return graph::PropertyValue(text);
    const graph::DecimalText number = graph::readDecimalText(text);
    // "42" becomes the integer 42. "9223372036854775808", one above the 64-bit maximum, is
    // integral but does not fit, so it falls through to the double. "1e999" fits neither and is
    // refused below.
    if (integral && number.integerFits)
        return graph::PropertyValue(number.integer);
    if (number.realFits)
        return graph::PropertyValue(number.real);
    throw ApiError(QOB_DRIVER_INVALID_ARGUMENT, what + " holds the numeral " + text +
                                                    ", which is out of the range of a 64-bit float");
}

[[noreturn]] void refuseText(const std::string &what) {
    throw ApiError(QOB_DRIVER_INVALID_ARGUMENT, what + " holds text that is not valid UTF-8");
}

} // namespace

void ValueMap::set(std::string key, qob_driver_value value) {
    // positions_ maps each key to its index in entries_, which keeps insertion order. Setting a,
    // b, then a again leaves the order a, b with the new value at index 0. The key is passed as an
    // lvalue and copied here, so it can still be moved into entries_ below.
    const auto [position, added] = positions_.try_emplace(key, entries_.size());
    if (!added) {
        entries_[position->second].second = std::move(value);
        return;
    }
    try {
        entries_.emplace_back(std::move(key), std::move(value));
    } catch (...) {
        // Without this, a failed append would leave the key pointing one past the end of entries_,
        // and the next find would read there.
        positions_.erase(position);
        throw;
    }
}

// The pointer leads into entries_; a later set that adds a key may move the entries, so don't keep
// it across one.
const qob_driver_value *ValueMap::find(const std::string &key) const {
    const auto found = positions_.find(key);
    return found == positions_.end() ? nullptr : &entries_[found->second].second;
}

void ValueMap::reserve(std::size_t count) {
    entries_.reserve(count);
    positions_.reserve(count);
}

// Walks the value with a stack of its own instead of recursion, so deep nesting from the host
// can't exhaust the call stack before the limit is met. cloneValue and toEngineValue do recurse
// once per level, so for values checked here the limit also bounds their depth. levelsAbove counts
// the containers that already enclose the value.
void checkIncoming(const qob_driver_value &value, std::size_t levelsAbove, const std::string &what, bool checkText) {
    constexpr std::size_t limit = graph::query::kMaxNestingDepth;
    std::vector<std::pair<const qob_driver_value *, std::size_t>> pending{{&value, levelsAbove}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        const auto &data = current->data;
        if (const auto *text = std::get_if<kString>(&data)) {
            if (checkText && !graph::isValidUtf8(*text))
                refuseText(what);
            continue;
        }
        if (const auto *texts = std::get_if<kStringList>(&data)) {
            for (const std::string &text : *texts) {
                if (checkText && !graph::isValidUtf8(text))
                    refuseText(what);
                // Called just for its exception: a numeral out of range is refused here rather
                // than later, when toEngineValue converts the list. The result is dropped.
                stringListElement(text, what);
            }
        }
        const auto *list = std::get_if<kValueList>(&data);
        const auto *map = std::get_if<kValueMap>(&data);
        // A null list or map holder counts as a null, not as a level. Float and string lists take
        // up a level even when empty, though their elements are never pushed.
        const bool nests = (list && *list) || (map && *map) || std::get_if<kFloatList>(&data) != nullptr ||
                           std::get_if<kStringList>(&data) != nullptr;
        // depth is the number of levels above current, so a container adds one. With levelsAbove
        // 0, an outer list makes level 1 and a list inside it level 2; a scalar at depth equal to
        // limit passes, while a list there is refused.
        if (nests && depth + 1 > limit)
            throw ApiError(QOB_DRIVER_INVALID_ARGUMENT,
                           what + " is nested too deeply (limit: " + std::to_string(limit) + " levels)");
        if (list && *list)
            for (const auto &element : (*list)->elements)
                pending.emplace_back(&element, depth + 1);
        if (map && *map)
            for (const auto &[key, entry] : (*map)->entries()) {
                if (checkText && !graph::isValidUtf8(key))
                    refuseText(what);
                pending.emplace_back(&entry, depth + 1);
            }
    }
}

// Copying a list or map value would share its container, so each is rebuilt, element by element,
// at every level. A change to the clone's containers then doesn't show in the source. Other kinds
// take the plain copy at the end, nodes and edges included.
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
        copy->reserve((*map)->size());
        for (const auto &[key, entry] : (*map)->entries())
            copy->set(key, cloneValue(entry));
        return makeValue(std::move(copy));
    }
    return value;
}

// Lists of every element type come back as a value list, so a float or string list sent in doesn't
// return as the same kind. Dates, datetimes and durations turn into strings, and the host can't
// tell them from text by type.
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
        map->reserve(value.asMap().size());
        // ValueMap keeps the order of insertion, so the order chosen here is the one the host sees
        // when it goes through the entries.
        for (const auto *entry : graph::entriesInShownOrder(value.asMap()))
            map->set(entry->first, toDriverValue(entry->second));
        return makeValue(std::move(map));
    }
    default:
        return makeValue(temporalText(value));
    }
}

// The inverse of toDriverValue only in part: string list elements may turn into numbers, and nodes
// and edges become null without an error. guard may be null; it is then simply not ticked.
graph::PropertyValue toEngineValue(const qob_driver_value &value, graph::query::QueryGuard *guard) {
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
        // Widening keeps the float's exact value, so 0.1f arrives as about 0.10000000149 and
        // doesn't equal the double 0.1.
        for (const float element : std::get<kFloatList>(value.data))
            list.emplace_back(static_cast<double>(element));
        return graph::PropertyValue(std::move(list));
    }
    case kStringList: {
        graph::PropertyList list;
        list.reserve(std::get<kStringList>(value.data).size());
        // ["7", "x"] becomes the integer 7 and the text "x", so one list can hold mixed types.
        for (const auto &element : std::get<kStringList>(value.data))
            list.push_back(stringListElement(element, "a string list"));
        return graph::PropertyValue(std::move(list));
    }
    case kValueList: {
        const auto &holder = std::get<kValueList>(value.data);
        if (!holder)
            return {};
        graph::PropertyList list;
        list.reserve(holder->elements.size());
        for (const auto &element : holder->elements) {
            // One tick per element, nested ones included as guard is passed down, lets a limit
            // stop a large conversion partway. Float and string lists are converted without ticks.
            if (guard != nullptr)
                guard->tick();
            list.push_back(toEngineValue(element, guard));
        }
        return graph::PropertyValue(std::move(list));
    }
    case kValueMap: {
        const auto &holder = std::get<kValueMap>(value.data);
        if (!holder)
            return {};
        graph::PropertyMap map;
        for (const auto &[key, entry] : holder->entries()) {
            if (guard != nullptr)
                guard->tick();
            map.emplace(key, toEngineValue(entry, guard));
        }
        return graph::PropertyValue(std::move(map));
    }
    default: // null, node, edge
        return {};
    }
}

// Goes by the stored kind alone: a list or map with a null holder still reports LIST or MAP,
// although toEngineValue turns it into null. A valueless variant reports NULL here but throws
// there.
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
    // Indexed by type code, so the order must follow the QOB_DRIVER_TYPE constants, with MAP last.
    // A code added after MAP needs both a name here and a new upper bound below, or it reads as
    // "unknown".
    static constexpr const char *kNames[] = {"null", "bool", "int64", "double", "string",
                                             "node", "edge", "list",  "map"};
    return code >= 0 && code <= QOB_DRIVER_TYPE_MAP ? kNames[code] : "unknown";
}

void throwTypeMismatch(const char *expected, const qob_driver_value &found) {
    throw ApiError(QOB_DRIVER_TYPE_MISMATCH,
                   std::string("type mismatch: expected ") + expected + ", got " + valueTypeName(valueTypeOf(found)));
}

} // namespace qob
