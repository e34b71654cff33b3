/*
 * Keeps entries in a list ordered by recent use, newest first, with a hash index from each key to
 * its list node. get() and put() move the node they touch to the front, so the back is the entry
 * to evict. List and index hold the same keys and change together under the mutex, while the hit
 * and miss counters are atomics that can be read without it.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace graph::storage {

// A bounded least-recently-used map. Every operation takes the cache's own lock
// exclusively (a lookup reorders the recency list). Capacity 0 stores nothing.
template <typename K, typename V>
class LruCache {
public:
    explicit LruCache(std::size_t capacity) : capacity_(capacity) {}

    std::optional<V> get(const K &key) {
        std::unique_lock lock(mutex_);
        auto it = index_.find(key);
        if (capacity_ == 0 || it == index_.end()) {
            misses_.fetch_add(1, std::memory_order_relaxed);
            return std::nullopt;
        }
        // splice relinks the node without copying it and keeps its iterator valid, so the index
        // needs no update.
        order_.splice(order_.begin(), order_, it->second);
        hits_.fetch_add(1, std::memory_order_relaxed);
        // The value is copied out while the lock is held, so a later eviction does not affect the
        // caller.
        return it->second->second;
    }

    void put(const K &key, const V &value) {
        if (capacity_ == 0)
            return;
        std::unique_lock lock(mutex_);
        if (auto it = index_.find(key); it != index_.end()) {
            it->second->second = value;
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        if (index_.size() >= capacity_) {
            // The index entry goes first because its key is read from the node that pop_back
            // destroys. With capacity 2, after put A, put B, get A, a put of C evicts B.
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(key, value);
        index_[key] = order_.begin();
    }

    // The hit and miss counts carry on across a clear.
    void clear() {
        std::unique_lock lock(mutex_);
        order_.clear();
        index_.clear();
    }

    std::size_t size() const {
        std::unique_lock lock(mutex_);
        return index_.size();
    }
    std::uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
    std::uint64_t misses() const { return misses_.load(std::memory_order_relaxed); }

private:
    std::size_t capacity_;
    mutable std::shared_mutex mutex_;
    std::list<std::pair<K, V>> order_;
    std::unordered_map<K, typename std::list<std::pair<K, V>>::iterator> index_;
    std::atomic<std::uint64_t> hits_{0};
    std::atomic<std::uint64_t> misses_{0};
};

} // namespace graph::storage
