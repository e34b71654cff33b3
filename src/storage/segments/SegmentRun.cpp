/*
 * Turns a list of table entries into runs of back-to-back segments. It pairs each request with its
 * segment's offset, sorts the pairs, then in one pass extends the open run or starts another. An
 * out-of-range request throws before any run is built.
 */
#include "storage/segments/SegmentRun.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace graph::storage {

std::vector<SegmentRun> groupContiguousSegmentRuns(const std::vector<std::uint64_t> &requests,
                                                   const std::vector<SegmentIndexEntry> &table) {
    std::vector<SegmentRun> runs;
    if (requests.empty())
        return runs;

    std::vector<std::pair<std::uint64_t, std::uint64_t>> byOffset; // (offset, request index)
    byOffset.reserve(requests.size());
    for (std::uint64_t i = 0; i < requests.size(); ++i) {
        if (requests[i] >= table.size())
            throw std::out_of_range("Segment run request " + std::to_string(i) + " names entry " +
                                    std::to_string(requests[i]) + " of " + std::to_string(table.size()));
        byOffset.emplace_back(table[requests[i]].segmentOffset, i);
    }
    std::sort(byOffset.begin(), byOffset.end());

    SegmentRun open{byOffset.front().first, 1, {byOffset.front().second}};
    for (std::size_t k = 1; k < byOffset.size(); ++k) {
        const auto &[offset, index] = byOffset[k];
        // A run at 128 with two segments expects 128 + 2 * 131,200 = 262,528 next. A segment
        // requested twice misses the expected offset the second time and opens a new run.
        if (offset == open.startOffset + open.segmentCount * kSegmentSize) {
            ++open.segmentCount;
            open.requestIndices.push_back(index);
        } else {
            runs.push_back(std::move(open));
            open = SegmentRun{offset, 1, {index}};
        }
    }
    runs.push_back(std::move(open));
    return runs;
}

} // namespace graph::storage
