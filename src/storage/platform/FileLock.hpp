#pragma once

#include <cstdint>
#include <string>

namespace graph::storage::platform {

// An advisory lock on one file, held from acquire() until release() or
// destruction. It belongs to its own descriptor (opened close-on-exec), so two
// locks taken in one process conflict as two processes would, and the system
// drops it when the process dies: a crash never leaves the file locked.
// A child made by fork() shares the descriptor, so the lock stays held until
// both have closed it (or the child execs), but only the process that took it
// holds it (heldByThisProcess); any open of the file in the child conflicts.
// Not thread-safe: one owner acquires and releases it.
class FileLock {
public:
    enum class Result { Acquired, Busy, Failed };

    FileLock() = default;
    ~FileLock() { release(); }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Takes the lock on the existing file at path without waiting: exclusive,
    // or shared with other shared holders. Busy when another holder conflicts;
    // Failed when the file cannot be opened or locked (errno text in error()).
    Result acquire(const std::string &path, bool exclusive);
    void release() noexcept;
    bool held() const { return fd_ >= 0; }
    // Held, and taken by this process rather than by the one it was forked from.
    bool heldByThisProcess() const;
    const std::string &error() const { return error_; }

private:
    int fd_ = -1;
    std::int64_t owner_ = 0;
    std::string error_;
};

} // namespace graph::storage::platform
