#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/HeldMemory.hpp"
#include "core/WorkMeter.hpp"

namespace graph::query::expressions {
class ListLookupCache;
}

namespace graph::query {

// The per-run limits of one query: a time-out and a ceiling on the memory the
// query holds: what the threads running it allocate, less what they free,
// while it runs on them (HeldMemory), so statements running at the same time
// on other threads never count toward it. Where the process's allocations
// cannot be observed (a host with its own operator new) the ceiling is on how
// far the process's working set grows while the query runs instead, which
// counts what other statements add meanwhile. Owned by the query engine for one run and
// reached through the run's ExecutionContext, and installed as the meter of
// the threads that run it. Counting and listLookups() may be called from
// several threads at once; everything else is fixed at construction. It also
// keeps what the run builds once for all its rows (the lookup tables of IN),
// as it lives exactly as long as the run.
class QueryGuard final : public WorkMeter {
public:
    // A zero or negative setting switches that limit off. Huge settings
    // saturate (the deadline at the end of time, the byte limit at 2^64 - 1)
    // rather than wrapping into tiny limits. With a memory limit the guard
    // keeps a count of held memory for the threads it is installed on, or,
    // where allocations cannot be observed, takes the working set now as the
    // baseline the limit counts from.
    QueryGuard(int64_t timeoutMs, int64_t maxMemoryMb);
    ~QueryGuard();
    QueryGuard(const QueryGuard &) = delete;
    QueryGuard &operator=(const QueryGuard &) = delete;

    // Throws QueryTimeoutException when the deadline has passed, else
    // QueryMemoryExceededException when the query holds more than the limit. Where a limit's error may not
    // be thrown (see WorkMeter) the check is handed on to the next unit.
    void check() const { checkNow(0); }

    // Counting (tick, tickMany, chargeBytes, defer) and the thread's current
    // meter (tickCurrent, chargeCurrent, workCurrent, ThreadScope) are the
    // WorkMeter's.

    // The guard of the statement this thread is planning or running, or null:
    // planning walks, and storage work whose cost grows with a value's size,
    // reach it here rather than through every call.
    static QueryGuard *current() { return dynamic_cast<QueryGuard *>(WorkMeter::current()); }

    // The lookup tables of lists that stay the same for the run (IN over a
    // parameter), made at the first call. Thread-safe.
    expressions::ListLookupCache &listLookups();

    int64_t deadline() const { return deadline_; }
    int64_t timeoutMs() const { return timeoutMs_; }
    int64_t maxMemoryMb() const { return maxMemoryMb_; }
    uint64_t memoryLimitBytes() const { return memoryLimitBytes_; }
    // Bytes the query holds now (never below zero); 0 where allocations are
    // not observed.
    uint64_t heldBytes() const;
    bool timeoutEnabled() const { return timeoutEnabled_; }
    bool memoryEnabled() const { return memoryEnabled_; }

private:
    int64_t deadline_ = 0; // steady clock, nanoseconds
    int64_t timeoutMs_;
    int64_t maxMemoryMb_;
    uint64_t memoryLimitBytes_ = 0;
    uint64_t memoryBaselineBytes_ = 0; // working set when the guard was made, where not counted
    HeldMemory heldMemory_;
    bool timeoutEnabled_ = false;
    bool memoryEnabled_ = false;
    std::once_flag lookupsMade_;
    std::unique_ptr<expressions::ListLookupCache> lookups_;

    // The timeout, then the memory limit with extraBytes about to be built.
    void checkLimits(uint64_t extraBytes) const override;
    // Throws QueryMemoryExceededException when the memory held (or the
    // growth since the baseline) plus extra bytes about to be built is above
    // the limit.
    void checkMemory(uint64_t extraBytes) const;
};

} // namespace graph::query
