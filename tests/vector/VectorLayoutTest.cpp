// Whatever the layout of its points, a vector index keeps every live node
// reachable in every metric, and with L2 and Cosine finds each node among the
// ten answers for its own vector, after the writes, a reopen and training;
// with IP its recall@10 stays at the figure an earlier graph reached.
// The hard layouts put points one unit apart along a line wound through a box
// (one component per prime, the point's number modulo it, and a slow ramp),
// where a walk steering only by near neighbours creeps along the line; with
// IP, random points in [0, 1) send every query to one far corner.
// QOB_VECTOR_SWEEP=1 runs every row at 6,000 and 20,000 nodes too.
#include "LiveNodesCheck.hpp"

#include "support/TempDir.hpp"
#include "vector/DiskANNIndex.hpp"
#include "vector/VectorMetric.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace graph::vector::testing {
namespace {

// ThreesThinned: the threes with one node of each three deleted.
enum class PointLayout { Unit, Threes, ThirdDeleted, Random, Positive, ThreesThinned };

struct LayoutRow {
    PointLayout layout;
    int dim;
    const char *metric;
};

std::string layoutRowName(const LayoutRow &row) {
    static const char *const names[] = {"Unit", "Threes", "ThirdDeleted", "Random", "Positive", "ThreesThinned"};
    return std::string(names[static_cast<int>(row.layout)]) + "_" + std::to_string(row.dim) + "_" + row.metric;
}

// Point i of the wound line: component c is i modulo a prime (shifted for the
// components past the list), the last one i / 1000 + 1, never all zero.
std::vector<double> woundLinePoint(std::int64_t i, int dim) {
    static const int primes[] = {97, 89, 83, 79, 73, 71, 67, 61, 59, 53, 47, 43, 41,
                                 37, 31, 29, 23, 19, 17, 13, 11, 7,  5,  3,  2};
    constexpr int kPrimes = sizeof primes / sizeof primes[0];
    std::vector<double> point(static_cast<std::size_t>(dim));
    for (int c = 0; c + 1 < dim; ++c)
        point[static_cast<std::size_t>(c)] = static_cast<double>((i + 7 * (c / kPrimes)) % primes[c % kPrimes]);
    point.back() = static_cast<double>(i) / 1000.0 + 1.0;
    return point;
}

// Past the 2,000 insertions after which the quantizer trains itself, so the
// writes walk on codes too; wide vectors stop there, for time under sanitizers.
std::vector<std::size_t> nodeCounts(int dim) {
    if (const char *sweep = std::getenv("QOB_VECTOR_SWEEP"); sweep && *sweep == '1')
        return {3000, 6000, 20000};
    return {dim >= 64 ? std::size_t{2000} : std::size_t{3000}};
}

class VectorLayoutTest : public ::testing::TestWithParam<LayoutRow> {
protected:
    query::QueryResult run(const std::string &text, const PropertyMap &parameters = {}) {
        return db_.run(text, parameters);
    }

