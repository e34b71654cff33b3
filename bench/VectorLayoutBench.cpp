// Vector index over point layouts that strain its walk: points one unit apart
// along a line wound through a box (each residue of the point's number by a
// different prime is one component, the last a slow ramp), the same line with
// three nodes per point, with a third of the nodes removed (from the line, and
// one of each three copies), and uniform random points in [-1, 1) and in
// [0, 1) (positive: with IP every query favours the same far corner). Per
// layout, dimension and metric: recall@10 against brute force at
// the default search list (ties at the tenth distance count as hits), queries
// per second of one thread, and the nodes not among the ten answers for their
// own vector (own_missed, L2 and Cosine). Build time is of the insertions
// and removals; remove_vs_insert is the time of a removal to that of an
// insertion. QOB_LAYOUT_N sets the node count (6,000 by default).
#include "storage/FileStorage.hpp"
#include "vector/DiskANNIndex.hpp"
#include "vector/VectorIndexRegistry.hpp"

#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using graph::storage::FileStorage;
using graph::vector::DiskANNIndex;
using graph::vector::Metric;
using graph::vector::VectorIndexRegistry;
using qob_bench::Clock;
using qob_bench::secondsSince;

enum Layout { kUnit, kThrees, kThirdRemoved, kRandom, kPositive, kThreesThinned };
const char *const kLayoutNames[] = {"unit", "threes", "third_removed", "random", "positive", "threes_thinned"};

bool randomLayout(Layout layout) { return layout == kRandom || layout == kPositive; }
bool threesLayout(Layout layout) { return layout == kThrees || layout == kThreesThinned; }
constexpr std::size_t kQueries = 500;
constexpr std::size_t kTop = 10;

std::size_t nodeCount() {
    const char *text = std::getenv("QOB_LAYOUT_N");
    return text ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) : 6000;
}

// Point i of the wound line: component c is i modulo a prime (offset for the
// components past the list of primes), the last one i / 1000 + 1.
std::vector<float> linePoint(std::size_t i, std::size_t dim) {
    static const int primes[] = {97, 89, 83, 79, 73, 71, 67, 61, 59, 53, 47, 43, 41,
                                 37, 31, 29, 23, 19, 17, 13, 11, 7,  5,  3,  2};
    constexpr std::size_t kPrimes = sizeof primes / sizeof primes[0];
    std::vector<float> point(dim);
    for (std::size_t c = 0; c + 1 < dim; ++c)
        point[c] = static_cast<float>((i + 7 * (c / kPrimes)) % primes[c % kPrimes]);
    point[dim - 1] = static_cast<float>(i) / 1000.0f + 1.0f;
    return point;
}

std::vector<std::vector<float>> layoutVectors(Layout layout, std::size_t n, std::size_t dim) {
    std::vector<std::vector<float>> out(n);
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> uniform(layout == kPositive ? 0.0f : -1.0f, 1.0f);
    for (std::size_t j = 0; j < n; ++j) {
        if (randomLayout(layout)) {
            out[j].resize(dim);
            for (float &x : out[j])
                x = uniform(generator);
        } else {
            out[j] = linePoint(threesLayout(layout) ? j / 3 : j, dim);
        }
    }
    return out;
}

// Queries: for a line layout each point of a stride moved a quarter unit in
// every component; for random points fresh points.
std::vector<std::vector<float>> layoutQueries(Layout layout, std::size_t n, std::size_t dim) {
    std::vector<std::vector<float>> out(kQueries);
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> uniform(layout == kPositive ? 0.0f : -1.0f, 1.0f);
    for (std::size_t q = 0; q < kQueries; ++q) {
        if (randomLayout(layout)) {
            out[q].resize(dim);
            for (float &x : out[q])
                x = uniform(generator);
        } else {
            const std::size_t j = q * n / kQueries;
            out[q] = linePoint(threesLayout(layout) ? j / 3 : j, dim);
            for (std::size_t c = 0; c + 1 < dim; ++c)
                out[q][c] += 0.25f * uniform(generator);
        }
    }
    return out;
}

std::vector<float> asStored(Metric metric, std::vector<float> vector) {
    graph::vector::prepareVector(metric, vector);
    vector = graph::vector::fromBFloat16(graph::vector::toBFloat16(vector));
    graph::vector::prepareVector(metric, vector);
    return vector;
}

