// IndexManager: lookups, has-queries and the scans that keep lookups exact.
#include "query/indexes/IndexManager.hpp"

#include "core/Logger.hpp"
#include "query/QueryGuard.hpp"
#include "query/expressions/ValueComparison.hpp"
#include "query/indexes/KeyComparator.hpp"
#include "query/indexes/PropertyValuesDiffer.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/records/EntityType.hpp"
#include "storage/segments/IDAllocator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace graph::query::indexes {

namespace {

// Answers index lookups from the trees where these give the exact result and from a pass over the
// live entities where they do not. Most find methods first hold the pass gate, turn away values
// that can equal nothing, then choose tree or scan by asking the property index about the key. The
// helpers here repeat the trees' idea of equality and range, so both routes agree on which
// entities match. Node lookups end in countLookup, which keeps the statistics; edge lookups bypass
// it. Candidates from list, map and composite trees are checked again against stored properties,
// since different values can share a tree key.
constexpr std::int64_t kScanChunk = 1024;

bool isNumber(const PropertyValue &v) {
    return v.getType() == PropertyType::INTEGER || v.getType() == PropertyType::DOUBLE;
}

// Where long double has a 64-bit mantissa, every integer converts exactly: 9007199254740993 stays
// above 9007199254740992.0, while a conversion to double would make them equal.
long double numberOf(const PropertyValue &v) {
    return v.getType() == PropertyType::INTEGER ? static_cast<long double>(v.asInteger())
                                                : static_cast<long double>(v.asDouble());
}

// -1, 0, 1; nullopt when the two cannot be ordered against each other.
std::optional<int> compareOrderable(const PropertyValue &a, const PropertyValue &b) {
    if (isNumber(a) && isNumber(b)) {
        // Two integers are compared as they are, so their order does not depend on the width of
        // long double.
        if (a.getType() == PropertyType::INTEGER && b.getType() == PropertyType::INTEGER)
            return a.asInteger() < b.asInteger() ? -1 : (a.asInteger() > b.asInteger() ? 1 : 0);
        const long double x = numberOf(a), y = numberOf(b);
        // Without this test a NaN would come out as 0, equal to every number, because both
        // comparisons below are false for it.
        if (std::isnan(x) || std::isnan(y))
            return std::nullopt;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.getType() != b.getType())
        return std::nullopt;
    if (a.getType() == PropertyType::STRING)
        return a.asString().compare(b.asString()) < 0 ? -1 : (a.asString() == b.asString() ? 0 : 1);
    // false counts as 0 and true as 1, so the difference is already -1, 0 or 1.
    if (a.getType() == PropertyType::BOOLEAN)
        return static_cast<int>(a.asBool()) - static_cast<int>(b.asBool());
    if (a.getType() == PropertyType::DATE || a.getType() == PropertyType::DATETIME)
        return PropertyValue::lessSameType(a, b) ? -1 : PropertyValue::lessSameType(b, a) ? 1 : 0;
    return std::nullopt;
}

// The scan's form of a range test: a null bound is open. A NaN is neither
// below nor above a number, so it passes numeric bounds, as in the trees.
bool inRange(const PropertyValue &v, const PropertyValue &low, const PropertyValue &high) {
    // A NaN needs at least one numeric bound, and the other must be numeric or null. With low 5
    // and high null it passes; with low 5 and high "x", or with both bounds null, it does not.
    if (v.getType() == PropertyType::DOUBLE && std::isnan(v.asDouble())) {
        const auto numeric = [](const PropertyValue &bound) { return isNumber(bound) && isRangeKeyed(bound); };
        return (numeric(low) || numeric(high)) && (low.isNull() || numeric(low)) && (high.isNull() || numeric(high));
    }
    // This must come before the bounds: when both are null, nothing further down would turn a
    // value away.
    if (!isRangeKeyed(v))
        return false;
    if (!low.isNull()) {
        const auto c = compareOrderable(v, low);
        // No order counts as outside, so the string "7" fails a low bound of 5. Only a value below
        // the bound is refused, which makes both ends inclusive: 3 to 7 keeps 3, 7 and 7.0.
        if (!c || *c < 0)
            return false;
    }
    if (!high.isNull()) {
        const auto c = compareOrderable(v, high);
        if (!c || *c > 0)
            return false;
    }
    return true;
}

bool isContainer(const PropertyValue &v) {
    return v.getType() == PropertyType::LIST || v.getType() == PropertyType::MAP;
}

// Equality as the trees answer it: same type and same value; null and NaN
// equal nothing. Lists and maps, which no tree holds, compare as the engine's
// = does, so [1] finds [1.0] (callers ask each numeric form of a scalar).
bool matches(const PropertyValue &stored, const PropertyValue &wanted) {
    if (stored.isNull())
        return false;
    if (isContainer(stored) || isContainer(wanted))
        return expressions::valuesEqual(stored, wanted);
    return !propertyValuesDiffer(stored, wanted);
}

// Lookups ask this before they touch a tree or start a scan, so a null or NaN costs no read and
// gives an empty answer.
bool equalsNothing(const PropertyValue &v) {
    return v.isNull() || (v.getType() == PropertyType::DOUBLE && std::isnan(v.asDouble()));
}

// A list's or map's tree holds candidates keyed by a text equal values
// share: keep those whose stored value is the one asked for.
template <typename ReadProperties>
void keepEqual(std::vector<std::int64_t> &ids, const std::string &key, const PropertyValue &value,
               const ReadProperties &read) {
    // Reads the properties of each candidate once. An id whose entity no longer has the key is
    // dropped too.
    std::erase_if(ids, [&](std::int64_t id) {
        const PropertyMap properties = read(id);
        const auto found = properties.find(key);
        return found == properties.end() || !matches(found->second, value);
    });
}

} // namespace

