#include "query/expressions/ValueComparison.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <variant>

#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/PathElement.hpp"
#include "query/expressions/RegexMatcher.hpp"
#include "query/QueryGuard.hpp"

namespace graph::query::expressions {

namespace {

enum class Order { Less, Equal, Greater, Unordered };

// Comparing two lists or maps walks their elements: a long walk counts
// toward the running statement's limits before it starts.
void countCompared(std::size_t elements) {
    if (elements >= 64)
        QueryGuard::tickManyCurrent(elements);
}

// Two list elements that are both integers or both texts, ordered inline: a
// sort by list keys compares mostly such elements, and the general road pays
// out-of-line type reads and calls for each. False leaves the pair to it.
inline bool compareSameScalar(const PropertyValue &a, const PropertyValue &b, int &order) {
    const PropertyValue::Variant &x = a.variant();
    const PropertyValue::Variant &y = b.variant();
    if (x.index() != y.index())
        return false;
    if (const int64_t *left = std::get_if<int64_t>(&x)) {
        const int64_t right = *std::get_if<int64_t>(&y);
        order = (*left > right) - (*left < right);
        return true;
    }
    if (const std::string *left = std::get_if<std::string>(&x)) {
        const int c = left->compare(*std::get_if<std::string>(&y));
        order = (c > 0) - (c < 0);
        return true;
    }
    return false;
}

bool isNumber(const PropertyValue &value) {
    const PropertyType type = value.getType();
    return type == PropertyType::INTEGER || type == PropertyType::DOUBLE;
}

// Exact comparison of an integer with a double: converting the integer to
// double would round above 2^53 and call 2^53 + 1 equal to 2^53.
Order compareIntegerWithDouble(int64_t integer, double real) {
    if (std::isnan(real))
        return Order::Unordered;
    if (real >= 9223372036854775808.0)
        return Order::Less;
    if (real < -9223372036854775808.0)
        return Order::Greater;
    const double whole = std::trunc(real);
    const auto truncated = static_cast<int64_t>(whole);
    if (integer != truncated)
        return integer < truncated ? Order::Less : Order::Greater;
    const double fraction = real - whole;
    if (fraction > 0.0)
        return Order::Less;
    if (fraction < 0.0)
        return Order::Greater;
    return Order::Equal;
}

// Both values are numbers; at least one of them is a double.
Order compareMixedNumbers(const PropertyValue &a, const PropertyValue &b) {
    if (a.getType() == PropertyType::INTEGER)
        return compareIntegerWithDouble(a.asInteger(), b.asDouble());
    if (b.getType() == PropertyType::INTEGER) {
        const Order reversed = compareIntegerWithDouble(b.asInteger(), a.asDouble());
        if (reversed == Order::Less)
            return Order::Greater;
        if (reversed == Order::Greater)
            return Order::Less;
        return reversed;
    }
    const double x = a.asDouble();
    const double y = b.asDouble();
    if (x < y)
        return Order::Less;
    if (x > y)
        return Order::Greater;
    return x == y ? Order::Equal : Order::Unordered;
}

// The text form a text operator reads: a string where it is held (no copy of
// a long text per row), any other value rendered here and charged as built.
class OperandText {
public:
    explicit OperandText(const PropertyValue &value) {
        if (const auto *text = std::get_if<std::string>(&value.variant())) {
            view_ = *text;
            return;
        }
        built_ = valueToString(value);
        if (built_.size() >= 1024)
            QueryGuard::chargeCurrent(built_.size());
        view_ = built_;
    }
    OperandText(const OperandText &) = delete;
    OperandText &operator=(const OperandText &) = delete;

