#include "storage/platform/NativeFile.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace graph::storage::platform {

namespace {

NativeHandle openWith(const std::string &path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kInvalidHandle : fd;
}

std::atomic<std::uint32_t> writesBeforeFailure{0};
std::atomic<std::uint32_t> writesToFail{0};
std::atomic<std::uint32_t> syncsToFail{0};

bool injectedWriteFailure() {
    if (writesToFail.load(std::memory_order_relaxed) == 0)
        return false;
    std::uint32_t skip = writesBeforeFailure.load();
    while (skip > 0)
        if (writesBeforeFailure.compare_exchange_weak(skip, skip - 1))
            return false;
    std::uint32_t left = writesToFail.load();
    while (left > 0)
        if (writesToFail.compare_exchange_weak(left, left - 1))
            return true;
    return false;
}

bool injectedSyncFailure() {
    std::uint32_t left = syncsToFail.load(std::memory_order_relaxed);
    while (left > 0)
        if (syncsToFail.compare_exchange_weak(left, left - 1))
            return true;
    return false;
}

} // namespace

void NativeFile::failWritesForTesting(std::uint32_t skip, std::uint32_t count) {
    writesToFail.store(0);
    writesBeforeFailure.store(skip);
    writesToFail.store(count);
}

void NativeFile::failSyncsForTesting(std::uint32_t count) { syncsToFail.store(count); }

NativeHandle NativeFile::openReadWrite(const std::string &path) { return openWith(path, O_RDWR); }

NativeHandle NativeFile::openReadOnly(const std::string &path) { return openWith(path, O_RDONLY); }

NativeHandle NativeFile::createReadWrite(const std::string &path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kInvalidHandle : fd;
}

void NativeFile::close(NativeHandle handle) {
    // Retrying close after EINTR may close a descriptor reused by another thread.
    if (handle != kInvalidHandle)
        ::close(handle);
}

NativeFile::IoResult NativeFile::readAt(NativeHandle handle, std::uint64_t offset, void *buffer,
                                        std::uint64_t size) {
    IoResult result;
    auto *dst = static_cast<char *>(buffer);
    while (result.bytes < size) {
        ssize_t n = ::pread(handle, dst + result.bytes, size - result.bytes,
                            static_cast<off_t>(offset + result.bytes));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.ok = false;
            break;
        }
        if (n == 0)
            break;
        result.bytes += static_cast<std::uint64_t>(n);
    }
    return result;
}

NativeFile::IoResult NativeFile::writeAt(NativeHandle handle, std::uint64_t offset, const void *buffer,
                                         std::uint64_t size) {
    IoResult result;
    if (injectedWriteFailure()) {
        errno = EIO;
        result.ok = false;
        return result;
    }
    const auto *src = static_cast<const char *>(buffer);
    while (result.bytes < size) {
        ssize_t n = ::pwrite(handle, src + result.bytes, size - result.bytes,
                             static_cast<off_t>(offset + result.bytes));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.ok = false;
            break;
        }
        if (n == 0) {
            result.ok = false;
            break;
        }
        result.bytes += static_cast<std::uint64_t>(n);
    }
    return result;
}

namespace {

// Runs fsync or fdatasync, retrying on EINTR; a test may inject a failure.
bool syncWith(int (*sync)(int), NativeHandle handle) {
    if (injectedSyncFailure()) {
        errno = EIO;
        return false;
    }
    int rc;
    do {
        rc = sync(handle);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

} // namespace

bool NativeFile::flushToDisk(NativeHandle handle) { return syncWith(::fsync, handle); }

bool NativeFile::flushDataToDisk(NativeHandle handle) { return syncWith(::fdatasync, handle); }

bool NativeFile::syncDirectoryOf(const std::string &path) {
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const NativeHandle handle = openWith(dir, O_RDONLY | O_DIRECTORY);
    if (handle == kInvalidHandle)
        return false;
    int rc;
    do {
        rc = ::fsync(handle);
    } while (rc != 0 && errno == EINTR);
    ::close(handle);
    return rc == 0;
}

bool NativeFile::removeFile(const std::string &path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool NativeFile::setEndOfFile(NativeHandle handle, std::uint64_t size) {
    int rc;
    do {
        rc = ::ftruncate(handle, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

std::int64_t NativeFile::size(NativeHandle handle) {
    struct stat st {};
    if (::fstat(handle, &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

} // namespace graph::storage::platform
