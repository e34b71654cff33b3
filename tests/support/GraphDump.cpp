/*
 * Copies a graph into ordered maps of plain values, so that two states can be compared after the
 * store has moved on. dumpGraph reads nodes and edges with their links and properties, and
 * expectSameGraph compares two such dumps id by id. keyedGraph works on a dump alone: it follows
 * the links inside it and replaces ids with names, which gives a form that does not depend on
 * numbering. The toString functions supply the text for failure messages and for the edges in the
 * keyed form.
 */
#include "support/GraphDump.hpp"

#include "storage/data/DataManager.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace graph::testing {

namespace {

constexpr std::int64_t kAll = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kNoLimit = 1u << 24;

std::map<std::string, std::string> render(const PropertyMap &properties) {
    std::map<std::string, std::string> out;
    for (const auto &[key, value] : properties)
        out[key] = valueToString(value);
    return out;
}

std::string toString(const std::map<std::string, std::string> &properties) {
    std::string out = "{";
    // The size exceeds 1 once something follows the brace, so the first entry gets no comma.
    for (const auto &[key, value] : properties)
        out += (out.size() > 1 ? ", " : "") + key + ": " + value;
    return out + "}";
}

// Walks both maps side by side in id order. With actual ids 1, 2, 4 and expected ids 1, 3, 4, it
// compares the 1s, reports 2 as extra and 3 as missing, then compares the 4s. Equal entries add no
// line.
template <typename T>
std::string differences(const char *kind, const std::map<std::int64_t, T> &actual,
                        const std::map<std::int64_t, T> &expected) {
    constexpr std::size_t kLimit = 8;
    std::vector<std::string> lines;
    auto a = actual.begin();
    auto e = expected.begin();
    while (a != actual.end() || e != expected.end()) {
        const std::string name = std::string(kind) + " ";
        // The end tests come before the id comparison, so an iterator at its end is not
        // dereferenced.
        if (e == expected.end() || (a != actual.end() && a->first < e->first)) {
            lines.push_back(name + std::to_string(a->first) + " is extra: " + toString(a->second));
            ++a;
        } else if (a == actual.end() || e->first < a->first) {
            lines.push_back(name + std::to_string(e->first) + " is missing: " + toString(e->second));
            ++e;
        } else {
            if (!(a->second == e->second))
                lines.push_back(name + std::to_string(a->first) + " is " + toString(a->second) + "\n    expected " +
                                toString(e->second));
            ++a;
            ++e;
        }
    }
    std::string out;
    // With 11 differences, eight are listed and the last line says "... 3 more".
    for (std::size_t i = 0; i < lines.size() && i < kLimit; ++i)
        out += "\n  " + lines[i];
    if (lines.size() > kLimit)
        out += "\n  ... " + std::to_string(lines.size() - kLimit) + " more";
    return out;
}

} // namespace

GraphDump dumpGraph(storage::DataManager &data) {
    GraphDump out;
    for (const Node &node : data.getNodesInRange(1, kAll, kNoLimit)) {
        NodeDump &entry = out.nodes[node.id];
        entry.labels = node.getLabels();
        entry.firstOut = node.firstOutEdgeId;
        entry.firstIn = node.firstInEdgeId;
        // Properties are fetched by id in a separate call, not taken from the node just read.
        entry.properties = render(data.getNodeProperties(node.id));
    }
    for (const Edge &edge : data.getEdgesInRange(1, kAll, kNoLimit)) {
        EdgeDump &entry = out.edges[edge.id];
        entry.source = edge.sourceNodeId;
        entry.target = edge.targetNodeId;
        entry.type = edge.typeTokenId;
        entry.nextOut = edge.nextOutEdgeId;
        entry.prevOut = edge.prevOutEdgeId;
        entry.nextIn = edge.nextInEdgeId;
        entry.prevIn = edge.prevInEdgeId;
        entry.properties = render(data.getEdgeProperties(edge.id));
    }
    return out;
}

KeyedGraph keyedGraph(const GraphDump &dump, const std::string &nameKey) {
    // Gives "?" both for an id that is not in the dump and for a node without the naming property.
    auto nameOf = [&](std::int64_t id) {
        const auto node = dump.nodes.find(id);
        if (node == dump.nodes.end() || !node->second.properties.count(nameKey))
            return std::string("?");
        return node->second.properties.at(nameKey);
    };
    // A list longer than the dump's edges has a cycle.
    auto walk = [&](std::int64_t first, bool outgoing) {
        std::vector<std::string> list;
        // With 3 edges the walk stops at 4 entries at the latest, so a cycle ends and still shows
        // as a list that is too long.
        for (std::int64_t e = first; e != 0 && list.size() <= dump.edges.size();) {
            const auto edge = dump.edges.find(e);
            if (edge == dump.edges.end()) {
                list.push_back("?");
                break;
            }
            const EdgeDump &d = edge->second;
            // An outgoing edge of type 7 to node b without properties reads "7>b {}", and the same
            // edge seen from b, coming from a, reads "7<a {}".
            list.push_back(std::to_string(d.type) + (outgoing ? ">" : "<") +
                           nameOf(outgoing ? d.target : d.source) + " " + toString(d.properties));
            e = outgoing ? d.nextOut : d.nextIn;
        }
        return list;
    };
    KeyedGraph out;
    for (const auto &[id, node] : dump.nodes) {
        // Names must be unique among the nodes: with two of the same name, the one with the higher
        // id replaces the other's entry.
        KeyedNode &entry = out[nameOf(id)];
        entry.labels = node.labels;
        entry.properties = node.properties;
        entry.out = walk(node.firstOut, true);
        entry.in = walk(node.firstIn, false);
    }
    return out;
}

void expectSameGraph(const GraphDump &actual, const GraphDump &expected) {
    // The differences are worked out only on failure, since gtest evaluates the streamed message
    // only then.
    EXPECT_TRUE(actual.nodes == expected.nodes) << "nodes differ:" << differences("node", actual.nodes, expected.nodes);
    EXPECT_TRUE(actual.edges == expected.edges) << "edges differ:" << differences("edge", actual.edges, expected.edges);
}

// Labels 3 and 5, first outgoing edge 9 and no incoming edge give "(:3:5 out 9 in 0 {})".
std::string toString(const NodeDump &node) {
    std::string labels;
    for (std::int64_t label : node.labels)
        labels += ":" + std::to_string(label);
    return "(" + labels + " out " + std::to_string(node.firstOut) + " in " + std::to_string(node.firstIn) + " " +
           toString(node.properties) + ")";
}

// Each pair of links is shown as previous<>next, as in "[1 -7-> 2 out 0<>5 in 4<>0 {}]".
std::string toString(const EdgeDump &edge) {
    return "[" + std::to_string(edge.source) + " -" + std::to_string(edge.type) + "-> " + std::to_string(edge.target) +
           " out " + std::to_string(edge.prevOut) + "<>" + std::to_string(edge.nextOut) + " in " +
           std::to_string(edge.prevIn) + "<>" + std::to_string(edge.nextIn) + " " + toString(edge.properties) + "]";
}

} // namespace graph::testing
