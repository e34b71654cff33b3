/*
 * Generates random graph transactions and applies every operation twice: to a KeyedGraph in
 * memory, which holds the expected state, and to the database through DataManager. The two sides
 * are matched by the string stored in property "k", since a database id exists only after
 * insertion; KeyIds maps each key to its current id. readKeyedGraph rebuilds the keyed form from
 * storage so that describeDifference can report it against the model, and indexProblems compares
 * index lookups with full scans. Operations must be applied in the order generated, because a
 * later one may use a key created earlier in the same transaction.
 */
#include "PowerLossWorkload.hpp"
#include "RandomPick.hpp"

#include "query/indexes/IndexManager.hpp"
#include "support/GraphDump.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace graph::storage::testing {

namespace {

constexpr std::int64_t kCheckLastId = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kCheckLimit = 1u << 24;
const char *const kWorkloadLabels[] = {"L0", "L1", "L2"};
const char *const kTypes[] = {"T0", "T1"};
// Shared by the generator, which draws g from 0 to 7 and w from 0 to 4, and by indexProblems,
// which looks up exactly those values. A value outside the range would get no equality lookup.
constexpr std::int64_t kGroups = 8;
constexpr std::int64_t kWeights = 5;

// One value in four is long, 300 to 1499 characters; the rest have 0 to 39. The fill letter
// follows the tag, so tag 27 gives 'b', and the random capital in front lets two values of one
// transaction differ even at equal length.
PropertyValue text(std::mt19937_64 &rng, std::int64_t tag) {
    const std::size_t length = rng() % 4 == 0 ? 300 + rng() % 1200 : rng() % 40;
    std::string value(length, static_cast<char>('a' + tag % 26));
    if (!value.empty())
        value.front() = static_cast<char>('A' + rng() % 26);
    return PropertyValue(std::move(value));
}

// Duplicates are kept, so an index that returns an id twice does not match a scan that found it
// once.
std::vector<std::int64_t> ascending(std::vector<std::int64_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string listed(const std::vector<std::int64_t> &ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size() && i < 8; ++i)
        out += (i ? " " : "") + std::to_string(ids[i]);
    return out + (ids.size() > 8 ? " ...]" : "]");
}

} // namespace

// Changes the model while choosing, so a caller that may roll back must pass a copy. nextKey only
// rises and serves nodes and edges alike (n0, n1, e2), so a deleted key does not come back under a
// new element.
std::vector<GraphOp> generateTransaction(KeyedGraph &model, std::int64_t &nextKey, std::mt19937_64 &rng,
                                         std::int64_t tag) {
    std::vector<GraphOp> ops;
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) {
        const auto roll = rng() % 100;
        GraphOp op{};
        // With fewer than two nodes the roll is ignored and a node is created, so the node picks
        // below have something to choose from and a delete leaves at least one node. While there
        // are no edges, the edge update and delete branches fall through: every roll from 75 to 99
        // then deletes a node.
        if (roll < 35 || model.nodes.size() < 2) {
            op.kind = GraphOp::CreateNode;
            op.key = "n" + std::to_string(nextKey++);
            op.label = kWorkloadLabels[rng() % 3];
            op.props = {{"k", PropertyValue(op.key)}, {"g", PropertyValue(static_cast<std::int64_t>(rng() % kGroups))}};
            if (rng() % 3 != 0)
                op.props["v"] = text(rng, tag);
        } else if (roll < 60) {
            op.kind = GraphOp::CreateEdge;
            op.key = "e" + std::to_string(nextKey++);
            // Both ends are drawn independently, so self-loops and parallel edges occur.
            op.from = pick(model.nodes, rng);
            op.to = pick(model.nodes, rng);
            op.label = kTypes[rng() % 2];
            op.props = {{"k", PropertyValue(op.key)},
                        {"w", PropertyValue(static_cast<std::int64_t>(rng() % kWeights))}};
            if (rng() % 3 == 0)
                op.props["v"] = text(rng, tag);
        } else if (roll < 75) {
            op.kind = GraphOp::UpdateNode;
            op.key = pick(model.nodes, rng);
            op.props = {{"g", PropertyValue(static_cast<std::int64_t>(rng() % kGroups))}, {"v", text(rng, tag)}};
        } else if (roll < 82 && !model.edges.empty()) {
            op.kind = GraphOp::UpdateEdge;
            op.key = pick(model.edges, rng);
            op.props = {{"w", PropertyValue(static_cast<std::int64_t>(rng() % kWeights))}, {"v", text(rng, tag)}};
        } else if (roll < 92 && !model.edges.empty()) {
            op.kind = GraphOp::DeleteEdge;
            op.key = pick(model.edges, rng);
        } else {
            op.kind = GraphOp::DeleteNode;
            op.key = pick(model.nodes, rng);
        }
        // Must come before the move below, which empties op, and before the next pass, which picks
        // from the updated model.
        applyToModel(model, op);
        ops.push_back(std::move(op));
    }
    return ops;
}

