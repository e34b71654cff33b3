#pragma once

#include <cstdint>
#include <memory>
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
//
// The image is shared and read-only to its holders: the pending maps, a save's
// snapshot, a commit's published snapshot and the lookups all hold the same copy,
// so moving millions of entries between them costs no record copies. Images are
// made as non-const objects: the pending-change registry rewrites an image in
// place when its own map holds the only reference (see upsertUpdate).
template <typename T>
struct DirtyEntry {
    EntityChangeType changeType = EntityChangeType::ADDED;
    std::shared_ptr<const T> entity;

    DirtyEntry() = default;
    DirtyEntry(EntityChangeType type, const T &image) : changeType(type), entity(std::make_shared<T>(image)) {}
    DirtyEntry(EntityChangeType type, T &&image) : changeType(type), entity(std::make_shared<T>(std::move(image))) {}
    DirtyEntry(EntityChangeType type, std::nullopt_t) : changeType(type) {}
    DirtyEntry(EntityChangeType type, std::optional<T> image)
        : changeType(type), entity(image ? std::make_shared<T>(std::move(*image)) : nullptr) {}
};

} // namespace graph::storage
