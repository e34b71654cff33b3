#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "values/PropertyType.hpp"
#include "values/SharedPayload.hpp"
#include "values/Temporal.hpp"

namespace graph {

class PropertyValue;

// Owned element sequence of a list value.
using PropertyList = std::vector<PropertyValue>;
// String-keyed map of values: the map alternative, and the property map of
// entity records, configuration and system state. Iteration order is the
// hash map's, which the binary form follows (text: values/MapOrder.hpp).
using PropertyMap = std::unordered_map<std::string, PropertyValue>;

// Which entity of the graph an INTEGER stands for, when the query engine made
// it from a node or relationship it read. Nothing else sets it: literals,
// parameters, CSV text and the binary codec (which writes the integer alone)
// never produce it, so a value with a mark cannot be forged from outside.
enum class EntityMark : uint8_t { NONE = 0, NODE = 1, RELATIONSHIP = 2 };

// The one value type of the engine: null, boolean, integer, double, string,
// list, map, date, date-time or duration. Copies behave as deep copies, but a
// list's or map's elements are shared between copies until one of them is
// changed through mutableList()/mutableMap() (copy on write), so copying a
// large list costs a reference count. Not thread-safe: concurrent readers
// are fine (also of copies sharing elements), a writer needs exclusion.
// An integer may carry an EntityMark; copies keep it, every other operation
// (equality, ordering, text, size, binary form) sees the integer alone.
//
// The alternative order is fixed: values of different types order by it.
// A value whose assignment threw may hold no alternative ("valueless"): its
// type is UNKNOWN, it equals only another valueless value, orders after every
// value, and text, size estimate and binary form throw std::bad_variant_access.
class PropertyValue {
public:
    using SharedList = SharedPayload<PropertyList>;
    using SharedMap = SharedPayload<PropertyMap>;
    using Variant = std::variant<std::monostate, bool, int64_t, double, std::string, SharedList, SharedMap, Date,
                                 DateTime, Duration>;

    PropertyValue() = default;
    PropertyValue(std::monostate) {}
    // Only a real bool selects the boolean alternative (no pointer-to-bool).
    template <std::same_as<bool> B>
    PropertyValue(B b) : data_(static_cast<bool>(b)) {}
    // Integral types that fit in int64; uint64_t must be converted explicitly.
    template <typename I>
    requires std::integral<I> &&
        (!std::same_as<I, bool>)&&(!std::same_as<I, char>)&&(std::signed_integral<I> || sizeof(I) < sizeof(int64_t))
            PropertyValue(I i)
        : data_(static_cast<int64_t>(i)) {}
    PropertyValue(double d) : data_(d) {}
    // A long text is charged to the running statement's limits where its
    // value is made (before the copy is made, where there is one), whatever
    // makes it: a literal, a parameter, a stored property, a function.
    PropertyValue(const std::string &s) : data_((chargeText(s.size()), s)) {}
    PropertyValue(std::string &&s) : data_((chargeText(s.size()), std::move(s))) {}
    PropertyValue(std::string_view s) : data_((chargeText(s.size()), std::string(s))) {}
    PropertyValue(const char *s) : PropertyValue(std::string_view(s)) {}
    PropertyValue(std::nullptr_t) = delete;
    PropertyValue(PropertyList list) : data_(SharedList(std::move(list))) {}
    PropertyValue(PropertyMap map) : data_(SharedMap(std::move(map))) {}
    PropertyValue(Date d) : data_(d) {}
    PropertyValue(DateTime dt) : data_(dt) {}
    PropertyValue(Duration d) : data_(d) {}

    // A copy of a long text is charged to the running statement's limits
    // before it is made (texts are not shared between copies).
    PropertyValue(const PropertyValue &other) : data_((chargeCopy(other), other.data_)), mark_(other.mark_) {}
    PropertyValue(PropertyValue &&) noexcept = default;
    // Safe when the source lives inside this value (v = v.asList()[0]).
    PropertyValue &operator=(const PropertyValue &other);
    PropertyValue &operator=(PropertyValue &&other) noexcept;
    ~PropertyValue() = default;

    // Tag of the held alternative; UNKNOWN when valueless.
    PropertyType getType() const;
    bool isNull() const { return data_.index() == 0; }

