/*
 * Checks the arithmetic under the vector index by itself, with no database or file. K-means
 * supplies the centroids, the product quantizer trains a set of them for each subspace, and a
 * vector is then encoded as one centroid number per subspace. A table computed for a query turns
 * such codes into distances, so training comes before encoding and encoding before any table
 * lookup. Random inputs are seeded, and expected values are either worked by hand or computed a
 * second way.
 */
#include "core/ThreadPool.hpp"
#include "vector/KMeans.hpp"
#include "vector/NativeProductQuantizer.hpp"
#include "vector/VectorMetric.hpp"

#include "VectorFixture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

namespace graph::vector::testing {
namespace {

TEST(KMeansTest, StartAndStoppingRules) {
    const Vectors one{{1.5f, -2.0f}};
    const auto fromOne = KMeans::run(one, 4, 15, nullptr);
    // Asking for more centroids than there are samples still gives the full count, filled with
    // repeats.
    ASSERT_EQ(fromOne.size(), 4u);
    for (const auto &centroid : fromOne)
        EXPECT_EQ(centroid, one[0]) << "every centroid is drawn from the only sample";

    // No samples give no centroids, not four made-up ones.
    EXPECT_TRUE(KMeans::run({}, 4, 15, nullptr).empty());

    // Two clear clusters: two centroids end on their means whatever the start.
    const Vectors twoClusters{{0, 0}, {0, 1}, {1, 0}, {10, 10}, {10, 11}, {11, 10}};
    auto centroids = KMeans::run(twoClusters, 2, 15, nullptr);
    // Which cluster becomes centroid 0 depends on the start, so the order is fixed before
    // comparing.
    std::sort(centroids.begin(), centroids.end());
    // The comparison is exact, so the means are written as sum times reciprocal: the far cluster
    // sums to 31 on each axis, and 31.0f / 3.0f could round differently in the last bit.
    const float third = 1.0f / 3.0f;
    EXPECT_EQ(centroids[0], (std::vector<float>{third * 1, third * 1}));
    EXPECT_EQ(centroids[1], (std::vector<float>{third * 31, third * 31}));
}

TEST(KMeansTest, SameSamplesSameCentroidsWithAndWithoutPool) {
    const Vectors samples = randomVectors(600, 8, 7);
    const auto first = KMeans::run(samples, 16, 10, nullptr);
    EXPECT_EQ(KMeans::run(samples, 16, 10, nullptr), first) << "fixed seed";
    concurrent::ThreadPool pool(4);
    const auto parallel = KMeans::run(samples, 16, 10, &pool);
    ASSERT_EQ(parallel.size(), first.size());
    // Centroids are compared index by index without sorting, so a pool may change neither the
    // start nor the numbering.
    for (std::size_t c = 0; c < first.size(); ++c)
        for (std::size_t j = 0; j < 8; ++j)
            EXPECT_NEAR(parallel[c][j], first[c][j], 1e-4) << "only the summation order differs";
}

// For 100 an eighth is 12.5; 12 and 11 do not divide it, so 10 is taken. A prime such as 131, or a
// dimension below 8, falls back to one subspace.
TEST(ProductQuantizerTest, SubspacesAreTheLargestDivisorNotAboveAnEighth) {
    const struct {
        std::uint64_t dim, subspaces;
    } cases[] = {{1, 1}, {4, 1}, {12, 1}, {16, 2}, {32, 4}, {100, 10}, {128, 16}, {131, 1}, {768, 96}};
    for (const auto &c : cases) {
        EXPECT_EQ(NativeProductQuantizer::subspacesFor(c.dim), c.subspaces) << "dim " << c.dim;
        EXPECT_NO_THROW(NativeProductQuantizer(c.dim, c.subspaces, 256)) << "dim " << c.dim;
    }
}

TEST(ProductQuantizerTest, Errors) {
    const struct {
        const char *name;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"M does not divide dim", [] { NativeProductQuantizer(100, 12, 256); },
         "Dimension must be divisible by number of subspaces"},
        {"M zero", [] { NativeProductQuantizer(8, 0, 256); }, "Dimension must be divisible by number of subspaces"},
        {"encode untrained", [] { NativeProductQuantizer(8, 1, 256).encode(std::vector<float>(8)); }, "PQ not trained"},
        {"sample of another length",
         [] {
             // The first sample has the right length and the second does not, so the check must
             // look past the first.
             NativeProductQuantizer(8, 1, 256).train({std::vector<float>(8), std::vector<float>(7)}, nullptr);
         },
         "Training vector dimension mismatch"},
        {"encode another length",
         [] {
             // Trained beforehand, so that only the length can be at fault.
             NativeProductQuantizer q(8, 1, 4);
             q.train(randomVectors(10, 8, 1), nullptr);
             q.encode(std::vector<float>(9));
         },
         "Encode vector dimension mismatch"},
        {"truncated codebook", [] { NativeProductQuantizer::deserialize(std::string(30, '\0')); },
         "Dimension must be divisible by number of subspaces"},
    };
    for (const auto &c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::exception &e) {
            // Only the message is compared; the exception's type is left open.
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
}

TEST(ProductQuantizerTest, CodesAndTablesMatchTheMetric) {
    const Vectors samples = randomVectors(300, 16, 3);
    NativeProductQuantizer q(16, 2, 256);
    q.train(samples, nullptr);
    ASSERT_TRUE(q.trained());

    // A vector made of centroid 3 of each subspace encodes as 3, or as a lower
    // copy of the same centroid (k-means may repeat one).
    std::vector<float> v(q.centroid(0, 3), q.centroid(0, 3) + 8);
    v.insert(v.end(), q.centroid(1, 3), q.centroid(1, 3) + 8);
    const auto code = q.encode(v);
    for (std::uint64_t m = 0; m < 2; ++m) {
        EXPECT_LE(code[m], 3) << m;
        EXPECT_EQ(std::memcmp(q.centroid(m, code[m]), q.centroid(m, 3), 8 * sizeof(float)), 0) << m;
    }

    const std::vector<float> query = randomVectors(1, 16, 99)[0];
    const auto x = samples[5];
    const auto xCode = q.encode(x);
    // Decoding is joining the centroids the code names. The table measures the query against this
    // vector and not against x itself, which is why the expected values use it.
    std::vector<float> decoded(q.centroid(0, xCode[0]), q.centroid(0, xCode[0]) + 8);
    decoded.insert(decoded.end(), q.centroid(1, xCode[1]), q.centroid(1, xCode[1]) + 8);
    const auto l2 = q.computeDistanceTable(query, Metric::L2);
    // The negation makes smaller mean nearer, as with L2.
    const auto ip = q.computeDistanceTable(query, Metric::IP);
    EXPECT_NEAR(q.tableDistance(l2.data(), xCode.data()), squaredL2(query.data(), decoded.data(), 16), 1e-4);
    EXPECT_NEAR(q.tableDistance(ip.data(), xCode.data()), -dot(query.data(), decoded.data(), 16), 1e-4)
        << "inner-product tables give the negated dot product with the decoded vector";
}

TEST(ProductQuantizerTest, CodebookRoundTripIsBitExact) {
    NativeProductQuantizer q(24, 3, 256);
    q.train(randomVectors(400, 24, 11), nullptr);
    const std::string bytes = q.serialize();
    // A header of 25 bytes, then 3 subspaces of 256 centroids with 8 floats each: 25 + 24576 =
    // 24601 bytes.
    EXPECT_EQ(bytes.size(), 25u + 4u * 256u * 24u);
    const auto back = NativeProductQuantizer::deserialize(bytes);
    EXPECT_EQ(back->dim(), 24u);
    EXPECT_EQ(back->numSubspaces(), 3u);
    EXPECT_EQ(back->numCentroids(), 256u);
    EXPECT_TRUE(back->trained());
    EXPECT_EQ(back->serialize(), bytes);
    // The last centroid of the last subspace sits at the end of the data, where a wrong offset
    // would show.
    EXPECT_EQ(std::memcmp(back->centroid(2, 255), q.centroid(2, 255), 8 * sizeof(float)), 0);

    // One byte short is refused instead of being read as a smaller codebook.
    EXPECT_THROW(NativeProductQuantizer::deserialize(bytes.substr(0, bytes.size() - 1)), std::runtime_error);
    const auto untrained = NativeProductQuantizer::deserialize(NativeProductQuantizer(24, 3, 256).serialize());
    EXPECT_FALSE(untrained->trained());
}

TEST(VectorMetricTest, NamesBFloat16AndCosine) {
    EXPECT_EQ(parseMetric("l2"), Metric::L2);
    EXPECT_EQ(parseMetric("ip"), Metric::IP);
    EXPECT_EQ(parseMetric("COSINE"), Metric::Cosine);
    EXPECT_EQ(parseMetric("Cosine"), Metric::Cosine);
    EXPECT_THROW(parseMetric("euclid"), std::invalid_argument);

    // 1.00390625 is 1 + 2^-8, half of the 2^-7 step this format has just above 1, so it drops to
    // 1. -2.5 needs few bits and survives.
    EXPECT_EQ(fromBFloat16(toBFloat16({1.0f, 1.00390625f, -2.5f})), (std::vector<float>{1.0f, 1.0f, -2.5f}))
        << "the low 16 bits are cut, not rounded";

    std::vector<float> v{3, 4};
    prepareVector(Metric::Cosine, v);
    EXPECT_FLOAT_EQ(v[0], 0.6f);
    EXPECT_FLOAT_EQ(v[1], 0.8f);
    // A zero vector has no length to divide by; it stays zero and does not turn into NaN.
    std::vector<float> zero{0, 0};
    prepareVector(Metric::Cosine, zero);
    EXPECT_EQ(zero, (std::vector<float>{0, 0}));
}

} // namespace
} // namespace graph::vector::testing
