/*
 * Orders map entries by a rank taken from the key, then by the key's own text. Sorting moves
 * pointers, so the map is neither copied nor changed, and the result is usable only while the
 * map's entries live.
 */
#include "values/MapOrder.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace graph {

namespace {

// Position among the naming entries; past them for every other key.
std::size_t namingRank(const std::string &key) {
    static constexpr std::array<std::string_view, 5> kNaming = {"_type", "_id", "_reltype", "_start", "_end"};
    // A key such as "_foo" passes this test, is not found below, and gets 5 too.
    if (key.empty() || key.front() != '_')
        return kNaming.size();
    return static_cast<std::size_t>(std::find(kNaming.begin(), kNaming.end(), key) - kNaming.begin());
}

} // namespace

bool shownBefore(const std::string &a, const std::string &b) {
    const std::size_t rankA = namingRank(a);
    const std::size_t rankB = namingRank(b);
    if (rankA != rankB)
        return rankA < rankB;
    // Equal keys give false, as std::sort requires.
    return a < b;
}

std::vector<const PropertyMap::value_type *> entriesInShownOrder(const PropertyMap &map) {
    std::vector<const PropertyMap::value_type *> entries;
    entries.reserve(map.size());
    for (const auto &entry : map)
        entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto *x, const auto *y) { return shownBefore(x->first, y->first); });
    return entries;
}

} // namespace graph
