/*
 * Compresses float vectors to one byte per subspace and prepares the tables from which distances
 * to those bytes are summed. Training cuts the samples into subspaces, runs KMeans on each and
 * fills one flat array, which encoding and the distance table then read through centroid(m, c).
 * Serializing writes that array in the same order behind a fixed header, and deserializing
 * restores it. A quantizer can encode once trained_ is set, either by training on samples or by
 * loading bytes whose trained flag is set.
 */
#include "vector/NativeProductQuantizer.hpp"

#include "core/ThreadPool.hpp"
#include "query/QueryGuard.hpp"
#include "vector/KMeans.hpp"

#include <bit>
#include <cfloat>
#include <cstring>
#include <stdexcept>

namespace graph::vector {

namespace {

constexpr std::uint64_t kTrainingPasses = 15;
// Three 8-byte integers and the trained flag: 3 * 8 + 1.
constexpr std::size_t kHeaderSize = 25;

// Shifting writes the lowest byte first whatever the host's byte order: 258 becomes 2, 1 and six
// zero bytes.
void putU64(std::string &out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The caller must make sure that eight bytes exist at offset. The cast to unsigned char stops a
// byte of 0x80 or more from being sign-extended over the higher bytes.
std::uint64_t getU64(const std::string &in, std::size_t offset) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[offset + i])) << (8 * i);
    return value;
}

} // namespace

// Counts down from dim / 8, so the first divisor found is the largest. For dim = 100 it tries 12
// and 11, then returns 10; below 16 the loop does not run and the result is 1.
std::uint64_t NativeProductQuantizer::subspacesFor(std::uint64_t dim) {
    for (std::uint64_t m = dim / 8; m > 1; --m) {
        if (dim % m == 0)
            return m;
    }
    return 1;
}

NativeProductQuantizer::NativeProductQuantizer(std::uint64_t dim, std::uint64_t numSubspaces,
                                               std::uint64_t numCentroids)
    : dim_(dim), numSubspaces_(numSubspaces), subspaceDim_(0), numCentroids_(numCentroids) {
    if (numSubspaces == 0 || dim % numSubspaces != 0)
        throw std::invalid_argument("Dimension must be divisible by number of subspaces");
    if (numCentroids == 0 || numCentroids > 256)
        throw std::invalid_argument("Number of centroids must be between 1 and 256");
    // Divided only after the checks, as numSubspaces may be 0 before them.
    subspaceDim_ = dim / numSubspaces;
}

