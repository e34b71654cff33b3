/*
 * Checks index lookups against a plain scan of the graph. All nodes and edges are first read into
 * memory with their properties, and labels and types are grouped by name. Each probe is then
 * answered twice, by the index and by testing every entity in memory, and the two id lists must be
 * equal. Both sides are brought into sorted order without repeats, so order and duplicates in an
 * index's answer do not matter.
 */
#include "support/IndexScanCheck.hpp"

#include "query/indexes/PropertyValuesDiffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace graph::query::indexes::testing {
namespace {

using Ids = std::vector<std::int64_t>;
using Entities = std::vector<std::pair<std::int64_t, PropertyMap>>;

Ids sorted(Ids ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// A null never equals anything, not even another null, so a probe for null expects no ids.
bool equalValues(const PropertyValue &a, const PropertyValue &b) { return !a.isNull() && !propertyValuesDiffer(a, b); }

// Collects the ids whose properties satisfy the test, which makes it the expected answer for
// value, range and composite probes.
template <typename Match>
Ids scan(const Entities &entities, Match &&match) {
    Ids ids;
    for (const auto &[id, map] : entities) {
        if (match(map))
            ids.push_back(id);
    }
    // Range reads list pending entities before stored ones.
    return sorted(std::move(ids));
}

bool holds(const PropertyMap &map, const std::string &key, const PropertyValue &value) {
    const auto found = map.find(key);
    return found != map.end() && equalValues(found->second, value);
}

// Anything but an integer is read as a double, so callers must pass a number.
double number(const PropertyValue &v) {
    return v.getType() == PropertyType::INTEGER ? static_cast<double>(v.asInteger()) : v.asDouble();
}

// Both bounds are inclusive and a null bound is open. For 2 to 5, the values 2 and 5.0 match,
// while 5.5 and the string "3" do not. An entity without the key never matches.
bool inRange(const PropertyMap &map, const ScanProbes::Range &range) {
    const auto found = map.find(range.key);
    if (found == map.end())
        return false;
    const PropertyType type = found->second.getType();
    if (range.low.isNull() && range.high.isNull()) {
        // No bound: every value a range can order.
        return type == PropertyType::INTEGER || type == PropertyType::STRING || type == PropertyType::BOOLEAN ||
               (type == PropertyType::DOUBLE && !std::isnan(found->second.asDouble()));
    }
    // As soon as one bound is given, only numbers can match. A NaN drops out too, since its
    // comparisons are false.
    if (type != PropertyType::INTEGER && type != PropertyType::DOUBLE)
        return false;
    const double x = number(found->second);
    return (range.low.isNull() || x >= number(range.low)) && (range.high.isNull() || x <= number(range.high));
}

} // namespace

void expectIndexesEqualScan(storage::DataManager &data, const IndexManager &indexes, const ScanProbes &probes) {
    constexpr std::int64_t kAll = std::numeric_limits<std::int64_t>::max();
    std::map<std::string, std::set<std::int64_t>> byLabel, byType;
    Entities nodes, edges;
    for (const Node &n : data.getNodesInRange(1, kAll, 1u << 20)) {
        // A node with several labels is entered under each of them.
        for (std::int64_t token : n.getLabels())
            byLabel[data.getTokenName(token)].insert(n.id);
        nodes.emplace_back(n.id, data.getNodeProperties(n.id));
    }
    for (const Edge &e : data.getEdgesInRange(1, kAll, 1u << 20)) {
        byType[data.getTokenName(e.typeTokenId)].insert(e.id);
        edges.emplace_back(e.id, data.getEdgeProperties(e.id));
    }

    for (const std::string &label : probes.labels) {
        // A label that no node has creates an empty set here, so the index is expected to return
        // nothing for it.
        const auto &want = byLabel[label];
        EXPECT_EQ(sorted(indexes.findNodeIdsByLabel(label)), Ids(want.begin(), want.end())) << "label " << label;
    }
    for (const std::string &type : probes.types) {
        const auto &want = byType[type];
        // Edge types are looked up in the label index of the edge index set.
        EXPECT_EQ(sorted(indexes.getEdgeIndexes()->getLabelIndex()->find(type)), Ids(want.begin(), want.end()))
            << "type " << type;
    }
    for (const auto &[key, value] : probes.nodeValues) {
        const Ids want = scan(nodes, [&](const PropertyMap &m) { return holds(m, key, value); });
        EXPECT_EQ(sorted(indexes.findNodeIdsByProperty(key, value)), want) << key << " = " << valueToString(value);
    }
    for (const ScanProbes::Range &range : probes.nodeRanges) {
        // The bounds go to the index unchanged, nulls included, so both sides must read an open
        // bound alike.
        const Ids want = scan(nodes, [&](const PropertyMap &m) { return inRange(m, range); });
        EXPECT_EQ(sorted(indexes.findNodeIdsByPropertyRange(range.key, range.low, range.high)), want)
            << range.key << " in [" << valueToString(range.low) << ", " << valueToString(range.high) << "]";
    }
    for (const ScanProbes::Composite &composite : probes.composites) {
        // A node must match every key with the value at the same position, so values needs at
        // least as many entries as keys. The test stops at the first key that fails.
        const Ids want = scan(nodes, [&](const PropertyMap &m) {
            for (std::size_t i = 0; i < composite.keys.size(); ++i) {
                if (!holds(m, composite.keys[i], composite.values[i]))
                    return false;
            }
            return true;
        });
        // Builds text such as "a = 1, b = 2" for the failure message.
        std::string shown;
        for (std::size_t i = 0; i < composite.keys.size(); ++i)
            shown += (i ? ", " : "") + composite.keys[i] + " = " + valueToString(composite.values[i]);
        EXPECT_EQ(sorted(indexes.findNodeIdsByCompositeIndex(composite.keys, composite.values)), want)
            << "(" << shown << ")";
    }
    // The same equality test as for nodes, run over the edges' properties.
    for (const auto &[key, value] : probes.edgeValues) {
        const Ids want = scan(edges, [&](const PropertyMap &m) { return holds(m, key, value); });
        EXPECT_EQ(sorted(indexes.findEdgeIdsByProperty(key, value)), want) << key << " = " << valueToString(value);
    }
}

} // namespace graph::query::indexes::testing
