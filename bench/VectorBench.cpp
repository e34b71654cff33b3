// Vector index on the benchmark vector set (128 dimensions, intrinsic
// dimension 16): build time, then single-thread queries per second and
// recall@10 against the exact top 10 for several search-list sizes, beside
// exact brute force in the same binary, and the search through Cypher
// (BM_VectorCypher) against the index alone. QOB_VECTOR_N sets the base size
// (100,000 by default).
#include "core/ProcessMemory.hpp"
#include "storage/FileStorage.hpp"
#include "vector/DiskANNIndex.hpp"
#include "vector/VectorIndexRegistry.hpp"

#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using graph::storage::FileStorage;
using graph::vector::DiskANNIndex;
using graph::vector::VectorIndexRegistry;
using qob_bench::Clock;
using qob_bench::secondsSince;

constexpr std::uint64_t kGold = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kSeed = 42;
constexpr std::size_t kDim = 128;
constexpr std::size_t kIntrinsic = 16;
constexpr std::size_t kQueries = 1000;
constexpr std::size_t kTop = 10;

// Scrambles 64 bits with wrapping unsigned arithmetic. Each xor-shift and each multiplication by
// an odd constant can be undone, so different inputs never give the same output.
std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
// A random number addressed by stream s and index i, with no state kept between calls, so the data
// is the same on every run and in whatever order it is computed. Streams don't overlap as long as
// i stays below 2^40; the default base reaches only 100000 * 128 = 12,800,000 indices.
std::uint64_t rnd(std::uint64_t s, std::uint64_t i) { return mix64(kSeed * kGold + (s << 40) + i + 1); }
// Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53, which gives
// a value from 0 up to but not including 1.
double unit(std::uint64_t s, std::uint64_t i) { return static_cast<double>(rnd(s, i) >> 11) * 0x1.0p-53; }

// x = A z + noise, in double, stored as float.
std::vector<std::vector<float>> makeVectors(std::size_t n, std::uint64_t zStream, std::uint64_t noiseStream) {
    std::vector<std::vector<float>> out(n, std::vector<float>(kDim));
    for (std::size_t i = 0; i < n; ++i) {
        // The 16 hidden coordinates of vector i. All 128 output values are mixed from them, which
        // keeps the data close to a 16-dimensional subspace.
        double z[kIntrinsic];
        for (std::size_t k = 0; k < kIntrinsic; ++k)
            z[k] = unit(zStream, i * kIntrinsic + k);
        for (std::size_t j = 0; j < kDim; ++j) {
            // Starts from small noise between -0.01 and 0.01, so the vectors lie near that
            // subspace and not exactly in it.
            double x = 0.02 * (unit(noiseStream, i * kDim + j) - 0.5);
            // The mixing weights lie between -1 and 1 and depend only on j and k, through the
            // fixed stream 11. Base vectors and queries therefore share one matrix although their
            // own streams differ.
            for (std::size_t k = 0; k < kIntrinsic; ++k)
                x += (2 * unit(11, j * kIntrinsic + k) - 1) * z[k];
            out[i][j] = static_cast<float>(x);
        }
    }
    return out;
}

// Reads the variable as a decimal number; text without leading digits gives 0. The size must be at
// least kTop, since exactTop sorts and reads that many entries.
std::size_t baseSize() {
    const char *text = std::getenv("QOB_VECTOR_N");
    return text ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) : 100000;
}

// Scores every base vector against q and returns the ids of the kTop nearest, closest first. Ids
// are position + 1, the numbering used when the vectors go into the index and into the nodes.
// Pairs compare by distance and then by id, so a tie goes to the smaller id.
std::vector<std::int64_t> exactTop(const std::vector<std::vector<float>> &base, const std::vector<float> &q) {
    std::vector<std::pair<float, std::int64_t>> scored(base.size());
    for (std::size_t i = 0; i < base.size(); ++i)
        scored[i] = {graph::vector::squaredL2(q.data(), base[i].data(), kDim), static_cast<std::int64_t>(i + 1)};
    // Orders only the first kTop entries, which is all that is read; the rest stay in unspecified
    // order.
    std::partial_sort(scored.begin(), scored.begin() + kTop, scored.end());
    std::vector<std::int64_t> top;
    for (std::size_t i = 0; i < kTop; ++i)
        top.push_back(scored[i].second);
    return top;
}

