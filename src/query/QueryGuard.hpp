#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace graph::query::expressions {
class ListLookupCache;
}

namespace graph::query {

// The per-run limits of one query: a time-out and a ceiling on how far the
// process's working set grows while the query runs. The size the process
// already had when the guard was made (the host, caches, memory kept from
// earlier statements) is not the query's and is not counted, so a big process
// can still run small statements; what statements running at the same time
// add counts for each of them. Owned by the query engine for one run and
// reached through the run's ExecutionContext. tick() and listLookups() may be
// called from several threads at once; everything else is fixed at
// construction. It also keeps what the run builds once for all its rows (the
// lookup tables of IN), as it lives exactly as long as the run.
class QueryGuard {
public:
    // A zero or negative setting switches that limit off. Huge settings
    // saturate (the deadline at the end of time, the byte limit at 2^64 - 1)
    // rather than wrapping into tiny limits. With a memory limit, the working
    // set now is the baseline the limit counts from.
    QueryGuard(int64_t timeoutMs, int64_t maxMemoryMb);
    ~QueryGuard();
    QueryGuard(const QueryGuard &) = delete;
    QueryGuard &operator=(const QueryGuard &) = delete;

    // Throws QueryTimeoutException when the deadline has passed, else
    // QueryMemoryExceededException when the working set has grown by more
    // than the limit since the guard was made.
    void check() const;

    // How often the limits are read follows the cost of the work, not the
    // count of calls: a tick is one unit of small work (a row handed on, an
    // element visited), while work that builds or copies bytes charges a unit
    // per KiB (chargeBytes), so every 1024 units, about a MiB built or a
    // thousand rows, meet a check wherever they are spent.

    // One unit of work: every 1024th tick runs check(). Thread-safe.
    void tick() {
        const uint32_t count = ticks_.fetch_add(1, std::memory_order_relaxed) + 1;
        if ((count & 1023u) == 0)
            check();
    }

    // Work as costly as units ticks (a write of a map of units entries): the
    // check runs as soon as the count passes a multiple of 1024. Thread-safe.
    void tickMany(uint64_t units);

    // Work that builds a value of about bytes bytes (text, lists): one tick
    // per KiB, so check() runs at least once per MiB built however few
    // elements a loop has. A value that alone would lift the query's growth
    // above the limit is refused before it is made. Thread-safe.
    void chargeBytes(uint64_t bytes);

    // The guard of the statement this thread is planning or running, or null:
    // planning walks, and storage work whose cost grows with a value's size,
    // reach it here rather than through every call.
    static QueryGuard *current() { return currentGuard_; }
    static void tickCurrent() {
        if (QueryGuard *guard = currentGuard_)
            guard->tick();
    }
    // Work as costly as units ticks, on the current guard.
    static void tickManyCurrent(uint64_t units) {
        if (QueryGuard *guard = currentGuard_)
            guard->tickMany(units);
    }
    // Bytes about to be built on the current guard, as chargeBytes. Values
    // copy and build their texts through this, so every place that makes a
    // long text pays for it whichever operator or function asked for it.
    static void chargeCurrent(uint64_t bytes) {
        if (QueryGuard *guard = currentGuard_)
            guard->chargeBytes(bytes);
    }
    // Work over bytes bytes of a value already held (encoding, compressing):
    // one tick per KiB. Its memory is resident, so it is not charged again.
    static void workCurrent(uint64_t bytes) {
        if (QueryGuard *guard = currentGuard_)
            guard->tickMany(bytes >> 10);
    }

    // Makes guard (null: none) this thread's current guard for the scope.
    class ThreadScope {
    public:
        explicit ThreadScope(QueryGuard *guard) : saved_(currentGuard_) { currentGuard_ = guard; }
        ~ThreadScope() { currentGuard_ = saved_; }
        ThreadScope(const ThreadScope &) = delete;
        ThreadScope &operator=(const ThreadScope &) = delete;

    private:
        QueryGuard *saved_;
    };

    // The lookup tables of lists that stay the same for the run (IN over a
    // parameter), made at the first call. Thread-safe.
    expressions::ListLookupCache &listLookups();

    int64_t deadline() const { return deadline_; }
    int64_t timeoutMs() const { return timeoutMs_; }
    int64_t maxMemoryMb() const { return maxMemoryMb_; }
    uint64_t memoryLimitBytes() const { return memoryLimitBytes_; }
    uint64_t memoryBaselineBytes() const { return memoryBaselineBytes_; }
    uint32_t ticks() const { return ticks_.load(std::memory_order_relaxed); }
    bool timeoutEnabled() const { return timeoutEnabled_; }
    bool memoryEnabled() const { return memoryEnabled_; }

private:
    int64_t deadline_ = 0; // steady clock, nanoseconds
    int64_t timeoutMs_;
    int64_t maxMemoryMb_;
    uint64_t memoryLimitBytes_ = 0;
    uint64_t memoryBaselineBytes_ = 0; // working set when the guard was made
    std::atomic<uint32_t> ticks_{0};
    static inline thread_local QueryGuard *currentGuard_ = nullptr;
    bool timeoutEnabled_ = false;
    bool memoryEnabled_ = false;
    std::once_flag lookupsMade_;
    std::unique_ptr<expressions::ListLookupCache> lookups_;

    // Throws QueryMemoryExceededException when the growth since the baseline
    // plus extra bytes about to be built is above the limit.
    void checkMemory(uint64_t extraBytes) const;
};

} // namespace graph::query
