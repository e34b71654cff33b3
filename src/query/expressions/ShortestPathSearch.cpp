#include "query/expressions/ShortestPathSearch.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace graph::query::expressions {

namespace {

using Step = ShortestPathSearch::Step;
using Steps = std::vector<Step>;
using Lists = std::vector<Steps>;
using NodeSet = std::unordered_set<int64_t>;

// One end's breadth-first search: its levels (level 0 is the end itself) and
// the lists read while growing each level but the last.
struct Side {
    bool backward;
    std::unordered_map<int64_t, size_t> level;
    std::vector<std::vector<int64_t>> levels;
    std::vector<Lists> lists;

    Side(int64_t root, bool isBackward) : backward(isBackward), level{{root, 0}}, levels{{root}} {}
};

// Grows side by one whole level; returns the new nodes the other side has
// already reached, in the order found.
std::vector<int64_t> grow(Side &side, const Side &other, const ShortestPathSearch::Expand &expand,
                          const ShortestPathSearch::Tick &tick) {
    const std::vector<int64_t> &frontier = side.levels.back();
    for (size_t i = 0; i < frontier.size(); ++i)
        tick();
    Lists lists = expand(frontier, side.backward);
    lists.resize(frontier.size());
    const size_t depth = side.levels.size();
    std::vector<int64_t> next;
    std::vector<int64_t> meeting;
    for (const Steps &far : lists)
        for (const auto &[edge, node] : far) {
            tick();
            if (!side.level.emplace(node, depth).second)
                continue;
            next.push_back(node);
            if (other.level.count(node) != 0)
                meeting.push_back(node);
        }
    side.lists.push_back(std::move(lists));
    side.levels.push_back(std::move(next));
    return meeting;
}

// The nodes of each level of side that lie on a shortest path, walking back
// from the meeting nodes in its last level: a node is on one when its list
// reaches such a node of the next level. A node on a shortest path at distance
// k has all its predecessors at distance k - 1 on one too, so these sets hold
// every node the full search from the start could pass through. kept, when
// given, receives the list of each node found.
std::vector<NodeSet> onPath(const Side &side, const std::vector<int64_t> &meeting,
                            std::unordered_map<int64_t, Steps> *kept) {
    const size_t top = side.levels.size() - 1;
    std::vector<NodeSet> sets(top + 1);
    sets[top].insert(meeting.begin(), meeting.end());
    for (size_t k = top; k-- > 0;) {
        const std::vector<int64_t> &nodes = side.levels[k];
        for (size_t i = 0; i < nodes.size(); ++i) {
            const Steps &far = side.lists[k][i];
            const bool reaches =
                std::any_of(far.begin(), far.end(), [&](const Step &step) { return sets[k + 1].count(step.node) != 0; });
            if (!reaches)
                continue;
            sets[k].insert(nodes[i]);
            if (kept != nullptr)
                kept->emplace(nodes[i], far);
        }
    }
    return sets;
}

// The first shortest path a breadth-first search from the start finds: levels
// are visited in queue order and each node keeps the first edge reaching it.
// Restricted to the nodes on shortest paths this keeps their relative queue
// order, since every node that could reach one of them first is among them.
ShortestPathSearch::Path firstPath(int64_t start, int64_t end, const std::vector<NodeSet> &at,
                                   const std::unordered_map<int64_t, Steps> &out, const ShortestPathSearch::Tick &tick) {
    struct Parent {
        int64_t node;
        int64_t edge;
    };
    std::unordered_map<int64_t, Parent> parent;
    std::vector<int64_t> current{start};
    for (size_t k = 0; k + 1 < at.size(); ++k) {
        std::vector<int64_t> next;
        for (const int64_t node : current) {
            tick();
            for (const auto &[edge, far] : out.at(node))
                if (at[k + 1].count(far) != 0 && parent.emplace(far, Parent{node, edge}).second)
                    next.push_back(far);
        }
        current = std::move(next);
    }
    ShortestPathSearch::Path path;
    path.nodes.push_back(end);
    for (int64_t node = end; node != start;) {
        const Parent &link = parent.at(node);
        path.edges.push_back(link.edge);
        path.nodes.push_back(link.node);
        node = link.node;
    }
    std::reverse(path.nodes.begin(), path.nodes.end());
    std::reverse(path.edges.begin(), path.edges.end());
    return path;
}

// Every shortest path, depth first in edge order: the order a breadth-first
// search over whole paths reports them in. Each edge of a node's list is a
// path of its own, parallel edges included.
std::vector<ShortestPathSearch::Path> allPaths(int64_t start, const std::vector<NodeSet> &at,
                                               const std::unordered_map<int64_t, Steps> &out,
                                               const ShortestPathSearch::Tick &tick) {
    std::vector<ShortestPathSearch::Path> paths;
    const size_t length = at.size();
    ShortestPathSearch::Path path;
    path.nodes.push_back(start);
    std::vector<size_t> nextEdge{0};
    while (!path.nodes.empty()) {
        tick();
        if (path.nodes.size() == length) {
            paths.push_back(path);
        } else {
            const Steps &far = out.at(path.nodes.back());
            size_t &edge = nextEdge.back();
            while (edge < far.size() && at[path.nodes.size()].count(far[edge].node) == 0)
                ++edge;
            if (edge < far.size()) {
                path.nodes.push_back(far[edge].node);
                path.edges.push_back(far[edge].edge);
                ++edge;
                nextEdge.push_back(0);
                continue;
            }
        }
        path.nodes.pop_back();
        if (!path.edges.empty())
            path.edges.pop_back();
        nextEdge.pop_back();
    }
    return paths;
}

} // namespace

std::vector<ShortestPathSearch::Path> ShortestPathSearch::find(int64_t start, int64_t end, bool allPaths,
                                                               int64_t maxLength, const Expand &expand,
                                                               const Tick &tick) {
    if (start == end)
        return {Path{{start}, {}}};
    Side forward(start, false);
    Side backward(end, true);
    std::vector<int64_t> meeting;
    // The two searched depths add up to the length of any path found next.
    const auto searched = [&] { return static_cast<int64_t>(forward.levels.size() + backward.levels.size() - 2); };
    while (meeting.empty() && searched() < maxLength && !forward.levels.back().empty() &&
           !backward.levels.back().empty()) {
        const bool growForward = forward.levels.back().size() <= backward.levels.back().size();
        meeting = growForward ? grow(forward, backward, expand, tick) : grow(backward, forward, expand, tick);
    }
    if (meeting.empty())
        return {};

    // at[k]: the nodes k steps from the start on some shortest path; out: the
    // forward list of each of them but the end.
    std::unordered_map<int64_t, Steps> out;
    const std::vector<NodeSet> fromStart = onPath(forward, meeting, &out);
    const std::vector<NodeSet> fromEnd = onPath(backward, meeting, nullptr);
    std::vector<NodeSet> at = fromStart;
    for (size_t j = fromEnd.size() - 1; j-- > 0;)
        at.push_back(fromEnd[j]);
    std::vector<int64_t> unread;
    for (size_t k = fromStart.size() - 1; k + 1 < at.size(); ++k)
        unread.insert(unread.end(), at[k].begin(), at[k].end());
    for (size_t i = 0; i < unread.size(); ++i)
        tick();
    Lists lists = expand(unread, false);
    lists.resize(unread.size());
    for (size_t i = 0; i < unread.size(); ++i)
        out.emplace(unread[i], std::move(lists[i]));

    if (!allPaths)
        return {firstPath(start, end, at, out, tick)};
    return expressions::allPaths(start, at, out, tick);
}

} // namespace graph::query::expressions