// Built once for every benchmark of the run.
struct VectorSet {
    // Prepares everything the benchmarks share: the data, the exact answers and the built index,
    // with the timings of the last two. Base and queries use different streams, so the queries are
    // new points from the same distribution.
    VectorSet() : base(makeVectors(baseSize(), 12, 13)), queries(makeVectors(kQueries, 14, 15)) {
        // Computing the exact answers doubles as the brute-force measurement, so that scan runs
        // only once.
        const auto truthStart = Clock::now();
        for (const auto &q : queries)
            truth.push_back(exactTop(base, q));
        bruteSeconds = secondsSince(truthStart);

        storage = std::make_unique<FileStorage>(dir.file("vectors.db"), 10000, FileStorage::OpenOrCreate);
        storage->open();
        // Sampled after the vectors, the answers and the open storage already exist, so the later
        // difference reflects growth while the index is built.
        const std::uint64_t memoryBefore = graph::ProcessMemory::residentBytes();
        auto registry =
            std::make_shared<VectorIndexRegistry>(storage->getDataManager(), storage->getSystemStateManager(), "bench");
        graph::vector::VectorIndexMetadata metadata;
        // The dimension is given twice, here to the registry and below to the index parameters;
        // the two must agree.
        metadata.dim = kDim;
        registry->setMetadata(metadata);
        DiskANNIndex::Params params;
        params.dim = kDim;
        index = std::make_unique<DiskANNIndex>(registry, params);
        const auto start = Clock::now();
        constexpr std::size_t kBatch = 10000;
        for (std::size_t at = 0; at < base.size(); at += kBatch) {
            std::vector<std::pair<std::int64_t, std::vector<float>>> items;
            // Copies the vectors into the batch, because base is read again by BM_VectorCypher.
            // The min clips the last batch: 25000 vectors give 10000, 10000 and 5000.
            for (std::size_t i = at; i < std::min(base.size(), at + kBatch); ++i)
                items.emplace_back(static_cast<std::int64_t>(i + 1), base[i]);
            index->insertBatch(std::move(items));
        }
        // Inside the timed part, so build_s includes the flush.
        storage->flush();
        buildSeconds = secondsSince(start);
        memoryBytes = graph::ProcessMemory::residentBytes() - memoryBefore;
    }
    // The index goes before the storage it works on is closed. dir is declared first and so
    // destroyed last, after the storage object.
    ~VectorSet() {
        index.reset();
        storage->close();
    }

    qob_bench::ScratchDir dir;
    std::vector<std::vector<float>> base;
    std::vector<std::vector<float>> queries;
    std::vector<std::vector<std::int64_t>> truth;
    double bruteSeconds = 0;
    std::unique_ptr<FileStorage> storage;
    std::unique_ptr<DiskANNIndex> index;
    double buildSeconds = 0;
    std::uint64_t memoryBytes = 0;
};

// Built on the first call, so whichever benchmark runs first waits for it. That happens before its
// timing loop and isn't part of its reported time.
VectorSet &vectorSet() {
    static VectorSet set;
    return set;
}

// The loop does no real work; the counters carry the figures recorded while the shared set was
// built, and the reported time says nothing about the build.
void BM_VectorBuild(benchmark::State &state) {
    VectorSet &set = vectorSet();
    for (auto _ : state)
        benchmark::DoNotOptimize(set.index.get());
    state.counters["vectors"] = static_cast<double>(set.base.size());
    state.counters["build_s"] = set.buildSeconds;
    state.counters["index_MB"] = static_cast<double>(set.memoryBytes) / 1e6;
}
BENCHMARK(BM_VectorBuild)->Iterations(1)->Unit(benchmark::kMillisecond);

