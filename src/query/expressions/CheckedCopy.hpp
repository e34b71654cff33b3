#pragma once

#include <cstddef>

#include "values/PropertyValue.hpp"

namespace graph::query {
class QueryGuard;
}

namespace graph::query::expressions {

// Copies of list and map elements that count toward a run's limits, for the
// places that build a new list or map out of an existing one (a slice, a
// map taken out of a shared value). The new array is charged to the guard
// before it is made, each element ticks it, and long text is charged by its
// length, so a large copy stops at the time-out or the memory limit rather
// than after it. Nested lists and maps stay shared with the source. Without
// a guard these are plain copies.

// Elements [from, to) of list; from <= to <= list.size().
PropertyList copyElements(const PropertyList &list, std::size_t from, std::size_t to, QueryGuard *guard);
PropertyMap copyEntries(const PropertyMap &map, QueryGuard *guard);
// The entries of a map value: taken over when no copy shares them, else
// copied as copyEntries does. Leaves value an empty map.
PropertyMap takeEntries(PropertyValue &value, QueryGuard *guard);

} // namespace graph::query::expressions