// Properties are stored rendered, the form readKeyedGraph takes from the dump, so both graphs
// compare directly. Updates merge: properties they do not name keep their values. Updating an
// unknown key throws through at().
void applyToModel(KeyedGraph &model, const GraphOp &op) {
    switch (op.kind) {
    case GraphOp::CreateNode:
        model.nodes[op.key] = {op.label, render(op.props)};
        break;
    case GraphOp::CreateEdge:
        model.edges[op.key] = {op.from, op.to, op.label, render(op.props)};
        break;
    case GraphOp::UpdateNode:
        for (const auto &[k, v] : render(op.props))
            model.nodes.at(op.key).props[k] = v;
        break;
    case GraphOp::UpdateEdge:
        for (const auto &[k, v] : render(op.props))
            model.edges.at(op.key).props[k] = v;
        break;
    case GraphOp::DeleteEdge:
        model.edges.erase(op.key);
        break;
    case GraphOp::DeleteNode:
        model.nodes.erase(op.key);
        std::erase_if(model.edges, [&](const auto &e) { return e.second.from == op.key || e.second.to == op.key; });
        break;
    }
}

// Neither begins nor commits a transaction; that is left to the caller. ids changes with each
// operation, so after a rollback it no longer fits the database unless the caller restores it.
void applyToDatabase(DataManager &data, const GraphOp &op, KeyIds &ids) {
    auto deleteEdge = [&](std::int64_t id) {
        Edge edge = data.getEdge(id);
        data.deleteEdge(edge);
    };
    switch (op.kind) {
    case GraphOp::CreateNode: {
        // The node starts with id 0 and its real id is read after addNode, so the properties and
        // the ids entry have to follow that call.
        Node node(0, data.getOrCreateTokenId(op.label));
        node.setProperties(op.props);
        data.addNode(node);
        data.addNodeProperties(node.id, op.props);
        ids.nodes[op.key] = node.id;
        break;
    }
    case GraphOp::CreateEdge: {
        Edge edge(0, ids.nodes.at(op.from), ids.nodes.at(op.to), data.getOrCreateTokenId(op.label));
        edge.setProperties(op.props);
        data.addEdge(edge);
        data.addEdgeProperties(edge.id, op.props);
        ids.edges[op.key] = edge.id;
        break;
    }
    case GraphOp::UpdateNode:
        data.addNodeProperties(ids.nodes.at(op.key), op.props);
        break;
    case GraphOp::UpdateEdge:
        data.addEdgeProperties(ids.edges.at(op.key), op.props);
        break;
    case GraphOp::DeleteEdge:
        deleteEdge(ids.edges.at(op.key));
        ids.edges.erase(op.key);
        break;
    case GraphOp::DeleteNode: {
        // The node goes with its edges still attached, as read from storage:
        // the delete itself must take the edges and their index entries along.
        const std::int64_t id = ids.nodes.at(op.key);
        // Read before the delete, while the node still leads to its edges. A self-loop can turn up
        // in both directions, and the set keeps it once.
        std::set<std::int64_t> attached;
        for (const char *direction : {"out", "in"})
            for (const Edge &edge : data.getEdgesForNode(id, direction))
                attached.insert(edge.id);
        std::erase_if(ids.edges, [&](const auto &e) { return attached.count(e.second) != 0; });
        Node node = data.getNode(id);
        data.deleteNode(node);
        ids.nodes.erase(op.key);
        break;
    }
    }
}

// Replaces ids completely. Nodes are read first because edge ends are translated from id to key
// through keyOf.
KeyedGraph readKeyedGraph(DataManager &data, KeyIds &ids) {
    KeyedGraph graph;
    ids = {};
    const graph::testing::GraphDump dump = graph::testing::dumpGraph(data);
    std::map<std::int64_t, std::string> keyOf;
    for (const auto &[id, node] : dump.nodes) {
        // An element without "k" gets a placeholder such as "<node 7>", so it shows up as
        // unexpected in a comparison instead of vanishing.
        const std::string key =
            node.properties.count("k") ? node.properties.at("k") : "<node " + std::to_string(id) + ">";
        graph.nodes[key] = {node.labels.empty() ? "" : data.getTokenName(node.labels.front()), node.properties};
        ids.nodes[key] = id;
        keyOf[id] = key;
    }
    for (const auto &[id, edge] : dump.edges) {
        const std::string key =
            edge.properties.count("k") ? edge.properties.at("k") : "<edge " + std::to_string(id) + ">";
        auto end = [&](std::int64_t node) {
            auto it = keyOf.find(node);
            return it != keyOf.end() ? it->second : "<missing node " + std::to_string(node) + ">";
        };
        graph.edges[key] = {end(edge.source), end(edge.target), data.getTokenName(edge.type), edge.properties};
        ids.edges[key] = id;
    }
    return graph;
}

