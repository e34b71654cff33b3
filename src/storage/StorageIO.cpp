#include "storage/StorageIO.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace graph::storage {

using platform::NativeFile;

StorageIO::StorageIO(std::shared_ptr<std::fstream> stream, platform::NativeHandle writeHandle,
                     platform::NativeHandle readHandle)
    : stream_(std::move(stream)), writeHandle_(writeHandle), readHandle_(readHandle) {}

std::uint64_t StorageIO::readAt(std::uint64_t offset, void *buffer, std::uint64_t size) {
    if (buffer == nullptr || size == 0)
        return 0;
    if (readHandle_ != platform::kInvalidHandle) {
        auto result = NativeFile::readAt(readHandle_, offset, buffer, size);
        if (!result.ok)
            throw std::runtime_error("StorageIO::readAt pread failed at offset " + std::to_string(offset));
        return result.bytes;
    }
    std::lock_guard lock(streamMutex_);
    if (!stream_)
        return 0;
    stream_->clear();
    stream_->seekg(static_cast<std::streamoff>(offset));
    stream_->read(static_cast<char *>(buffer), static_cast<std::streamsize>(size));
    auto count = static_cast<std::uint64_t>(stream_->gcount());
    // Reading past the end sets eof and fail; only a lasting bad state should remain.
    stream_->clear(stream_->rdstate() & ~(std::ios::eofbit | std::ios::failbit));
    return count;
}

void StorageIO::writeAt(std::uint64_t offset, const void *buffer, std::uint64_t size) {
    if (buffer == nullptr || size == 0)
        return;
    // Noted once the write is over, failed or not (a failure may have changed
    // part of the range): a taker then finds the bytes in the file.
    struct NoteWhenDone {
        StorageIO &io;
        std::uint64_t offset, size;
        ~NoteWhenDone() { io.noteWritten(offset, size); }
    } note{*this, offset, size};
    if (writeHandle_ != platform::kInvalidHandle) {
        auto result = NativeFile::writeAt(writeHandle_, offset, buffer, size);
        if (!result.ok || result.bytes != size)
            throw std::runtime_error("StorageIO::writeAt pwrite failed at offset " + std::to_string(offset));
        return;
    }
    std::lock_guard lock(streamMutex_);
    bool failed = !stream_;
    if (!failed) {
        stream_->clear();
        stream_->seekp(static_cast<std::streamoff>(offset));
        stream_->write(static_cast<const char *>(buffer), static_cast<std::streamsize>(size));
        failed = stream_->fail();
        streamPending_ = true;
    }
    if (failed)
        throw std::runtime_error("StorageIO::writeAt fstream write failed at offset " + std::to_string(offset));
}

void StorageIO::noteWritten(std::uint64_t offset, std::uint64_t size) noexcept {
    std::lock_guard lock(writtenMutex_);
    auto &ranges = written_.ranges;
    if (!ranges.empty() && ranges.back().first + ranges.back().second == offset) {
        ranges.back().second += size;
        return;
    }
    if (ranges.size() >= kMaxWrittenRanges) {
        written_.overflowed = true;
        return;
    }
    try {
        ranges.emplace_back(offset, size);
    } catch (...) {
        written_.overflowed = true;
    }
}

StorageIO::WrittenRanges StorageIO::takeWrittenRanges() {
    std::lock_guard lock(writtenMutex_);
    return std::exchange(written_, {});
}

std::uint64_t StorageIO::append(const void *buffer, std::uint64_t size) {
    if (buffer == nullptr || size == 0)
        throw std::invalid_argument("StorageIO::append called with null buffer or zero size");
    std::lock_guard lock(streamMutex_);
    if (!stream_)
        throw std::runtime_error("StorageIO::append fstream write failed");
    stream_->clear();
    stream_->seekp(0, std::ios::end);
    auto position = static_cast<std::streamoff>(stream_->tellp());
    if (position >= 0) {
        stream_->write(static_cast<const char *>(buffer), static_cast<std::streamsize>(size));
        stream_->flush();
        // A page cached for this range (the file was shorter once) must learn of it.
        noteWritten(static_cast<std::uint64_t>(position), size);
    }
    if (position < 0 || stream_->fail())
        throw std::runtime_error("StorageIO::append fstream write failed");
    return static_cast<std::uint64_t>(position);
}

void StorageIO::flush() {
    if (!streamPending_.load())
        return;
    std::lock_guard lock(streamMutex_);
    if (stream_)
        stream_->flush();
    streamPending_ = false;
}

void StorageIO::sync() {
    if (writeHandle_ != platform::kInvalidHandle) {
        if (!NativeFile::flushToDisk(writeHandle_))
            throw std::runtime_error("StorageIO::sync failed to flush file buffers");
        return;
    }
    std::lock_guard lock(streamMutex_);
    if (stream_)
        stream_->flush();
    streamPending_ = false;
}

std::uint64_t StorageIO::fileSize() {
    flush();
    auto handle = readHandle_ != platform::kInvalidHandle ? readHandle_ : writeHandle_;
    if (handle != platform::kInvalidHandle) {
        auto size = NativeFile::size(handle);
        if (size < 0)
            throw std::runtime_error("StorageIO::fileSize cannot determine the file size");
        return static_cast<std::uint64_t>(size);
    }
    std::lock_guard lock(streamMutex_);
    if (!stream_)
        return 0;
    stream_->clear();
    stream_->seekg(0, std::ios::end);
    auto end = static_cast<std::streamoff>(stream_->tellg());
    stream_->clear();
    if (end < 0)
        throw std::runtime_error("StorageIO::fileSize cannot determine the file size");
    return static_cast<std::uint64_t>(end);
}

} // namespace graph::storage
