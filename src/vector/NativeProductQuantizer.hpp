#pragma once

#include "vector/VectorMetric.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace graph::concurrent {
class ThreadPool;
}

namespace graph::vector {

// Product quantizer: a vector of `dim` components is cut into M consecutive
// subspaces of dim / M components; each subspace has K centroids learned by
// k-means; a vector is encoded as one byte per subspace (its nearest
// centroid), and a query becomes a table of its M x K distances to the
// centroids, so a distance to an encoded vector is M table look-ups.
// Immutable once trained: the index replaces a quantizer rather than change it,
// so encode and computeDistanceTable may run from any number of threads.
//
// Serialized form (the codebook), little-endian, packed:
//   offset  size          field
//        0     8          uint64 dim
//        8     8          uint64 M (numSubspaces)
//       16     8          uint64 K (numCentroids)
//       24     1          uint8 trained (0 false, else true)
//       25     4*K*dim    when trained: float32 centroid components, by
//                         subspace, then centroid, then component
class NativeProductQuantizer {
public:
    // M used for a dimension: the largest divisor of dim not above dim / 8, at
    // least 1 (eight components per subspace when dim is a multiple of 8).
    static std::uint64_t subspacesFor(std::uint64_t dim);

    // Throws std::invalid_argument "Dimension must be divisible by number of
    // subspaces" when M is 0 or does not divide dim, and for K outside 1..256
    // (a code byte could not name a centroid).
    NativeProductQuantizer(std::uint64_t dim, std::uint64_t numSubspaces, std::uint64_t numCentroids);

    // Learns every subspace's centroids (15 k-means passes at most) and marks
    // the quantizer trained; no samples: stays untrained. With a pool of more
    // than one thread the subspaces train in parallel. Throws
    // std::runtime_error "Training vector dimension mismatch" for a sample of
    // another length (the quantizer then stays untrained).
    void train(const std::vector<std::vector<float>> &samples, concurrent::ThreadPool *pool);

    // M code bytes. Throws "PQ not trained" / "Encode vector dimension mismatch".
    std::vector<std::uint8_t> encode(const std::vector<float> &vector) const;
    // M x K entries, entry m * K + c the metric's distance between the query's
    // subspace m and centroid c (squared L2, or the negated dot product for IP
    // and Cosine), so summing M entries approximates the metric distance.
    // Requires a trained quantizer and a query of dim components.
    std::vector<float> computeDistanceTable(const std::vector<float> &query, Metric metric) const;
    // Sum of the table entries a code selects.
    float tableDistance(const float *table, const std::uint8_t *code) const {
        float sum = 0;
        for (std::uint64_t m = 0; m < numSubspaces_; ++m)
            sum += table[m * numCentroids_ + code[m]];
        return sum;
    }

    std::string serialize() const;
    // Throws std::runtime_error "Stored codebook is truncated" when the bytes
    // end before their header says, and the constructor's errors.
    static std::unique_ptr<NativeProductQuantizer> deserialize(const std::string &bytes);

    std::uint64_t dim() const { return dim_; }
    std::uint64_t numSubspaces() const { return numSubspaces_; }
    std::uint64_t subspaceDim() const { return subspaceDim_; }
    std::uint64_t numCentroids() const { return numCentroids_; }
    bool trained() const { return trained_; }
    // Centroid c of subspace m: subspaceDim floats.
    const float *centroid(std::uint64_t m, std::uint64_t c) const {
        return centroids_.data() + (m * numCentroids_ + c) * subspaceDim_;
    }

private:
    std::uint64_t dim_;
    std::uint64_t numSubspaces_;
    std::uint64_t subspaceDim_;
    std::uint64_t numCentroids_;
    bool trained_ = false;
    // M * K * subspaceDim floats in serialized order.
    std::vector<float> centroids_;
};

} // namespace graph::vector
