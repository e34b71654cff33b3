/*
 * Turns entity events into a model of the graph that a test can compare with storage. Adds and
 * updates go through put, deletions through drop, and both also append to one ordered log, so the
 * maps show the latest state and the log how it came about.
 */
#pragma once

#include "storage/data/IEntityObserver.hpp"
#include "storage/format/FixedSizeSerializer.hpp"
#include "storage/segments/SegmentHeader.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace graph::storage::testing {

// Keeps the graph as the events describe it (slot images by identifier) and the
// events themselves as "node+ 3", "node~ 3", "node- 3", "edge+ 5", ...
class RecordingObserver : public IEntityObserver {
public:
    using Images = std::map<std::int64_t, std::vector<std::uint8_t>>;

    void onNodeAdded(const Node &node) override { put(nodes, node, "node+ "); }
    // A batch is logged node by node, so it reads the same as separate additions.
    void onNodesAdded(const std::vector<Node> &added) override {
        for (const Node &node : added)
            put(nodes, node, "node+ ");
    }
    void onNodeUpdated(const Node &, const Node &node) override { put(nodes, node, "node~ "); }
    void onNodeDeleted(const Node &node) override { drop(nodes, node.id, "node- "); }
    void onEdgeAdded(const Edge &edge) override { put(edges, edge, "edge+ "); }
    void onEdgeUpdated(const Edge &, const Edge &edge) override { put(edges, edge, "edge~ "); }
    void onEdgeDeleted(const Edge &edge) override { drop(edges, edge.id, "edge- "); }
    // State changes are logged by key only; no image is kept.
    void onStateUpdated(const State &, const State &state) override { events.push_back("state " + state.getKey()); }

    Images nodes;
    Images edges;
    std::vector<std::string> events;

private:
    template <typename T>
    void put(Images &images, const T &entity, const char *tag) {
        // Replaces an earlier image. A comparison must serialize with kSlotSize too.
        images[entity.id] = serializeEntity(entity, kSlotSize);
        events.push_back(tag + std::to_string(entity.id));
    }
    void drop(Images &images, std::int64_t id, const char *tag) {
        // Erasing an unknown id changes nothing, yet the event is still logged.
        images.erase(id);
        events.push_back(tag + std::to_string(id));
    }
};

} // namespace graph::storage::testing