// The counters are atomic because lookups run without the manager's mutex. Early empty returns
// pass through here as well, so they count as a lookup without a hit.
std::vector<std::int64_t> IndexManager::countLookup(std::vector<std::int64_t> ids) const {
    lookupCount.fetch_add(1);
    if (!ids.empty())
        hitCount.fetch_add(1);
    return ids;
}

void IndexManager::forEachNode(const std::function<void(const Node &, const PropertyMap &)> &visit) const {
    const auto maxId = static_cast<std::int64_t>(dataManager_->getIdAllocator(storage::kNodeType)->getMaxId());
    // The same kScanChunk goes to the windowing and to the range read, so the two stay in step
    // when the size changes.
    storage::forEachIdWindow(dataManager_->nodeScanRanges(maxId), kScanChunk, [&](std::int64_t from, std::int64_t to) {
        for (const Node &node : dataManager_->getNodesInRange(from, to, kScanChunk))
            if (node.id != 0 && node.active) {
                // A pass over every node is the statement's work.
                QueryGuard::tickCurrent();
                // The map is read by id and handed over beside the node, so visitors need not rely
                // on the node record carrying its properties. A visitor may throw to end the pass,
                // as checkVectorData does on unsuitable data.
                visit(node, dataManager_->getNodeProperties(node.id));
            }
    });
}

void IndexManager::forEachEdge(const std::function<void(const Edge &, const PropertyMap &)> &visit) const {
    const auto maxId = static_cast<std::int64_t>(dataManager_->getIdAllocator(storage::kEdgeType)->getMaxId());
    storage::forEachIdWindow(dataManager_->edgeScanRanges(maxId), kScanChunk, [&](std::int64_t from, std::int64_t to) {
        for (const Edge &edge : dataManager_->getEdgesInRange(from, to, kScanChunk))
            if (edge.id != 0 && edge.active) {
                // Ticks before the properties are read and for each live edge, also for those the
                // visitor then ignores.
                QueryGuard::tickCurrent();
                visit(edge, dataManager_->getEdgeProperties(edge.id));
            }
    });
}

std::vector<std::int64_t> IndexManager::findNodeIdsByLabel(const std::string &label) const {
    // Must be a named local: a temporary would be released at the end of this statement, before
    // the index is read.
    const storage::PassGate::Operation passage(dataManager_->getPassGate());
    Logger::debug("IndexManager::findNodeIdsByLabel - label: {}", label);
    return countLookup(nodeIndexes_->getLabelIndex()->find(label));
}

std::vector<std::int64_t> IndexManager::findNodeIdsByProperty(const std::string &key,
                                                              const PropertyValue &value) const {
    const storage::PassGate::Operation passage(dataManager_->getPassGate());
    Logger::debug("IndexManager::findNodeIdsByProperty - key: {}", key);
    const PropertyIndex &index = *nodeIndexes_->getPropertyIndex();
    if (equalsNothing(value))
        return countLookup({});
    // The choice is made per key, so one key with values missing from its tree does not send
    // lookups on other keys to a scan.
    if (!index.holdsUnindexedValues(key)) {
        std::vector<std::int64_t> ids = index.findExact(key, value);
        // Scalars skip the recheck, which would cost a property read for each id found.
        if (isContainer(value))
            keepEqual(ids, key, value, [this](std::int64_t id) { return dataManager_->getNodeProperties(id); });
        return countLookup(std::move(ids));
    }
    std::vector<std::int64_t> ids;
    // Ids come out ascending here but in index order from the tree, so callers must not depend on
    // either order.
    forEachNode([&](const Node &node, const PropertyMap &properties) {
        auto found = properties.find(key);
        if (found != properties.end() && matches(found->second, value))
            ids.push_back(node.id);
    });
    return countLookup(std::move(ids));
}