// Searches all queries one after another with the given search-list size. Larger lists look at
// more candidates, so recall and speed should be read together.
void BM_VectorSearch(benchmark::State &state) {
    VectorSet &set = vectorSet();
    const auto listSize = static_cast<std::uint64_t>(state.range(0));
    double seconds = 0;
    std::size_t hits = 0;
    for (auto _ : state) {
        // Reset each time, so that hits and seconds describe the same single iteration.
        hits = 0;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < set.queries.size(); ++i) {
            for (const auto &[id, distance] : set.index->search(set.queries[i], kTop, listSize))
                hits += std::count(set.truth[i].begin(), set.truth[i].end(), id);
        }
        seconds = secondsSince(start);
    }
    const double qps = static_cast<double>(set.queries.size()) / seconds;
    // The share of the true nearest ids that were found, whatever their order: 9500 hits from 1000
    // queries of 10 give 0.95.
    state.counters["recall@10"] = static_cast<double>(hits) / static_cast<double>(set.queries.size() * kTop);
    state.counters["qps"] = qps;
    state.counters["qps_vs_brute"] = qps / (static_cast<double>(set.queries.size()) / set.bruteSeconds);
}
BENCHMARK(BM_VectorSearch)->Arg(20)->Arg(30)->Arg(50)->Arg(100)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same vectors as :Doc nodes {i, embedding} through the C API, indexed by
// CREATE VECTOR INDEX, queried by CALL db.index.vector.queryNodes reading
// only node.i; beside the index alone at its default search list in the same
// run (qps_vs_index), each with its recall@10; queries per second of
// process CPU time.
void BM_VectorCypher(benchmark::State &state) {
    VectorSet &set = vectorSet();
    qob_bench::ScratchDir dir;
    qob_bench::Api api(dir.file("cypher.qob"));
    // One day in milliseconds, so the time limit doesn't cut off a long load or index build.
    api.exec("CALL dbms.setConfig('query.timeout_ms', 86400000)");
    constexpr std::size_t kBatch = 2000;
    // Stops loading at the first error, which is reported after the measurements. Smaller batches
    // here bound the size of the parameter tree built for one statement.
    for (std::size_t at = 0; at < set.base.size() && api.error.empty(); at += kBatch) {
        qob_driver_value *rows = nullptr;
        qob_driver_value_list_create(&rows, nullptr);
        for (std::size_t i = at; i < std::min(set.base.size(), at + kBatch); ++i) {
            qob_driver_value *row = nullptr, *embedding = nullptr;
            qob_driver_value_map_create(&row, nullptr);
            qob_driver_value_list_create(&embedding, nullptr);
            for (float x : set.base[i])
                qob_driver_value_list_append_double(embedding, x, nullptr);
            // The same position + 1 numbering as in the truth lists, so node.i can be compared
            // with them directly.
            qob_driver_value_map_set_int64(row, "i", static_cast<std::int64_t>(i + 1), nullptr);
            qob_driver_value_map_set_value(row, "e", embedding, nullptr);
            qob_driver_value_list_append_value(rows, row, nullptr);
            // This loop frees every handle it created, once the value has been put into its
            // container.
            qob_driver_value_free(embedding, nullptr);
            qob_driver_value_free(row, nullptr);
        }
        qob_bench::Params params;
        qob_driver_params_set_value(params.p, "rows", rows, nullptr);
        qob_driver_value_free(rows, nullptr);
        api.exec("UNWIND $rows AS r CREATE (:Doc {i: r.i, embedding: r.e})", params.p);
    }
    // Runs after the load, so the index is made over nodes that already exist. The 128 is written
    // out and must change together with kDim.
    api.exec("CREATE VECTOR INDEX v ON :Doc(embedding) OPTIONS {dimension: 128, metric: 'l2'}");

    // Parameters are built before the clock starts, so converting the query vectors isn't charged
    // to the searches.
    std::vector<qob_bench::Params> queries(set.queries.size());
    for (std::size_t i = 0; i < set.queries.size(); ++i) {
        qob_driver_value *vector = nullptr;
        qob_driver_value_list_create(&vector, nullptr);
        for (float x : set.queries[i])
            qob_driver_value_list_append_double(vector, x, nullptr);
        qob_driver_params_set_value(queries[i].p, "q", vector, nullptr);
        qob_driver_value_free(vector, nullptr);
    }
    double seconds = 0, indexSeconds = 0;
    std::size_t hits = 0, indexHits = 0;
    for (auto _ : state) {
        hits = indexHits = 0;
        double start = qob_bench::cpuNanos();
        for (std::size_t i = 0; i < set.queries.size() && api.error.empty(); ++i) {
            // The 10 in the statement must equal kTop, or the recall would be divided by the wrong
            // count.
            qob_driver_result *result =
                api.run("CALL db.index.vector.queryNodes('v', 10, $q) YIELD node RETURN node.i", queries[i].p);
            while (result && qob_driver_result_next(result, nullptr) == QOB_DRIVER_ROW) {
                std::int64_t id = 0;
                qob_driver_result_get_int64(result, 0, &id, nullptr);
                hits += std::count(set.truth[i].begin(), set.truth[i].end(), id);
            }
            qob_driver_result_free(result);
        }
        seconds = (qob_bench::cpuNanos() - start) / 1e9;
        start = qob_bench::cpuNanos();
        for (std::size_t i = 0; i < set.queries.size(); ++i)
            for (const auto &[id, distance] : set.index->search(set.queries[i], kTop))
                indexHits += std::count(set.truth[i].begin(), set.truth[i].end(), id);
        indexSeconds = (qob_bench::cpuNanos() - start) / 1e9;
    }
    if (!api.error.empty())
        state.SkipWithError(api.error.c_str());
    const double all = static_cast<double>(set.queries.size());
    state.counters["qps"] = all / seconds;
    state.counters["recall@10"] = static_cast<double>(hits) / (all * kTop);
    state.counters["index_qps"] = all / indexSeconds;
    state.counters["index_recall@10"] = static_cast<double>(indexHits) / (all * kTop);
    // Both sides ran the same queries, so the time ratio equals the rate ratio: 0.2 s for the
    // index alone against 0.25 s through Cypher gives 0.8.
    state.counters["qps_vs_index"] = indexSeconds / seconds;
}
// The totals are overwritten in each iteration, so the counters show the last of the three.
BENCHMARK(BM_VectorCypher)->Iterations(3)->Unit(benchmark::kMillisecond);

// Reports the scan timed while the truth lists were made; nothing is searched again here.
void BM_VectorBruteForce(benchmark::State &state) {
    VectorSet &set = vectorSet();
    for (auto _ : state)
        benchmark::DoNotOptimize(set.truth.size());
    state.counters["qps"] = static_cast<double>(set.queries.size()) / set.bruteSeconds;
}
BENCHMARK(BM_VectorBruteForce)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
