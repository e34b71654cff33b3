#pragma once

#include "storage/format/LruCache.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace graph::query::indexes {
class IndexTreeManager;
}

namespace graph::storage {

class DataManager;

namespace state {
class SystemStateManager;
}

// The dictionary of label and edge-type names. A token's number is the head id
// of the compressed blob chain holding its name; a string-keyed B+tree maps
// names to numbers, its root kept in system state under
// "sys.dict.token_registry.root". Created by the DataManager when its system
// state manager is set; holds the DataManager weakly (it is owned by it). The
// root is loaded (or created) at first use, not at construction: opening a
// database reads no system state before the log has been replayed.
//
// Every read and write here sees the live pending state, also on a thread inside
// a read-only transaction, so a token made during a read-only query is never
// lost or made twice. Locking: creationMutex_ (serializes get-or-create of new
// names: lookup, chain, insert and root as one step), then the tree's own lock;
// cacheMutex_ guards the cache steps only, then a cache's own lock.
//
// A rollback discards every pending change, unsaved tokens included; the
// registry then drops its caches and reloads its root, so no cached number
// outlives the name it stood for.
class TokenRegistry {
public:
    static constexpr const char *kRootKey = "sys.dict.token_registry.root";
    static constexpr const char *kRootField = "root_id";
    static constexpr std::int32_t kTreeType = 5;
    static constexpr std::size_t kDefaultCacheCapacity = 5000;

    // Builds the caches and the tree; the root waits for the first use.
    TokenRegistry(const std::shared_ptr<DataManager> &dataManager,
                  std::shared_ptr<state::SystemStateManager> systemState,
                  std::size_t cacheCapacity = kDefaultCacheCapacity);
    ~TokenRegistry();

    // 0 for an empty name; otherwise the name's token, created on first use.
    std::int64_t getOrCreateId(const std::string &name);
    // 0 for an empty name or a name without a token; never creates.
    std::int64_t getId(const std::string &name);
    // Empty for 0 or an id whose chain cannot be read.
    std::string getName(std::int64_t id);

    std::int64_t getRootId();
    const std::shared_ptr<query::indexes::IndexTreeManager> &getTree() const { return tree_; }

private:
    class DiscardListener;

    // Before the first use, and after a rollback discarded the pending changes
    // (unsaved tokens, maybe the root itself): forgets the caches and loads the
    // root, creating it when system state has none.
    void refreshIfDiscarded();
    void persistRoot();
    void addToCaches(const std::string &name, std::int64_t id);
    // Tree lookup without the creation mutex.
    // The cached number of a name, 0 when not cached (after a pending refresh).
    std::int64_t cachedId(const std::string &name);
    std::int64_t findInTree(const std::string &name);
    std::shared_ptr<DataManager> data() const;

    std::weak_ptr<DataManager> dataManager_;
    std::shared_ptr<state::SystemStateManager> systemState_;
    std::shared_ptr<query::indexes::IndexTreeManager> tree_;
    std::mutex creationMutex_;
    mutable std::mutex cacheMutex_;
    std::atomic<std::int64_t> rootId_{0}; // written under creationMutex_
    LruCache<std::string, std::int64_t> nameCache_;
    LruCache<std::int64_t, std::string> idCache_;
    std::atomic<bool> discarded_{true}; // true until the root is loaded
    std::shared_ptr<DiscardListener> discardListener_;
};

} // namespace graph::storage
