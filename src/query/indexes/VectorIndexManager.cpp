#include "query/indexes/VectorIndexManager.hpp"

#include "core/Logger.hpp"
#include "query/indexes/IndexMetadata.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/records/State.hpp"
#include "storage/state/SystemStateManager.hpp"

#include <cmath>
#include <stdexcept>

namespace graph::query::indexes {

namespace {

const std::string kSettingsPrefix = "sys.vector.idx.";
constexpr std::size_t kMaxStateKeyLength = State::KEY_SIZE - 1;

// The numbers of a LIST value; throws for anything else.
std::vector<float> toVector(const PropertyValue &value) {
    std::vector<float> out;
    out.reserve(value.asList().size());
    for (const PropertyValue &item : value.asList()) {
        switch (item.getType()) {
        case PropertyType::INTEGER:
            out.push_back(static_cast<float>(item.asInteger()));
            break;
        case PropertyType::DOUBLE:
            out.push_back(static_cast<float>(item.asDouble()));
            break;
        default:
            throw std::runtime_error(std::string("Vector element is ") + valueTypeName(item.getType()) +
                                     ", expected a number");
        }
    }
    return out;
}

// Calls visit(index name, value) for each property of the map that has a vector
// index under the label; a value that is not a list is logged and skipped.
template <typename Mapping, typename Visit>
void forEachIndexedVector(const Mapping &mapping, const std::string &label, const PropertyMap &properties,
                          Visit &&visit) {
    for (const auto &[key, value] : properties) {
        auto mapped = mapping.find(label + ":" + key);
        if (mapped == mapping.end())
            continue;
        if (value.getType() != PropertyType::LIST) {
            Logger::warn("Type mismatch for {}: Expected LIST, got {}", key, valueTypeName(value.getType()));
            continue;
        }
        visit(mapped->second, value);
    }
}

} // namespace

VectorIndexManager::VectorIndexManager(std::shared_ptr<storage::DataManager> dataManager,
                                       std::shared_ptr<storage::state::SystemStateManager> stateManager)
    : dataManager_(std::move(dataManager)), stateManager_(std::move(stateManager)) {}

void VectorIndexManager::createIndex(const std::string &name, std::int32_t dimension, const std::string &metric) {
    if (dimension <= 0)
        throw std::runtime_error("Vector index dimension must be positive, got " + std::to_string(dimension));
    // The settings key must fit a state key (63 characters).
    if (kSettingsPrefix.size() + name.size() > kMaxStateKeyLength)
        throw std::runtime_error("Vector index name '" + name + "' is too long (at most " +
                                 std::to_string(kMaxStateKeyLength - kSettingsPrefix.size()) + " characters)");
    std::lock_guard lock(mutex_);
    const bool innerProduct = metric == "IP" || metric == "Cosine";
    PropertyMap settings;
    settings["dimension"] = PropertyValue(static_cast<std::int64_t>(dimension));
    settings["metric"] = PropertyValue(static_cast<std::int64_t>(innerProduct ? 1 : 0));
    stateManager_->setProperties(kSettingsPrefix + name, settings, false, false);
    Index index;
    index.dimension = dimension;
    index.innerProduct = innerProduct;
    indexes_[name] = std::move(index);
    mappingLoaded_ = false;
}

void VectorIndexManager::loadMappingLocked() const {
    if (mappingLoaded_)
        return;
    mapping_.clear();
    for (const auto &[name, value] : stateManager_->getStringMap(kIndexMetadataKey)) {
        const IndexMetadata metadata = parseIndexMetadata(name, value);
        if (metadata.type == "vector" || metadata.type == "VECTOR")
            mapping_[metadata.label + ":" + metadata.properties] = name;
    }
    mappingLoaded_ = true;
}

VectorIndexManager::Index *VectorIndexManager::findIndexLocked(const std::string &name) const {
    auto found = indexes_.find(name);
    if (found != indexes_.end())
        return &found->second;
    const PropertyMap settings = stateManager_->getProperties(kSettingsPrefix + name);
    auto dimension = settings.find("dimension");
    if (dimension == settings.end() || dimension->second.getType() != PropertyType::INTEGER)
        return nullptr;
    Index index;
    index.dimension = static_cast<std::int32_t>(dimension->second.asInteger());
    auto metric = settings.find("metric");
    index.innerProduct = metric != settings.end() && metric->second.getType() == PropertyType::INTEGER &&
                         metric->second.asInteger() == 1;
    return &indexes_.emplace(name, std::move(index)).first->second;
}

void VectorIndexManager::insertLocked(const std::string &name, std::int64_t nodeId, std::vector<float> vector) {
    Index *index = findIndexLocked(name);
    if (!index)
        throw std::runtime_error("Vector index '" + name + "' has no settings");
    if (static_cast<std::int64_t>(vector.size()) != index->dimension)
        throw std::runtime_error("Dimension mismatch: expected " + std::to_string(index->dimension) + ", got " +
                                 std::to_string(vector.size()));
    for (float x : vector) {
        if (!std::isfinite(x))
            throw std::runtime_error("Vector holds a value that is not finite");
    }
    index->vectors[nodeId] = std::move(vector);
}

void VectorIndexManager::indexNodeVectors(const Node &node, const std::string &label, const PropertyMap &properties) {
    std::lock_guard lock(mutex_);
    try {
        loadMappingLocked();
    } catch (const std::exception &e) {
        Logger::error("Insert failed: {}", e.what());
        return;
    }
    if (mapping_.empty())
        return;
    forEachIndexedVector(mapping_, label, properties, [&](const std::string &index, const PropertyValue &value) {
        try {
            insertLocked(index, node.id, toVector(value));
        } catch (const std::exception &e) {
            Logger::error("Insert failed: {}", e.what());
        }
    });
}

void VectorIndexManager::indexNodeVectorsBatch(const std::vector<std::pair<Node, PropertyMap>> &nodes,
                                               const std::string &label) {
    std::lock_guard lock(mutex_);
    try {
        loadMappingLocked();
    } catch (const std::exception &e) {
        Logger::error("Batch insert failed for index {}: {}", label, e.what());
        return;
    }
    if (mapping_.empty())
        return;
    std::map<std::string, std::vector<std::pair<std::int64_t, std::vector<float>>>> perIndex;
    for (const auto &[node, properties] : nodes) {
        forEachIndexedVector(mapping_, label, properties, [&](const std::string &index, const PropertyValue &value) {
            try {
                perIndex[index].emplace_back(node.id, toVector(value));
            } catch (const std::exception &e) {
                Logger::error("Batch vector conversion failed: {}", e.what());
            }
        });
    }
    for (auto &[name, vectors] : perIndex) {
        for (auto &[id, vector] : vectors) {
            try {
                insertLocked(name, id, std::move(vector));
            } catch (const std::exception &e) {
                Logger::error("Batch insert failed for index {}: {}", name, e.what());
            }
        }
    }
}

void VectorIndexManager::removeNodeVectors(std::int64_t nodeId, const std::string &label) {
    std::lock_guard lock(mutex_);
    try {
        loadMappingLocked();
        const std::string prefix = label + ":";
        for (const auto &[labelProperty, name] : mapping_) {
            if (labelProperty.compare(0, prefix.size(), prefix) != 0)
                continue;
            if (Index *index = findIndexLocked(name))
                index->vectors.erase(nodeId);
        }
    } catch (const std::exception &) {
        // Removal is best effort: a node left behind only wastes memory.
    }
}

bool VectorIndexManager::hasIndex(const std::string &name) const {
    std::lock_guard lock(mutex_);
    return findIndexLocked(name) != nullptr;
}

std::string VectorIndexManager::indexFor(const std::string &label, const std::string &property) const {
    std::lock_guard lock(mutex_);
    loadMappingLocked();
    auto mapped = mapping_.find(label + ":" + property);
    return mapped == mapping_.end() ? std::string() : mapped->second;
}

std::vector<float> VectorIndexManager::getVector(const std::string &name, std::int64_t nodeId) const {
    std::lock_guard lock(mutex_);
    const Index *index = findIndexLocked(name);
    if (!index)
        return {};
    auto found = index->vectors.find(nodeId);
    return found == index->vectors.end() ? std::vector<float>() : found->second;
}

std::size_t VectorIndexManager::size(const std::string &name) const {
    std::lock_guard lock(mutex_);
    const Index *index = findIndexLocked(name);
    return index ? index->vectors.size() : 0;
}

} // namespace graph::query::indexes
