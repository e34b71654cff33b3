#pragma once

#include <cstdint>

#include "query/QueryGuard.hpp"

namespace graph::query::algorithm {

// Turns units of algorithm work (a node visited, an edge followed) into
// ticks of the query's guard, one per kUnitsPerTick units, so a time-out or
// memory limit stops a long run without an atomic add per edge. Does nothing
// without a guard. One per run, on one thread.
class WorkTicker {
public:
    static constexpr uint64_t kUnitsPerTick = 1024;

    explicit WorkTicker(QueryGuard *guard) : guard_(guard) {}

    void add(uint64_t units) {
        if (guard_ == nullptr)
            return;
        pending_ += units;
        while (pending_ >= kUnitsPerTick) {
            pending_ -= kUnitsPerTick;
            guard_->tick();
        }
    }

private:
    QueryGuard *guard_;
    uint64_t pending_ = 0;
};

} // namespace graph::query::algorithm