    // The nodes with their vectors, written in one statement as a bulk load is.
    void writeNodes(std::size_t count) {
        const LayoutRow &row = GetParam();
        const bool threes = row.layout == PointLayout::Threes || row.layout == PointLayout::ThreesThinned;
        std::mt19937 generator(5);
        std::uniform_real_distribution<double> uniform(row.layout == PointLayout::Positive ? 0.0 : -1.0, 1.0);
        PropertyList rows;
        for (std::size_t j = 0; j < count; ++j) {
            std::vector<double> point;
            if (row.layout == PointLayout::Random || row.layout == PointLayout::Positive) {
                point.resize(static_cast<std::size_t>(row.dim));
                for (double &x : point)
                    x = uniform(generator);
            } else {
                point = woundLinePoint(static_cast<std::int64_t>(threes ? j / 3 : j), row.dim);
            }
            PropertyList emb;
            for (double x : point)
                emb.emplace_back(x);
            rows.emplace_back(PropertyMap{{"uid", PropertyValue(static_cast<std::int64_t>(j))},
                                          {"emb", PropertyValue(std::move(emb))}});
        }
        // A thousand a statement keeps each within the statement time-out
        // under sanitizers.
        for (std::size_t at = 0; at < rows.size(); at += 1000) {
            PropertyList batch(rows.begin() + static_cast<std::ptrdiff_t>(at),
                               rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), at + 1000)));
            run("UNWIND $rows AS r CREATE (:D {uid: r.uid, emb: r.emb})", {{"rows", PropertyValue(std::move(batch))}});
        }
        if (row.layout == PointLayout::ThirdDeleted || row.layout == PointLayout::ThreesThinned)
            run("MATCH (n:D) WHERE n.uid % 3 = 0 DELETE n");
    }

    // recall@10 of 200 live nodes' vectors, each component moved by up to 5 %,
    // against brute force on the stored vectors (an answer at or above the
    // tenth largest dot product is a hit), at least the figure given.
    void expectIpRecall(const std::map<std::int64_t, std::vector<float>> &live, DiskANNIndex &index) {
        const auto floor = kIpRecallFloors.find(layoutRowName(GetParam()));
        if (floor == kIpRecallFloors.end())
            return;
        std::vector<std::vector<float>> stored;
        for (const auto &[id, vector] : live)
            stored.push_back(fromBFloat16(toBFloat16(vector)));
        std::mt19937 generator(9);
        std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
        constexpr std::size_t kQueries = 200, kTop = 10;
        std::size_t hits = 0;
        for (std::size_t q = 0; q < kQueries; ++q) {
            std::vector<float> query = stored[q * stored.size() / kQueries];
            for (float &x : query)
                x *= 1.0f + noise(generator);
            std::vector<float> distances;
            for (const auto &vector : stored)
                distances.push_back(metricDistance(Metric::IP, query.data(), vector.data(), query.size()));
            std::nth_element(distances.begin(), distances.begin() + kTop - 1, distances.end());
            for (const auto &[id, distance] : index.search(query, kTop))
                hits += distance <= distances[kTop - 1] ? 1 : 0;
        }
        const double recall = static_cast<double>(hits) / (kQueries * kTop);
        EXPECT_GE(recall, floor->second) << "IP recall@10";
    }

    // recall@10 with IP of an earlier graph (insertions walked by dot
    // product, no lift) on these rows, at the test's node counts.
    static const std::map<std::string, double> kIpRecallFloors;

    // Every live node answers a topK above the count; with L2 and Cosine each
    // is among the ten answers for its own vector.
    void expectEveryNodeFound(const std::string &phase) {
        SCOPED_TRACE(phase);
        std::map<std::int64_t, std::vector<float>> live = vectorsById(run("MATCH (n:D) RETURN id(n), n.emb").rows);
        const std::shared_ptr<DiskANNIndex> v = db_.index("vd");
        ASSERT_NO_FATAL_FAILURE(expectSearchReturnsEveryLiveNode(*v, live));
        if (std::string(GetParam().metric) == "IP")
            return expectIpRecall(live, *v);
        const Metric metric = parseMetric(GetParam().metric);
        std::map<std::int64_t, std::vector<float>> stored;
        for (const auto &[id, vector] : live) {
            std::vector<float> prepared = vector;
            prepareVector(metric, prepared);
            // Held as stored, scaled back to unit length for Cosine.
            stored[id] = fromBFloat16(toBFloat16(prepared));
            prepareVector(metric, stored[id]);
        }
        // Ten other nodes score at or below the node's own stored vector
        // (copies, or directions the stored precision cannot tell apart): no
        // answer of ten need hold it.
        auto crowded = [&](std::int64_t id) {
            std::vector<float> query = live[id];
            prepareVector(metric, query);
            const float own = metricDistance(metric, query.data(), stored[id].data(), query.size());
            int atOrBelow = 0;
            for (const auto &[other, vector] : stored)
                atOrBelow += other != id && metricDistance(metric, query.data(), vector.data(), query.size()) <= own;
            return atOrBelow >= 10;
        };
        int missing = 0;
        for (const auto &[id, vector] : live) {
            bool found = false;
            for (const auto &[other, distance] : v->search(vector, 10))
                found = found || other == id;
            if (!found && !crowded(id) && ++missing <= 3)
                ADD_FAILURE() << "node " << id << " is not among the ten answers for its own vector";
        }
        EXPECT_EQ(missing, 0) << "of " << live.size();
    }

    graph::testing::TempDir dir_;
    StatementDatabase db_;
};

TEST_P(VectorLayoutTest, EveryNodeIsReachedAndFoundForItsOwnVector) {
    const LayoutRow &row = GetParam();
    for (std::size_t count : nodeCounts(row.dim)) {
        SCOPED_TRACE(std::to_string(count) + " nodes");
        db_.open(dir_.file("layout" + std::to_string(count) + ".qob"));
        run("CALL dbms.setConfig('query.timeout_ms', 86400000)");
        run("CREATE VECTOR INDEX vd ON :D(emb) OPTIONS {dimension: " + std::to_string(row.dim) + ", metric: '" +
            row.metric + "'}");
        writeNodes(count);
        expectEveryNodeFound("after the writes");
        db_.reopen();
        expectEveryNodeFound("after a reopen");
        run("CALL db.index.vector.train('vd')");
        expectEveryNodeFound("after training");
        db_.close();
    }
}

const std::map<std::string, double> VectorLayoutTest::kIpRecallFloors = {
    {"ThirdDeleted_2_IP", 1.0},     {"ThirdDeleted_4_IP", 1.0},   {"ThirdDeleted_8_IP", 1.0},
    {"ThirdDeleted_15_IP", 1.0},    {"ThirdDeleted_16_IP", 1.0},  {"ThirdDeleted_64_IP", 1.0},
    {"ThirdDeleted_128_IP", 1.0},   {"Positive_2_IP", 1.0},       {"Positive_4_IP", 1.0},
    {"Positive_8_IP", 1.0},         {"Positive_15_IP", 0.9985},   {"Positive_16_IP", 1.0},
    {"Positive_64_IP", 1.0},        {"Positive_128_IP", 1.0},     {"ThreesThinned_2_IP", 1.0},
    {"ThreesThinned_4_IP", 0.999},  {"ThreesThinned_8_IP", 1.0},  {"ThreesThinned_15_IP", 0.994},
    {"ThreesThinned_16_IP", 0.996}, {"ThreesThinned_64_IP", 1.0}, {"ThreesThinned_128_IP", 1.0},
};

// The layouts made for IP have IP rows only.
std::vector<LayoutRow> layoutRows() {
    std::vector<LayoutRow> rows;
    for (PointLayout layout : {PointLayout::Unit, PointLayout::Threes, PointLayout::ThirdDeleted, PointLayout::Random,
                               PointLayout::Positive, PointLayout::ThreesThinned})
        for (int dim : {2, 4, 8, 15, 16, 64, 128})
            for (const char *metric : {"L2", "Cosine", "IP"})
                if (layout < PointLayout::Positive || std::string(metric) == "IP")
                    rows.push_back({layout, dim, metric});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Layouts, VectorLayoutTest, ::testing::ValuesIn(layoutRows()),
                         [](const auto &info) { return layoutRowName(info.param); });

} // namespace
} // namespace graph::vector::testing