std::vector<std::int64_t> IndexManager::findEdgeIdsByProperty(const std::string &key,
                                                              const PropertyValue &value) const {
    const storage::PassGate::Operation passage(dataManager_->getPassGate());
    const PropertyIndex &index = *edgeIndexes_->getPropertyIndex();
    if (equalsNothing(value))
        return {};
    // Same choice as for nodes, but on the edge index and with edge properties for the recheck.
    if (!index.holdsUnindexedValues(key)) {
        std::vector<std::int64_t> ids = index.findExact(key, value);
        if (isContainer(value))
            keepEqual(ids, key, value, [this](std::int64_t id) { return dataManager_->getEdgeProperties(id); });
        return ids;
    }
    std::vector<std::int64_t> ids;
    forEachEdge([&](const Edge &edge, const PropertyMap &properties) {
        auto found = properties.find(key);
        if (found != properties.end() && matches(found->second, value))
            ids.push_back(edge.id);
    });
    return ids;
}

std::vector<std::int64_t> IndexManager::findNodeIdsByPropertyRange(const std::string &key, const PropertyValue &low,
                                                                   const PropertyValue &high) const {
    const storage::PassGate::Operation passage(dataManager_->getPassGate());
    Logger::debug("IndexManager::findNodeIdsByPropertyRange - key: {}", key);
    const PropertyIndex &index = *nodeIndexes_->getPropertyIndex();
    // The trees order no booleans; a key flagged by an older file as holding
    // values its trees miss, boolean bounds, or no bound at all (any
    // orderable value) scans.
    const bool booleanBound = low.getType() == PropertyType::BOOLEAN || high.getType() == PropertyType::BOOLEAN;
    const bool unbounded = low.isNull() && high.isNull();
    // A key without an index goes to findRange whatever the bounds, so it never causes a scan. For
    // an indexed key with no missing values, low 3 and high null use the tree, while low true, or
    // two null bounds, scan.
    if (!index.hasKey(key) || (!booleanBound && !unbounded && !index.holdsUnindexedValues(key)))
        return countLookup(index.findRange(key, low, high));
    std::vector<std::int64_t> ids;
    forEachNode([&](const Node &node, const PropertyMap &properties) {
        auto found = properties.find(key);
        if (found != properties.end() && inRange(found->second, low, high))
            ids.push_back(node.id);
    });
    return countLookup(std::move(ids));
}

std::vector<std::int64_t> IndexManager::findNodeIdsByCompositeIndex(const std::vector<std::string> &keys,
                                                                    const std::vector<PropertyValue> &values) const {
    const storage::PassGate::Operation passage(dataManager_->getPassGate());
    Logger::debug("IndexManager::findNodeIdsByCompositeIndex");
    // Guards the loop below, which reads values[i] for each position in keys.
    if (keys.size() != values.size())
        return countLookup({});
    // One null or NaN rules out the whole combination; compositeValues likewise leaves out nodes
    // with a null in a key.
    for (const PropertyValue &value : values) {
        if (equalsNothing(value))
            return countLookup({});
    }
    // The tree is keyed by the values' text, so 1 and "1" share a key: keep
    // only the nodes whose values really are the ones asked for.
    std::vector<std::int64_t> ids;
    for (std::int64_t id : nodeIndexes_->getPropertyIndex()->findComposite(keys, values)) {
        const PropertyMap properties = dataManager_->getNodeProperties(id);
        bool all = true;
        // Stops at the first mismatch. For keys a, b and values 1, "x", a candidate storing "1"
        // under a is dropped at i = 0 and b is not looked at.
        for (std::size_t i = 0; i < keys.size() && all; ++i) {
            auto found = properties.find(keys[i]);
            all = found != properties.end() && matches(found->second, values[i]);
        }
        if (all)
            ids.push_back(id);
    }
    return countLookup(std::move(ids));
}

bool IndexManager::hasLabelIndex(const std::string &entity) const {
    const EntityTypeIndexManager *indexes = indexesFor(entity);
    // Asks whether the index is enabled, not whether it holds entries. The null test gives false
    // for an unknown entity.
    return indexes && indexes->getLabelIndex()->isEnabled();
}

bool IndexManager::hasPropertyIndex(const std::string &entity, const std::string &key) const {
    const EntityTypeIndexManager *indexes = indexesFor(entity);
    return indexes && indexes->getPropertyIndex()->hasKey(key);
}

bool IndexManager::hasCompositeIndex(const std::string &entity, const std::vector<std::string> &keys) const {
    // Edges answer false because composite entries are made from node events and node scans alone.
    return entity == "node" && nodeIndexes_->getPropertyIndex()->hasCompositeIndex(keys);
}

} // namespace graph::query::indexes
