#pragma once

#include "qob_driver.h"
#include "values/PropertyValue.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace graph::query {
class QueryGuard;
}

namespace qob {

struct Node;
struct Edge;
struct ValueList;
struct ValueMap;

} // namespace qob

// A value the host passes in or gets back. The alternative index is fixed:
// 0 null, 1 bool, 2 int64, 3 double, 4 string, 5 node, 6 edge, 7 float list,
// 8 string list, 9 value list, 10 value map. Strings and the two plain lists
// are owned; the rest are shared holders, so copies share them (cloneValue
// copies deeply). A value whose assignment threw holds nothing and every
// conversion refuses it. No locking: one value is used by one thread at a time.
struct qob_driver_value {
    using Variant = std::variant<std::monostate, bool, std::int64_t, double, std::string, std::shared_ptr<qob::Node>,
                                 std::shared_ptr<qob::Edge>, std::vector<float>, std::vector<std::string>,
                                 std::shared_ptr<qob::ValueList>, std::shared_ptr<qob::ValueMap>>;
    Variant data;
};

namespace qob {

enum ValueIndex : std::size_t {
    kNull = 0,
    kBool,
    kInt64,
    kDouble,
    kString,
    kNode,
    kEdge,
    kFloatList,
    kStringList,
    kValueList,
    kValueMap
};

using ValueHashMap = std::unordered_map<std::string, qob_driver_value>;

// Nodes and edges are built once, from a result cell, and never changed.
struct Node {
    std::int64_t id = 0;
    std::string label; // the first of labels, empty when there is none
    std::vector<std::string> labels;
    ValueHashMap properties;
};

struct Edge {
    std::int64_t id = 0;
    std::int64_t source = 0;
    std::int64_t target = 0;
    std::string type;
    ValueHashMap properties;
};

struct ValueList {
    std::vector<qob_driver_value> elements;
};

// A map value in the order its keys are numbered (map_key) and written as
// JSON: a map from a result in the order MapOrder shows its entries, a map
// the host builds in the order it set them.
struct ValueMap {
    using Entry = std::pair<std::string, qob_driver_value>;

    // A new key goes last; a key set again keeps its place.
    void set(std::string key, qob_driver_value value);
    // Null when the key is absent.
    const qob_driver_value *find(const std::string &key) const;
    std::size_t size() const { return entries_.size(); }
    void reserve(std::size_t count);
    const std::vector<Entry> &entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> positions_;
};

template <typename T>
qob_driver_value makeValue(T &&payload) {
    qob_driver_value value;
    value.data = std::forward<T>(payload);
    return value;
}

// Deep copy: value lists and maps get new holders; nodes and edges stay shared.
qob_driver_value cloneValue(const qob_driver_value &value);

// A result cell's or an entity property's engine value: lists and maps become
// value lists and maps (so the properties JSON keeps every nested value's
// type), temporal values their text.
qob_driver_value toDriverValue(const graph::PropertyValue &value);
// A parameter or property value going into the engine. Nodes and edges become
// null; string-list elements that are plain decimal numerals ("-12", "3.5",
// "1e3") become integers or doubles, every other text stays a string. Throws std::bad_variant_access for a value that holds nothing.
// With a guard, converting counts as the statement's work: one tick per list
// element and map entry, so a huge parameter is stopped by its limits.
graph::PropertyValue toEngineValue(const qob_driver_value &value, graph::query::QueryGuard *guard = nullptr);

// Refuses, with an invalid-argument error naming what, a value that would
// nest lists and maps deeper than graph::query::kMaxNestingDepth once placed
// levelsAbove levels down (a scalar is level 0), or, with checkText, holds a
// string or map key that is not UTF-8. Walks without recursion, so it can run
// before the recursive copies and conversions.
void checkIncoming(const qob_driver_value &value, std::size_t levelsAbove, const std::string &what,
                   bool checkText = true);

// Type codes seen by the host (QOB_DRIVER_TYPE_*) and their names.
int valueTypeOf(const qob_driver_value &value) noexcept;
const char *valueTypeName(int code) noexcept;
// 400 "type mismatch: expected <expected>, got <name of found's type>".
[[noreturn]] void throwTypeMismatch(const char *expected, const qob_driver_value &found);

} // namespace qob

// A parameter set: name to value, names compared bytewise.
struct qob_driver_params {
    qob::ValueHashMap values;
};
