#include "storage/data/PagePool.hpp"

#include <atomic>
#include <cstddef>
#include <mutex>

namespace graph::storage {

// Cells of one cache line for the pool's page objects (each page's reference
// counts and vector header, as allocate_shared lays them out), handed out from
// blocks of many: the counts a hit touches then lie close together instead of
// wherever the heap had room when each page was read. Cells are reused, never
// returned before the arena goes. Locking: one mutex, taken when a page is
// made or freed (a read of the file or an eviction), never on a hit.
class PageArena {
public:
    static constexpr std::size_t kCell = 64;

    void *take() {
        std::lock_guard lock(mutex_);
        if (free_ == nullptr)
            grow();
        void *cell = free_;
        free_ = *static_cast<void **>(cell);
        return cell;
    }
    void give(void *cell) {
        std::lock_guard lock(mutex_);
        *static_cast<void **>(cell) = free_;
        free_ = cell;
    }

private:
    struct alignas(kCell) Cell {
        std::byte bytes[kCell];
    };
    static constexpr std::size_t kCellsPerBlock = 512;

    void grow() {
        blocks_.push_back(std::make_unique<Cell[]>(kCellsPerBlock));
        Cell *block = blocks_.back().get();
        for (std::size_t i = kCellsPerBlock; i-- > 0;) {
            *reinterpret_cast<void **>(&block[i]) = free_;
            free_ = &block[i];
        }
    }

    std::mutex mutex_;
    void *free_ = nullptr;
    std::vector<std::unique_ptr<Cell[]>> blocks_;
};

namespace {

// Allocates allocate_shared's control block from the arena; anything that does
// not fit a cell goes to the heap. Each block keeps the arena alive.
template <typename T>
struct ArenaAllocator {
    using value_type = T;

    explicit ArenaAllocator(std::shared_ptr<PageArena> a) : arena(std::move(a)) {}
    template <typename U>
    ArenaAllocator(const ArenaAllocator<U> &other) : arena(other.arena) {}

    static constexpr bool kFits = sizeof(T) <= PageArena::kCell && alignof(T) <= PageArena::kCell;

    T *allocate(std::size_t n) {
        if (n == 1 && kFits)
            return static_cast<T *>(arena->take());
        return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T *p, std::size_t n) {
        if (n == 1 && kFits)
            arena->give(p);
        else
            std::allocator<T>{}.deallocate(p, n);
    }
    template <typename U>
    bool operator==(const ArenaAllocator<U> &other) const {
        return arena == other.arena;
    }

