#include "query/expressions/ShortestPathSearch.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace graph::query::expressions {

namespace {

struct Entry {
    int64_t node;
    int64_t parent; // index of the entry this one extends; -1 for the start
    int64_t length; // nodes on the path
};

ShortestPathSearch::Path pathOf(const std::vector<Entry> &entries, int64_t index) {
    ShortestPathSearch::Path path;
    for (; index >= 0; index = entries[static_cast<size_t>(index)].parent)
        path.push_back(entries[static_cast<size_t>(index)].node);
    std::reverse(path.begin(), path.end());
    return path;
}

} // namespace

std::vector<ShortestPathSearch::Path> ShortestPathSearch::find(int64_t start, int64_t end, bool allPaths,
                                                               const Neighbours &neighbours, const Tick &tick) {
    if (!allPaths)
        return findFirst(start, end, neighbours, tick);
    // Entries are appended in queue order, so the queue is the suffix of the
    // vector from head on; the prefix keeps the parents alive.
    std::vector<Entry> entries{Entry{start, -1, 1}};
    std::unordered_map<int64_t, int64_t> visitedAtLength;
    int64_t shortest = 0;
    std::vector<int64_t> found;

    for (size_t head = 0; head < entries.size(); ++head) {
        tick();
        const Entry entry = entries[head];
        if (shortest != 0 && entry.length > shortest)
            break;
        if (entry.node == end) {
            shortest = entry.length;
            found.push_back(static_cast<int64_t>(head));
            if (!allPaths)
                break;
            continue;
        }
        const auto [visited, first] = visitedAtLength.try_emplace(entry.node, entry.length);
        // A longer path to a node that was already extended cannot be part
        // of a shortest path: skip it rather than grow the queue with it.
        if (!first && visited->second < entry.length)
            continue;
        for (const int64_t next : neighbours(entry.node)) {
            tick();
            if (visitedAtLength.count(next) != 0)
                continue;
            entries.push_back(Entry{next, static_cast<int64_t>(head), entry.length + 1});
        }
    }

    std::vector<Path> paths;
    paths.reserve(found.size());
    for (const int64_t index : found)
        paths.push_back(pathOf(entries, index));
    return paths;
}

std::vector<ShortestPathSearch::Path> ShortestPathSearch::findFirst(int64_t start, int64_t end,
                                                                    const Neighbours &neighbours, const Tick &tick) {
    if (start == end)
        return {Path{start}};
    // One path is wanted, so a node is marked when first reached and queued
    // once: later routes of equal length cannot come earlier in queue order,
    // and the path found is the one the all-paths search reports first.
    std::vector<Entry> entries{Entry{start, -1, 1}};
    std::unordered_set<int64_t> reached{start};
    for (size_t head = 0; head < entries.size(); ++head) {
        tick();
        const Entry entry = entries[head];
        for (const int64_t next : neighbours(entry.node)) {
            tick();
            if (!reached.insert(next).second)
                continue;
            entries.push_back(Entry{next, static_cast<int64_t>(head), entry.length + 1});
            if (next == end)
                return {pathOf(entries, static_cast<int64_t>(entries.size() - 1))};
        }
    }
    return {};
}

} // namespace graph::query::expressions
