/*
 * Keeps identifier runs in a map from first to last. Insertion absorbs each neighbour that
 * overlaps or touches the new run, so at least one missing identifier separates any two entries
 * and takeSmallest can cut from the front one.
 */
#include "storage/segments/IdIntervalSet.hpp"

#include <algorithm>
#include <iterator>

namespace graph::storage {

void IdIntervalSet::insert(std::uint64_t first, std::uint64_t last) {
    auto next = intervals_.upper_bound(first);
    if (next != intervals_.begin()) {
        auto previous = std::prev(next);
        // Identifiers stay below 2^63, so last + 1 cannot wrap.
        if (previous->second + 1 >= first) {
            first = previous->first;
            last = std::max(last, previous->second);
            next = intervals_.erase(previous);
        }
    }
    // With 1-3 and 7-9 stored, inserting 4-6 grows to 1-6 through the predecessor; then 7 <= 6 + 1
    // absorbs 7-9, leaving 1-9.
    while (next != intervals_.end() && next->first <= last + 1) {
        last = std::max(last, next->second);
        next = intervals_.erase(next);
    }
    intervals_.emplace_hint(next, first, last);
}

std::optional<std::uint64_t> IdIntervalSet::takeSmallest() {
    if (intervals_.empty())
        return std::nullopt;
    auto [first, last] = *intervals_.begin();
    intervals_.erase(intervals_.begin());
    if (first < last)
        intervals_.emplace(first + 1, last);
    return first;
}

} // namespace graph::storage
