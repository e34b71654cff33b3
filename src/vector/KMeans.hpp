#pragma once

#include <cstdint>
#include <vector>

namespace graph::concurrent {
class ThreadPool;
}
namespace graph::query {
class QueryGuard;
}

namespace graph::vector {

// Lloyd's k-means with a fixed-seed start, so the same samples always give the
// same centroids (a codebook can be retrained reproducibly). Stateless.
class KMeans {
public:
    // k centroids of the samples' dimension (the first sample's length; all
    // samples must share it). Centroids start as samples drawn with
    // replacement; an empty centroid is redrawn. Stops early once no
    // assignment changes. With a pool of more than one thread and at least 256
    // samples the assignment pass runs in parallel; only the summation order
    // differs. Must not be called from a worker of pool. No samples: empty.
    // Each pass is work of guard's statement (when given), which may stop it
    // with its limit's error; guard is passed in, as a worker of the pool has
    // no statement of its own.
    static std::vector<std::vector<float>> run(const std::vector<std::vector<float>> &samples, std::uint64_t k,
                                               std::uint64_t iterations, concurrent::ThreadPool *pool,
                                               query::QueryGuard *guard = nullptr);
};

} // namespace graph::vector
