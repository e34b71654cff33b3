#pragma once

#include "storage/data/DataManager.hpp"
#include "values/PropertyValue.hpp"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace graph::query::indexes {
class IndexManager;
}

namespace graph::storage::testing {

// A graph named by the keys in its "k" properties, so that two databases (or a
// database and the model of what was committed) compare without identifiers.
struct KeyedGraph {
    using Props = std::map<std::string, std::string>;
    struct NodeEntry {
        std::string label;
        Props props;
        bool operator==(const NodeEntry &) const = default;
    };
    struct EdgeEntry {
        std::string from, to, type;
        Props props;
        bool operator==(const EdgeEntry &) const = default;
    };
    std::map<std::string, NodeEntry> nodes;
    std::map<std::string, EdgeEntry> edges;
    bool operator==(const KeyedGraph &) const = default;
};

// Identifiers of the keyed entities in one open database.
struct KeyIds {
    std::map<std::string, std::int64_t> nodes, edges;
};

// One change of a transaction. Node labels are L0-L2, edge types T0-T1; every
// node has an integer "g" (0-7) and every edge an integer "w" (0-4), the indexed
// properties; "v" is a text, a quarter of them long enough (300-1,500 bytes) to
// spill into a blob chain.
struct GraphOp {
    enum Kind { CreateNode, CreateEdge, UpdateNode, UpdateEdge, DeleteEdge, DeleteNode } kind;
    std::string key, from, to, label;
    PropertyMap props;
};

// Chooses a transaction of 1-6 changes against model and applies them to it;
// `tag` makes the texts of different transactions differ. Keys never repeat
// within one model's lifetime (nextKey counts on).
std::vector<GraphOp> generateTransaction(KeyedGraph &model, std::int64_t &nextKey, std::mt19937_64 &rng,
                                         std::int64_t tag);
void applyToModel(KeyedGraph &model, const GraphOp &op);

// Makes the change in the database the way the engine does, so the index
// observers see every map: a created entity carries its map into the add, a
// deleted one carries its stored map, and a deleted node's edges are deleted
// first, each with its map.
void applyToDatabase(DataManager &data, const GraphOp &op, KeyIds &ids);

// Reads every live node and edge; fills ids.
KeyedGraph readKeyedGraph(DataManager &data, KeyIds &ids);

// One line per difference (at most `limit`), for a failure message.
std::string describeDifference(const KeyedGraph &actual, const KeyedGraph &expected, std::size_t limit = 6);

// Every answer of the label index, the node property index on "g" and the edge
// property index on "w" (those that exist) against a scan; one line per
// lookup that differs.
std::vector<std::string> indexProblems(query::indexes::IndexManager &indexes, DataManager &data);

} // namespace graph::storage::testing
