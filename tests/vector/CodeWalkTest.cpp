// Past the size up to which walks measure stored vectors, walks steer by the
// quantizer's codes: every node stays reachable, each is found for its own
// vector, and recall stays near brute force, before and after training again.
// The threshold is lowered to nothing so a few thousand nodes take that road.
#include "VectorFixture.hpp"

#include "storage/FileStorage.hpp"
#include "vector/VectorIndexRegistry.hpp"

#include <map>
#include <set>

namespace graph::vector::testing {
namespace {

// The constants tie the test together: 3000 points have to be enough for insertBatch to train the
// quantizer by itself, because trained() is asserted right after it.
constexpr std::size_t kCodeDim = 32;
constexpr std::size_t kCodePoints = 3000;
constexpr std::size_t kCodeTop = 10;

class CodeWalkTest : public ::testing::TestWithParam<Metric> {
protected:
    void SetUp() override {
        storage_ = std::make_unique<storage::FileStorage>(dir_.file("codes.db"), 4000,
                                                          storage::FileStorage::OpenOrCreate);
        storage_->open();
        auto registry = std::make_shared<VectorIndexRegistry>(storage_->getDataManager(),
                                                              storage_->getSystemStateManager(), "codes");
        VectorIndexMetadata metadata;
        metadata.dim = kCodeDim;
        metadata.metric = static_cast<std::uint32_t>(GetParam());
        registry->setMetadata(metadata);
        DiskANNIndex::Params params;
        params.dim = kCodeDim;
        params.metric = GetParam();
        params.codeWalkBytes = 0;
        index_ = std::make_unique<DiskANNIndex>(registry, params);
    }
    void TearDown() override {
        // The index goes before the storage closes, since its registry is built on the storage's
        // data and state managers.
        index_.reset();
        storage_->close();
    }

    // Declared first and so destroyed last: the database file lives in this directory.
    graph::testing::TempDir dir_;
    std::unique_ptr<storage::FileStorage> storage_;
    std::unique_ptr<DiskANNIndex> index_;
};

TEST_P(CodeWalkTest, WalksOnCodesReachFindAndRecall) {
    const Metric metric = GetParam();
    const Vectors points = randomVectors(kCodePoints, kCodeDim, 21);
    const Vectors queries = randomVectors(60, kCodeDim, 22);
    std::vector<std::pair<std::int64_t, std::vector<float>>> items;
    // Ids are positions plus one, so points[0] is node 1. Zero is left out because entryPoint()
    // gives it for an index with no nodes.
    for (std::size_t i = 0; i < points.size(); ++i)
        items.emplace_back(static_cast<std::int64_t>(i + 1), points[i]);
    index_->insertBatch(items);
    ASSERT_TRUE(index_->trained());

    Vectors stored = points;
    // Repeats what the index does to a vector, so that brute force ranks the same numbers. Under
    // Cosine the cut to 16 bits takes the length slightly off one, hence the second prepareVector.
    for (auto &p : stored) {
        prepareVector(metric, p);
        p = fromBFloat16(toBFloat16(p));
        prepareVector(metric, p);
    }
    // The second round checks what the training at the end of the first one left behind.
    for (const char *phase : {"trained on the way", "trained again"}) {
        SCOPED_TRACE(phase);
        std::set<std::int64_t> all;
        for (const auto &[id, distance] : index_->search(points[0], kCodePoints + 10))
            all.insert(id);
        EXPECT_EQ(all.size(), kCodePoints) << "a topK above the count returns every node";

        std::size_t hits = 0;
        // Copied, because prepareVector changes the vector in place while the search is given the
        // raw query.
        for (std::vector<float> q : queries) {
            const std::vector<float> raw = q;
            prepareVector(metric, q);
            std::vector<float> distances;
            for (const auto &p : stored)
                distances.push_back(metricDistance(metric, q.data(), p.data(), kCodeDim));
            // Puts the tenth smallest distance at position 9, which is the limit a hit must keep
            // to.
            std::nth_element(distances.begin(), distances.begin() + kCodeTop - 1, distances.end());
            // Hits are judged by distance and not by id, so another node tied with the tenth
            // counts too.
            for (const auto &[id, distance] : index_->search(raw, kCodeTop))
                hits += distance <= distances[kCodeTop - 1];
        }
        // With 60 queries of ten answers each, 570 of 600 must be hits; a search that returns too
        // few rows loses them here.
        EXPECT_GE(static_cast<double>(hits) / (queries.size() * kCodeTop), 0.95);

        // Under the inner product a longer vector can beat a vector's own: for (1, 0), itself
        // scores -1 but (2, 0) scores -2.
        if (metric != Metric::IP) {
            int missing = 0;
            for (std::size_t i = 0; i < points.size(); ++i) {
                bool found = false;
                for (const auto &[id, distance] : index_->search(points[i], kCodeTop))
                    found = found || id == static_cast<std::int64_t>(i + 1);
                missing += found ? 0 : 1;
            }
            EXPECT_EQ(missing, 0) << "nodes not among the ten answers for their own vector";
        }
        index_->trainQuantizer(index_->sampleTrainingVectors(kCodePoints));
    }
}

INSTANTIATE_TEST_SUITE_P(Metrics, CodeWalkTest, ::testing::Values(Metric::L2, Metric::Cosine, Metric::IP),
                         [](const auto &info) { return std::string(metricName(info.param)); });

} // namespace
} // namespace graph::vector::testing
