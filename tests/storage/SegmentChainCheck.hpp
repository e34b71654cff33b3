#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace graph::storage {
class StorageIO;
}

namespace graph::storage::testing {

// Reads size bytes at offset into buffer; returns how many it read.
using ReadAt = std::function<std::uint64_t(std::uint64_t offset, void *buffer, std::uint64_t size)>;

// Walks every chain named by the file header and lists what does not hold
// (empty: consistent): each link lands on a segment boundary inside the file,
// no chain loops, each header is sound and of its chain's type, prevSegment
// names the segment the walk came from, a used slot's bit is set exactly when
// the slot holds a live record of its own identifier, no bit is set past used,
// inactive counts the clear bits among the used slots, the data checksum
// matches, and no two segments of a type claim the same identifier (a segment
// claims [startId, startId + used - 1], or startId alone when empty, as the
// segment index looks them up), and the file header checksum is the one of the
// segments' data checksums.
std::vector<std::string> segmentChainProblems(const ReadAt &read, std::uint64_t fileSize);
// The file alone, as a reopen would find it.
std::vector<std::string> segmentChainProblems(const std::string &path);
// What the storage reads now, held writes included.
std::vector<std::string> segmentChainProblems(StorageIO &io);

} // namespace graph::storage::testing
