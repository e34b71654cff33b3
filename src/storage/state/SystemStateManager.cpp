/*
 * Gives typed reads and change-aware writes over named property maps that a DataManager stores.
 * Getters load the whole map of a key and pick fields of the wanted type from it; setters pack
 * their arguments into a PropertyMap and end in merge or replace, which compare with the stored
 * map before they write. Nothing is cached here, so a getter called twice loads the map twice.
 * Access to storage goes through lockDataManager, which throws once the DataManager is gone.
 */
#include "storage/state/SystemStateManager.hpp"

#include "query/indexes/PropertyValuesDiffer.hpp"
#include "storage/data/DataManager.hpp"
#include "core/WorkMeter.hpp"

#include <stdexcept>

namespace graph::storage::state {

namespace {

// The pointer leads into the given map, so the map must outlive it. No conversion is tried: an
// INTEGER field asked for as STRING gives nullptr, just like an absent one.
const PropertyValue *findField(const PropertyMap &map, const std::string &field, PropertyType type) {
    const auto it = map.find(field);
    return it != map.end() && it->second.getType() == type ? &it->second : nullptr;
}

// An absent field counts as a change whatever the value is, so that merges can add fields.
bool changes(const PropertyMap &stored, const std::string &field, const PropertyValue &value) {
    const auto it = stored.find(field);
    return it == stored.end() || query::indexes::propertyValuesDiffer(it->second, value);
}

} // namespace

SystemStateManager::SystemStateManager(const std::shared_ptr<DataManager> &dataManager) : dataManager_(dataManager) {
    // Without this check a null pointer would show up only at the first use, as a misleading
    // "database was closed" error.
    if (!dataManager)
        throw std::invalid_argument("SystemStateManager needs a DataManager");
}

// The returned pointer keeps the DataManager alive while the caller works with it, even if the
// last other owner lets go meanwhile.
std::shared_ptr<DataManager> SystemStateManager::lockDataManager() const {
    auto dataManager = dataManager_.lock();
    if (!dataManager)
        throw std::runtime_error("System state used after its database was closed");
    return dataManager;
}

PropertyMap SystemStateManager::getProperties(const std::string &key) {
    return lockDataManager()->getStateProperties(key);
}

std::vector<std::string> SystemStateManager::keysWithPrefix(const std::string &prefix) {
    return lockDataManager()->stateKeysWithPrefix(prefix);
}

std::string SystemStateManager::getString(const std::string &key, const std::string &field,
                                          const std::string &defaultValue) {
    // Kept in a local because findField returns a pointer into it.
    const PropertyMap map = getProperties(key);
    const PropertyValue *value = findField(map, field, PropertyType::STRING);
    return value ? value->asString() : defaultValue;
}

std::int64_t SystemStateManager::getInt(const std::string &key, const std::string &field, std::int64_t defaultValue) {
    const PropertyMap map = getProperties(key);
    const PropertyValue *value = findField(map, field, PropertyType::INTEGER);
    return value ? value->asInteger() : defaultValue;
}

bool SystemStateManager::getBool(const std::string &key, const std::string &field, bool defaultValue) {
    const PropertyMap map = getProperties(key);
    // The two types are tried in turn; a STRING field holding "true" matches neither and gives the
    // default.
    if (const PropertyValue *value = findField(map, field, PropertyType::BOOLEAN))
        return value->asBool();
    if (const PropertyValue *value = findField(map, field, PropertyType::INTEGER))
        return value->asInteger() != 0;
    return defaultValue;
}

std::unordered_map<std::string, std::string> SystemStateManager::getStringMap(const std::string &key) {
    std::unordered_map<std::string, std::string> result;
    for (const auto &[field, value] : getProperties(key))
        if (value.getType() == PropertyType::STRING)
            result.emplace(field, value.asString());
    return result;
}

// Fields of other types are dropped silently, so writing the result back with mergeMode false
// would delete them from the stored map.
std::unordered_map<std::string, std::int64_t> SystemStateManager::getIntMap(const std::string &key) {
    std::unordered_map<std::string, std::int64_t> result;
    for (const auto &[field, value] : getProperties(key))
        if (value.getType() == PropertyType::INTEGER)
            result.emplace(field, value.asInteger());
    return result;
}

void SystemStateManager::setString(const std::string &key, const std::string &field, const std::string &value,
                                   bool compress) {
    merge(key, PropertyMap{{field, PropertyValue(value)}}, compress);
}

void SystemStateManager::setInt(const std::string &key, const std::string &field, std::int64_t value, bool compress) {
    // The compress flag matters only when the value differs: setting an equal value again writes
    // nothing, whatever the flag.
    merge(key, PropertyMap{{field, PropertyValue(value)}}, compress);
}

void SystemStateManager::setDouble(const std::string &key, const std::string &field, double value, bool compress) {
    merge(key, PropertyMap{{field, PropertyValue(value)}}, compress);
}

void SystemStateManager::setBool(const std::string &key, const std::string &field, bool value, bool compress) {
    merge(key, PropertyMap{{field, PropertyValue(value)}}, compress);
}

void SystemStateManager::setProperties(const std::string &key, const PropertyMap &properties, bool mergeMode,
                                       bool compress) {
    if (mergeMode)
        merge(key, properties, compress);
    else
        replace(key, properties, compress);
}

void SystemStateManager::setStringMap(const std::string &key,
                                      const std::unordered_map<std::string, std::string> &values, bool mergeMode,
                                      bool compress) {
    PropertyMap properties;
    for (const auto &[field, value] : values)
        properties.emplace(field, PropertyValue(value));
    setProperties(key, properties, mergeMode, compress);
}

void SystemStateManager::setIntMap(const std::string &key, const std::unordered_map<std::string, std::int64_t> &values,
                                   bool mergeMode, bool compress) {
    PropertyMap properties;
    for (const auto &[field, value] : values)
        properties.emplace(field, PropertyValue(value));
    setProperties(key, properties, mergeMode, compress);
}

void SystemStateManager::removeState(const std::string &key) { lockDataManager()->removeState(key); }

void SystemStateManager::merge(const std::string &key, const PropertyMap &properties, bool compress) {
    // Returns before the DataManager is locked, so an empty merge does not throw even after the
    // database was closed.
    if (properties.empty())
        return;
    const auto dataManager = lockDataManager();
    // A failed read must leave this method as an exception, unlike in replace: the fields the
    // caller did not name would be lost.
    PropertyMap stored = dataManager->getStateProperties(key);
    bool changed = false;
    for (const auto &[field, value] : properties) {
        if (changes(stored, field, value)) {
            stored.insert_or_assign(field, value);
            changed = true;
        }
    }
    // The whole map is written, not just the changes: stored {a:1, b:2} merged with {b:2, c:3}
    // finds b equal and c absent, and writes {a:1, b:2, c:3}.
    if (changed)
        dataManager->setStateProperties(key, stored, compress);
}

void SystemStateManager::replace(const std::string &key, const PropertyMap &properties, bool compress) {
    const auto dataManager = lockDataManager();
    // A stored value that cannot be read is replaced, not kept: the caller gives
    // the complete new map.
    PropertyMap stored;
    bool readable = true;
    try {
        stored = dataManager->getStateProperties(key);
    } catch (const WorkMeter::LimitError &) {
        // Rethrown ahead of the general handler, since a limit hit during the read does not mean
        // that the stored value is unreadable and may be replaced.
        throw;
    } catch (const std::exception &) {
        readable = false;
    }
    if (properties.empty()) {
        if (!readable || !stored.empty())
            dataManager->removeState(key);
        return;
    }
    // The sizes must match before fields are compared: with {a:1, b:2} stored and {a:1} given, the
    // loop alone would find no difference and b would stay.
    if (readable && stored.size() == properties.size()) {
        bool changed = false;
        for (const auto &[field, value] : properties)
            changed = changed || changes(stored, field, value);
        if (!changed)
            return;
    }
    dataManager->removeState(key);
    dataManager->setStateProperties(key, properties, compress);
}

} // namespace graph::storage::state
