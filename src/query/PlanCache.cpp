/*
 * Keeps plan entries in a list ordered by last use, with a text index of iterators into it; both
 * change together under one mutex. A lookup moves its entry to the front and yields a matching
 * ready run or a clone tagged with the entry's key and serial. The engine passes that plan back
 * through giveBack, which keeps it only while both tags still match. Displaced plans move into
 * locals declared before the lock, so their trees are destroyed after it is released.
 */
#include "query/PlanCache.hpp"

namespace graph::query {

// Cache tags, the physical tree and its stamp keep their defaults in the copy: the tree's
// operators share expressions with the source's root, so it cannot accompany a cloned one.
PreparedPlan clonePlan(const PreparedPlan &plan) {
    PreparedPlan copy;
    copy.root = plan.root ? plan.root->clone() : nullptr;
    copy.hasWrites = plan.hasWrites;
    copy.hasSchemaChanges = plan.hasSchemaChanges;
    copy.cacheable = plan.cacheable;
    copy.optimized = plan.optimized;
    copy.returnsRows = plan.returnsRows;
    copy.settingsOnly = plan.settingsOnly;
    copy.settingsKeyParameter = plan.settingsKeyParameter;
    copy.parameters = plan.parameters;
    return copy;
}

std::optional<PreparedPlan> PlanCache::lookup(const std::string &text) { return hit(text, nullptr); }

std::optional<PreparedPlan> PlanCache::lookup(const std::string &text, const PlanStamp &stamp) {
    return hit(text, &stamp);
}

std::optional<PreparedPlan> PlanCache::hit(const std::string &text, const PlanStamp *stamp) {
    // Stale ready runs are destroyed after the lock is released.
    std::vector<PreparedPlan> stale;
    std::unique_lock lock(mutex_);
    const auto found = index_.find(text);
    if (found == index_.end()) {
        ++misses_;
        return std::nullopt;
    }
    Entry &entry = *found->second;
    // Splicing relinks the node without moving it, so the iterator held in index_ stays valid.
    entries_.splice(entries_.begin(), entries_, found->second);
    ++hits_;
    if (stamp != nullptr) {
        // Runs are tried from the back: with stamps A, B held and A asked for, B goes to stale and
        // A is returned.
        while (!entry.ready.empty()) {
            PreparedPlan ready = std::move(entry.ready.back());
            entry.ready.pop_back();
            if (ready.physicalStamp == *stamp)
                return ready;
            stale.push_back(std::move(ready));
        }
    }
    PreparedPlan copy = clonePlan(entry.plan);
    copy.cacheKey = entry.text;
    copy.cacheSerial = entry.serial;
    return copy;
}

std::uint64_t PlanCache::put(const std::string &text, const PreparedPlan &plan) {
    // Cloned before the lock: a large plan's copy keeps no other thread waiting.
    PreparedPlan copy = clonePlan(plan);
    std::list<Entry> dropped;
    std::lock_guard lock(mutex_);
    if (const auto found = index_.find(text); found != index_.end()) {
        Entry &entry = *found->second;
        std::swap(entry.plan, copy);
        // A new serial shuts out runs of the replaced plan: one cloned under serial 3 is dropped
        // by giveBack once the entry holds 4.
        entry.serial = ++serials_;
        dropped.emplace_back().ready = std::move(entry.ready);
        entry.ready.clear();
        entries_.splice(entries_.begin(), entries_, found->second);
        return entry.serial;
    }
    // Without this return, 0 >= 0 would send the loop below to back() on an empty list.
    if (capacity_ == 0)
        return 0;
    while (entries_.size() >= capacity_) {
        index_.erase(entries_.back().text);
        dropped.splice(dropped.end(), entries_, std::prev(entries_.end()));
    }
    Entry &entry = entries_.emplace_front();
    entry.text = text;
    entry.plan = std::move(copy);
    // Incrementing first makes serials start at 1, leaving 0 to mean nothing was stored.
    entry.serial = ++serials_;
    index_.emplace(text, entries_.begin());
    return entry.serial;
}

void PlanCache::giveBack(PreparedPlan plan) {
    std::lock_guard lock(mutex_);
    const auto found = index_.find(plan.cacheKey);
    if (found == index_.end() || found->second->serial != plan.cacheSerial || !plan.physical)
        return;
    if (found->second->ready.size() < kReadyPerEntry)
        found->second->ready.push_back(std::move(plan));
}

void PlanCache::clear() {
    std::list<Entry> dropped;
    std::lock_guard lock(mutex_);
    index_.clear();
    dropped.swap(entries_);
}
std::uint64_t PlanCache::hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
}

std::uint64_t PlanCache::misses() const {
    std::lock_guard lock(mutex_);
    return misses_;
}

std::uint64_t PlanCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

bool PlanCache::contains(const std::string &text) const {
    std::lock_guard lock(mutex_);
    return index_.contains(text);
}

std::size_t PlanCache::readyRuns(const std::string &text) const {
    std::lock_guard lock(mutex_);
    const auto found = index_.find(text);
    return found == index_.end() ? 0 : found->second->ready.size();
}

} // namespace graph::query
