#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace graph {

// The bytes one statement holds: what the threads running it allocate, less
// what they free, while it is installed on them. The allocator reports every
// allocation and free of this process here (the library's operator new, or
// the sanitizer's hooks in sanitized builds); only threads with a count
// installed pay more than a thread-local read. Each thread keeps a small
// balance and adds it to the count in batches, so threads of one statement
// rarely meet on the shared atomic.
//
// Memory freed on a thread after the statement left it (results the host
// walks later, plans kept in the cache) is not subtracted, and memory made
// before it and freed during it is subtracted: bytes() can fall below zero.
class HeldMemory {
public:
    HeldMemory() = default;
    HeldMemory(const HeldMemory &) = delete;
    HeldMemory &operator=(const HeldMemory &) = delete;

    // Bytes held now, within a batch per thread running the statement.
    int64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

    // Whether this process's allocations reach the count. A host that
    // replaces operator new itself takes them away; the count then stays 0
    // and callers measure memory another way. Thread-safe; probed once.
    static bool observed();

    // Makes count (null: none) the one this thread's allocations go to and
    // returns the one it replaces, after settling the thread's balance with
    // it. Pair each install with one that puts the old count back.
    static HeldMemory *install(HeldMemory *count) noexcept;

    // Makes count (null: none) this thread's for the scope.
    class Scope {
    public:
        explicit Scope(HeldMemory *count) noexcept : saved_(install(count)) {}
        ~Scope() { install(saved_); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        HeldMemory *saved_;
    };

    // Called by the allocator with a block's usable size.
    static bool counting() noexcept {
        return threadsCounting_.load(std::memory_order_relaxed) != 0 && target_ != nullptr;
    }
    static void allocated(std::size_t size) noexcept { move(static_cast<int64_t>(size)); }
    static void freed(std::size_t size) noexcept { move(-static_cast<int64_t>(size)); }

private:
    // A thread settles with its count once its balance moves this far.
    static constexpr int64_t kBatchBytes = 64 * 1024;

    static void move(int64_t delta) noexcept {
        balance_ += delta;
        if (balance_ >= kBatchBytes || balance_ <= -kBatchBytes)
            settle();
    }
    static void settle() noexcept;

    std::atomic<int64_t> bytes_{0};
    // Threads with a count installed. While none has (no statement runs
    // under a memory limit) an allocation reads only this, not the
    // thread-local state, whose lookup costs more in a shared library.
    static inline constinit std::atomic<int32_t> threadsCounting_{0};
    static inline thread_local constinit HeldMemory *target_ = nullptr;
    static inline thread_local constinit int64_t balance_ = 0;
};

} // namespace graph
