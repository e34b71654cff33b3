#pragma once

#include "storage/platform/NativeFile.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace graph::storage {

class StorageIO;
class SegmentTracker;

// Keeps the file's length a whole number of segments: cuts the run of free
// segments at the end of the file when the storage closes or compacts, so a database that
// lost data also loses size, and mends a partial segment at the end at open.
// Runs only on the opening or closing thread or inside a compaction pass, when
// nothing else uses the file; takes no lock of its own.
class FileTruncator {
public:
    FileTruncator(std::shared_ptr<StorageIO> io, std::shared_ptr<SegmentTracker> tracker);

    // The free segments that form one contiguous run reaching the end of the file,
    // ascending. Empty when the last segment of the file is not known to be free
    // (in use, or not loaded) or the file does not end on a segment boundary.
    std::vector<std::uint64_t> findTrailingFreeSegments();

    // Cuts the file before the trailing free run, through writeHandle (the
    // storage's own write handle when invalid); true when it was cut. A failed
    // cut returns false and changes nothing.
    bool truncate(platform::NativeHandle writeHandle);

    // At open, after the chains are loaded: a file that ends inside a segment
    // (its lengthening lost to a power loss, later writes into it kept) is cut
    // back to its last whole segment, or completed to a whole one when a loaded
    // chain holds a segment there, and synced. True when the length changed.
    // Throws when the length cannot be set or synced.
    bool mendPartialTail(platform::NativeHandle writeHandle);

private:
    // Sets the file's length through the handle, or the stream without one.
    bool setLength(platform::NativeHandle writeHandle, std::uint64_t size);

    std::shared_ptr<StorageIO> io_;
    std::shared_ptr<SegmentTracker> tracker_;
};

} // namespace graph::storage
