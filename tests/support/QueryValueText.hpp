#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "values/PropertyValue.hpp"

namespace graph::testing {

// The one text of each result value in the query test files, so a file's
// expected rows are written once and every runner compares strings:
//
//   null, true, false       as written
//   integer                 decimal: -12
//   double                  shortest round trip, always with '.' or 'e':
//                           1.0, 0.1, 1e+20, NaN, Infinity, -Infinity
//   string                  single-quoted; \' \\ \n \t escaped: 'it\'s'
//   list                    [1, 'a', null]
//   map                     keys sorted: {a: 1, b: [2]}
//   node                    labels sorted, then properties: (:A:B {name: 'x'}), ()
//   relationship            [:KNOWS {since: 2001}], [:R]
//   date, datetime,         their own text: 2024-01-31, 2024-01-31T10:00:00,
//   duration                P1DT2H
std::string valueText(const PropertyValue &value);
std::string nodeText(std::vector<std::string> labels, const PropertyMap &properties);
std::string edgeText(const std::string &type, const PropertyMap &properties);

// Reads a value written as above (no nodes, relationships or temporal
// values; keys may also be back-quoted). Throws std::invalid_argument naming
// the position of the first character it cannot read.
PropertyValue parseValueText(std::string_view text);

} // namespace graph::testing
