#pragma once

#include "driver/DriverValue.hpp"
#include "driver/EntityView.hpp"
#include "driver/Errors.hpp"
#include "driver/ResultSet.hpp"

#include <climits>
#include <cstdint>

// Argument and shape checks shared by the result getters and the
// value-reference calls.
namespace qob {

// Host indices are unsigned 32-bit; one above INT32_MAX is a negative int the
// host passed, reported as such instead of as a huge index.
inline std::size_t checkedIndex(std::uint32_t index, const char *name) {
    if (index > static_cast<std::uint32_t>(INT32_MAX))
        throw ApiError(QOB_DRIVER_INVALID_ARGUMENT, std::string(name) + " must not be negative");
    return index;
}

// A count written to the host's int.
inline int countAsInt(std::size_t count, const char *what) {
    if (count > static_cast<std::size_t>(INT_MAX))
        throw ApiError(QOB_DRIVER_INVALID_ARGUMENT, std::string("out_value cannot hold the ") + what);
    return static_cast<int>(count);
}

template <std::size_t Index>
auto &payload(const qob_driver_value &value) {
    return std::get<Index>(value.data);
}

inline bool holds(const qob_driver_value &value, std::size_t index) {
    return !value.data.valueless_by_exception() && value.data.index() == index;
}

inline const Node &requireNode(const qob_driver_value &value) {
    if (!holds(value, kNode) || !payload<kNode>(value))
        throwTypeMismatch("node", value);
    return *payload<kNode>(value);
}

inline const Edge &requireEdge(const qob_driver_value &value) {
    if (!holds(value, kEdge) || !payload<kEdge>(value))
        throwTypeMismatch("edge", value);
    return *payload<kEdge>(value);
}

inline const ValueMap &requireMap(const qob_driver_value &value) {
    if (!holds(value, kValueMap) || !payload<kValueMap>(value))
        throwTypeMismatch("map", value);
    return *payload<kValueMap>(value);
}

// Properties of a node or an edge.
inline const ValueHashMap &entityProperties(const qob_driver_value &value) {
    if (holds(value, kNode) && payload<kNode>(value))
        return payload<kNode>(value)->properties;
    if (holds(value, kEdge) && payload<kEdge>(value))
        return payload<kEdge>(value)->properties;
    throwTypeMismatch("node or edge", value);
}

inline const std::string &labelAt(const Node &node, std::uint32_t labelIndex) {
    const std::size_t index = checkedIndex(labelIndex, "label_index");
    if (index >= nodeLabelCount(node))
        outOfRange("node label index is out of range");
    return nodeLabel(node, index);
}

// The number of elements of a float list, string list or value list.
inline std::size_t listSize(const qob_driver_value &value) {
    if (holds(value, kFloatList))
        return payload<kFloatList>(value).size();
    if (holds(value, kStringList))
        return payload<kStringList>(value).size();
    if (holds(value, kValueList) && payload<kValueList>(value))
        return payload<kValueList>(value)->elements.size();
    throwTypeMismatch("list", value);
}

inline void checkListIndex(std::size_t size, std::uint32_t index) {
    if (checkedIndex(index, "index") >= size)
        outOfRange("list index is out of range");
}

// The element of a value list; the value must be one.
inline const qob_driver_value &valueListElement(const qob_driver_value &list, std::uint32_t index) {
    if (!holds(list, kValueList) || !payload<kValueList>(list))
        throwTypeMismatch("list", list);
    const auto &elements = payload<kValueList>(list)->elements;
    checkListIndex(elements.size(), index);
    return elements[index];
}

template <std::size_t Index>
const auto &requireScalar(const qob_driver_value &value, const char *expected) {
    if (!holds(value, Index))
        throwTypeMismatch(expected, value);
    return payload<Index>(value);
}

} // namespace qob
