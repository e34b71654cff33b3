#pragma once

#include "core/FlatHashMap64.hpp"
#include "storage/platform/PageMemory.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace graph::storage {

class PageArena; // where the pool's pages keep their reference counts (PagePool.cpp)

// Takes a page's bytes from platform::PageMemory (see there why not the heap)
// when they are at least a segment's worth; smaller buffers (tests) from the heap.
template <typename T>
struct PageBytesAllocator {
    using value_type = T;
    static constexpr std::size_t kMappedFrom = 64 * 1024;

    PageBytesAllocator() = default;
    template <typename U>
    PageBytesAllocator(const PageBytesAllocator<U> &) {}

    T *allocate(std::size_t n) {
        if (n * sizeof(T) >= kMappedFrom)
            return static_cast<T *>(platform::PageMemory::map(n * sizeof(T)));
        return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T *p, std::size_t n) {
        if (n * sizeof(T) >= kMappedFrom)
            platform::PageMemory::unmap(p, n * sizeof(T));
        else
            std::allocator<T>{}.deallocate(p, n);
    }
    // A page made with a size only is left uninitialised: its bytes are read
    // from the file right after, and zeroing them first would cost as much.
    template <typename U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const PageBytesAllocator<U> &) const {
        return true;
    }
};

// A cached segment's bytes, header and slots, as in the file.
using PageBytes = std::vector<std::uint8_t, PageBytesAllocator<std::uint8_t>>;

// Read cache of whole segments (header and slots, as in the file), keyed by the
// segment's file offset. Eviction is second chance over a ring of frames (the
// clock): a hit only flags its page, and the hand clears flagged pages as it
// passes them until it meets an unflagged one, which goes. Owned by the
// DataManager; whoever rewrites a segment in the file removes its page.
//
// A hit is the path every record read takes: the table slot holds the page and
// its flag, so it reads one slot of one compact table (not a list node beside
// it), and the page comes from the pool's own arena, so the reference count it
// takes sits among the other pages' counts and not scattered through the heap.
//
// Locking: one reader/writer lock; get and size share it (a hit sets an atomic
// flag, it does not reorder), everything else is exclusive. Pages are handed out
// as shared immutable buffers, so a reader keeps decoding a page that another
// thread evicts meanwhile.
class PagePool {
public:
    using Page = std::shared_ptr<const PageBytes>;

    // A capacity of 0 turns caching off.
    explicit PagePool(std::uint64_t capacity);

    // The page of a segment, or null; counts a hit or a miss.
    Page get(std::uint64_t segmentOffset);
    // The same, but a miss is not counted: for reads ahead of time, whose
    // caller counts the miss when it reads the segment itself.
    Page getIfCached(std::uint64_t segmentOffset);
    void put(std::uint64_t segmentOffset, std::vector<std::uint8_t> bytes);
    // Stores the page only when no remove or clear ran since generation() returned
    // readGeneration: bytes read from the file before an invalidation may be stale.
    void putIfUnchanged(std::uint64_t segmentOffset, std::vector<std::uint8_t> bytes, std::uint64_t readGeneration);
    // The same for a page the caller keeps reading: the pool shares the buffer
    // instead of copying it. The caller must not change it afterwards.
    void putIfUnchanged(std::uint64_t segmentOffset, std::shared_ptr<PageBytes> page,
                        std::uint64_t readGeneration);
    void remove(std::uint64_t segmentOffset);
    // Brings the cached page of a segment that was just written up to date:
    // fill(page) rewrites the changed bytes from the file and returns false when
    // it cannot, which drops the page. Advances the generation like remove (a read
    // begun before may hold older bytes). fill runs under the lock, on a private
    // copy when a reader still holds the page. Without a page, same as remove.
    void refresh(std::uint64_t segmentOffset, const std::function<bool(PageBytes &page)> &fill);
    // Drops every page; the counters stay.
    void clear();
    // A buffer of size bytes, content unspecified, for a page to be read and
    // put: taken from the pool's arena (see the class comment), it lives as
    // long as any holder.
    std::shared_ptr<PageBytes> newPage(std::size_t size);

    // Advances on every remove and clear; read before reading a page from the file.
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    std::uint64_t capacity() const { return capacity_; }
    std::uint64_t size() const;
    std::uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
    std::uint64_t misses() const { return misses_.load(std::memory_order_relaxed); }
    // hits / (hits + misses), 0 before any lookup.
    double hitRate() const;
    void resetCounters();

private:
    // A flag that moves with its table slot (the table moves slots only under
    // the exclusive lock).
    struct Flag {
        std::atomic<bool> set{false};
        Flag() = default;
        Flag(const Flag &other) noexcept : set(other.set.load(std::memory_order_relaxed)) {}
        Flag &operator=(const Flag &other) noexcept {
            set.store(other.set.load(std::memory_order_relaxed), std::memory_order_relaxed);
            return *this;
        }
    };
    struct Cached {
        // Mutable only for refresh, and only while the pool holds the one reference.
        std::shared_ptr<PageBytes> bytes;
        // Set by a hit under the shared lock; cleared by the clock hand.
        Flag referenced;
        std::uint32_t frame = 0; // its place in ring_
    };

    // Require mutex_ held exclusively.
    void insertLocked(std::uint64_t segmentOffset, std::shared_ptr<PageBytes> page);
    void eraseLocked(std::uint64_t segmentOffset, std::uint32_t frame);
    // The frame of the page the hand evicts, now free.
    std::uint32_t evictLocked();

    static constexpr std::uint64_t kFreeFrame = ~std::uint64_t{0};

    const std::uint64_t capacity_;
    FlatHashMap64<Cached> index_;
    std::vector<std::uint64_t> ring_;      // the offset in each frame, or kFreeFrame
    std::vector<std::uint32_t> freeFrames_; // frames of removed pages, for reuse
    std::size_t hand_ = 0;
    std::shared_ptr<PageArena> arena_;
    mutable std::shared_mutex mutex_;
    std::atomic<std::uint64_t> hits_{0};
    std::atomic<std::uint64_t> misses_{0};
    std::atomic<std::uint64_t> generation_{0};
};

// A stored record's slot found in a cached page ahead of its read, so that
// the read skips finding it again (DataManager::prefetchSlot). It holds only
// while the pool's generation stands where it was: a save that rewrote the
// segment since then also advanced it.
struct SlotHint {
    PagePool::Page page; // null: not cached, read as usual
    std::uint64_t segmentOffset = 0;
    std::uint32_t slot = 0;
    std::uint64_t generation = 0;
};

} // namespace graph::storage
