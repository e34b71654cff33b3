/*
 * Groups sample vectors around k centroids by repeated passes: samples are assigned to their
 * nearest centroid, summed per centroid, and the sums are turned into means that become the next
 * centroids. CentroidTable holds the centroids rearranged for the distance loop, while Accumulator
 * gathers sums and counts. In parallel each part has its own pair of these, so workers write in
 * common only to the assignment array, in index ranges that don't overlap, and to one atomic flag.
 * The calling thread merges the parts and does all random draws, which keeps the draws in a fixed
 * order.
 */
#include "vector/KMeans.hpp"

#include "core/ThreadPool.hpp"
#include "query/QueryGuard.hpp"
#include "vector/VectorMetric.hpp"

#include <atomic>
#include <cfloat>
#include <random>

namespace graph::vector {

namespace {

// Unbiased index in [0, n) by multiply-and-reject on 32-bit draws.
std::uint32_t drawIndex(std::mt19937 &generator, std::uint32_t n) {
    // The high 32 bits of the product are the index; the low 32 bits tell whether the draw must be
    // rejected. With n = 3, a draw of 2147483648 gives 6442450944, whose high half is 1.
    std::uint64_t m = static_cast<std::uint64_t>(generator()) * n;
    auto low = static_cast<std::uint32_t>(m);
    if (low < n) {
        // This is 2^32 mod n, the number of low values to reject so that the indexes stay equally
        // likely. For n = 3 it is 1, so only low == 0 is drawn again. The threshold is below n, so
        // the outer test can skip the division when low >= n.
        const std::uint32_t threshold = static_cast<std::uint32_t>(-n) % n;
        while (low < threshold) {
            m = static_cast<std::uint64_t>(generator()) * n;
            low = static_cast<std::uint32_t>(m);
        }
    }
    return static_cast<std::uint32_t>(m >> 32);
}

struct Accumulator {
    std::vector<float> sums; // k * d
    std::vector<std::uint64_t> counts;
    Accumulator(std::size_t k, std::size_t d) : sums(k * d, 0.0f), counts(k, 0) {}
};

// Centroids stored component-major (component j of centroid c at j * k + c),
// so the distances of one sample to all centroids are computed a component at
// a time across centroids, which vectorises; each distance still sums its
// components in order.
class CentroidTable {
public:
    CentroidTable(std::size_t k, std::size_t d) : k_(k), d_(d), values_(k * d), distances_(k) {}

    void load(const std::vector<std::vector<float>> &centroids) {
        for (std::size_t c = 0; c < k_; ++c)
            for (std::size_t j = 0; j < d_; ++j)
                values_[j * k_ + c] = centroids[c][j];
    }

    // The first centroid at the least squared distance.
    std::uint32_t nearest(const std::vector<float> &sample) {
        // The buffer is a member, so a call allocates nothing, but two threads must not call this
        // on the same table.
        float *out = distances_.data();
        std::fill(distances_.begin(), distances_.end(), 0.0f);
        for (std::size_t j = 0; j < d_; ++j) {
            const float x = sample[j];
            const float *row = values_.data() + j * k_;
            for (std::size_t c = 0; c < k_; ++c) {
                const float diff = x - row[c];
                out[c] += diff * diff;
            }
        }
        float best = FLT_MAX;
        std::uint32_t bestIndex = 0;
        for (std::size_t c = 0; c < k_; ++c) {
            // The strict comparison keeps the lowest index on a tie. If no distance is below
            // FLT_MAX, the result stays centroid 0.
            if (out[c] < best) {
                best = out[c];
                bestIndex = static_cast<std::uint32_t>(c);
            }
        }
        return bestIndex;
    }

private:
    std::size_t k_;
    std::size_t d_;
    std::vector<float> values_;
    std::vector<float> distances_;
};

} // namespace

std::vector<std::vector<float>> KMeans::run(const std::vector<std::vector<float>> &samples, std::uint64_t k,
                                            std::uint64_t iterations, concurrent::ThreadPool *pool,
                                            query::QueryGuard *guard) {
    if (samples.empty() || k == 0)
        return {};
    const std::size_t n = samples.size();
    const std::size_t d = samples[0].size();
    std::mt19937 generator(42);
    const auto sampleCount = static_cast<std::uint32_t>(n);
    std::vector<std::vector<float>> centroids(k);
    for (auto &centroid : centroids)
        centroid = samples[drawIndex(generator, sampleCount)];
    std::vector<std::uint32_t> assignment(n, 0);

    const bool parallel = pool && pool->getThreadCount() > 1 && n >= 256;
    const std::size_t parts = parallel ? pool->getThreadCount() : 1;
    for (std::uint64_t pass = 0; pass < iterations; ++pass) {
        if (guard != nullptr)
            guard->tickMany(n);
        // Built anew for each pass, so sums and counts start at zero.
        std::vector<Accumulator> partial(parts, Accumulator(k, d));
        std::vector<CentroidTable> tables(parts, CentroidTable(k, d));
        for (CentroidTable &table : tables)
            table.load(centroids);
        std::atomic<bool> changed{false};
        auto assign = [&](std::size_t i, Accumulator &acc, CentroidTable &table) {
            const std::uint32_t c = table.nearest(samples[i]);
            if (c != assignment[i]) {
                assignment[i] = c;
                // Relaxed order is enough: the flag only ever goes to true, and it is read after
                // the assignment loops.
                changed.store(true, std::memory_order_relaxed);
            }
            float *sum = acc.sums.data() + c * d;
            for (std::size_t j = 0; j < d; ++j)
                sum[j] += samples[i][j];
            ++acc.counts[c];
        };
        if (parallel) {
            // One accumulator per contiguous chunk, the chunking parallelFor uses.
            const std::size_t base = n / parts, rem = n % parts;
            pool->parallelFor(0, parts, [&](std::uint64_t part) {
                // The first rem parts take one extra sample. With n = 258 and 4 parts, base is 64
                // and rem is 2, giving the ranges 0-65, 65-130, 130-194 and 194-258, ends
                // excluded.
                const std::size_t start = part * base + std::min<std::size_t>(part, rem);
                const std::size_t stop = start + base + (part < rem ? 1 : 0);
                for (std::size_t i = start; i < stop; ++i)
                    assign(i, partial[part], tables[part]);
            });
        } else {
            for (std::size_t i = 0; i < n; ++i)
                assign(i, partial[0], tables[0]);
        }
        if (!changed.load())
            break;
        // Merging by part index makes the rounding of the float sums depend on the number of
        // parts, not on which worker finished first.
        for (std::size_t part = 1; part < parts; ++part) {
            for (std::size_t x = 0; x < partial[0].sums.size(); ++x)
                partial[0].sums[x] += partial[part].sums[x];
            for (std::size_t c = 0; c < k; ++c)
                partial[0].counts[c] += partial[part].counts[c];
        }
        for (std::size_t c = 0; c < k; ++c) {
            // A centroid without samples has no mean, and the division below would be by zero.
            if (partial[0].counts[c] == 0) {
                centroids[c] = samples[drawIndex(generator, sampleCount)];
                continue;
            }
            const float scale = 1.0f / static_cast<float>(partial[0].counts[c]);
            for (std::size_t j = 0; j < d; ++j)
                centroids[c][j] = scale * partial[0].sums[c * d + j];
        }
    }
    return centroids;
}

} // namespace graph::vector
