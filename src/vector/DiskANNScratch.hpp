#pragma once

#include "vector/DiskANNIndex.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace graph::vector {

// Per-thread working memory of a walk, reused across searches so a query
// allocates nothing once warm. Marks are stamps: a slot is marked when its
// entry equals the current stamp, so nothing is cleared between walks.
struct DiskANNIndex::Scratch {
    struct Entry {
        float distance;
        std::uint32_t slot;
        bool expanded;
    };
    std::vector<std::uint32_t> visited;
    std::vector<std::uint32_t> ranked;
    std::uint32_t stamp = 0;
    std::vector<Entry> list;
    std::vector<std::uint32_t> expanded;
    std::vector<Entry> exact;
    // Unmarked neighbours of the node being expanded.
    std::vector<std::uint32_t> fresh;
    // The seeds scored for the start of a walk.
    std::vector<Entry> seeds;

    void begin(std::size_t slots) {
        if (visited.size() < slots) {
            visited.resize(slots, 0);
            ranked.resize(slots, 0);
        }
        if (++stamp == 0) {
            std::fill(visited.begin(), visited.end(), 0);
            std::fill(ranked.begin(), ranked.end(), 0);
            stamp = 1;
        }
    }
};

} // namespace graph::vector
