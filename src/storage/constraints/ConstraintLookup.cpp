/*
 * Finds the live entities under a label that hold a value equal to a given one, and walks the
 * entities of a label. A lookup turns the label into a token, then probes the property index once
 * per numeric form of the value. Index hits are candidates: readEntry rereads the entity behind
 * the id, and its verdict decides whether the id is kept, passed over or dropped from the index.
 * With no index on the property, forEachCarrying walks the stored ids in windows and the values
 * are compared directly.
 */
#include "storage/constraints/ConstraintLookup.hpp"

#include "core/Logger.hpp"
#include "query/QueryGuard.hpp"
#include "query/expressions/ValueComparison.hpp"
#include "query/indexes/EntityTypeIndexManager.hpp"
#include "query/indexes/IndexManager.hpp"
#include "query/indexes/PropertyIndex.hpp"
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
    // 2^63 is exact as a double while the largest int64 is not, so it serves as an exclusive upper
    // bound in both directions.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (value.getType() == PropertyType::INTEGER) {
        const double converted = static_cast<double>(value.asInteger());
        // The bound comes first because the largest int64 rounds up to 2^63, and casting that back
        // would overflow. The round trip then rejects rounded values: 9007199254740993 becomes
        // 9007199254740992 and gets no twin.
        if (converted < kTwoTo63 && static_cast<std::int64_t>(converted) == value.asInteger())
            return PropertyValue(converted);
    } else if (value.getType() == PropertyType::DOUBLE) {
        const double number = value.asDouble();
        // NaN fails the first test, as it equals nothing, and infinities fail the range; 2.5
        // truncates to 2 and fails too. The lower bound is inclusive because -2^63 is a valid
        // int64.
        if (std::trunc(number) == number && number >= -kTwoTo63 && number < kTwoTo63)
            return PropertyValue(static_cast<std::int64_t>(number));
    }
    return std::nullopt;
}

bool isNumberValue(const PropertyValue &v) {
    return v.getType() == PropertyType::INTEGER || v.getType() == PropertyType::DOUBLE;
}

bool isListOrMap(const PropertyValue &v) {
    return v.getType() == PropertyType::LIST || v.getType() == PropertyType::MAP;
}

// Values an index keys in one family of trees: an entry of one kind naming an
// entity that now holds another kind can only be left over.
bool sameKind(const PropertyValue &a, const PropertyValue &b) {
    return a.getType() == b.getType() || (isNumberValue(a) && isNumberValue(b)) || (isListOrMap(a) && isListOrMap(b));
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

// The value is judged before the label, so a leftover entry is reported Stale even when its entity
// carries another label. The value compared is the one the caller asked for, not the form probed,
// so an entity holding 2.0 can match a lookup of 2.
ConstraintLookup::Entry ConstraintLookup::readEntry(DataManager &data, std::int64_t id, std::int64_t token,
                                                    const std::string &property, const PropertyValue &value) const {
    bool live = false;
    bool labelled = false;
    PropertyMap properties;
    if (kind_ == Kind::Node) {
        const Node node = data.getNode(id);
        live = node.id != 0 && node.active;
        labelled = live && node.hasLabel(token);
        if (live)
            properties = data.getNodeProperties(id);
    } else {
        const Edge edge = data.getEdge(id);
        live = edge.id != 0 && edge.active;
        labelled = live && edge.typeTokenId == token;
        if (live)
            properties = data.getEdgeProperties(id);
    }
    const auto held = properties.find(property);
    if (!live || held == properties.end() || held->second.isNull() || !sameKind(held->second, value))
        return Entry::Stale;
    if (!query::expressions::valuesEqual(held->second, value))
        // One tree key stands for many lists and maps, but for one scalar.
        return isListOrMap(value) ? Entry::Differs : Entry::Stale;
    return labelled ? Entry::Holds : Entry::OtherLabel;
}

// The form must be the one the index was probed with: an entry filed under 2.0 is not reached by
// removing 2.
void ConstraintLookup::dropEntry(query::indexes::IndexManager &indexes, std::int64_t id, const std::string &property,
                                 const PropertyValue &form) const {
    const auto &kindIndexes = kind_ == Kind::Node ? indexes.getNodeIndexes() : indexes.getEdgeIndexes();
    Logger::debug("Constraint check: dropping the index entry of {} {} under {}, which no longer holds that value",
                  kind_ == Kind::Node ? "node" : "relationship", id, property);
    kindIndexes->getPropertyIndex()->remove(id, property, form);
}

std::vector<std::int64_t> ConstraintLookup::findIds(const std::string &label, const std::string &property,
                                                    const PropertyValue &value) {
    if (value.isNull())
        return {};
    const auto data = this->data();
    const std::int64_t token = data->getTokenId(label);
    // Token 0 is taken to mean that the label has none, so no entity can carry it.
    if (token == 0)
        return {};
    std::vector<std::int64_t> ids;
    const char *entity = kind_ == Kind::Node ? "node" : "edge";
    const auto indexes = indexManager_.lock();
    if (indexes && indexes->hasPropertyIndex(entity, property)) {
        std::vector<PropertyValue> forms{value};
        // For 2 the forms are 2 and 2.0; for 2.5 or a string there is just the value itself.
        if (std::optional<PropertyValue> twin = numericTwin(value))
            forms.push_back(std::move(*twin));
        for (const PropertyValue &form : forms) {
            // The ids are held in a vector of their own, so dropEntry can change the index while
            // they are walked.
            const std::vector<std::int64_t> found = kind_ == Kind::Node
                                                        ? indexes->findNodeIdsByProperty(property, form)
                                                        : indexes->findEdgeIdsByProperty(property, form);
            for (const std::int64_t id : found) {
                switch (readEntry(*data, id, token, property, value)) {
                case Entry::Holds:
                    ids.push_back(id);
                    break;
                case Entry::OtherLabel:
                case Entry::Differs:
                    break;
                case Entry::Stale:
                    dropEntry(*indexes, id, property, form);
                    break;
                }
            }
        }
        // An id can turn up under both forms, for example when a leftover entry under 2 names an
        // entity that now holds 2.0. Sorting puts the two side by side, which unique needs to
        // remove one.
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return ids;
    }
    // The visitor returns true throughout, so the walk collects all matches instead of stopping at
    // the first.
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
        // Both ends belong to the window, so ids 1 to 4096 give a limit of 4096 and the limit cuts
        // nothing off.
        const auto limit = static_cast<std::uint64_t>(end - start + 1);
        if (kind_ == Kind::Node) {
            std::vector<Node> nodes = data->getNodesInRange(start, end, limit);
            std::sort(nodes.begin(), nodes.end(), [](const Node &a, const Node &b) { return a.id < b.id; });
            for (const Node &node : nodes) {
                // A pass over every stored entity is the statement's work.
                query::QueryGuard::tickCurrent();
                // The tests run left to right, so properties are read only for a live entity that
                // carries the label.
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
