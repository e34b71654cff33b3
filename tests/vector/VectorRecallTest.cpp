/*
 * Measures how many of the true ten nearest vectors an index search finds, once per metric and
 * insertion style. A brute-force scan fixes the expected ids once, and the same index is then
 * scored against them after the load, after a reopen and after a second training. The points and
 * their ids do not change between these steps, so one truth serves all three scores.
 */
#include "VectorFixture.hpp"

#include "storage/Transaction.hpp"

#include <cstdio>

namespace graph::vector::testing {
namespace {

constexpr std::size_t kDim = 32;
constexpr std::size_t kQueries = 60;
constexpr std::size_t kTop = 10;

// The exact top 10 of each query by the metric, on the prepared vectors.
std::vector<std::vector<std::int64_t>> bruteForce(const Vectors &points, const std::vector<std::int64_t> &ids,
                                                  const Vectors &queries, Metric metric) {
    // Works on a copy, since preparing and rounding overwrite the vectors in place. The round trip
    // through BFloat16 gives the scan the same precision loss as that format, so rounding is not
    // counted as missed recall.
    Vectors prepared = points;
    for (auto &p : prepared) {
        prepareVector(metric, p);
        p = fromBFloat16(toBFloat16(p));
    }
    std::vector<std::vector<std::int64_t>> out;
    // Each query is copied because prepareVector changes it; the caller's queries stay raw for
    // recallAt10. Queries are not rounded.
    for (std::vector<float> q : queries) {
        prepareVector(metric, q);
        std::vector<std::pair<float, std::int64_t>> scored;
        for (std::size_t i = 0; i < prepared.size(); ++i)
            scored.emplace_back(metricDistance(metric, q.data(), prepared[i].data(), kDim), ids[i]);
        // Pairs order by distance, then by id, so smaller means nearer and ties resolve the same
        // way each run. Needs at least kTop points.
        std::partial_sort(scored.begin(), scored.begin() + kTop, scored.end());
        std::vector<std::int64_t> top;
        for (std::size_t i = 0; i < kTop; ++i)
            top.push_back(scored[i].second);
        out.push_back(top);
    }
    return out;
}

double recallAt10(DiskANNIndex &index, const Vectors &queries, const std::vector<std::vector<std::int64_t>> &truth) {
    // Order within the ten does not matter, and a search returning fewer than ten loses the
    // difference. With 60 queries the divisor is 600, so 570 hits give 0.95.
    std::size_t hits = 0;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        for (const auto &[id, distance] : index.search(queries[i], kTop))
            hits += std::count(truth[i].begin(), truth[i].end(), id);
    }
    return static_cast<double>(hits) / static_cast<double>(queries.size() * kTop);
}

struct RecallCase {
    const char *name;
    const char *metric;
    bool batch;
};

class VectorRecallTest : public VectorDatabaseTest, public ::testing::WithParamInterface<RecallCase> {};

// Uniform random 32-dimensional vectors are the hard case for quantized walks
// (four subspaces of eight independent components): without the exact
// refinement after the walk, recall@10 was 0.89 to 0.94 with the default list
// of 100; with it, 0.987 to 1.0 over several seeds and all metrics.
constexpr double kMinRecall = 0.95;
constexpr std::size_t kPoints = 3000;

// 3,000 nodes cross the automatic training at 2,000 insertions.
TEST_P(VectorRecallTest, RecallAgainstBruteForceAcrossTrainingReopenAndRetraining) {
    const RecallCase &c = GetParam();
    ASSERT_TRUE(indexes().createVectorIndex("r", "R", "embedding", kDim, c.metric));
    const Vectors points = randomVectors(kPoints, kDim, 100);
    const Vectors queries = randomVectors(kQueries, kDim, 200);
    // ids[i] must belong to points[i] in both branches, because bruteForce pairs them by position.
    std::vector<std::int64_t> ids;
    {
        auto tx = begin();
        if (c.batch) {
            ids = addVectorNodes("R", points);
        } else {
            for (const auto &p : points)
                ids.push_back(addVectorNode("R", p));
        }
        tx.commit();
    }
    const auto truth = bruteForce(points, ids, queries, parseMetric(c.metric));
    ASSERT_TRUE(index("r")->trained());
    const double built = recallAt10(*index("r"), queries, truth);
    EXPECT_GE(built, kMinRecall);
    reopen();
    // Exact comparison of doubles works here: both are whole hit counts over the same divisor.
    EXPECT_EQ(recallAt10(*index("r"), queries, truth), built) << "the reopened index is the same graph";
    index("r")->trainQuantizer(index("r")->sampleTrainingVectors(5000));
    const double retrained = recallAt10(*index("r"), queries, truth);
    EXPECT_GE(retrained, kMinRecall) << "after training again";
    std::printf("%s: recall@10 %.3f, after training again %.3f\n", c.name, built, retrained);
}

INSTANTIATE_TEST_SUITE_P(Metrics, VectorRecallTest,
                         ::testing::Values(RecallCase{"L2Single", "L2", false}, RecallCase{"L2Batch", "L2", true},
                                           RecallCase{"IPBatch", "IP", true},
                                           RecallCase{"CosineBatch", "Cosine", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace graph::vector::testing