    std::shared_ptr<PageArena> arena;
};

template <typename... Args>
std::shared_ptr<PageBytes> makePage(const std::shared_ptr<PageArena> &arena, Args &&...args) {
    return std::allocate_shared<PageBytes>(ArenaAllocator<PageBytes>(arena),
                                                            std::forward<Args>(args)...);
}

// Fills a cached page no reader holds any more. use_count() read the count
// relaxed: the fence orders a reader's last use of the bytes, which ended with
// its release of the count, before the overwrite. ThreadSanitizer does not
// model the fence; scripts/tsan.supp names this function for that reason.
bool fillUnsharedPage(PageBytes &bytes, const std::function<bool(PageBytes &page)> &fill) {
    std::atomic_thread_fence(std::memory_order_acquire);
    return fill(bytes);
}

} // namespace

PagePool::PagePool(std::uint64_t capacity) : capacity_(capacity), arena_(std::make_shared<PageArena>()) {}

std::shared_ptr<PageBytes> PagePool::newPage(std::size_t size) {
    return makePage(arena_, size);
}

PagePool::Page PagePool::get(std::uint64_t segmentOffset) {
    Page page = getIfCached(segmentOffset);
    if (!page)
        misses_.fetch_add(1, std::memory_order_relaxed);
    return page;
}

PagePool::Page PagePool::getIfCached(std::uint64_t segmentOffset) {
    std::shared_lock lock(mutex_);
    Cached *entry = index_.find(segmentOffset);
    if (entry == nullptr)
        return nullptr;
    // A statistic: a plain increment, not a locked one, on the path every
    // record read takes (racing readers may lose a count).
    hits_.store(hits_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // Test first: hot pages are hit over and over, and a store would bounce the
    // cache line between reading threads.
    std::atomic<bool> &referenced = entry->referenced.set;
    if (!referenced.load(std::memory_order_relaxed))
        referenced.store(true, std::memory_order_relaxed);
    return entry->bytes;
}

void PagePool::put(std::uint64_t segmentOffset, std::vector<std::uint8_t> bytes) {
    auto page = makePage(arena_, bytes.begin(), bytes.end());
    std::unique_lock lock(mutex_);
    insertLocked(segmentOffset, std::move(page));
}

void PagePool::putIfUnchanged(std::uint64_t segmentOffset, std::vector<std::uint8_t> bytes,
                              std::uint64_t readGeneration) {
    putIfUnchanged(segmentOffset, makePage(arena_, bytes.begin(), bytes.end()), readGeneration);
}

void PagePool::putIfUnchanged(std::uint64_t segmentOffset, std::shared_ptr<PageBytes> page,
                              std::uint64_t readGeneration) {
    std::unique_lock lock(mutex_);
    // remove and clear advance the generation under this lock, so the test and
    // the insertion cannot straddle an invalidation.
    if (generation_.load(std::memory_order_relaxed) != readGeneration)
        return;
    insertLocked(segmentOffset, std::move(page));
}

void PagePool::insertLocked(std::uint64_t segmentOffset, std::shared_ptr<PageBytes> page) {
    if (capacity_ == 0)
        return;
    if (Cached *entry = index_.find(segmentOffset)) {
        entry->bytes = std::move(page);
        // New bytes count as a use: the hand spares them once.
        entry->referenced.set.store(true, std::memory_order_relaxed);
        return;
    }
    std::uint32_t frame;
    if (!freeFrames_.empty()) {
        frame = freeFrames_.back();
        freeFrames_.pop_back();
    } else if (ring_.size() < capacity_) {
        frame = static_cast<std::uint32_t>(ring_.size());
        ring_.push_back(kFreeFrame);
    } else {
        frame = evictLocked();
    }
    ring_[frame] = segmentOffset;
    Cached cached;
    cached.bytes = std::move(page);
    cached.frame = frame;
    index_.assign(segmentOffset, std::move(cached));
}

std::uint32_t PagePool::evictLocked() {
    // Every flagged page is spared once, so this ends within two rounds.
    for (;;) {
        const auto frame = static_cast<std::uint32_t>(hand_);
        hand_ = (hand_ + 1) % ring_.size();
        const std::uint64_t offset = ring_[frame];
        if (offset == kFreeFrame)
            continue;
        Cached *entry = index_.find(offset);
        if (entry->referenced.set.load(std::memory_order_relaxed)) {
            entry->referenced.set.store(false, std::memory_order_relaxed);
            continue;
        }
        index_.erase(offset);
        return frame;
    }
}

void PagePool::eraseLocked(std::uint64_t segmentOffset, std::uint32_t frame) {
    index_.erase(segmentOffset);
    ring_[frame] = kFreeFrame;
    freeFrames_.push_back(frame);
}

void PagePool::remove(std::uint64_t segmentOffset) {
    std::unique_lock lock(mutex_);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    if (const Cached *entry = index_.find(segmentOffset))
        eraseLocked(segmentOffset, entry->frame);
}

void PagePool::refresh(std::uint64_t segmentOffset, const std::function<bool(PageBytes &page)> &fill) {
    std::unique_lock lock(mutex_);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    Cached *entry = index_.find(segmentOffset);
    if (entry == nullptr)
        return;
    const std::uint32_t frame = entry->frame;
    auto &bytes = entry->bytes;
    // Copies of the pointer are only made under this lock, so a count of one
    // means no reader can be decoding the page while it changes.
    const bool shared = bytes.use_count() != 1;
    if (shared)
        bytes = makePage(arena_, *bytes);
    bool filled = false;
    try {
        filled = shared ? fill(*bytes) : fillUnsharedPage(*bytes, fill);
    } catch (...) {
        eraseLocked(segmentOffset, frame);
        throw;
    }
    if (!filled)
        eraseLocked(segmentOffset, frame);
}

void PagePool::clear() {
    std::unique_lock lock(mutex_);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    index_.clear();
    ring_.clear();
    freeFrames_.clear();
    hand_ = 0;
}

std::uint64_t PagePool::size() const {
    std::shared_lock lock(mutex_);
    return index_.size();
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
