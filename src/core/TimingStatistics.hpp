#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace graph {

// Process-wide table of named timing counters, shared by every database and
// thread. Recording is off unless a profiled query runs; the disabled path is one
// relaxed flag test. The map is guarded by one internal mutex.
class TimingStatistics {
public:
    struct TimingEntry {
        uint64_t totalNanos = 0;
        uint64_t count = 0;
    };
    using Snapshot = std::unordered_map<std::string, TimingEntry>;

    static void record(const char *name, size_t length, uint64_t nanos);
    static void record(std::string_view name, uint64_t nanos) { record(name.data(), name.size(), nanos); }
    // Steady-clock nanoseconds from start to now, the unit record() takes.
    static uint64_t nanosSince(std::chrono::steady_clock::time_point start);

    static bool isEnabled();
    static void setEnabled(bool enabled);
    static void reset();
    // Hands the collected counters over and leaves the table empty.
    static Snapshot takeSnapshot();
};

} // namespace graph
