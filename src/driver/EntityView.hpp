#pragma once

#include "driver/DriverValue.hpp"

#include <cstddef>
#include <string>

namespace qob {

// How the host sees a node's labels: `labels` when it has any, else the
// primary `label` alone when that is set.
std::size_t nodeLabelCount(const Node &node);
// index must be below nodeLabelCount.
const std::string &nodeLabel(const Node &node, std::size_t index);

// The JSON object of a property map, in the map's iteration order, without
// whitespace. Doubles are written in the shortest form that reads back as the
// same double; NaN and infinities, which JSON cannot hold, as null; nodes and
// edges as null.
std::string propertiesToJson(const ValueHashMap &properties);
void writeJsonValue(std::string &out, const qob_driver_value &value);
// A JSON string literal; bytes pass through except the quote, the backslash
// and the control bytes below 0x20, which are escaped.
void writeJsonString(std::string &out, const std::string &text);

} // namespace qob
