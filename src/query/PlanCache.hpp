#pragma once

#include "query/PreparedPlan.hpp"

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace graph::query {

// Prepared plans by their exact query text, least recently used evicted first.
// Never hands out or runs its own copy: every hit and every put clones. One
// mutex guards everything; it is never held while parsing or running.
class PlanCache {
public:
    static constexpr std::uint64_t kDefaultCapacity = 128;

    explicit PlanCache(std::uint64_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    // A clone of the cached plan (counted as a hit, and made the most recently
    // used), or nothing (counted as a miss).
    std::optional<PreparedPlan> lookup(const std::string &text);
    // Stores a clone under text, replacing an entry of the same text; evicts the
    // least recently used entry when full.
    void put(const std::string &text, const PreparedPlan &plan);
    // Drops every entry; the counters stay.
    void clear();

    std::uint64_t hits() const;
    std::uint64_t misses() const;
    std::uint64_t size() const;
    bool contains(const std::string &text) const;

private:
    using Entry = std::pair<std::string, PreparedPlan>;

    const std::uint64_t capacity_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_; // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    std::uint64_t hits_ = 0;
    std::uint64_t misses_ = 0;
};

// A deep copy: the logical tree is cloned, the flags copied.
PreparedPlan clonePlan(const PreparedPlan &plan);

} // namespace graph::query
