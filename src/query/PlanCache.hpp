#pragma once

#include "query/PreparedPlan.hpp"

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace graph::query {

// Prepared plans by their exact query text, least recently used evicted first.
// Never hands out or runs its own copy: every hit and every put clones. Beside
// each entry it keeps a few ready runs: clones of the entry's plan with the
// physical tree an earlier run converted from them (given back after the run,
// taken out whole by the next hit, so no two runs share one). One mutex guards
// everything; it is never held while parsing, converting or running.
class PlanCache {
public:
    static constexpr std::uint64_t kDefaultCapacity = 128;
    // Ready runs kept per entry: as many runs of one text as may overlap.
    static constexpr std::size_t kReadyPerEntry = 4;

    explicit PlanCache(std::uint64_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    // A clone of the cached plan (counted as a hit, and made the most recently
    // used), or nothing (counted as a miss). The clone carries the entry's key
    // and serial. With a stamp, a ready run converted under that stamp is
    // handed out instead of a clone; ready runs of any other stamp are dropped.
    std::optional<PreparedPlan> lookup(const std::string &text);
    std::optional<PreparedPlan> lookup(const std::string &text, const PlanStamp &stamp);
    // Stores a clone under text, replacing an entry of the same text (and its
    // ready runs); evicts the least recently used entry when full. Returns the
    // entry's serial number, 0 when nothing was stored.
    std::uint64_t put(const std::string &text, const PreparedPlan &plan);
    // Keeps plan, which holds its physical tree, as a ready run of the entry
    // it was cloned from, while that entry (same key and serial) is cached and
    // has room; otherwise drops it.
    void giveBack(PreparedPlan plan);
    // Drops every entry; the counters stay.
    void clear();

    std::uint64_t hits() const;
    std::uint64_t misses() const;
    std::uint64_t size() const;
    bool contains(const std::string &text) const;
    // Ready runs held for text's entry.
    std::size_t readyRuns(const std::string &text) const;

private:
    struct Entry {
        std::string text;
        PreparedPlan plan;
        std::uint64_t serial = 0;
        std::vector<PreparedPlan> ready;
    };

    std::optional<PreparedPlan> hit(const std::string &text, const PlanStamp *stamp);

    const std::uint64_t capacity_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_; // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    std::uint64_t hits_ = 0;
    std::uint64_t misses_ = 0;
    std::uint64_t serials_ = 0;
};

// A deep copy: the logical tree is cloned, the flags copied.
PreparedPlan clonePlan(const PreparedPlan &plan);

} // namespace graph::query
