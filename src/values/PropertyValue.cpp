/*
 * Implements the parts of the value type that depend on which alternative is held: display text,
 * size estimate, equality, ordering and assignment. Text, size and the comparisons switch on the
 * variant index, so their case numbers, kTypeOfIndex and the order of alternatives in Variant have
 * to change together. Lists and maps recurse into their elements through asList() and asMap(),
 * which read shared elements without copying them. Ordering has two layers: operator< settles
 * differing alternatives by index and passes equal ones to lessSameType, which calls operator<
 * again for list elements.
 */
#include "values/PropertyValue.hpp"

#include <algorithm>
#include <exception>
#include <iterator>

#include "core/WorkMeter.hpp"
#include "values/MapOrder.hpp"
#include "values/NumberText.hpp"

namespace graph {

namespace {

// Indexed by Variant::index().
constexpr PropertyType kTypeOfIndex[] = {
    PropertyType::NULL_TYPE, PropertyType::BOOLEAN,  PropertyType::INTEGER, PropertyType::DOUBLE,
    PropertyType::STRING,    PropertyType::LIST,     PropertyType::MAP,     PropertyType::DATE,
    PropertyType::DATETIME,  PropertyType::DURATION,
};
// Only the length is checked here: swapping two alternatives in Variant would still compile and
// give values the wrong tag.
static_assert(std::size(kTypeOfIndex) == std::variant_size_v<PropertyValue::Variant>);

// A month counts as 30 days; 128-bit so that huge durations still order exactly.
__int128 durationDayKey(const Duration &d) { return static_cast<__int128>(d.months) * 30 + d.days; }

// Nested elements append to the same string, so no temporary text is built per level. A valueless
// element throws midway and leaves the text written so far in `out`.
void appendText(std::string &out, const PropertyValue &value) {
    const auto &v = value.variant();
    switch (v.index()) {
    case 0:
        out += "null";
        return;
    case 1:
        out += std::get<bool>(v) ? "true" : "false";
        return;
    case 2:
        out += std::to_string(std::get<int64_t>(v));
        return;
    case 3:
        appendDouble(out, std::get<double>(v));
        return;
    case 4:
        out += std::get<std::string>(v);
        return;
    case 5: {
        out += '[';
        bool first = true;
        for (const auto &element : value.asList()) {
            if (!first)
                out += ", ";
            first = false;
            appendText(out, element);
        }
        out += ']';
        return;
    }
    case 6: {
        out += '{';
        bool first = true;
        // Shown order replaces hash order, so the text does not depend on how the hash map
        // arranged its entries. A single entry k holding [1, null] comes out as {k: [1, null]}.
        for (const auto *entry : entriesInShownOrder(value.asMap())) {
            if (!first)
                out += ", ";
            first = false;
            out += entry->first;
            out += ": ";
            appendText(out, entry->second);
        }
        out += '}';
        return;
    }
    case 7:
        out += std::get<Date>(v).toString();
        return;
    case 8:
        out += std::get<DateTime>(v).toString();
        return;
    case 9:
        out += std::get<Duration>(v).toString();
        return;
    default:
        throw std::bad_variant_access();
    }
}

} // namespace

bool PropertyValue::holdsContainer() const {
    return std::holds_alternative<SharedList>(data_) || std::holds_alternative<SharedMap>(data_);
}

// Null also comes back for a list or map whose holder is empty, for instance after takeList(), so
// null alone does not tell a scalar from a container.
const void *PropertyValue::sharedIdentity() const {
    if (const auto *list = std::get_if<SharedList>(&data_))
        return list->identity();
    if (const auto *map = std::get_if<SharedMap>(&data_))
        return map->identity();
    return nullptr;
}

bool PropertyValue::sharesElements() const {
    if (const auto *list = std::get_if<SharedList>(&data_))
        return list->shared();
    if (const auto *map = std::get_if<SharedMap>(&data_))
        return map->shared();
    return false;
}

// When this value is a list or map, `other` may be one of its own elements,
// which assigning in place would destroy while still reading it; such
// assignments go through a temporary. Scalars and strings cannot contain the
// source, so they assign in place.
void PropertyValue::chargeTextBytes(std::size_t bytes) { WorkMeter::chargeCurrent(bytes); }

// The charge comes before any member changes, so if it throws, this value keeps its old content
// and mark.
PropertyValue &PropertyValue::operator=(const PropertyValue &other) {
    if (this == &other)
        return *this;
    chargeCopy(other);
    // Read now because `other` may be an element of this list and be gone once data_ is replaced.
    const EntityMark mark = other.mark_;
    if (holdsContainer()) {
        // For v = v.asList()[0] the copy holds the element before the next line releases the list
        // around it.
        Variant copy(other.data_);
        data_ = std::move(copy);
    } else {
        data_ = other.data_;
    }
    mark_ = mark;
    return *this;
}

// Assigning from an element of this value's own list is covered here too: the content is moved
// into `taken` first, and only then is the old list released.
PropertyValue &PropertyValue::operator=(PropertyValue &&other) noexcept {
    if (this == &other)
        return *this;
    const EntityMark mark = other.mark_;
    if (holdsContainer()) {
        Variant taken(std::move(other.data_));
        data_ = std::move(taken);
    } else {
        data_ = std::move(other.data_);
    }
    mark_ = mark;
    return *this;
}

PropertyType PropertyValue::getType() const {
    // A valueless variant's index is variant_npos, which would read far outside kTypeOfIndex.
    if (data_.valueless_by_exception())
        return PropertyType::UNKNOWN;
    return kTypeOfIndex[data_.index()];
}

// Recursive for containers. The list [1, "ab"] gives 4 + 8 + (2 + 8) = 22, and a map with the one
// entry k: true gives 4 + (1 + 1 + 8) = 14. A valueless value reaches the default branch and
// throws.
int64_t PropertyValue::estimateSize() const {
    switch (data_.index()) {
    case 0:
    case 1:
        return 1;
    case 2:
    case 3:
    case 8:
        return 8;
    case 7:
        return 4;
    case 9:
        return 24;
    case 4:
        return static_cast<int64_t>(std::get<std::string>(data_).size()) + 8;
    case 5: {
        int64_t total = 4;
        for (const auto &element : asList())
            total += element.estimateSize();
        return total;
    }
    case 6: {
        int64_t total = 4;
        for (const auto &[key, element] : asMap())
            total += static_cast<int64_t>(key.size()) + element.estimateSize() + 8;
        return total;
    }
    default:
        throw std::bad_variant_access();
    }
}

bool operator==(const PropertyValue &a, const PropertyValue &b) {
    const auto &x = a.data_;
    const auto &y = b.data_;
    if (x.index() != y.index())
        return false;
    switch (x.index()) {
    case 0:
        return true;
    case 1:
        return std::get<bool>(x) == std::get<bool>(y);
    case 2:
        return std::get<int64_t>(x) == std::get<int64_t>(y);
    case 3:
        return std::get<double>(x) == std::get<double>(y);
    case 4:
        return std::get<std::string>(x) == std::get<std::string>(y);
    case 5:
        // Compares sizes, then elements in order. There is no shortcut for shared elements, so a
        // list containing NaN is unequal even to itself.
        return a.asList() == b.asList();
    case 6: {
        const auto &left = a.asMap();
        const auto &right = b.asMap();
        if (left.size() != right.size())
            return false;
        // One direction is enough: keys are unique and the sizes match, so once each left key is
        // found on the right, the right has no key left over.
        for (const auto &[key, value] : left) {
            auto it = right.find(key);
            if (it == right.end() || !(value == it->second))
                return false;
        }
        return true;
    }
    case 7:
        return std::get<Date>(x) == std::get<Date>(y);
    case 8:
        return std::get<DateTime>(x) == std::get<DateTime>(y);
    case 9:
        return std::get<Duration>(x) == std::get<Duration>(y);
    default:
        return true; // both valueless
    }
}

bool operator<(const PropertyValue &a, const PropertyValue &b) {
    // A valueless variant's index is variant_npos, the largest size_t, so it
    // sorts after every alternative.
    const size_t ia = a.data_.index();
    const size_t ib = b.data_.index();
    if (ia != ib)
        return ia < ib;
    // Two valueless values are equivalent; without this return lessSameType would throw for them.
    if (ia == std::variant_npos)
        return false;
    if (std::holds_alternative<PropertyValue::SharedMap>(a.data_))
        return false;
    return PropertyValue::lessSameType(a, b);
}

bool PropertyValue::lessSameType(const PropertyValue &a, const PropertyValue &b) {
    const auto &x = a.data_;
    const auto &y = b.data_;
    // Guards the std::get calls below, which assume one alternative on both sides. Two valueless
    // values pass this test and throw in the default branch.
    if (x.index() != y.index())
        throw std::bad_variant_access();
    switch (x.index()) {
    case 0:
        return false;
    case 1:
        return !std::get<bool>(x) && std::get<bool>(y);
    case 2:
        return std::get<int64_t>(x) < std::get<int64_t>(y);
    case 3:
        return std::get<double>(x) < std::get<double>(y);
    case 4:
        return std::get<std::string>(x) < std::get<std::string>(y);
    case 5: {
        const auto &left = a.asList();
        const auto &right = b.asList();
        const size_t common = std::min(left.size(), right.size());
        for (size_t i = 0; i < common; ++i) {
            // Both directions are tested because a pair with neither side less, such as equal
            // numbers, two maps or a NaN, leaves the decision to the next position. [1, 2] sorts
            // before [1, 3] at the second pair, while [1] sorts before [1, 0] by length. Elements
            // may differ in type: [1] sorts before ["a"].
            if (left[i] < right[i])
                return true;
            if (right[i] < left[i])
                return false;
        }
        return left.size() < right.size();
    }
    case 6:
        return false;
    case 7:
        return std::get<Date>(x).days < std::get<Date>(y).days;
    case 8:
        return std::get<DateTime>(x).millis < std::get<DateTime>(y).millis;
    case 9: {
        const auto &left = std::get<Duration>(x);
        const auto &right = std::get<Duration>(y);
        // One month and 30 days both give key 30, so with equal nanoseconds neither is less,
        // although operator== finds them unequal. Nanoseconds never carry into the key: 25 hours
        // sorts before 1 day.
        const __int128 l = durationDayKey(left);
        const __int128 r = durationDayKey(right);
        if (l != r)
            return l < r;
        return left.nanos < right.nanos;
    }
    default:
        throw std::bad_variant_access();
    }
}

std::string valueToString(const PropertyValue &value) {
    std::string out;
    appendText(out, value);
    return out;
}

} // namespace graph
