#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace graph::storage {
class DataManager;
}

namespace graph::testing {

// Every live node and edge of a database by identifier, with what a reopen, a
// recovery or a rollback must give back: labels, ends, type, the adjacency
// links and the property maps (values rendered as text). Compare two with
// expectSameGraph.
struct NodeDump {
    std::vector<std::int64_t> labels; // label tokens, in the order held
    std::int64_t firstOut = 0, firstIn = 0;
    std::map<std::string, std::string> properties;
    bool operator==(const NodeDump &) const = default;
};

struct EdgeDump {
    std::int64_t source = 0, target = 0, type = 0;
    std::int64_t nextOut = 0, prevOut = 0, nextIn = 0, prevIn = 0;
    std::map<std::string, std::string> properties;
    bool operator==(const EdgeDump &) const = default;
};

struct GraphDump {
    std::map<std::int64_t, NodeDump> nodes;
    std::map<std::int64_t, EdgeDump> edges;
    bool operator==(const GraphDump &) const = default;
};

// Reads the graph as the data layer sees it now, pending changes included.
GraphDump dumpGraph(storage::DataManager &data);

// Nodes and edges compared apart; a failure names each identifier that differs
// (missing, extra or changed) with both sides, the first few of them.
void expectSameGraph(const GraphDump &actual, const GraphDump &expected);

// The same graph named by a node property instead of identifiers, for states
// that compaction, which renumbers, must keep: per node its labels, properties
// and both adjacency lists in list order, each edge as its type, the other
// end's name and its properties. Edges that leave the dump's lists or name a
// missing node show as "?".
struct KeyedNode {
    std::vector<std::int64_t> labels;
    std::map<std::string, std::string> properties;
    std::vector<std::string> out, in;
    bool operator==(const KeyedNode &) const = default;
};
using KeyedGraph = std::map<std::string, KeyedNode>;
KeyedGraph keyedGraph(const GraphDump &dump, const std::string &nameKey);

// One line per entity, for failure messages.
std::string toString(const NodeDump &node);
std::string toString(const EdgeDump &edge);
inline void PrintTo(const NodeDump &node, std::ostream *out) { *out << toString(node); }
inline void PrintTo(const EdgeDump &edge, std::ostream *out) { *out << toString(edge); }

} // namespace graph::testing