    std::string_view view() const { return view_; }

private:
    std::string built_;
    std::string_view view_;
};

// A scan over bytes bytes of texts already held counts as work: a unit per
// KiB, so a long text searched on every row meets the checks.
void countScanned(std::size_t bytes) {
    if (bytes >= 1024)
        QueryGuard::workCurrent(bytes);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    countScanned(prefix.size());
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    countScanned(suffix.size());
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A plain search compares the needle at each place its first byte occurs:
// fastest for short needles, but a long needle over a text of its own bytes
// costs their product, so those go to memmem, which stays linear.
constexpr std::size_t kLinearSearchNeedle = 64;

bool contains(std::string_view text, std::string_view needle) {
    countScanned(text.size() + needle.size());
    if (needle.size() <= kLinearSearchNeedle)
        return text.find(needle) != std::string_view::npos;
    return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

// Position of a value's kind in the sort order; integers and doubles share
// one. Read from the variant's index, inline: a sort asks it twice per
// compared element.
int orderRank(const PropertyValue &value) {
    // By alternative: null, boolean, integer, double, string, list, map,
    // date, date-time, duration.
    static constexpr int kRankOfIndex[] = {8, 0, 1, 1, 2, 3, 4, 5, 6, 7};
    static_assert(std::variant_size_v<PropertyValue::Variant> == std::size(kRankOfIndex));
    const std::size_t index = value.variant().index();
    return index < std::size(kRankOfIndex) ? kRankOfIndex[index] : 9;
}

// The elements of a value known to be a list, read in place (asList checks
// the kind again out of line).
const PropertyList &elementsOf(const PropertyValue &list) {
    return std::get_if<PropertyValue::SharedList>(&list.variant())->get();
}

int compareNumbersForOrder(const PropertyValue &a, const PropertyValue &b) {
    if (a.getType() == PropertyType::INTEGER && b.getType() == PropertyType::INTEGER)
        return a.asInteger() < b.asInteger() ? -1 : a.asInteger() > b.asInteger() ? 1 : 0;
    const bool nanA = a.getType() == PropertyType::DOUBLE && std::isnan(a.asDouble());
    const bool nanB = b.getType() == PropertyType::DOUBLE && std::isnan(b.asDouble());
    if (nanA || nanB)
        return nanA == nanB ? 0 : nanA ? 1 : -1;
    switch (compareMixedNumbers(a, b)) {
    case Order::Less:
        return -1;
    case Order::Greater:
        return 1;
    default:
        return 0;
    }
}

std::vector<const std::pair<const std::string, PropertyValue> *> sortedEntries(const PropertyMap &map) {
    std::vector<const std::pair<const std::string, PropertyValue> *> entries;
    entries.reserve(map.size());
    for (const auto &entry : map)
        entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto *x, const auto *y) { return x->first < y->first; });
    return entries;
}

int compareMapsForOrder(const PropertyMap &a, const PropertyMap &b) {
    countCompared(std::min(a.size(), b.size()));
    const auto x = sortedEntries(a);
    const auto y = sortedEntries(b);
    const size_t common = std::min(x.size(), y.size());
    for (size_t i = 0; i < common; ++i)
        if (const int c = x[i]->first.compare(y[i]->first); c != 0)
            return c < 0 ? -1 : 1;
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    for (size_t i = 0; i < x.size(); ++i)
        if (const int c = compareForOrder(x[i]->second, y[i]->second); c != 0)
            return c;
    return 0;
}

} // namespace

int compareForOrder(const PropertyValue &a, const PropertyValue &b) {
    const int rankA = orderRank(a);
    const int rankB = orderRank(b);
    if (rankA != rankB)
        return rankA < rankB ? -1 : 1;
    switch (rankA) {
    case 1:
        return compareNumbersForOrder(a, b);
    case 3: {
        const PropertyList &x = elementsOf(a);
        const PropertyList &y = elementsOf(b);
        const size_t common = std::min(x.size(), y.size());
        countCompared(common);
        for (size_t i = 0; i < common; ++i) {
            int c;
            if (!compareSameScalar(x[i], y[i], c))
                c = compareForOrder(x[i], y[i]);
            if (c != 0)
                return c;
        }
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    }
    case 4:
        return compareMapsForOrder(a.asMap(), b.asMap());
    case 8:
    case 9:
        return 0;
    default:
        return PropertyValue::lessSameType(a, b) ? -1 : PropertyValue::lessSameType(b, a) ? 1 : 0;
    }
}

bool valuesEqual(const PropertyValue &a, const PropertyValue &b) {
    const PropertyType typeA = a.getType();
    const PropertyType typeB = b.getType();
    if (typeA != typeB)
        return isNumber(a) && isNumber(b) && compareMixedNumbers(a, b) == Order::Equal;
    if (typeA == PropertyType::LIST) {
        const PropertyList &x = a.asList();
        const PropertyList &y = b.asList();
        if (x.size() != y.size())
            return false;
        countCompared(x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            // Marked integers (entities) compare as entities below.
            if (int c; x[i].entityMark() == EntityMark::NONE && compareSameScalar(x[i], y[i], c)) {
                if (c != 0)
                    return false;
                continue;
            }
            if (!valuesEqual(x[i], y[i]))
                return false;
        }
        return true;
    }
    if (typeA == PropertyType::INTEGER && a.entityMark() != EntityMark::NONE && b.entityMark() != EntityMark::NONE)
        return PathElement::of(a) == PathElement::of(b);
    if (typeA == PropertyType::MAP) {
        const PropertyMap &x = a.asMap();
        const PropertyMap &y = b.asMap();
        if (x.size() != y.size())
            return false;
        countCompared(x.size());
        for (const auto &[key, value] : x) {
            const auto found = y.find(key);
            if (found == y.end() || !valuesEqual(value, found->second))
                return false;
        }
        return true;
    }
    return a == b;
}

bool valueLess(const PropertyValue &a, const PropertyValue &b) {
    const PropertyType typeA = a.getType();
    const PropertyType typeB = b.getType();
    if (typeA != typeB) {
        if (isNumber(a) && isNumber(b))
            return compareMixedNumbers(a, b) == Order::Less;
        // Alternative index gives the type order; a valueless value (npos) is last.
        return a.variant().index() < b.variant().index();
    }
    if (typeA == PropertyType::MAP || typeA == PropertyType::UNKNOWN)
        return false;
    if (typeA == PropertyType::LIST) {
        const PropertyList &x = a.asList();
        const PropertyList &y = b.asList();
        const size_t common = std::min(x.size(), y.size());
        countCompared(common);
        for (size_t i = 0; i < common; ++i) {
            if (int c; compareSameScalar(x[i], y[i], c)) {
                if (c != 0)
                    return c < 0;
                continue;
            }
            if (valueLess(x[i], y[i]))
                return true;
            if (valueLess(y[i], x[i]))
                return false;
        }
        return x.size() < y.size();
    }
    return PropertyValue::lessSameType(a, b);
}

PropertyValue evaluateComparison(BinaryOperatorType op, const PropertyValue &left, const PropertyValue &right) {
    const bool bothMaps = left.getType() == PropertyType::MAP && right.getType() == PropertyType::MAP;
    const bool ordering = op == BinaryOperatorType::LESS_THAN || op == BinaryOperatorType::GREATER_THAN ||
                          op == BinaryOperatorType::LESS_EQUAL || op == BinaryOperatorType::GREATER_EQUAL;
    // A string is neither above nor below a number: null, so a filter drops the
    // row exactly as an index range over one kind of value leaves it out.
    if (ordering && orderRank(left) != orderRank(right))
        return PropertyValue();
    switch (op) {
    case BinaryOperatorType::EQUAL:
        return valuesEqual(left, right);
    case BinaryOperatorType::NOT_EQUAL:
        return !valuesEqual(left, right);
    case BinaryOperatorType::LESS_THAN:
        return !bothMaps && valueLess(left, right);
    case BinaryOperatorType::GREATER_THAN:
        return !bothMaps && valueLess(right, left);
    case BinaryOperatorType::LESS_EQUAL:
        return bothMaps || !valueLess(right, left);
    case BinaryOperatorType::GREATER_EQUAL:
        return bothMaps || !valueLess(left, right);
    case BinaryOperatorType::STARTS_WITH:
        return startsWith(OperandText(left).view(), OperandText(right).view());
    case BinaryOperatorType::ENDS_WITH:
        return endsWith(OperandText(left).view(), OperandText(right).view());
    case BinaryOperatorType::CONTAINS:
        return contains(OperandText(left).view(), OperandText(right).view());
    case BinaryOperatorType::REGEX_MATCH:
        return RegexMatcher::fullMatch(OperandText(left).view(), valueToString(right));
    default:
        throw ExpressionEvaluationException("Unknown binary operator");
    }
}

} // namespace graph::query::expressions
