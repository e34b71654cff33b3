#include "storage/data/PagePool.hpp"

#include <atomic>
#include <iterator>
#include <mutex>

namespace graph::storage {

namespace {

// Fills a cached page no reader holds any more. use_count() read the count
// relaxed: the fence orders a reader's last use of the bytes, which ended with
// its release of the count, before the overwrite. ThreadSanitizer does not
// model the fence; scripts/tsan.supp names this function for that reason.
bool fillUnsharedPage(std::vector<std::uint8_t> &bytes,
                      const std::function<bool(std::vector<std::uint8_t> &page)> &fill) {
    std::atomic_thread_fence(std::memory_order_acquire);
    return fill(bytes);
}

} // namespace

PagePool::PagePool(std::uint64_t capacity) : capacity_(capacity) {}

PagePool::Page PagePool::get(std::uint64_t segmentOffset) {
    Page page = getIfCached(segmentOffset);
    if (!page)
        misses_.fetch_add(1, std::memory_order_relaxed);
    return page;
}

PagePool::Page PagePool::getIfCached(std::uint64_t segmentOffset) {
    std::shared_lock lock(mutex_);
    const auto *entry = index_.find(segmentOffset);
    if (entry == nullptr)
        return nullptr;
    // A statistic: a plain increment, not a locked one, on the path every
    // record read takes (racing readers may lose a count).
    hits_.store(hits_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // Test first: hot pages are hit over and over, and a store would bounce the
    // cache line between reading threads.
    std::atomic<bool> &referenced = (*entry)->referenced;
    if (!referenced.load(std::memory_order_relaxed))
        referenced.store(true, std::memory_order_relaxed);
    return (*entry)->bytes;
}

void PagePool::put(std::uint64_t segmentOffset, std::vector<std::uint8_t> bytes) {
    std::unique_lock lock(mutex_);
    insertLocked(segmentOffset, std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)));
}

void PagePool::putIfUnchanged(std::uint64_t segmentOffset, std::vector<std::uint8_t> bytes,
                              std::uint64_t readGeneration) {
    putIfUnchanged(segmentOffset, std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)), readGeneration);
}

void PagePool::putIfUnchanged(std::uint64_t segmentOffset, std::shared_ptr<std::vector<std::uint8_t>> page,
                              std::uint64_t readGeneration) {
    std::unique_lock lock(mutex_);
    // remove and clear advance the generation under this lock, so the test and
    // the insertion cannot straddle an invalidation.
    if (generation_.load(std::memory_order_relaxed) != readGeneration)
        return;
    insertLocked(segmentOffset, std::move(page));
}

void PagePool::insertLocked(std::uint64_t segmentOffset, std::shared_ptr<std::vector<std::uint8_t>> page) {
    if (capacity_ == 0)
        return;
    if (const auto *entry = index_.find(segmentOffset)) {
        (*entry)->bytes = std::move(page);
        (*entry)->referenced.store(false, std::memory_order_relaxed);
        recency_.splice(recency_.begin(), recency_, *entry);
        return;
    }
    if (recency_.size() >= capacity_) {
        // Every flagged page is spared once, so this ends within one round.
        while (recency_.back().referenced.load(std::memory_order_relaxed)) {
            recency_.back().referenced.store(false, std::memory_order_relaxed);
            recency_.splice(recency_.begin(), recency_, std::prev(recency_.end()));
        }
        index_.erase(recency_.back().offset);
        recency_.pop_back();
    }
    recency_.emplace_front(segmentOffset, std::move(page));
    index_.assign(segmentOffset, recency_.begin());
}

void PagePool::remove(std::uint64_t segmentOffset) {
    std::unique_lock lock(mutex_);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    if (const auto *entry = index_.find(segmentOffset)) {
        recency_.erase(*entry);
        index_.erase(segmentOffset);
    }
}

void PagePool::refresh(std::uint64_t segmentOffset, const std::function<bool(std::vector<std::uint8_t> &page)> &fill) {
    std::unique_lock lock(mutex_);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    const auto *entry = index_.find(segmentOffset);
    if (entry == nullptr)
        return;
    const auto drop = [&] {
        recency_.erase(*entry);
        index_.erase(segmentOffset);
    };
    auto &bytes = (*entry)->bytes;
    // Copies of the pointer are only made under this lock, so a count of one
    // means no reader can be decoding the page while it changes.
    const bool shared = bytes.use_count() != 1;
    if (shared)
        bytes = std::make_shared<std::vector<std::uint8_t>>(*bytes);
    bool filled = false;
    try {
        filled = shared ? fill(*bytes) : fillUnsharedPage(*bytes, fill);
    } catch (...) {
        drop();
        throw;
    }
    if (!filled)
        drop();
}

void PagePool::clear() {
    std::unique_lock lock(mutex_);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    index_.clear();
    recency_.clear();
}

std::uint64_t PagePool::size() const {
    std::shared_lock lock(mutex_);
    return recency_.size();
}

double PagePool::hitRate() const {
    const double h = static_cast<double>(hits());
    const double total = h + static_cast<double>(misses());
    return total == 0 ? 0.0 : h / total;
}

void PagePool::resetCounters() {
    hits_.store(0, std::memory_order_relaxed);
    misses_.store(0, std::memory_order_relaxed);
}

} // namespace graph::storage