void NativeProductQuantizer::train(const std::vector<std::vector<float>> &samples, concurrent::ThreadPool *pool) {
    if (samples.empty())
        return;
    for (const auto &sample : samples) {
        if (sample.size() != dim_)
            throw std::runtime_error("Training vector dimension mismatch");
    }
    // Training fills this local array, so an exception from a pass leaves the quantizer's earlier
    // centroids and trained_ as they were.
    std::vector<float> centroids(numSubspaces_ * numCentroids_ * subspaceDim_, 0.0f);
    // The statement that trains, whose limits reach the pool's workers too.
    query::QueryGuard *guard = query::QueryGuard::current();
    auto trainSubspace = [&](std::uint64_t m, concurrent::ThreadPool *inner) {
        std::vector<std::vector<float>> part(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            part[i].assign(samples[i].begin() + m * subspaceDim_, samples[i].begin() + (m + 1) * subspaceDim_);
        const auto learned = KMeans::run(part, numCentroids_, kTrainingPasses, inner, guard);
        // Each subspace owns a separate range of the array, so parallel tasks write without a
        // lock. With 256 centroids of 8 components, subspace 2 starts at float 4096.
        float *out = centroids.data() + m * numCentroids_ * subspaceDim_;
        for (std::size_t c = 0; c < learned.size(); ++c)
            std::memcpy(out + c * subspaceDim_, learned[c].data(), subspaceDim_ * sizeof(float));
    };
    // Subspaces in parallel, each k-means serial: a task must not wait on its own pool.
    if (pool && pool->getThreadCount() > 1 && numSubspaces_ > 1)
        pool->parallelFor(0, numSubspaces_, [&](std::uint64_t m) { trainSubspace(m, nullptr); });
    else
        for (std::uint64_t m = 0; m < numSubspaces_; ++m)
            trainSubspace(m, pool);
    centroids_ = std::move(centroids);
    trained_ = true;
}

std::vector<std::uint8_t> NativeProductQuantizer::encode(const std::vector<float> &vector) const {
    if (!trained_)
        throw std::runtime_error("PQ not trained");
    if (vector.size() != dim_)
        throw std::runtime_error("Encode vector dimension mismatch");
    std::vector<std::uint8_t> code(numSubspaces_);
    for (std::uint64_t m = 0; m < numSubspaces_; ++m) {
        const float *part = vector.data() + m * subspaceDim_;
        float best = FLT_MAX;
        std::uint64_t bestIndex = 0;
        for (std::uint64_t c = 0; c < numCentroids_; ++c) {
            const float d = squaredL2Short(part, centroid(m, c), subspaceDim_);
            // On equal distances the lower centroid index wins, so the same vector gives the same
            // code.
            if (d < best) {
                best = d;
                bestIndex = c;
            }
        }
        // The index fits a byte because the constructor limits the centroids to 256.
        code[m] = static_cast<std::uint8_t>(bestIndex);
    }
    return code;
}

// Neither the length of query nor trained_ is checked here; a shorter query or an untrained
// quantizer would make the loops read out of bounds.
std::vector<float> NativeProductQuantizer::computeDistanceTable(const std::vector<float> &query, Metric metric) const {
    std::vector<float> table(numSubspaces_ * numCentroids_);
    for (std::uint64_t m = 0; m < numSubspaces_; ++m) {
        const float *part = query.data() + m * subspaceDim_;
        float *row = table.data() + m * numCentroids_;
        if (metric == Metric::L2) {
            for (std::uint64_t c = 0; c < numCentroids_; ++c)
                row[c] = squaredL2Short(part, centroid(m, c), subspaceDim_);
        } else {
            // Negated so that a smaller entry means closer, as with L2: a dot product of 3 becomes
            // -3 and ranks before -1.
            for (std::uint64_t c = 0; c < numCentroids_; ++c)
                row[c] = -dotShort(part, centroid(m, c), subspaceDim_);
        }
    }
    return table;
}

std::string NativeProductQuantizer::serialize() const {
    std::string out;
    out.reserve(kHeaderSize + centroids_.size() * sizeof(float));
    putU64(out, dim_);
    putU64(out, numSubspaces_);
    putU64(out, numCentroids_);
    // An untrained quantizer ends with this byte, 25 bytes in all.
    out.push_back(static_cast<char>(trained_ ? 1 : 0));
    if (trained_) {
        static_assert(std::endian::native == std::endian::little, "codebook floats are written in host order");
        out.append(reinterpret_cast<const char *>(centroids_.data()), centroids_.size() * sizeof(float));
    }
    return out;
}

std::unique_ptr<NativeProductQuantizer> NativeProductQuantizer::deserialize(const std::string &bytes) {
    if (bytes.size() < kHeaderSize)
        throw std::runtime_error("Stored codebook is truncated");
    const std::uint64_t dim = getU64(bytes, 0);
    // A dimension beyond the bytes present cannot be a real codebook (and
    // would overflow the size computation below).
    if (bytes[24] != 0 && dim > bytes.size())
        throw std::runtime_error("Stored codebook is truncated");
    // The constructor checks the stored subspace and centroid counts before they are used to size
    // anything.
    auto quantizer = std::make_unique<NativeProductQuantizer>(dim, getU64(bytes, 8), getU64(bytes, 16));
    quantizer->trained_ = bytes[24] != 0;
    if (quantizer->trained_) {
        const std::size_t floats = quantizer->numSubspaces_ * quantizer->numCentroids_ * quantizer->subspaceDim_;
        // Bytes beyond the needed floats are ignored. With dim 16, 2 subspaces and 256 centroids,
        // 4096 floats are needed, so at least 16384 bytes must follow the header.
        if (bytes.size() - kHeaderSize < floats * sizeof(float))
            throw std::runtime_error("Stored codebook is truncated");
        quantizer->centroids_.resize(floats);
        // Copied rather than read through a float pointer, as the data starts at offset 25, which
        // need not be aligned for floats.
        std::memcpy(quantizer->centroids_.data(), bytes.data() + kHeaderSize, floats * sizeof(float));
    }
    return quantizer;
}

} // namespace graph::vector
