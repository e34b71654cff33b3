#include "storage/platform/FileLock.hpp"

#include "storage/platform/ProcessIdentity.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace graph::storage::platform {

FileLock::Result FileLock::acquire(const std::string &path, bool exclusive) {
    release();
    error_.clear();
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return Result::Failed;
    }
    // flock, not fcntl: its lock belongs to this descriptor, so a second open
    // in the same process is refused too, and closing another descriptor of the
    // same file does not drop it.
    int status;
    do {
        status = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            return Result::Busy;
        error_ = std::strerror(code);
        return Result::Failed;
    }
    fd_ = fd;
    owner_ = currentProcessId();
    return Result::Acquired;
}

bool FileLock::heldByThisProcess() const { return fd_ >= 0 && owner_ == currentProcessId(); }

void FileLock::release() noexcept {
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
}

} // namespace graph::storage::platform
