#include "storage/constraints/ConstraintLookup.hpp"

#include "query/QueryGuard.hpp"
#include "query/expressions/ValueComparison.hpp"
#include "query/indexes/IndexManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/segments/IDAllocator.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace graph::storage::constraints {

namespace {

// Ids read per range call of a scan: bounds the memory a scan holds at once.
constexpr std::int64_t kScanWindow = 4096;

// The same number as the other numeric type, when that type holds it exactly
// (2.0 for 2, 2 for 2.0): the indexes keep each type apart, and a uniqueness
// check must find both.
std::optional<PropertyValue> numericTwin(const PropertyValue &value) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (value.getType() == PropertyType::INTEGER) {
        const double converted = static_cast<double>(value.asInteger());
        if (converted < kTwoTo63 && static_cast<std::int64_t>(converted) == value.asInteger())
            return PropertyValue(converted);
    } else if (value.getType() == PropertyType::DOUBLE) {
        const double number = value.asDouble();
        if (std::trunc(number) == number && number >= -kTwoTo63 && number < kTwoTo63)
            return PropertyValue(static_cast<std::int64_t>(number));
    }
    return std::nullopt;
}

} // namespace

ConstraintLookup::ConstraintLookup(Kind kind, std::weak_ptr<DataManager> dataManager,
                                   std::weak_ptr<query::indexes::IndexManager> indexManager)
    : kind_(kind), dataManager_(std::move(dataManager)), indexManager_(std::move(indexManager)) {}

std::shared_ptr<DataManager> ConstraintLookup::data() const {
    auto data = dataManager_.lock();
    if (!data)
        throw std::runtime_error("Constraint check needs an open database");
    return data;
}

bool ConstraintLookup::carries(DataManager &data, std::int64_t id, std::int64_t token) const {
    if (kind_ == Kind::Node) {
        const Node node = data.getNode(id);
        return node.id != 0 && node.active && node.hasLabel(token);
    }
    const Edge edge = data.getEdge(id);
    return edge.id != 0 && edge.active && edge.typeTokenId == token;
}

std::vector<std::int64_t> ConstraintLookup::findIds(const std::string &label, const std::string &property,
                                                    const PropertyValue &value) {
    if (value.isNull())
        return {};
    const auto data = this->data();
    const std::int64_t token = data->getTokenId(label);
    if (token == 0)
        return {};
    std::vector<std::int64_t> ids;
    const char *entity = kind_ == Kind::Node ? "node" : "edge";
    const auto indexes = indexManager_.lock();
    if (indexes && indexes->hasPropertyIndex(entity, property)) {
        const auto lookup = [&](const PropertyValue &wanted) {
            return kind_ == Kind::Node ? indexes->findNodeIdsByProperty(property, wanted)
                                       : indexes->findEdgeIdsByProperty(property, wanted);
        };
        ids = lookup(value);
        if (const std::optional<PropertyValue> twin = numericTwin(value)) {
            const std::vector<std::int64_t> more = lookup(*twin);
            ids.insert(ids.end(), more.begin(), more.end());
        }
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        std::erase_if(ids, [&](std::int64_t id) { return !carries(*data, id, token); });
        return ids;
    }
    forEachCarrying(token, [&](std::int64_t id, const PropertyMap &properties) {
        const auto it = properties.find(property);
        if (it != properties.end() && query::expressions::valuesEqual(it->second, value))
            ids.push_back(id);
        return true;
    });
    return ids;
}

void ConstraintLookup::forEachCarrying(std::int64_t token, const Visit &visit) const {
    const auto data = this->data();
    const std::uint32_t type = kind_ == Kind::Node ? kNodeType : kEdgeType;
    const auto maxId = static_cast<std::int64_t>(data->getIdAllocator(type)->getMaxId());
    const auto ranges = kind_ == Kind::Node ? data->nodeScanRanges(maxId) : data->edgeScanRanges(maxId);
    forEachIdWindow(ranges, kScanWindow, [&](std::int64_t start, std::int64_t end) {
        const auto limit = static_cast<std::uint64_t>(end - start + 1);
        if (kind_ == Kind::Node) {
            std::vector<Node> nodes = data->getNodesInRange(start, end, limit);
            std::sort(nodes.begin(), nodes.end(), [](const Node &a, const Node &b) { return a.id < b.id; });
            for (const Node &node : nodes) {
                // A pass over every stored entity is the statement's work.
                query::QueryGuard::tickCurrent();
                if (node.active && node.hasLabel(token) && !visit(node.id, data->getNodeProperties(node.id)))
                    return false;
            }
        } else {
            std::vector<Edge> edges = data->getEdgesInRange(start, end, limit);
            std::sort(edges.begin(), edges.end(), [](const Edge &a, const Edge &b) { return a.id < b.id; });
            for (const Edge &edge : edges) {
                query::QueryGuard::tickCurrent();
                if (edge.active && edge.typeTokenId == token && !visit(edge.id, data->getEdgeProperties(edge.id)))
                    return false;
            }
        }
        return true;
    });
}

} // namespace graph::storage::constraints
