/*
 * Turns the configured limits into an absolute deadline and a byte ceiling at construction; each
 * check then compares the clock, and after it the memory used, with them. The constructor also
 * picks how memory is measured: by the guard's own count, or by growth of the resident size over a
 * baseline.
 */
#include "query/QueryGuard.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/ProcessMemory.hpp"
#include "query/QueryExceptions.hpp"
#include "query/expressions/ListLookup.hpp"

namespace graph::query {

namespace {

int64_t steadyNowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

QueryGuard::QueryGuard(int64_t timeoutMs, int64_t maxMemoryMb) : timeoutMs_(timeoutMs), maxMemoryMb_(maxMemoryMb) {
    if (timeoutMs > 0) {
        timeoutEnabled_ = true;
        int64_t span = 0;
        // The product is tested first, so an overflowed span is never added: 9223372036855 ms
        // already exceeds int64_t in nanoseconds and gets the maximum deadline.
        if (__builtin_mul_overflow(timeoutMs, int64_t{1000000}, &span) ||
            __builtin_add_overflow(steadyNowNanos(), span, &deadline_))
            deadline_ = std::numeric_limits<int64_t>::max();
    }
    if (maxMemoryMb > 0) {
        memoryEnabled_ = true;
        const auto mb = static_cast<uint64_t>(maxMemoryMb);
        // Shifting by 20 turns 1 MB into 1048576 bytes; above 2^44 - 1 MB it would lose high bits,
        // so the limit saturates.
        memoryLimitBytes_ =
            mb > (std::numeric_limits<uint64_t>::max() >> 20) ? std::numeric_limits<uint64_t>::max() : mb << 20;
        if (HeldMemory::observed())
            held_ = &heldMemory_;
        else
            memoryBaselineBytes_ = ProcessMemory::residentBytes();
    }
}

// A negative count cast directly would become a huge unsigned value and trip the limit.
uint64_t QueryGuard::heldBytes() const { return static_cast<uint64_t>(std::max<int64_t>(heldMemory_.bytes(), 0)); }

QueryGuard::~QueryGuard() = default;

expressions::ListLookupCache &QueryGuard::listLookups() {
    std::call_once(lookupsMade_, [this] { lookups_ = std::make_unique<expressions::ListLookupCache>(); });
    return *lookups_;
}

void QueryGuard::checkMemory(uint64_t extraBytes) const {
    uint64_t held = 0;
    if (held_ != nullptr) {
        held = heldBytes();
    } else {
        // Memory the process gave back during the run (or an unreadable
        // size) counts as no growth.
        const uint64_t resident = ProcessMemory::residentBytes();
        held = resident > memoryBaselineBytes_ ? resident - memoryBaselineBytes_ : 0;
    }
    const uint64_t used = held > UINT64_MAX - extraBytes ? UINT64_MAX : held + extraBytes;
    // Reaching the limit exactly passes. With a 100 MB limit, 90 held and 20 extra reports 20
    // refused; 101 held reports no refused value, as the limit was already passed.
    if (used > memoryLimitBytes_)
        throw QueryMemoryExceededException(maxMemoryMb_, held, ProcessMemory::residentBytes(),
                                           held > memoryLimitBytes_ ? 0 : extraBytes);
}

void QueryGuard::checkLimits(uint64_t extraBytes) const {
    if (timeoutEnabled_ && steadyNowNanos() >= deadline_)
        throw QueryTimeoutException(timeoutMs_);
    if (memoryEnabled_)
        checkMemory(extraBytes);
}

} // namespace graph::query
