#pragma once

#include <string>
#include <vector>

#include "values/PropertyValue.hpp"

namespace graph {

// The one order in which a map's entries are shown, wherever a map becomes
// text or reaches a host: the entries that name a path element (_type, _id,
// _reltype, _start, _end, in that order) first, then the others by key,
// bytewise. It depends on the keys alone, so equal maps read the same however
// they were built.
bool shownBefore(const std::string &a, const std::string &b);

// The map's entries in that order; the pointers are into map.
std::vector<const PropertyMap::value_type *> entriesInShownOrder(const PropertyMap &map);

} // namespace graph
