#include "query/algorithm/GraphAlgorithm.hpp"

#include "query/algorithm/WorkTicker.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numeric>
#include <random>

namespace graph::query::algorithm {

namespace {

// Highest score first; equal scores by ascending identifier, so a run's rows
// come in the same order every time.
std::vector<NodeScore> sortedScores(const GraphProjection &projection, const std::vector<double> &scores) {
    // A stable radix sort on a key that orders the scores highest first:
    // positions ascend with identifiers, so equal scores keep identifier order.
    // Much cheaper than comparison sorting the hundreds of thousands of rows a
    // large projection gives.
    struct Keyed {
        uint64_t key;
        uint32_t position;
    };
    const size_t n = scores.size();
    std::vector<Keyed> items(n);
    for (uint32_t p = 0; p < n; ++p) {
        // -0.0 equals 0.0; adding 0.0 turns the one into the other.
        const auto bits = std::bit_cast<uint64_t>(scores[p] + 0.0);
        const uint64_t ascending = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
        items[p] = Keyed{~ascending, p};
    }
    std::vector<Keyed> spare(n);
    for (int shift = 0; shift < 64; shift += 8) {
        std::array<size_t, 257> start{};
        for (const Keyed &item : items)
            ++start[((item.key >> shift) & 0xFF) + 1];
        // A byte every key shares leaves the order as it is.
        if (std::find(start.begin(), start.end(), n) != start.end())
            continue;
        std::partial_sum(start.begin(), start.end(), start.begin());
        for (const Keyed &item : items)
            spare[start[(item.key >> shift) & 0xFF]++] = item;
        items.swap(spare);
    }
    std::vector<NodeScore> out;
    out.reserve(n);
    for (const Keyed &item : items)
        out.push_back(NodeScore{projection.nodeId(item.position), scores[item.position]});
    return out;
}

// The union-find root of x, halving the path on the way.
uint32_t findRoot(std::vector<uint32_t> &parent, uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// The first count positions of a fixed shuffle: a Fisher-Yates pass driven
// by a 32-bit Mersenne Twister seeded with 42, so a sampled run always takes
// the same sources.
std::vector<uint32_t> sampledSources(uint32_t n, uint32_t count) {
    std::vector<uint32_t> sources(n);
    std::iota(sources.begin(), sources.end(), 0u);
    std::mt19937 generator(42);
    for (uint32_t i = 1; i < n; ++i) {
        const uint32_t m = i + 1;
        uint32_t k = 0;
        for (;;) {
            const uint32_t r = generator();
            if (r / m < UINT32_MAX / m || UINT32_MAX % m == i) {
                k = r % m;
                break;
            }
        }
        if (k != i)
            std::swap(sources[i], sources[k]);
    }
    sources.resize(count);
    return sources;
}

} // namespace

GraphAlgorithm::GraphAlgorithm(std::shared_ptr<storage::DataManager> dataManager, QueryGuard *guard)
    : dataManager_(std::move(dataManager)), guard_(guard) {}

std::vector<NodeComponent> GraphAlgorithm::connectedComponents(const GraphProjection &projection) const {
    const uint32_t n = projection.nodeCount();
    WorkTicker ticker(guard_);
    std::vector<uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    for (uint32_t u = 0; u < n; ++u) {
        const auto out = projection.outgoing(u);
        ticker.add(1 + out.size());
        for (const Adjacent &edge : out) {
            const uint32_t a = findRoot(parent, u);
            const uint32_t b = findRoot(parent, edge.node);
            // The smaller position stays the root, so a component is named by
            // its smallest identifier whatever the edge order.
            if (a < b)
                parent[b] = a;
            else if (b < a)
                parent[a] = b;
        }
    }
    // Identifiers ascend with position and a root is its component's
    // smallest position, so placing positions by root, in position order,
    // gives the rows by component, then node, without a sort.
    std::vector<uint32_t> root(n);
    std::vector<uint32_t> start(static_cast<size_t>(n) + 1, 0);
    for (uint32_t u = 0; u < n; ++u) {
        root[u] = findRoot(parent, u);
        ++start[root[u] + 1];
    }
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<NodeComponent> out(n);
    for (uint32_t u = 0; u < n; ++u)
        out[start[root[u]]++] = NodeComponent{projection.nodeId(u), projection.nodeId(root[u])};
    return out;
}

std::vector<NodeScore> GraphAlgorithm::pageRank(const GraphProjection &projection, int32_t maxIterations,
                                                double dampingFactor, double tolerance) const {
    const uint32_t n = projection.nodeCount();
    if (n == 0)
        return {};
    WorkTicker ticker(guard_);
    const double d = dampingFactor;
    std::vector<double> rank(n, 1.0 / n);
    std::vector<double> next(n, 0.0);
    for (int32_t iteration = 0; iteration < maxIterations;) {
        std::fill(next.begin(), next.end(), 0.0);
        double dangling = 0.0;
        for (uint32_t j = 0; j < n; ++j) {
            const auto out = projection.outgoing(j);
            ticker.add(1 + out.size());
            if (out.empty()) {
                dangling += rank[j];
                continue;
            }
            const double share = (d * rank[j]) / static_cast<double>(out.size());
            for (const Adjacent &edge : out)
                next[edge.node] += share;
        }
        const double base = (dangling * d) / n + (1.0 - d) / n;
        double diff = 0.0;
        for (uint32_t j = 0; j < n; ++j) {
            next[j] += base;
            diff += std::fabs(next[j] - rank[j]);
        }
        rank.swap(next);
        if (tolerance > diff || ++iteration >= maxIterations)
            break;
    }
    return sortedScores(projection, rank);
}

std::vector<NodeScore> GraphAlgorithm::betweennessCentrality(const GraphProjection &projection,
                                                             int32_t samplingSize) const {
    const uint32_t n = projection.nodeCount();
    if (n == 0)
        return {};
    WorkTicker ticker(guard_);
    const bool sampled = samplingSize > 0 && static_cast<int64_t>(samplingSize) < static_cast<int64_t>(n);
    std::vector<uint32_t> sources;
    if (sampled) {
        sources = sampledSources(n, static_cast<uint32_t>(samplingSize));
    } else {
        sources.resize(n);
        std::iota(sources.begin(), sources.end(), 0u);
    }

    std::vector<double> centrality(n, 0.0);
    std::vector<double> sigma(n, 0.0);
    std::vector<double> delta(n, 0.0);
    std::vector<int32_t> dist(n, -1);
    std::vector<uint32_t> order; // visit order: the queue, then read back as the stack
    order.reserve(n);
    for (const uint32_t s : sources) {
        order.clear();
        sigma[s] = 1.0;
        dist[s] = 0;
        order.push_back(s);
        for (size_t head = 0; head < order.size(); ++head) {
            const uint32_t v = order[head];
            for (const auto list : {projection.outgoing(v), projection.incoming(v)}) {
                ticker.add(1 + list.size());
                for (const Adjacent &edge : list) {
                    const uint32_t w = edge.node;
                    if (dist[w] < 0) {
                        dist[w] = dist[v] + 1;
                        order.push_back(w);
                    }
                    if (dist[w] == dist[v] + 1)
                        sigma[w] += sigma[v];
                }
            }
        }
        // Each neighbour one hop nearer the source is a predecessor, once per
        // adjacency entry, which is what the forward pass counted in sigma.
        for (size_t i = order.size(); i-- > 0;) {
            const uint32_t w = order[i];
            const double carried = (1.0 + delta[w]) / sigma[w];
            for (const auto list : {projection.outgoing(w), projection.incoming(w)}) {
                ticker.add(list.size());
                for (const Adjacent &edge : list)
                    if (dist[edge.node] == dist[w] - 1)
                        delta[edge.node] += sigma[edge.node] * carried;
            }
            if (w != s)
                centrality[w] += delta[w];
        }
        for (const uint32_t v : order) {
            sigma[v] = 0.0;
            delta[v] = 0.0;
            dist[v] = -1;
        }
    }
    const double scale = sampled ? 0.5 * (static_cast<double>(n) / samplingSize) : 0.5;
    for (double &value : centrality)
        value *= scale;
    return sortedScores(projection, centrality);
}

std::vector<NodeScore> GraphAlgorithm::closenessCentrality(const GraphProjection &projection) const {
    const uint32_t n = projection.nodeCount();
    if (n == 0)
        return {};
    WorkTicker ticker(guard_);
    std::vector<double> scores(n, 0.0);
    std::vector<int32_t> dist(n, -1);
    std::vector<uint32_t> queue;
    queue.reserve(n);
    for (uint32_t s = 0; s < n; ++s) {
        queue.clear();
        queue.push_back(s);
        dist[s] = 0;
        double total = 0.0;
        for (size_t head = 0; head < queue.size(); ++head) {
            const uint32_t v = queue[head];
            for (const auto list : {projection.outgoing(v), projection.incoming(v)}) {
                ticker.add(1 + list.size());
                for (const Adjacent &edge : list) {
                    if (dist[edge.node] >= 0)
                        continue;
                    dist[edge.node] = dist[v] + 1;
                    total += dist[edge.node];
                    queue.push_back(edge.node);
                }
            }
        }
        const size_t reached = queue.size() - 1;
        scores[s] = reached > 0 && total > 0 ? static_cast<double>(reached) / total : 0.0;
        for (const uint32_t v : queue)
            dist[v] = -1;
    }
    return sortedScores(projection, scores);
}

} // namespace graph::query::algorithm
