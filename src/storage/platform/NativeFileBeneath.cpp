// NativeFile: opening files confined to a folder.
#include "storage/platform/NativeFile.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace graph::storage::platform {

namespace {

std::atomic<bool> walkOnly{false};

// A descriptor closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool isInside(const std::string &path, const std::string &folder) {
    return folder == "/" ? path.size() > 1 && path[0] == '/'
                         : path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
                               path[folder.size()] == '/';
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string absoluteWritten(const std::string &path) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    return withoutTrailingSlash((ignored ? std::filesystem::path(path) : absolute).lexically_normal().string());
}

// Where an open descriptor leads now, by the kernel's record of it.
std::string pathOfDescriptor(int fd) { return NativeFile::resolvedPath("/proc/self/fd/" + std::to_string(fd)); }

// path relative to the first of bases that holds it as written, "" for a
// base itself; false when none holds it.
bool relativeTo(const std::string &path, const std::vector<std::string> &bases, std::string &relative) {
    for (const std::string &base : bases) {
        if (base.empty())
            continue;
        if (path == base) {
            relative.clear();
            return true;
        }
        if (isInside(path, base)) {
            relative = path.substr(base == "/" ? 1 : base.size() + 1);
            return true;
        }
    }
    return false;
}

int openAt(int dirfd, const char *name, int flags) {
    int fd;
    do {
        fd = ::openat(dirfd, name, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens relative under dirfd with the kernel refusing every step that would
// leave it: EXDEV or ELOOP then; ENOSYS (or EPERM under a syscall filter)
// when the kernel cannot check.
int openBeneathKernel(int dirfd, const std::string &relative, int flags) {
    if (walkOnly.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = -1;
    // EAGAIN: a rename raced a ".." step and the kernel could not vouch for it.
    for (int attempt = 0; attempt < 16; ++attempt) {
        do {
            fd = ::syscall(SYS_openat2, dirfd, relative.c_str(), &how, sizeof how);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EAGAIN)
            break;
    }
    if (fd < 0 && errno == EAGAIN)
        errno = EXDEV;
    return static_cast<int>(fd);
}

// The same without the kernel's check: each part is opened beneath the last
// held folder without following a link, and ".." returns to the folder held
// before, never above dirfd. A link anywhere gives EXDEV.
int openBeneathWalk(int dirfd, const std::string &relative, int flags) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= relative.size();) {
        const size_t slash = std::min(relative.find('/', start), relative.size());
        std::string part = relative.substr(start, slash - start);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = slash + 1;
    }
    if (!relative.empty() && relative.back() == '/')
        flags |= O_DIRECTORY;
    std::vector<Descriptor> held;
    const auto current = [&] { return held.empty() ? dirfd : held.back().get(); };
    const auto last = parts.empty() ? std::string(".") : parts.back();
    if (!parts.empty())
        parts.pop_back();
    for (const std::string &part : parts) {
        if (part == "..") {
            if (held.empty()) {
                errno = EXDEV;
                return -1;
            }
            held.pop_back();
            continue;
        }
        Descriptor next(openAt(current(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW));
        if (!next) {
            struct stat info {};
            if (::fstatat(current(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
                errno = EXDEV;
            return -1;
        }
        held.push_back(std::move(next));
    }
    if (last == "..") {
        if (held.empty()) {
            errno = EXDEV;
            return -1;
        }
        held.pop_back();
        return openAt(current(), ".", flags);
    }
    const int fd = openAt(current(), last.c_str(), flags | O_NOFOLLOW);
    if (fd < 0) {
        const int openError = errno;
        struct stat info {};
        errno = ::fstatat(current(), last.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)
                    ? EXDEV
                    : openError;
    }
    return fd;
}

int openBeneath(int dirfd, const std::string &relative, int flags) {
    const int fd = openBeneathKernel(dirfd, relative, flags);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return fd;
    return openBeneathWalk(dirfd, relative, flags);
}

bool leftTheFolder(int error) { return error == EXDEV || error == ELOOP; }

} // namespace

void NativeFile::walkBeneathForTesting(bool on) { walkOnly.store(on); }

bool NativeFile::isWithinFolder(const std::string &path, const std::string &folder) {
    const std::string realPath = NativeFile::resolvedPath(path);
    if (realPath.empty())
        return true;
    const std::string realFolder = NativeFile::resolvedPath(folder);
    return !realFolder.empty() && (realPath == realFolder || isInside(realPath, realFolder));
}

NativeHandle NativeFile::openRegularFileBeneath(const std::string &boundary, const std::string &folder,
                                                const std::string &path, BeneathError &error) {
    error = BeneathError::None;
    const std::string &named = boundary.empty() ? folder : boundary;
    Descriptor base(openAt(AT_FDCWD, named.c_str(), O_PATH | O_DIRECTORY));
    if (!base) {
        error = BeneathError::FolderMissing;
        return kInvalidHandle;
    }

    Descriptor inFolder;
    const std::string folderWritten = absoluteWritten(folder);
    if (boundary.empty()) {
        inFolder = std::move(base);
    } else {
        // The folder as written below the boundary as written or as opened;
        // failing both, as resolved by name, which can only pick a place
        // inside: it too is opened beneath the boundary's descriptor.
        std::string relative;
        const std::string opened = pathOfDescriptor(base.get());
        if (!relativeTo(folderWritten, {absoluteWritten(boundary), opened}, relative) &&
            !relativeTo(NativeFile::resolvedPath(folder), {opened}, relative)) {
            error = BeneathError::FolderOutside;
            return kInvalidHandle;
        }
        inFolder = Descriptor(openBeneath(base.get(), relative.empty() ? "." : relative, O_PATH | O_DIRECTORY));
        if (!inFolder) {
            error = leftTheFolder(errno) ? BeneathError::FolderOutside : BeneathError::FolderMissing;
            return kInvalidHandle;
        }
    }

    // An absolute path is compared as written first, so nothing outside the
    // folder is looked at on disk.
    std::string relative = path;
    if (!path.empty() && path[0] == '/' &&
        !relativeTo(withoutTrailingSlash(std::filesystem::path(path).lexically_normal().string()),
                    {pathOfDescriptor(inFolder.get()), folderWritten}, relative)) {
        error = BeneathError::Outside;
        return kInvalidHandle;
    }
    if (relative.empty()) {
        error = BeneathError::NotRegular;
        return kInvalidHandle;
    }
    // Non-blocking, so a FIFO without a writer is turned away at once.
    Descriptor file(openBeneath(inFolder.get(), relative, O_RDONLY | O_NONBLOCK));
    if (!file) {
        error = leftTheFolder(errno) ? BeneathError::Outside : BeneathError::Missing;
        return kInvalidHandle;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = BeneathError::NotRegular;
        return kInvalidHandle;
    }
    return file.release();
}

} // namespace graph::storage::platform
