// Graph projections and algorithms on the shared benchmark graph (100,000
// persons, 1,000,000 KNOWS edges with weight w), each against a plain
// single-threaded loop over an in-memory CSR of the same graph built in this
// binary (the hardware floor):
//   ProjectionBuild: GraphProjection::build of Person/KNOWS/w (no floor);
//   PageRank: 20 iterations, damping 0.85, tolerance 1e-6;
//   WCC: weakly connected components;
//   Dijkstra: the 100 path pairs by weight w, along edge direction;
//   ShortestPath: the 100 pairs by fewest edges through algo.shortestPath
//     (both directions, depth 15), and directed as the data set's checksum.
//   PageRankCypher, WccCypher: CALL ... YIELD through the C API with all
//     100,000 rows read; ShortestPathCypher: Cypher shortestPath() over the
//     100 pairs, directed (cypher_ms, with cypher_ratio to the floor). These
//     three count process CPU time, not the wall clock.
// Each reports the engine's time through the procedure operator (proc_ms) and
// through the algorithm alone (algo_ms), the floor's (floor_ms), the ratios
// proc_ms / floor_ms and algo_ms / floor_ms, and a checksum of both sides.
#include "query/algorithm/GraphAlgorithm.hpp"
#include "query/algorithm/GraphProjection.hpp"
#include "query/algorithm/GraphProjectionManager.hpp"
#include "query/planner/procedures/GraphProcedureOperators.hpp"
#include "storage/FileStorage.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/wal/WALManager.hpp"
#include "storage/wal/WALRecovery.hpp"

#include "BenchGraph.hpp"
#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numeric>
#include <queue>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using graph::Edge;
using graph::Node;
using graph::PropertyValue;
using graph::query::algorithm::GraphAlgorithm;
using graph::query::algorithm::GraphProjection;
using graph::query::algorithm::GraphProjectionManager;
using qob_bench::Clock;
using qob_bench::nanosSince;

// The CSR stores persons as 32-bit indexes, and the load in BenchGraph fills whole batches of
// 10,000, so this count must fit in 32 bits and stay a multiple of 10,000. Otherwise the last
// batch would create persons the CSR does not have.
constexpr uint64_t kPersons = 100000;
constexpr uint64_t kEdges = 1000000;
constexpr int kPairs = 100;

