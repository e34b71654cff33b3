#pragma once

#include "storage/platform/NativeFile.hpp"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace graph::storage {

// The gateway through which the storage layer reads and writes the database file
// by offset. One file is open three times: a buffered read-write stream (file
// header, appends), a native read-write handle for positional writes and a native
// read-only handle for positional reads. Without a native handle the stream serves.
//
// Owns neither handle (FileStorage opens and closes them). Positional calls on the
// native handles take no lock and may run on many threads; every use of the stream
// made here is serialized by streamMutex_. Other owners of the stream (the header
// manager) must not use it while a call here is running. The record of written
// ranges has its own lock.
class StorageIO {
public:
    // File ranges changed by writeAt, as {offset, length}, adjacent ones merged.
    // overflowed: more ranges were written than are kept; treat all as changed.
    struct WrittenRanges {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        bool overflowed = false;
    };
    static constexpr std::size_t kMaxWrittenRanges = 4096;

    StorageIO(std::shared_ptr<std::fstream> stream, platform::NativeHandle writeHandle,
              platform::NativeHandle readHandle);

    // Returns the bytes read: fewer than size at the end of the file, 0 for a null
    // buffer or a size of 0. Throws "StorageIO::readAt pread failed at offset N".
    std::uint64_t readAt(std::uint64_t offset, void *buffer, std::uint64_t size);

    // Writes all bytes or throws; a null buffer or a size of 0 does nothing.
    void writeAt(std::uint64_t offset, const void *buffer, std::uint64_t size);

    // The ranges written since the last call (including by writes that failed,
    // which may have changed part of their range), and starts a new record. The
    // page cache refreshes exactly these from the file after a save.
    WrittenRanges takeWrittenRanges();

    // Appends at the end of the file and returns the offset of the first byte.
    // The bytes are flushed before returning, so a later positional write to the
    // same range cannot be overwritten by them when the stream's buffer drains.
    std::uint64_t append(const void *buffer, std::uint64_t size);

    // Pushes bytes that writes through this object left in the stream's buffer to
    // the file. Touches the stream only when such bytes exist, so that readers on
    // the native handles never race the header manager's use of the stream.
    void flush();

    // Forces written data to the disk (fsync on the write handle; a stream flush
    // when there is none). Throws when the system reports a failure.
    void sync();

    // Current length of the file in bytes (buffered bytes flushed first).
    std::uint64_t fileSize();

    bool hasReadHandle() const { return readHandle_ != platform::kInvalidHandle; }
    platform::NativeHandle writeHandle() const { return writeHandle_; }
    const std::shared_ptr<std::fstream> &stream() const { return stream_; }

private:
    void noteWritten(std::uint64_t offset, std::uint64_t size) noexcept;

    std::shared_ptr<std::fstream> stream_;
    platform::NativeHandle writeHandle_;
    platform::NativeHandle readHandle_;
    std::mutex streamMutex_;
    std::atomic<bool> streamPending_{false};
    std::mutex writtenMutex_;
    WrittenRanges written_; // guarded by writtenMutex_
};

} // namespace graph::storage
