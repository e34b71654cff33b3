#include "core/WorkMeter.hpp"

#include <algorithm>
#include <exception>

namespace graph {

namespace {

// One call never adds more than this, so the 32-bit count cannot wrap past a
// whole multiple of 1024 unseen.
constexpr uint64_t kMostUnitsAtOnce = 1u << 20;

} // namespace

// Inside a handler the caught error is on its way out or being cleaned up
// after (undoing a part-built index, putting state back): no second error
// may cut that short.
bool WorkMeter::mustDefer() noexcept {
    return deferring_ != 0 || std::uncaught_exceptions() != 0 || std::current_exception() != nullptr;
}

void WorkMeter::count(uint64_t units, uint64_t extraBytes) {
    const auto add = static_cast<uint32_t>(std::min(units, kMostUnitsAtOnce));
    const uint32_t before = ticks_.fetch_add(add, std::memory_order_relaxed);
    if ((before & 1023u) + add >= 1024u)
        checkNow(extraBytes);
}

void WorkMeter::defer(uint64_t units) noexcept {
    if (units == 0)
        return;
    const auto add = static_cast<uint32_t>(std::min(units, kMostUnitsAtOnce));
    const uint32_t before = ticks_.fetch_add(add, std::memory_order_relaxed);
    if ((before & 1023u) + add >= 1024u)
        owe();
}

void WorkMeter::owe() const noexcept {
    // Round the count up to one short of a multiple of 1024.
    uint32_t now = ticks_.load(std::memory_order_relaxed);
    while (!ticks_.compare_exchange_weak(now, now | 1023u, std::memory_order_relaxed)) {
    }
}

void WorkMeter::checkNow(uint64_t extraBytes) const {
    if (mustDefer()) {
        owe();
        return;
    }
    checkLimits(extraBytes);
}

} // namespace graph
