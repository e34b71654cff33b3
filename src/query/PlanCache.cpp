#include "query/PlanCache.hpp"

namespace graph::query {

PreparedPlan clonePlan(const PreparedPlan &plan) {
    PreparedPlan copy;
    copy.root = plan.root ? plan.root->clone() : nullptr;
    copy.hasWrites = plan.hasWrites;
    copy.hasSchemaChanges = plan.hasSchemaChanges;
    copy.cacheable = plan.cacheable;
    copy.optimized = plan.optimized;
    copy.returnsRows = plan.returnsRows;
    return copy;
}

std::optional<PreparedPlan> PlanCache::lookup(const std::string &text) {
    std::lock_guard lock(mutex_);
    const auto found = index_.find(text);
    if (found == index_.end()) {
        ++misses_;
        return std::nullopt;
    }
    entries_.splice(entries_.begin(), entries_, found->second);
    ++hits_;
    return clonePlan(found->second->second);
}

void PlanCache::put(const std::string &text, const PreparedPlan &plan) {
    // Cloned before the lock: a large plan's copy keeps no other thread waiting.
    PreparedPlan copy = clonePlan(plan);
    std::lock_guard lock(mutex_);
    if (const auto found = index_.find(text); found != index_.end()) {
        found->second->second = std::move(copy);
        entries_.splice(entries_.begin(), entries_, found->second);
        return;
    }
    if (capacity_ == 0)
        return;
    while (entries_.size() >= capacity_) {
        index_.erase(entries_.back().first);
        entries_.pop_back();
    }
    entries_.emplace_front(text, std::move(copy));
    index_.emplace(text, entries_.begin());
}

void PlanCache::clear() {
    std::lock_guard lock(mutex_);
    index_.clear();
    entries_.clear();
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

} // namespace graph::query
