#pragma once

#include "storage/segments/SegmentIndexManager.hpp"

#include <cstdint>
#include <vector>

namespace graph::storage {

// Adjacent segments that a bulk reader treats as one unit of work.
struct SegmentRun {
    std::uint64_t startOffset = 0;             // offset of the run's first segment
    std::uint64_t segmentCount = 0;            // adjacent segments, at least 1
    std::vector<std::uint64_t> requestIndices; // requests served, by ascending offset
};

// Groups the segments table[requests[i]] into runs of segments that follow each
// other in the file, ascending by offset; every request index is in exactly one
// run. Reads nothing from the file.
std::vector<SegmentRun> groupContiguousSegmentRuns(const std::vector<std::uint64_t> &requests,
                                                   const std::vector<SegmentIndexEntry> &table);

} // namespace graph::storage