// The data set's generator (all arithmetic on uint64, wrapping).
uint64_t mix64(uint64_t z) {
    // Each step is a xor-shift or a multiplication by an odd number, so different inputs give
    // different outputs. A zero input stays zero.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
// The stream sits above bit 40, so streams do not overlap while i stays far below 2^40. Streams 1
// and 2 give age and name, 3 to 5 an edge's source, target and weight, and 8 the path pairs.
// Changing a stream or the constant changes the whole graph and the checksums noted further down.
uint64_t rnd(uint64_t stream, uint64_t i) { return mix64(42 * 0x9E3779B97F4A7C15ull + (stream << 40) + i + 1); }
// Keeps the top 53 bits, which a double holds exactly, and scales them into [0, 1). Since 1 is
// never reached, floor(unit * kPersons) is at most 99,999.
double unit(uint64_t stream, uint64_t i) { return static_cast<double>(rnd(stream, i) >> 11) * 0x1.0p-53; }

// Names are picked by a draw modulo 32, so both tables must keep 32 entries, and their order
// decides which person gets which name.
const char *const kFirst[32] = {"Ada", "Ben", "Cleo", "Dan", "Eva", "Finn", "Gus", "Hana", "Ivo", "Jana", "Kai",
                                "Lea", "Max", "Nia",  "Oto", "Pia", "Quin", "Rui", "Sara", "Tom", "Uma",  "Vik",
                                "Wen", "Xia", "Yan",  "Zoe", "Ali", "Bo",   "Cy",  "Di",   "Ed",  "Flo"};
const char *const kLast[32] = {"Novak", "Smith", "Kim",  "Lopez", "Ito",   "Berg",  "Costa", "Diaz",
                               "Egan",  "Fox",   "Gray", "Hall",  "Iyer",  "Jones", "Khan",  "Lund",
                               "Moss",  "Nash",  "Orr",  "Park",  "Quint", "Ross",  "Shaw",  "Tran",
                               "Ueda",  "Voss",  "Ward", "Xu",    "Young", "Zhou",  "Abe",   "Bose"};

// src and dst are person indexes from 0 to kPersons - 1, not node identifiers of the engine;
// BenchGraph::ids translates them.
struct GeneratedEdge {
    uint32_t src;
    uint32_t dst;
    double w;
};

// Draws candidates k = 0, 1, 2 and so on, and keeps those that are neither loops nor repeats until
// kEdges remain. Sources are uniform, while targets lean towards low indexes, so a few persons
// have very many incoming edges. The result is the same on every run because each draw depends on
// k alone.
std::vector<GeneratedEdge> generateEdges() {
    std::vector<GeneratedEdge> edges;
    edges.reserve(kEdges);
    std::unordered_set<uint64_t> seen;
    seen.reserve(kEdges * 2);
    // The root of dst + 1 is drawn evenly between 1 and sqrt(100001), about 316.23, and then
    // squared. A draw of 0.5 gives root 158.61, square 25158.6 and dst 25157, so half of the
    // candidates point at roughly the first quarter of the persons.
    const double span = std::sqrt(static_cast<double>(kPersons + 1)) - 1;
    for (uint64_t k = 0; edges.size() < kEdges; ++k) {
        const auto src = static_cast<uint64_t>(std::floor(unit(3, k) * kPersons));
        const double root = 1 + unit(4, k) * span;
        int64_t dst = static_cast<int64_t>(std::floor(root * root)) - 1;
        // Rounding could bring the square up to 100,001 and dst to 100,000, one past the last
        // person; the clamp keeps it a valid index.
        dst = std::clamp<int64_t>(dst, 0, kPersons - 1);
        // src * kPersons + dst is unique for each pair because dst is below kPersons. It reaches
        // almost 10^10, so it needs 64 bits. The loop test comes first, so loops never enter the
        // set; of repeated pairs the first drawn is kept, with its weight.
        if (src == static_cast<uint64_t>(dst) || !seen.insert(src * kPersons + static_cast<uint64_t>(dst)).second)
            continue;
        // Weights run from 1.00 to 10.99 in steps of 0.01: a remainder of 250 gives 3.5. They are
        // all positive, which Dijkstra's early exit depends on.
        edges.push_back({static_cast<uint32_t>(src), static_cast<uint32_t>(dst), 1 + (rnd(5, k) % 1000) / 100.0});
    }
    return edges;
}

// The floor: compressed adjacency of persons by index, both directions.
struct Csr {
    // The out-neighbours of u are outTargets[outOffsets[u]] up to, but not including,
    // outTargets[outOffsets[u + 1]], hence one more offset than persons. outWeights runs parallel
    // to outTargets. Incoming edges carry no weight, since only the unweighted bfs follows them.
    std::vector<uint64_t> outOffsets, inOffsets;
    std::vector<uint32_t> outTargets, inSources;
    std::vector<double> outWeights;

    explicit Csr(const std::vector<GeneratedEdge> &edges)
        : outOffsets(kPersons + 1, 0), inOffsets(kPersons + 1, 0), outTargets(edges.size()), inSources(edges.size()),
          outWeights(edges.size()) {
        for (const auto &e : edges) {
            // Degrees are counted one slot to the right, so that the running sum below turns slot
            // i into the start of person i. Out-degrees 2, 0, 3 are counted as 0, 2, 0, 3 and
            // become the offsets 0, 2, 2, 5.
            ++outOffsets[e.src + 1];
            ++inOffsets[e.dst + 1];
        }
        for (uint64_t i = 0; i < kPersons; ++i) {
            outOffsets[i + 1] += outOffsets[i];
            inOffsets[i + 1] += inOffsets[i];
        }
        // Write cursors, one per person, start at each person's first slot. They are copies
        // because filling moves them forward, while the offsets must keep the starts.
        std::vector<uint64_t> out(outOffsets.begin(), outOffsets.end() - 1);
        std::vector<uint64_t> in(inOffsets.begin(), inOffsets.end() - 1);
        for (const auto &e : edges) {
            // The weight has to be stored before the next line advances the cursor, or it would
            // land beside the following edge's target.
            outWeights[out[e.src]] = e.w;
            outTargets[out[e.src]++] = e.dst;
            inSources[in[e.dst]++] = e.src;
        }
    }

    // Power iteration that pushes each person's rank along the outgoing edges. It ends after the
    // given number of iterations, or sooner once the summed change falls below tolerance. The
    // ranks keep adding up to 1, apart from rounding.
    std::vector<double> pageRank(int iterations, double d, double tolerance) const {
        const double n = kPersons;
        std::vector<double> rank(kPersons, 1.0 / n), next(kPersons);
        for (int it = 0; it < iterations; ++it) {
            std::fill(next.begin(), next.end(), 0.0);
            double dangling = 0;
            for (uint64_t j = 0; j < kPersons; ++j) {
                const uint64_t degree = outOffsets[j + 1] - outOffsets[j];
                // A person without outgoing edges has nobody to push to and would cause a division
                // by zero. Its rank is collected and spread evenly over all persons, so that no
                // rank is lost.
                if (degree == 0) {
                    dangling += rank[j];
                    continue;
                }
                const double share = d * rank[j] / static_cast<double>(degree);
                for (uint64_t e = outOffsets[j]; e < outOffsets[j + 1]; ++e)
                    next[outTargets[e]] += share;
            }
            // Every person receives this same amount: the damped share of the dangling rank plus
            // the random jump. Without dangling persons and with d = 0.85 it is 0.15 / 100000 =
            // 1.5e-6.
            const double base = dangling * d / n + (1 - d) / n;
            double diff = 0;
            for (uint64_t j = 0; j < kPersons; ++j) {
                // The base must be added before the difference is taken, because the tolerance
                // applies to complete new ranks.
                next[j] += base;
                diff += std::fabs(next[j] - rank[j]);
            }
            // The swap comes before the tolerance test, so the newest ranks are returned even when
            // the loop stops early. The old ones are left in next, which the following pass
            // clears.
            rank.swap(next);
            if (diff < tolerance)
                break;
        }
        return rank;
    }

    // Counts weakly connected components with union-find. Joining two persons ignores direction,
    // so going through the outgoing edges alone covers every edge once.
    size_t components() const {
        std::vector<uint32_t> parent(kPersons);
        std::iota(parent.begin(), parent.end(), 0u);
        const auto find = [&](uint32_t x) {
            // Path halving: each step points x at its grandparent and moves there, which shortens
            // the chain for later searches. It ends at a root, which is its own parent.
            while (parent[x] != x)
                x = parent[x] = parent[parent[x]];
            return x;
        };
        for (uint32_t u = 0; u < kPersons; ++u)
            for (uint64_t e = outOffsets[u]; e < outOffsets[u + 1]; ++e) {
                // The larger root is hung under the smaller one, so a parent never has a higher
                // index than its child and no cycle can arise.
                const uint32_t a = find(u), b = find(outTargets[e]);
                if (a != b)
                    parent[std::max(a, b)] = std::min(a, b);
            }
        // Each component has exactly one root left, so counting the persons who are their own root
        // counts the components.
        size_t roots = 0;
        for (uint32_t u = 0; u < kPersons; ++u)
            roots += find(u) == u;
        return roots;
    }

    // Returns the cheapest total weight from s to t along edge direction, or -1 if t cannot be
    // reached. Instead of lowering a queued entry, it pushes a new one and leaves the old one to
    // be skipped.
    double dijkstra(uint32_t s, uint32_t t) const {
        std::vector<double> dist(kPersons, INFINITY);
        using Entry = std::pair<double, uint32_t>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
        dist[s] = 0;
        queue.emplace(0.0, s);
        while (!queue.empty()) {
            // The entry is copied out, since pop destroys the element that top refers to.
            const auto [d, u] = queue.top();
            queue.pop();
            // With positive weights, the first time t leaves the queue its distance is final, so
            // the rest of the graph need not be searched.
            if (u == t)
                return d;
            // A shorter way to u was found after this entry was queued, and u is or was handled
            // through that one.
            if (d > dist[u])
                continue;
            for (uint64_t e = outOffsets[u]; e < outOffsets[u + 1]; ++e)
                if (d + outWeights[e] < dist[outTargets[e]]) {
                    dist[outTargets[e]] = d + outWeights[e];
                    queue.emplace(dist[outTargets[e]], outTargets[e]);
                }
        }
        return -1;
    }

    // Edges on the fewest-edges path, -1 without one within maxDepth.
    int bfs(uint32_t s, uint32_t t, bool bothWays, int maxDepth) const {
        if (s == t)
            return 0;
        // A depth of -1 marks a person not yet reached, so this array also serves as the visited
        // set.
        std::vector<int> depth(kPersons, -1);
        // The vector is a queue read through head and never shrunk. It may reallocate while
        // neighbours are appended, so the loop copies u by value.
        std::vector<uint32_t> queue{s};
        depth[s] = 0;
        for (size_t head = 0; head < queue.size(); ++head) {
            const uint32_t u = queue[head];
            // Persons at maxDepth are not expanded, so a target that needs one edge more is
            // reported as -1.
            if (depth[u] >= maxDepth)
                continue;
            // Records a person the first time it is seen and returns true only when that person is
            // t. Breadth-first order makes this first depth the fewest edges, so the search can
            // stop at once.
            const auto visit = [&](uint32_t v) {
                if (depth[v] >= 0)
                    return false;
                depth[v] = depth[u] + 1;
                queue.push_back(v);
                return v == t;
            };
            for (uint64_t e = outOffsets[u]; e < outOffsets[u + 1]; ++e)
                if (visit(outTargets[e]))
                    return depth[t];
            if (bothWays)
                for (uint64_t e = inOffsets[u]; e < inOffsets[u + 1]; ++e)
                    if (visit(inSources[e]))
                        return depth[t];
        }
        return -1;
    }
};

// The data set loaded into a database once per process, with its floor.
struct BenchGraph {
    // Declared first and therefore destroyed last: the directory is removed only after the members
    // that work on files in it are gone.
    qob_bench::ScratchDir dir;
    std::shared_ptr<graph::storage::FileStorage> storage;
    std::shared_ptr<graph::storage::wal::WALManager> log;
    std::unique_ptr<graph::storage::TransactionManager> manager;
    std::vector<int64_t> ids; // node identifier of person i
    std::unique_ptr<Csr> csr;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;

    BenchGraph() {
        const std::vector<GeneratedEdge> edges = generateEdges();
        csr = std::make_unique<Csr>(edges);
        // Each pair uses two neighbouring draws of stream 8: pair 0 takes draws 0 and 1, pair 1
        // takes draws 2 and 3. The values are person indexes.
        for (int i = 0; i < kPairs; ++i)
            pairs.emplace_back(rnd(8, 2 * i) % kPersons, rnd(8, 2 * i + 1) % kPersons);

        storage = std::make_shared<graph::storage::FileStorage>(dir.file("bench.db"), 10000, 2);
        storage->open();
        log = graph::storage::wal::WALRecovery::openAndRecover(*storage);
        manager = std::make_unique<graph::storage::TransactionManager>(storage, log);
        auto &data = *storage->getDataManager();
        // One transaction covers all nodes and edges, so nothing is committed until the whole
        // graph is in.
        auto txn = manager->beginTransaction();
        const int64_t person = data.getOrCreateTokenId("Person");
        const int64_t knows = data.getOrCreateTokenId("KNOWS");
        std::vector<Node> nodes;
        for (uint64_t first = 0; first < kPersons; first += 10000) {
            nodes.clear();
            for (uint64_t i = first; i < first + 10000; ++i) {
                // One draw supplies both names, the first name from its lowest five bits and the
                // last name from bits 8 to 12. Streams and formulas match person() in
                // BenchGraph.hpp, so both graphs hold the same persons; ages run from 18 to 80.
                const uint64_t r = rnd(2, i);
                nodes.emplace_back(0, person);
                nodes.back().setProperties(
                    {{"id", PropertyValue(static_cast<int64_t>(i))},
                     {"age", PropertyValue(static_cast<int64_t>(18 + rnd(1, i) % 63))},
                     {"name", PropertyValue(std::string(kFirst[r % 32]) + " " + kLast[(r >> 8) % 32])}});
            }
            data.addNodes(nodes);
            // Nodes are created with identifier 0, so the real ones can be read only after
            // addNodes. Batches and their nodes follow person order, which makes position i in ids
            // belong to person i.
            for (const Node &n : nodes)
                ids.push_back(n.id);
        }
        for (const auto &e : edges) {
            Edge edge(0, ids[e.src], ids[e.dst], knows);
            // The edge must be added first, because the next line attaches the weight through
            // edge.id.
            data.addEdge(edge);
            data.addEdgeProperties(edge.id, {{"w", PropertyValue(e.w)}});
        }
        txn.commit();
        // A copy of the file for the C API, opened when a benchmark first asks.
        manager.reset();
        // Manager, log and storage let go of the file in this order before it is copied, so the
        // copy is taken from a closed database. All three are then set up again on the original.
        log.reset();
        storage->close();
        std::filesystem::copy_file(dir.file("bench.db"), dir.file("cypher.db"));
        storage->open();
        log = graph::storage::wal::WALRecovery::openAndRecover(*storage);
        manager = std::make_unique<graph::storage::TransactionManager>(storage, log);
    }
    // The C API handle is closed first, and the manager goes before the storage it was built on.
    ~BenchGraph() {
        api.reset();
        manager.reset();
        storage->close();
    }

    std::shared_ptr<graph::storage::DataManager> data() const { return storage->getDataManager(); }
    // Translates a node identifier back to its person index by binary search, which requires ids
    // to be in ascending order. An identifier that is not in the list yields the position of the
    // next larger one.
    uint64_t personOf(int64_t id) const {
        return static_cast<uint64_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
    }

    // The projection every algorithm runs on, built once.
    std::shared_ptr<const GraphProjection> projection() {
        // Benchmarks fetch this before their timed loop, so the cost of building it shows up in
        // ProjectionBuild alone.
        if (!projection_)
            projection_ =
                std::make_shared<const GraphProjection>(GraphProjection::build(*data(), "Person", "KNOWS", "w"));
        return projection_;
    }
    std::shared_ptr<GraphProjectionManager> projections() {
        // The procedure operators look up their projection by name, so "g" here must match the
        // name passed to them. The manager shares the projection that the direct algorithm calls
        // use.
        if (!projections_) {
            projections_ = std::make_shared<GraphProjectionManager>();
            projections_->storeProjection("g", projection());
        }
        return projections_;
    }

    // The same graph through the C API, with an index on Person.id and the
    // projection "g" of Person/KNOWS/w made by CALL.
    qob_bench::Api &cypher() {
        if (!api) {
            // Opened on the copy, so this handle and the storage above never work on the same
            // file. Failures of the setup calls are kept in api->error and surface in
            // reportCypher.
            api = std::make_unique<qob_bench::Api>(dir.file("cypher.db"));
            // 86,400,000 ms is 24 hours, long enough that the timeout does not cut off a benchmark
            // query.
            api->exec("CALL dbms.setConfig('query.timeout_ms', 86400000)");
            api->exec("CREATE INDEX ON :Person(id)");
            api->exec("CALL gds.graph.project('g', 'Person', 'KNOWS', 'w')");
        }
        return *api;
    }
    std::unique_ptr<qob_bench::Api> api;

private:
    std::shared_ptr<const GraphProjection> projection_;
    std::shared_ptr<GraphProjectionManager> projections_;
};

BenchGraph &benchGraph() {
    // Built on the first call and shared by all benchmarks in the process. Each benchmark calls
    // this before its loop, so loading is not part of any measured time.
    static BenchGraph instance;
    return instance;
}

// All rows of one procedure operator run.
std::vector<graph::query::execution::Record> drain(graph::query::execution::PhysicalOperator &op) {
    std::vector<graph::query::execution::Record> rows;
    // An operator must be opened before next and closed after the last batch; an empty result from
    // next ends the loop. Rows are moved out of their batch, so collecting them adds little to the
    // procedure's time.
    op.open();
    while (auto batch = op.next())
        for (auto &row : *batch)
            rows.push_back(std::move(row));
    op.close();
    return rows;
}

double millisSince(Clock::time_point start) { return nanosSince(start) / 1e6; }

void report(benchmark::State &state, double procMs, double algoMs, double floorMs) {
    state.counters["proc_ms"] = procMs;
    state.counters["algo_ms"] = algoMs;
    state.counters["floor_ms"] = floorMs;
    state.counters["proc_ratio"] = procMs / floorMs;
    state.counters["algo_ratio"] = algoMs / floorMs;
    // The library expects seconds. Only the procedure's time becomes the iteration time, while
    // counters are overwritten on each pass and show the last iteration.
    state.SetIterationTime(procMs / 1e3);
}

void ProjectionBuild(benchmark::State &state) {
    auto &g = benchGraph();
    for (auto _ : state) {
        const auto start = Clock::now();
        // Builds afresh rather than calling g.projection(), which would return the cached one
        // after the first time.
        const GraphProjection projection = GraphProjection::build(*g.data(), "Person", "KNOWS", "w");
        state.SetIterationTime(nanosSince(start) / 1e9);
        state.counters["build_ms"] = millisSince(start);
        state.counters["nodes"] = projection.nodeCount();
        state.counters["edges"] = static_cast<double>(projection.edgeCount());
    }
}

void PageRank(benchmark::State &state) {
    auto &g = benchGraph();
    const auto projection = g.projection();
    const auto projections = g.projections();
    for (auto _ : state) {
        auto start = Clock::now();
        graph::query::execution::operators::GdsPageRankOperator op(g.data(), projections, "g", 20, 0.85);
        const auto rows = drain(op);
        const double procMs = millisSince(start);
        start = Clock::now();
        const auto scores = GraphAlgorithm(g.data()).pageRank(*projection, 20, 0.85, 1e-6);
        const double algoMs = millisSince(start);
        start = Clock::now();
        const auto floorRank = g.csr->pageRank(20, 0.85, 1e-6);
        const double floorMs = millisSince(start);
        report(state, procMs, algoMs, floorMs);
        // Top five persons as one number: 0, 1, 2, 3, 4 give 43210.
        double ours = 0, floor = 0;
        std::vector<uint32_t> order(kPersons);
        std::iota(order.begin(), order.end(), 0u);
        // Only the first five places need ordering. The engine's side is not sorted here: it takes
        // the first five rows as the operator returns them, so the checksum also depends on their
        // order.
        std::partial_sort(order.begin(), order.begin() + 5, order.end(),
                          [&](uint32_t a, uint32_t b) { return floorRank[a] > floorRank[b]; });
        // Going from fifth to first place leaves the top person in the units digit: 4, 43, 432,
        // 4321, 43210.
        for (int i = 4; i >= 0; --i) {
            ours = ours * 10 + static_cast<double>(g.personOf(rows[i].getValue("nodeId")->asInteger()));
            floor = floor * 10 + order[i];
        }
        state.counters["top5_ours"] = ours;
        state.counters["top5_floor"] = floor;
    }
}

void Wcc(benchmark::State &state) {
    auto &g = benchGraph();
    const auto projection = g.projection();
    const auto projections = g.projections();
    for (auto _ : state) {
        auto start = Clock::now();
        graph::query::execution::operators::GdsWccOperator op(g.data(), projections, "g");
        const auto rows = drain(op);
        const double procMs = millisSince(start);
        start = Clock::now();
        const auto components = GraphAlgorithm(g.data()).connectedComponents(*projection);
        const double algoMs = millisSince(start);
        start = Clock::now();
        const size_t floorComponents = g.csr->components();
        const double floorMs = millisSince(start);
        report(state, procMs, algoMs, floorMs);
        // Counting distinct component identifiers happens after the clock readings, so it does not
        // weigh on any figure.
        std::unordered_set<int64_t> distinct;
        for (const auto &row : rows)
            distinct.insert(row.getValue("componentId")->asInteger());
        state.counters["components_ours"] = static_cast<double>(distinct.size());
        state.counters["components_floor"] = static_cast<double>(floorComponents);
        // The direct call's result is not used otherwise; this keeps the compiler from dropping
        // the work just timed.
        benchmark::DoNotOptimize(components);
    }
}

void Dijkstra(benchmark::State &state) {
    auto &g = benchGraph();
    const auto projection = g.projection();
    const auto projections = g.projections();
    for (auto _ : state) {
        double proc = 0, algo = 0, floor = 0;
        auto start = Clock::now();
        for (const auto &[s, t] : g.pairs) {
            graph::query::execution::operators::GdsDijkstraOperator op(g.data(), projections, "g", g.ids[s], g.ids[t]);
            const auto rows = drain(op);
            // An unreachable target gives no row and adds nothing. The floor's -1 is raised to 0
            // below for the same reason, so that the sums can be compared.
            if (!rows.empty())
                proc += rows.front().getValue("totalCost")->asDouble();
        }
        const double procMs = millisSince(start);
        start = Clock::now();
        const GraphAlgorithm algorithms(g.data());
        for (const auto &[s, t] : g.pairs)
            algo += algorithms.dijkstra(*projection, g.ids[s], g.ids[t]).totalCost;
        const double algoMs = millisSince(start);
        start = Clock::now();
        for (const auto &[s, t] : g.pairs)
            floor += std::max(0.0, g.csr->dijkstra(s, t));
        const double floorMs = millisSince(start);
        report(state, procMs, algoMs, floorMs);
        state.counters["cost_sum_proc"] = proc;
        state.counters["cost_sum_algo"] = algo;
        state.counters["cost_sum_floor"] = floor;
    }
}

void ShortestPath(benchmark::State &state) {
    auto &g = benchGraph();
    for (auto _ : state) {
        int64_t proc = 0, algo = 0, floor = 0, directedOurs = 0, directedFloor = 0;
        auto start = Clock::now();
        for (const auto &[s, t] : g.pairs) {
            graph::query::execution::operators::AlgoShortestPathOperator op(g.data(), g.ids[s], g.ids[t], "both", 15);
            const auto rows = drain(op);
            // One is subtracted to turn a count of nodes into a count of edges, which is what bfs
            // returns: four nodes on a path make three edges.
            if (!rows.empty())
                proc += rows.front().getValue("path_length")->asInteger() - 1;
        }
        const double procMs = millisSince(start);
        start = Clock::now();
        const GraphAlgorithm algorithms(g.data());
        // The size is cast to a signed type before subtracting, as an empty path would otherwise
        // wrap to a huge number. Its -1 is then raised to 0, like the floor's result for a missing
        // path.
        for (const auto &[s, t] : g.pairs)
            algo += std::max<int64_t>(
                0, static_cast<int64_t>(algorithms.shortestPath(g.ids[s], g.ids[t], "both", 15).size()) - 1);
        const double algoMs = millisSince(start);
        start = Clock::now();
        for (const auto &[s, t] : g.pairs)
            floor += std::max(0, g.csr->bfs(s, t, true, 15));
        const double floorMs = millisSince(start);
        report(state, procMs, algoMs, floorMs);
        // The directed check runs after the times are reported, so it affects only the checksums.
        // Its depth limit of 1000 replaces the 15 used above.
        for (const auto &[s, t] : g.pairs) {
            directedOurs += std::max<int64_t>(
                0, static_cast<int64_t>(algorithms.shortestPath(g.ids[s], g.ids[t], "out", 1000).size()) - 1);
            directedFloor += std::max(0, g.csr->bfs(s, t, false, 1000));
        }
        state.counters["length_sum_proc"] = static_cast<double>(proc);
        state.counters["length_sum_algo"] = static_cast<double>(algo);
        state.counters["length_sum_floor"] = static_cast<double>(floor);
        state.counters["directed_sum_ours"] = static_cast<double>(directedOurs);
        state.counters["directed_sum_floor"] = static_cast<double>(directedFloor);
    }
}

// start must come from cpuNanos; a reading of the steady clock counts from a different origin.
double cpuMillisSince(double start) { return (qob_bench::cpuNanos() - start) / 1e6; }

// All rows of a procedure through the C API, each row's two cells read as
// a user would; returns the rows.
std::vector<std::pair<int64_t, double>> cypherRows(qob_bench::Api &api, const char *text) {
    std::vector<std::pair<int64_t, double>> rows;
    // A failed query gives a null result and thus an empty list, with the message left in
    // api.error for reportCypher.
    qob_driver_result *result = api.run(text);
    while (result && qob_driver_result_next(result, nullptr) == QOB_DRIVER_ROW) {
        int64_t id = 0;
        double value = 0;
        qob_driver_result_get_int64(result, 0, &id, nullptr);
        // The second cell is an integer for component identifiers and a double for scores, so its
        // type is checked before choosing a getter. Integers become doubles, which is exact up to
        // 2^53.
        if (qob_driver_result_value_type(result, 1) == QOB_DRIVER_TYPE_INT64) {
            int64_t whole = 0;
            qob_driver_result_get_int64(result, 1, &whole, nullptr);
            value = static_cast<double>(whole);
        } else {
            qob_driver_result_get_double(result, 1, &value, nullptr);
        }
        rows.emplace_back(id, value);
    }
    qob_driver_result_free(result);
    return rows;
}

void reportCypher(benchmark::State &state, qob_bench::Api &api, double cypherMs, double algoMs, double floorMs) {
    state.counters["cypher_ms"] = cypherMs;
    state.counters["algo_ms"] = algoMs;
    state.counters["floor_ms"] = floorMs;
    state.counters["cypher_ratio"] = cypherMs / floorMs;
    state.counters["cypher_vs_algo"] = cypherMs / algoMs;
    state.SetIterationTime(cypherMs / 1e3);
    // The handle is shared by the Cypher benchmarks and keeps its first error, so a failure during
    // setup or in an earlier one is reported here as well.
    if (!api.error.empty())
        state.SkipWithError(api.error.c_str());
}

// PageRank through CALL with all 100,000 rows, against the algorithm alone
// and the floor; the top five as in PageRank.
void PageRankCypher(benchmark::State &state) {
    auto &g = benchGraph();
    // Opening the database, creating the index and projecting the graph happen here, ahead of the
    // timed loop.
    auto &api = g.cypher();
    const auto projection = g.projection();
    for (auto _ : state) {
        double start = qob_bench::cpuNanos();
        auto rows = cypherRows(api, "CALL gds.pageRank.stream('g', 20, 0.85) YIELD nodeId, score "
                                    "RETURN nodeId, score");
        const double cypherMs = cpuMillisSince(start);
        start = qob_bench::cpuNanos();
        const auto scores = GraphAlgorithm(g.data()).pageRank(*projection, 20, 0.85, 1e-6);
        const double algoMs = cpuMillisSince(start);
        start = qob_bench::cpuNanos();
        const auto floorRank = g.csr->pageRank(20, 0.85, 1e-6);
        const double floorMs = cpuMillisSince(start);
        reportCypher(state, api, cypherMs, algoMs, floorMs);
        benchmark::DoNotOptimize(scores);
        benchmark::DoNotOptimize(floorRank);
        // The query has no ORDER BY, so the rows are sorted here, after timing. The limit of
        // rows.size() keeps the range valid when a failed query returned fewer than five rows.
        std::partial_sort(rows.begin(), rows.begin() + std::min<size_t>(5, rows.size()), rows.end(),
                          [](const auto &a, const auto &b) { return a.second > b.second; });
        double top = 0;
        // With no rows, i starts at -1 and the checksum stays 0; the cast to int is what makes
        // that start negative.
        for (int i = std::min<int>(4, static_cast<int>(rows.size()) - 1); i >= 0; --i)
            top = top * 10 + static_cast<double>(g.personOf(rows[i].first));
        state.counters["rows"] = static_cast<double>(rows.size());
        state.counters["top5_cypher"] = top; // 43210
    }
}

// WCC through CALL with all 100,000 rows.
void WccCypher(benchmark::State &state) {
    auto &g = benchGraph();
    auto &api = g.cypher();
    const auto projection = g.projection();
    for (auto _ : state) {
        double start = qob_bench::cpuNanos();
        const auto rows =
            cypherRows(api, "CALL gds.wcc.stream('g') YIELD nodeId, componentId RETURN nodeId, componentId");
        const double cypherMs = cpuMillisSince(start);
        start = qob_bench::cpuNanos();
        const auto components = GraphAlgorithm(g.data()).connectedComponents(*projection);
        const double algoMs = cpuMillisSince(start);
        start = qob_bench::cpuNanos();
        const size_t floorComponents = g.csr->components();
        const double floorMs = cpuMillisSince(start);
        reportCypher(state, api, cypherMs, algoMs, floorMs);
        benchmark::DoNotOptimize(components);
        std::unordered_set<double> distinct;
        for (const auto &row : rows)
            distinct.insert(row.second);
        state.counters["rows"] = static_cast<double>(rows.size());
        state.counters["components_cypher"] = static_cast<double>(distinct.size()); // 1
        state.counters["components_floor"] = static_cast<double>(floorComponents);
    }
}

// Cypher shortestPath() over the 100 pairs, directed, against a BFS over the
// same pairs on the floor's CSR (and algo.shortestPath's search, directed).
void ShortestPathCypher(benchmark::State &state) {
    auto &g = benchGraph();
    auto &api = g.cypher();
    qob_bench::Params params;
    for (auto _ : state) {
        int64_t cypher = 0, algo = 0, floor = 0;
        double start = qob_bench::cpuNanos();
        for (const auto &[s, t] : g.pairs) {
            // The query matches the id property, which holds the person index, so s and t are
            // passed as they are. The direct calls below need node identifiers from g.ids instead.
            // Setting the parameters again replaces the previous pair.
            qob_driver_params_set_int64(params.p, "s", static_cast<int64_t>(s), nullptr);
            qob_driver_params_set_int64(params.p, "t", static_cast<int64_t>(t), nullptr);
            // scalar starts from 0, so a query that returns no row adds nothing to the sum. The
            // measured time includes finding both persons by id as well as the path search.
            cypher += api.scalar("MATCH (a:Person {id: $s}), (b:Person {id: $t}) "
                                 "RETURN length(shortestPath((a)-[:KNOWS*]->(b)))",
                                 params.p);
        }
        const double cypherMs = cpuMillisSince(start);
        start = qob_bench::cpuNanos();
        const GraphAlgorithm algorithms(g.data());
        for (const auto &[s, t] : g.pairs)
            algo += std::max<int64_t>(
                0, static_cast<int64_t>(algorithms.shortestPath(g.ids[s], g.ids[t], "out", 1000).size()) - 1);
        const double algoMs = cpuMillisSince(start);
        start = qob_bench::cpuNanos();
        for (const auto &[s, t] : g.pairs)
            floor += std::max(0, g.csr->bfs(s, t, false, 1000));
        const double floorMs = cpuMillisSince(start);
        reportCypher(state, api, cypherMs, algoMs, floorMs);
        state.counters["length_sum_cypher"] = static_cast<double>(cypher); // 521
        state.counters["length_sum_algo"] = static_cast<double>(algo);
        state.counters["length_sum_floor"] = static_cast<double>(floor);
    }
}

} // namespace

// Manual time means only the value given to SetIterationTime counts, so floor runs and checksums
// inside the loop do not inflate the result.
BENCHMARK(ProjectionBuild)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PageRank)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Wcc)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Dijkstra)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ShortestPath)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
// For the Cypher benchmarks the manual time is process CPU time, so it is not directly comparable
// with the wall-clock figures of the ones above.
BENCHMARK(PageRankCypher)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WccCypher)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ShortestPathCypher)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
