#pragma once

#include "values/PropertyValue.hpp"

#include <memory>
#include <string>

namespace graph {

// The in-memory property map of a node or edge record, allocated only once
// something is put in it. Most records in memory (pending images, undo and
// scan results) carry no map; holding the map inline cost each of them 56
// bytes. Copies are deep; a copy of an empty map holds nothing. Not
// thread-safe, like the record that owns it.
class HeldProperties {
public:
    HeldProperties() = default;
    HeldProperties(const HeldProperties &other) : map_(copyOf(other)) {}
    HeldProperties(HeldProperties &&other) noexcept = default;
    HeldProperties &operator=(const HeldProperties &other) {
        if (this != &other)
            map_ = copyOf(other);
        return *this;
    }
    HeldProperties &operator=(HeldProperties &&other) noexcept = default;

    // The map, created empty on first use.
    PropertyMap &get() {
        if (!map_)
            map_ = std::make_unique<PropertyMap>();
        return *map_;
    }
    // The map, or a shared empty one; never allocates.
    const PropertyMap &view() const { return map_ ? *map_ : empty(); }
    void assign(PropertyMap properties) {
        if (properties.empty())
            map_.reset();
        else if (map_)
            *map_ = std::move(properties);
        else
            map_ = std::make_unique<PropertyMap>(std::move(properties));
    }

private:
    static const PropertyMap &empty() {
        static const PropertyMap none;
        return none;
    }
    static std::unique_ptr<PropertyMap> copyOf(const HeldProperties &other) {
        if (!other.map_ || other.map_->empty())
            return nullptr;
        return std::make_unique<PropertyMap>(*other.map_);
    }

    std::unique_ptr<PropertyMap> map_;
};

// The property accessors node and edge records share over their held map.
// getProperties() on a non-const record creates the map; read through a const
// reference where nothing is written.
class PropertyCarrier {
public:
    PropertyMap &getProperties() { return properties_.get(); }
    const PropertyMap &getProperties() const { return properties_.view(); }
    bool hasProperty(const std::string &key) const { return properties_.view().count(key) != 0; }
    void setProperty(const std::string &key, const PropertyValue &value) { properties_.get()[key] = value; }
    void removeProperty(const std::string &key) { properties_.get().erase(key); }
    void setProperties(PropertyMap properties) { properties_.assign(std::move(properties)); }

private:
    HeldProperties properties_;
};

} // namespace graph
