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
        if (__builtin_mul_overflow(timeoutMs, int64_t{1000000}, &span) ||
            __builtin_add_overflow(steadyNowNanos(), span, &deadline_))
            deadline_ = std::numeric_limits<int64_t>::max();
    }
    if (maxMemoryMb > 0) {
        memoryEnabled_ = true;
        const auto mb = static_cast<uint64_t>(maxMemoryMb);
        memoryLimitBytes_ =
            mb > (std::numeric_limits<uint64_t>::max() >> 20) ? std::numeric_limits<uint64_t>::max() : mb << 20;
        memoryBaselineBytes_ = ProcessMemory::residentBytes();
    }
}

QueryGuard::~QueryGuard() = default;

expressions::ListLookupCache &QueryGuard::listLookups() {
    std::call_once(lookupsMade_, [this] { lookups_ = std::make_unique<expressions::ListLookupCache>(); });
    return *lookups_;
}

void QueryGuard::checkMemory(uint64_t extraBytes) const {
    const uint64_t resident = ProcessMemory::residentBytes();
    // Memory the process gave back during the run (or an unreadable size)
    // counts as no growth.
    const uint64_t grown = resident > memoryBaselineBytes_ ? resident - memoryBaselineBytes_ : 0;
    const uint64_t used = grown > UINT64_MAX - extraBytes ? UINT64_MAX : grown + extraBytes;
    if (used > memoryLimitBytes_)
        throw QueryMemoryExceededException(maxMemoryMb_, grown, resident, grown > memoryLimitBytes_ ? 0 : extraBytes);
}

void QueryGuard::checkLimits(uint64_t extraBytes) const {
    if (timeoutEnabled_ && steadyNowNanos() >= deadline_)
        throw QueryTimeoutException(timeoutMs_);
    if (memoryEnabled_)
        checkMemory(extraBytes);
}

} // namespace graph::query