    // Typed access; asking for an alternative that is not held throws
    // std::bad_variant_access. A list or map is changed only through
    // mutableList()/mutableMap(), which first make its elements this value's
    // own when copies share them; a reference they return is not kept
    // across a copy of the value.
    bool asBool() const { return std::get<bool>(data_); }
    int64_t asInteger() const { return std::get<int64_t>(data_); }
    double asDouble() const { return std::get<double>(data_); }
    const std::string &asString() const { return std::get<std::string>(data_); }
    std::string &asString() { return std::get<std::string>(data_); }
    const PropertyList &asList() const { return std::get<SharedList>(data_).get(); }
    PropertyList &mutableList() { return std::get<SharedList>(data_).mutate(); }
    const PropertyMap &asMap() const { return std::get<SharedMap>(data_).get(); }
    PropertyMap &mutableMap() { return std::get<SharedMap>(data_).mutate(); }
    // The elements moved out when no copy shares them, else copied; the
    // value is left an empty list or map.
    PropertyList takeList() { return std::get<SharedList>(data_).take(); }
    PropertyMap takeMap() { return std::get<SharedMap>(data_).take(); }
    // The elements of a list or map: the same for copies that share them,
    // null for any other value. Equal identities mean equal contents for as
    // long as both values live unchanged.
    const void *sharedIdentity() const;
    // Whether another value shares this list's or map's elements (false for
    // any other value): changing or taking them then copies them.
    bool sharesElements() const;
    const Date &asDate() const { return std::get<Date>(data_); }
    const DateTime &asDateTime() const { return std::get<DateTime>(data_); }
    const Duration &asDuration() const { return std::get<Duration>(data_); }

    // For std::visit over all alternatives.
    const Variant &variant() const { return data_; }

    // The id of an entity, marked as that entity (see EntityMark).
    static PropertyValue marked(EntityMark mark, int64_t id) {
        PropertyValue value(id);
        value.mark_ = mark;
        return value;
    }
    // NONE for anything but a marked integer.
    EntityMark entityMark() const { return mark_; }

    // Byte estimate deciding where an entity's properties are stored:
    // 1 for null and boolean, 8 for integer, double and date-time, 4 for date,
    // 24 for duration, length + 8 for a string, 4 + elements for a list and
    // 4 + (key length + value + 8) per entry for a map.
    int64_t estimateSize() const;

    // Structural equality: different alternatives are unequal (1 != 1.0),
    // doubles compare as IEEE (NaN unequal to itself), maps ignore key order.
    friend bool operator==(const PropertyValue &a, const PropertyValue &b);
    // Total order across types (null < boolean < integer < double < string <
    // list < map < date < date-time < duration < valueless); within a type
    // see lessSameType. All maps are equivalent. NaN is unordered.
    friend bool operator<(const PropertyValue &a, const PropertyValue &b);
    // Ordering of two values holding the same alternative: booleans false <
    // true, strings by unsigned bytes, lists lexicographically, durations by
    // months * 30 + days, then nanoseconds. Throws std::bad_variant_access for
    // different alternatives or valueless values.
    static bool lessSameType(const PropertyValue &a, const PropertyValue &b);

private:
    bool holdsContainer() const;

    // Texts from this length on charge their copies; shorter ones count
    // through the ticks of the rows that carry them.
    static constexpr std::size_t kChargedTextBytes = 1024;
    static void chargeCopy(const PropertyValue &value) {
        if (const auto *text = std::get_if<std::string>(&value.data_))
            chargeText(text->size());
    }
    static void chargeText(std::size_t bytes) {
        if (bytes >= kChargedTextBytes)
            chargeTextBytes(bytes);
    }
    // Charges bytes to the statement running on this thread, if any.
    static void chargeTextBytes(std::size_t bytes);

    // The mark lives in the variant's tail padding: no value grows for it.
    [[no_unique_address]] Variant data_;
    EntityMark mark_ = EntityMark::NONE;
};

static_assert(sizeof(PropertyValue) == sizeof(PropertyValue::Variant));

static_assert(std::is_nothrow_move_constructible_v<PropertyValue>);

// Display text: null, true/false, integers in decimal, doubles as
// doubleToText (the shortest text that reads back the same), strings raw (no
// quotes), [a, b] for lists, {k: v} for maps (in MapOrder), temporal text.
// Throws std::bad_variant_access for a valueless value, at any depth.
std::string valueToString(const PropertyValue &value);

} // namespace graph