void BM_VectorLayouts(benchmark::State &state) {
    const auto layout = static_cast<Layout>(state.range(0));
    const auto dim = static_cast<std::size_t>(state.range(1));
    const auto metric = static_cast<Metric>(state.range(2));
    const std::size_t n = nodeCount();
    const std::vector<std::vector<float>> vectors = layoutVectors(layout, n, dim);
    const std::vector<std::vector<float>> queries = layoutQueries(layout, n, dim);

    qob_bench::ScratchDir dir;
    auto storage = std::make_unique<FileStorage>(dir.file("layouts.db"), 10000, FileStorage::OpenOrCreate);
    storage->open();
    auto registry =
        std::make_shared<VectorIndexRegistry>(storage->getDataManager(), storage->getSystemStateManager(), "bench");
    graph::vector::VectorIndexMetadata metadata;
    metadata.dim = static_cast<std::uint32_t>(dim);
    metadata.metric = static_cast<std::uint32_t>(metric);
    registry->setMetadata(metadata);
    DiskANNIndex::Params params;
    params.dim = static_cast<std::uint32_t>(dim);
    params.metric = metric;
    auto index = std::make_unique<DiskANNIndex>(registry, params);
    const auto buildStart = Clock::now();
    constexpr std::size_t kBatch = 1000;
    for (std::size_t at = 0; at < n; at += kBatch) {
        std::vector<std::pair<std::int64_t, std::vector<float>>> items;
        for (std::size_t j = at; j < std::min(n, at + kBatch); ++j)
            items.emplace_back(static_cast<std::int64_t>(j + 1), vectors[j]);
        index->insertBatch(std::move(items));
    }
    const double insertSeconds = secondsSince(buildStart);
    std::vector<bool> live(n, true);
    const auto removeStart = Clock::now();
    const bool removes = layout == kThirdRemoved || layout == kThreesThinned;
    if (removes) {
        for (std::size_t j = 0; j < n; j += 3) {
            index->remove(static_cast<std::int64_t>(j + 1));
            live[j] = false;
        }
    }
    const double removeSeconds = secondsSince(removeStart);
    const double buildSeconds = insertSeconds + removeSeconds;

    std::vector<std::vector<float>> stored(n);
    for (std::size_t j = 0; j < n; ++j)
        stored[j] = asStored(metric, vectors[j]);
    // The tenth exact distance per query; an answer at or below it is a hit.
    std::vector<float> tenth(queries.size());
    for (std::size_t q = 0; q < queries.size(); ++q) {
        const std::vector<float> prepared = [&] {
            std::vector<float> v = queries[q];
            graph::vector::prepareVector(metric, v);
            return v;
        }();
        std::vector<float> distances;
        for (std::size_t j = 0; j < n; ++j)
            if (live[j])
                distances.push_back(graph::vector::metricDistance(metric, prepared.data(), stored[j].data(), dim));
        std::nth_element(distances.begin(), distances.begin() + kTop - 1, distances.end());
        tenth[q] = distances[kTop - 1];
    }

    // Best of the iterations: the machine may be shared.
    double seconds = 1e300;
    std::size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        const auto start = Clock::now();
        for (std::size_t q = 0; q < queries.size(); ++q)
            for (const auto &[id, distance] : index->search(queries[q], kTop))
                hits += distance <= tenth[q] ? 1 : 0;
        seconds = std::min(seconds, secondsSince(start));
    }

    // Ten other nodes score at or below the node's own stored vector (copies,
    // or directions the stored precision cannot tell apart): no answer of ten
    // need hold it.
    auto crowded = [&](std::size_t j) {
        std::vector<float> prepared = vectors[j];
        graph::vector::prepareVector(metric, prepared);
        const float own = graph::vector::metricDistance(metric, prepared.data(), stored[j].data(), dim);
        std::size_t atOrBelow = 0;
        for (std::size_t other = 0; other < n; ++other)
            if (other != j && live[other] &&
                graph::vector::metricDistance(metric, prepared.data(), stored[other].data(), dim) <= own)
                ++atOrBelow;
        return atOrBelow >= kTop;
    };
    std::size_t ownMissed = 0;
    if (metric != Metric::IP) {
        for (std::size_t j = 0; j < n; ++j) {
            if (!live[j])
                continue;
            bool found = false;
            for (const auto &[id, distance] : index->search(vectors[j], kTop))
                found = found || id == static_cast<std::int64_t>(j + 1);
            ownMissed += found || crowded(j) ? 0 : 1;
        }
    }
    const std::size_t liveCount = static_cast<std::size_t>(std::count(live.begin(), live.end(), true));
    const std::size_t reached = index->search(vectors[1], n + 10).size();

    state.SetLabel(std::string(kLayoutNames[layout]) + "/" + graph::vector::metricName(metric));
    state.counters["recall@10"] = static_cast<double>(hits) / static_cast<double>(queries.size() * kTop);
    state.counters["qps"] = static_cast<double>(queries.size()) / seconds;
    state.counters["build_s"] = buildSeconds;
    // Zero without removals: a CSV report needs every counter in every row.
    state.counters["remove_vs_insert"] =
        removes ? removeSeconds / static_cast<double>((n + 2) / 3) / (insertSeconds / static_cast<double>(n)) : 0.0;
    state.counters["own_missed"] = static_cast<double>(ownMissed);
    state.counters["unreached"] = static_cast<double>(liveCount - reached);
    index.reset();
    storage->close();
}

void layoutArguments(benchmark::internal::Benchmark *benchmark) {
    for (int layout : {kUnit, kThrees, kThirdRemoved, kRandom, kPositive, kThreesThinned})
        for (int dim : {2, 4, 8, 15, 16, 64, 128})
            for (auto metric : {Metric::L2, Metric::Cosine, Metric::IP})
                benchmark->Args({layout, dim, static_cast<int>(metric)});
}
BENCHMARK(BM_VectorLayouts)->Apply(layoutArguments)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
