#pragma once

#include "values/PropertyValue.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace graph::storage {
class DataManager;
}

namespace graph::storage::state {

// Typed access to the engine's named system-state maps ("sys.config",
// "sys.indexes", index roots, ...). Reads give a default for an absent field or
// one of another type; merge writes change the stored map only when a value
// really differs, replace writes swap the whole map. Created by FileStorage at
// open and handed to the DataManager, which it reaches through a weak reference
// (no ownership cycle). No lock: a merge is read-then-write, so concurrent merges
// on one key are the callers' business.
class SystemStateManager {
public:
    explicit SystemStateManager(const std::shared_ptr<DataManager> &dataManager);

    std::string getString(const std::string &key, const std::string &field, const std::string &defaultValue);
    std::int64_t getInt(const std::string &key, const std::string &field, std::int64_t defaultValue);
    // An INTEGER field reads as true unless 0.
    bool getBool(const std::string &key, const std::string &field, bool defaultValue);
    // Only the fields of the named type.
    std::unordered_map<std::string, std::string> getStringMap(const std::string &key);
    std::unordered_map<std::string, std::int64_t> getIntMap(const std::string &key);
    PropertyMap getProperties(const std::string &key);
    // The keys holding a map that begin with prefix, in no set order; reads
    // none of their maps.
    std::vector<std::string> keysWithPrefix(const std::string &prefix);

    // Single-field merges.
    void setString(const std::string &key, const std::string &field, const std::string &value, bool compress = false);
    void setInt(const std::string &key, const std::string &field, std::int64_t value, bool compress = false);
    void setDouble(const std::string &key, const std::string &field, double value, bool compress = false);
    void setBool(const std::string &key, const std::string &field, bool value, bool compress = false);
    // merge true: assign changed fields into the stored map, never removing one.
    // merge false: the stored map becomes exactly the given one (an empty map
    // removes the key).
    void setProperties(const std::string &key, const PropertyMap &properties, bool merge, bool compress = false);
    void setStringMap(const std::string &key, const std::unordered_map<std::string, std::string> &values, bool merge,
                      bool compress = false);
    void setIntMap(const std::string &key, const std::unordered_map<std::string, std::int64_t> &values, bool merge,
                   bool compress = false);
    void removeState(const std::string &key);

private:
    std::shared_ptr<DataManager> lockDataManager() const;
    void merge(const std::string &key, const PropertyMap &properties, bool compress);
    void replace(const std::string &key, const PropertyMap &properties, bool compress);

    std::weak_ptr<DataManager> dataManager_;
};

} // namespace graph::storage::state
