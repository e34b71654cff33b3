#include "query/indexes/PropertyValuesDiffer.hpp"

#include <cmath>

namespace graph::query::indexes {

bool propertyValuesDiffer(const PropertyValue &a, const PropertyValue &b) {
    const auto &left = a.variant();
    const auto &right = b.variant();
    if (left.index() != right.index())
        return true;
    // A NaN counts as changed whatever value equality says about it.
    if (const auto *x = std::get_if<double>(&left)) {
        const double y = std::get<double>(right);
        return std::isnan(*x) || std::isnan(y) || *x != y;
    }
    return !(a == b);
}

} // namespace graph::query::indexes
