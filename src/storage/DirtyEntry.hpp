#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace graph::storage {

// What happened to an entity since the file last held it. The numbers are also
// the write-ahead log's operation codes, so they must not change.
enum class EntityChangeType : std::int32_t {
    ADDED = 0,
    UPDATED = 1,
    DELETED = 2,
};

// One pending change: its kind and the entity's full in-memory image. Entries
// without an image are never stored by the pending-change registry.
template <typename T>
struct DirtyEntry {
    EntityChangeType changeType = EntityChangeType::ADDED;
    std::optional<T> entity;

    DirtyEntry() = default;
    DirtyEntry(EntityChangeType type, std::optional<T> image)
        : changeType(type), entity(std::move(image)) {}
};

} // namespace graph::storage
