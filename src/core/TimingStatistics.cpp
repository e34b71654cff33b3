/*
 * Adds named durations into one registry and hands out the totals. A caller takes a start time,
 * turns it into nanoseconds with nanosSince and passes them to record, which drops them while the
 * flag is off. Turning the flag off keeps the totals gathered so far; reset and takeSnapshot empty
 * them.
 */
#include "core/TimingStatistics.hpp"

#include <atomic>
#include <mutex>

namespace graph {

namespace {

struct Registry {
    std::mutex mutex;
    TimingStatistics::Snapshot entries;
    std::atomic<bool> enabled{false};
};

Registry &registry() {
    static Registry instance;
    return instance;
}

} // namespace

uint64_t TimingStatistics::nanosSince(std::chrono::steady_clock::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

void TimingStatistics::record(const char *name, size_t length, uint64_t nanos) {
    Registry &r = registry();
    // Tested before the lock, so a call that passes just before setEnabled(false) still adds its
    // time.
    if (!r.enabled.load(std::memory_order_relaxed) || name == nullptr || length == 0)
        return;
    std::lock_guard<std::mutex> lock(r.mutex);
    TimingEntry &entry = r.entries[std::string(name, length)];
    entry.totalNanos += nanos;
    entry.count += 1;
}

bool TimingStatistics::isEnabled() { return registry().enabled.load(std::memory_order_relaxed); }

void TimingStatistics::setEnabled(bool enabled) { registry().enabled.store(enabled, std::memory_order_relaxed); }

void TimingStatistics::reset() {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.entries.clear();
}

TimingStatistics::Snapshot TimingStatistics::takeSnapshot() {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    Snapshot out = std::move(r.entries);
    // A moved-from map is valid but its contents are unspecified; this assignment guarantees the
    // empty table.
    r.entries = Snapshot{};
    return out;
}

} // namespace graph