// The count line is written even when the graphs are equal, so an empty result is not the sign of
// equality. With limit 5 and 8 differences, five are listed, followed by "... 3 more".
std::string describeDifference(const KeyedGraph &actual, const KeyedGraph &expected, std::size_t limit) {
    std::vector<std::string> lines;
    auto compare = [&](const auto &have, const auto &want, const char *what) {
        for (const auto &[key, entry] : want) {
            auto it = have.find(key);
            if (it == have.end())
                lines.push_back(std::string(what) + " " + key + " missing");
            else if (!(it->second == entry))
                lines.push_back(std::string(what) + " " + key + " differs (" + std::to_string(it->second.props.size()) +
                                " properties, expected " + std::to_string(entry.props.size()) + ")");
        }
        for (const auto &[key, entry] : have)
            if (!want.count(key))
                lines.push_back(std::string(what) + " " + key + " unexpected");
    };
    compare(actual.nodes, expected.nodes, "node");
    compare(actual.edges, expected.edges, "edge");
    std::string out = std::to_string(actual.nodes.size()) + " nodes / " + std::to_string(actual.edges.size()) +
                      " edges, expected " + std::to_string(expected.nodes.size()) + " / " +
                      std::to_string(expected.edges.size());
    for (std::size_t i = 0; i < lines.size() && i < limit; ++i)
        out += "\n  " + lines[i];
    if (lines.size() > limit)
        out += "\n  ... " + std::to_string(lines.size() - limit) + " more";
    return out;
}

// Returns an empty list when every lookup agrees with the scan. An index that does not exist is
// skipped, not reported, so its presence has to be checked separately.
std::vector<std::string> indexProblems(query::indexes::IndexManager &indexes, DataManager &data) {
    std::map<std::string, std::vector<std::int64_t>> byLabel;
    std::map<std::int64_t, std::vector<std::int64_t>> byGroup, byWeight;
    std::vector<std::int64_t> grouped;
    for (const Node &node : data.getNodesInRange(1, kCheckLastId, kCheckLimit)) {
        for (std::int64_t token : node.getLabels())
            byLabel[data.getTokenName(token)].push_back(node.id);
        const PropertyMap props = data.getNodeProperties(node.id);
        if (auto g = props.find("g"); g != props.end()) {
            byGroup[g->second.asInteger()].push_back(node.id);
            grouped.push_back(node.id);
        }
    }
    for (const Edge &edge : data.getEdgesInRange(1, kCheckLastId, kCheckLimit)) {
        const PropertyMap props = data.getEdgeProperties(edge.id);
        if (auto w = props.find("w"); w != props.end())
            byWeight[w->second.asInteger()].push_back(edge.id);
    }
    std::vector<std::string> problems;
    auto expect = [&](const std::string &lookup, const std::vector<std::int64_t> &got,
                      const std::vector<std::int64_t> &want) {
        if (ascending(got) != ascending(want))
            problems.push_back(lookup + ": index " + listed(ascending(got)) + ", scan " + listed(ascending(want)));
    };
    // A label no node carries yields an empty expected list through operator[], so stale index
    // entries are still reported.
    if (indexes.hasLabelIndex("node"))
        for (const char *label : kWorkloadLabels)
            expect(std::string("label ") + label, indexes.findNodeIdsByLabel(label), byLabel[label]);
    if (indexes.hasPropertyIndex("node", "g")) {
        for (std::int64_t g = 0; g < kGroups; ++g)
            expect("g = " + std::to_string(g), indexes.findNodeIdsByProperty("g", PropertyValue(g)), byGroup[g]);
        // Compared with every node that has a g, which also exposes entries under values the
        // equality lookups do not try.
        expect("g in any range", indexes.findNodeIdsByPropertyRange("g", PropertyValue(), PropertyValue()), grouped);
    }
    if (indexes.hasPropertyIndex("edge", "w"))
        for (std::int64_t w = 0; w < kWeights; ++w)
            expect("edge w = " + std::to_string(w), indexes.findEdgeIdsByProperty("w", PropertyValue(w)), byWeight[w]);
    return problems;
}

} // namespace graph::storage::testing
