#pragma once

#include "storage/platform/NativeFile.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace graph::storage {

class StorageIO;
class SegmentTracker;

// Cuts the run of free segments at the end of the file when the storage closes,
// so a database that lost data also loses size. Runs only on the closing thread
// after the final flush; takes no lock of its own.
class FileTruncator {
public:
    FileTruncator(std::shared_ptr<StorageIO> io, std::string path, std::shared_ptr<SegmentTracker> tracker);

    // The free segments that form one contiguous run reaching the end of the file,
    // ascending. Empty when the last segment of the file is not known to be free
    // (in use, or not loaded) or the file does not end on a segment boundary.
    std::vector<std::uint64_t> findTrailingFreeSegments();

    // Cuts the file before the trailing free run, through writeHandle (the
    // storage's own write handle when invalid); true when it was cut. A failed
    // cut returns false and changes nothing.
    bool truncate(platform::NativeHandle writeHandle);

private:
    std::shared_ptr<StorageIO> io_;
    std::string path_;
    std::shared_ptr<SegmentTracker> tracker_;
};

} // namespace graph::storage
