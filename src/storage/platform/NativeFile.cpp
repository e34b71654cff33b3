/*
 * Wraps the POSIX file calls for the storage layer and turns their failures into return values,
 * retrying opens, reads, writes, truncations and syncs that a signal interrupted. The errno of a
 * failed call is kept per thread, and lastErrorText turns it into words, so it should be asked on
 * the thread that failed and before its next call. Handles opened or created through the public
 * calls are entered in a table of paths, which supplies names for messages and for recorded
 * operations. Writes and syncs first consult process-wide failure counters that tests arm, and
 * successful changes are appended to a list while recording is on.
 */
#include "storage/platform/NativeFile.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <csignal>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace graph::storage::platform {

namespace {

using Op = NativeFile::RecordedOp;

// The recording hook's state. `recording` is the only thing a call reads when
// the hook is off. Paths are kept for every open handle, recording or not, so a
// handle opened before the recording started still names its file; opens are
// rare next to reads and writes.
std::atomic<bool> recording{false};
// Not recursive, and the helpers below take it themselves. Callers therefore finish pathOfHandle
// while building an entry, before record locks again.
std::mutex recordMutex;
std::vector<Op> recordedOps;                          // guarded by recordMutex
std::uint64_t recordGeneration = 0;                   // guarded by recordMutex; bumped by each start
std::unordered_map<NativeHandle, std::string> pathOf; // guarded by recordMutex

bool isRecording() { return recording.load(std::memory_order_relaxed); }

// errno of the last failed call on this thread; 0 when a write stopped
// without the system naming a reason.
thread_local int lastError = 0;

// Kept apart from errno, which later library calls may overwrite. A success does not clear it, so
// the value means something only after a call has reported failure.
void noteFailure(int error) { lastError = error; }

Op makeOp(Op::Kind kind, std::string path, std::uint64_t offset = 0, std::vector<std::uint8_t> bytes = {}) {
    Op op;
    op.kind = kind;
    op.path = std::move(path);
    op.offset = offset;
    op.bytes = std::move(bytes);
    return op;
}

// Returns the index of the new entry, and the generation it belongs to.
std::pair<std::size_t, std::uint64_t> record(Op op) {
    std::lock_guard lock(recordMutex);
    recordedOps.push_back(std::move(op));
    return {recordedOps.size() - 1, recordGeneration};
}

std::string pathOfHandle(NativeHandle handle) {
    std::lock_guard lock(recordMutex);
    auto it = pathOf.find(handle);
    return it != pathOf.end() ? it->second : "<handle " + std::to_string(handle) + ">";
}

void rememberPath(NativeHandle handle, const std::string &path) {
    // Lets the openers pass on their result unchecked; a failed open leaves no entry.
    if (handle == kInvalidHandle)
        return;
    std::lock_guard lock(recordMutex);
    // Assigns instead of inserting, so a descriptor number the system hands out again gets its new
    // name even if an old entry is still there.
    pathOf[handle] = path;
}

void forgetPath(NativeHandle handle) {
    std::lock_guard lock(recordMutex);
    pathOf.erase(handle);
}

NativeHandle openWith(const std::string &path, int flags) {
    int fd;
    do {
        // Close-on-exec is set within the open itself, so a program started from another thread
        // cannot inherit the descriptor in between. No mode is passed, so flags must not contain
        // O_CREAT.
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        noteFailure(errno);
        return kInvalidHandle;
    }
    return fd;
}

std::string directoryOf(const std::string &path) {
    const auto slash = path.find_last_of('/');
    // "data/a.db" gives "data", "a.db" gives "." and "/a.db" gives "/"; without the middle case
    // the last would give an empty name, which cannot be opened.
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Writes use up writesBeforeFailure first, then writesToFail; syncs have a single counter and no
// skip.
std::atomic<std::uint32_t> writesBeforeFailure{0};
std::atomic<std::uint32_t> writesToFail{0};
std::atomic<std::uint32_t> syncsToFail{0};

bool injectedWriteFailure() {
    // With nothing armed a write costs one relaxed load here and leaves the skip count alone.
    if (writesToFail.load(std::memory_order_relaxed) == 0)
        return false;
    // Each write takes one unit by compare-exchange, which reloads the value when another thread
    // got there first, so no unit is used twice and no counter wraps below zero. With skip 2 and
    // count 1, the first two writes pass, the third fails and the fourth passes again.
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
    // Disarmed first and armed last, so a write that checks in between finds no failure pending,
    // instead of pairing the new skip with the old count.
    writesToFail.store(0);
    writesBeforeFailure.store(skip);
    writesToFail.store(count);
}

void NativeFile::failSyncsForTesting(std::uint32_t count) { syncsToFail.store(count); }

void NativeFile::startRecordingForTesting() {
    std::lock_guard lock(recordMutex);
    recordedOps.clear();
    // A sync that began under the previous recording still holds an index into the cleared list;
    // the new number tells it that the index no longer applies.
    ++recordGeneration;
    recording.store(true);
}

std::vector<NativeFile::RecordedOp> NativeFile::stopRecordingForTesting() {
    std::lock_guard lock(recordMutex);
    recording.store(false);
    // Hands the list to the caller and leaves an empty one, so the count starts again from zero.
    return std::exchange(recordedOps, {});
}

std::size_t NativeFile::recordedCountForTesting() {
    std::lock_guard lock(recordMutex);
    return recordedOps.size();
}

NativeHandle NativeFile::openReadWrite(const std::string &path) {
    const NativeHandle handle = openWith(path, O_RDWR);
    rememberPath(handle, path);
    return handle;
}

NativeHandle NativeFile::openReadOnly(const std::string &path) {
    const NativeHandle handle = openWith(path, O_RDONLY);
    rememberPath(handle, path);
    return handle;
}

NativeHandle NativeFile::openRegularFileReadOnly(const std::string &path, bool &notRegular) {
    notRegular = false;
    // Non-blocking, so opening a FIFO without a writer returns at once and
    // fstat can turn it away; regular files ignore the flag for reads.
    const NativeHandle handle = openWith(path, O_RDONLY | O_NONBLOCK);
    if (handle == kInvalidHandle)
        return kInvalidHandle;
    struct stat info {};
    const bool statted = ::fstat(handle, &info) == 0;
    if (!statted || !S_ISREG(info.st_mode)) {
        // Set only when fstat answered and named another type; if fstat itself failed, the caller
        // sees a plain failure. The path is not remembered yet, so the bare close below has no
        // entry to drop.
        notRegular = statted;
        ::close(handle);
        return kInvalidHandle;
    }
    rememberPath(handle, path);
    return handle;
}

std::string NativeFile::resolvedPath(const std::string &path) {
    char buffer[PATH_MAX];
    // Empty for any failure of realpath, such as a folder that may not be searched, and not only
    // for a missing file.
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

std::string NativeFile::canonicalPath(const std::string &path) {
    std::string resolved = resolvedPath(path);
    if (!resolved.empty())
        return resolved;
    const std::filesystem::path given(path);
    const std::filesystem::path folder = given.has_parent_path() ? given.parent_path() : std::filesystem::path(".");
    resolved = resolvedPath(folder.string());
    // A path ending in a slash has no file name to put back, so it is returned as given.
    // Otherwise, if "x" links to "/data", a missing "x/new.db" becomes "/data/new.db".
    if (resolved.empty() || !given.has_filename())
        return path;
    return (std::filesystem::path(resolved) / given.filename()).string();
}

std::string NativeFile::uniqueSiblingName(const std::string &path, const std::string &suffix) {
    // The random part covers processes of other pid namespaces sharing the folder.
    static std::atomic<std::uint64_t> counter{0};
    static const std::uint32_t salt = std::random_device{}();
    // For "a.db", suffix ".tmp", process 41 and salt 7, the first call gives "a.db.tmp-41-7-0" and
    // the next ends in "-1". removeOrphanedSiblings reads the process id back from this layout, so
    // the two must change together.
    return path + suffix + "-" + std::to_string(::getpid()) + "-" + std::to_string(salt) + "-" +
           std::to_string(counter.fetch_add(1));
}

std::size_t NativeFile::removeOrphanedSiblings(const std::string &path, const std::string &suffix,
                                               std::int64_t minAgeSeconds) {
    namespace fs = std::filesystem;
    const fs::path whole(path);
    const std::string prefix = whole.filename().string() + suffix + "-";
    std::error_code error;
    std::size_t removed = 0;
    // A folder that cannot be listed only leaves the temporaries where they are.
    for (fs::directory_iterator entry(whole.parent_path().empty() ? fs::path(".") : whole.parent_path(), error);
         !error && entry != fs::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // "<pid>-<salt>-<n>" follows the prefix.
        char *end = nullptr;
        // Reading stops at the first non-digit, so "41-7-0" yields 41 with end on the dash. Names
        // without a positive number followed by a dash are not ours, and this process's own may
        // still be in use.
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (pid <= 0 || end == nullptr || *end != '-' || pid == static_cast<long>(::getpid()))
            continue;
        // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone proves
        // it gone; EPERM, for example, means that it runs under another user, so the name stays.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        struct stat st {};
        const std::string full = entry->path().string();
        // lstat judges the name itself, so a symbolic link is left alone whatever it points to.
        // With a minimum of 60, a file written 59 seconds ago stays and one written 60 seconds ago
        // goes; a modification time in the future gives a negative age and stays too.
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::int64_t>(std::time(nullptr)) - static_cast<std::int64_t>(st.st_mtime) < minAgeSeconds)
            continue;
        // Also counts a name that someone else removed in the meantime, since removeFile reports a
        // missing file as success.
        if (removeFile(full))
            ++removed;
    }
    return removed;
}

// Has its own open loop because O_CREAT needs a mode, which openWith does not pass. The 0644 is
// further narrowed by the process's umask.
NativeHandle NativeFile::createReadWrite(const std::string &path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        noteFailure(errno);
        return kInvalidHandle;
    }
    rememberPath(fd, path);
    if (isRecording())
        record(makeOp(Op::Kind::Create, path));
    return fd;
}

void NativeFile::close(NativeHandle handle) {
    if (handle == kInvalidHandle)
        return;
    // Before the close: once closed, the number may be handed to another open.
    forgetPath(handle);
    // Retrying close after EINTR may close a descriptor reused by another thread.
    ::close(handle);
}

NativeFile::IoResult NativeFile::readAt(NativeHandle handle, std::uint64_t offset, void *buffer, std::uint64_t size) {
    IoResult result;
    auto *dst = static_cast<char *>(buffer);
    // Each round asks for what is still missing: for 8192 bytes at offset 4096, a first read of
    // 3000 is followed by one of 5192 at offset 7096. A size of 0 makes no system call and
    // succeeds.
    while (result.bytes < size) {
        ssize_t n = ::pread(handle, dst + result.bytes, size - result.bytes, static_cast<off_t>(offset + result.bytes));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            noteFailure(errno);
            result.ok = false;
            break;
        }
        // End of file: ok stays true with fewer bytes than asked for, so a caller that needs them
        // all must compare bytes with size.
        if (n == 0)
            break;
        result.bytes += static_cast<std::uint64_t>(n);
    }
    return result;
}

NativeFile::IoResult NativeFile::writeAt(NativeHandle handle, std::uint64_t offset, const void *buffer,
                                         std::uint64_t size) {
    IoResult result;
    // Decided before the first pwrite, so an injected failure leaves the file untouched, reports 0
    // bytes and records nothing.
    if (injectedWriteFailure()) {
        errno = EIO;
        noteFailure(EIO);
        result.ok = false;
        return result;
    }
    const auto *src = static_cast<const char *>(buffer);
    while (result.bytes < size) {
        ssize_t n =
            ::pwrite(handle, src + result.bytes, size - result.bytes, static_cast<off_t>(offset + result.bytes));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            noteFailure(errno);
            result.ok = false;
            break;
        }
        // Trying again could loop forever without progress. The noted 0 makes lastErrorText say
        // that the system named no reason, instead of repeating an older error.
        if (n == 0) {
            noteFailure(0);
            result.ok = false;
            break;
        }
        result.bytes += static_cast<std::uint64_t>(n);
    }
    // Goes by the bytes written, not by ok: if 4096 of 8192 bytes reached the file before an
    // error, those 4096 are recorded, because the file did change.
    if (result.bytes > 0 && isRecording())
        record(makeOp(Op::Kind::Write, pathOfHandle(handle), offset, {src, src + result.bytes}));
    return result;
}

namespace {

// Runs fsync or fdatasync, retrying on EINTR; a test may inject a failure.
// Recorded as it begins (see RecordedOp), and marked when it fails.
bool syncWith(int (*sync)(int), NativeHandle handle, Op::Kind kind, const std::string *directory = nullptr) {
    std::pair<std::size_t, std::uint64_t> entry{0, 0};
    // Read once, so that a recording switched on or off during the sync cannot make failed() mark
    // an entry this call never added.
    const bool tracked = isRecording();
    if (tracked)
        entry = record(makeOp(kind, directory != nullptr ? *directory : pathOfHandle(handle)));
    auto failed = [&] {
        if (!tracked)
            return;
        std::lock_guard lock(recordMutex);
        // The lock is not held during the sync, so the list may have changed since. The generation
        // rejects an index from before a restart, and the size check one from a list that stop has
        // already taken away.
        if (entry.second == recordGeneration && entry.first < recordedOps.size())
            recordedOps[entry.first].failed = true;
    };
    if (injectedSyncFailure()) {
        failed();
        errno = EIO;
        noteFailure(EIO);
        return false;
    }
    int rc;
    do {
        rc = sync(handle);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved because the locking in failed() may change errno; it is put back below for callers
        // that read errno directly.
        const int error = errno;
        failed();
        noteFailure(error);
        errno = error;
    }
    return rc == 0;
}

} // namespace

bool NativeFile::flushToDisk(NativeHandle handle) { return syncWith(::fsync, handle, Op::Kind::SyncFile); }

bool NativeFile::flushDataToDisk(NativeHandle handle) { return syncWith(::fdatasync, handle, Op::Kind::SyncData); }

bool NativeFile::syncDirectoryOf(const std::string &path) {
    const std::string dir = directoryOf(path);
    const NativeHandle handle = openWith(dir, O_RDONLY | O_DIRECTORY);
    if (handle == kInvalidHandle)
        return false;
    // This handle came straight from openWith and has no entry in the path table, so the
    // directory's name is passed along for the recording.
    const bool ok = syncWith(::fsync, handle, Op::Kind::SyncDirectory, &dir);
    ::close(handle);
    return ok;
}

bool NativeFile::removeFile(const std::string &path) {
    // A name that was already missing counts as success but is not recorded, since nothing
    // changed.
    if (::unlink(path.c_str()) != 0)
        return errno == ENOENT;
    if (isRecording())
        record(makeOp(Op::Kind::Remove, path));
    return true;
}

bool NativeFile::renameNoReplace(const std::string &from, const std::string &to, bool &alreadyExists) {
    alreadyExists = false;
    // The kernel tests for the target and renames in one step; a separate check would let another
    // process create the name in between and lose its file. Other errors, such as a file system
    // without support for the flag, return false with alreadyExists still false.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        noteFailure(errno);
        alreadyExists = errno == EEXIST;
        return false;
    }
    if (isRecording()) {
        Op op = makeOp(Op::Kind::Rename, from);
        op.newPath = to;
        record(std::move(op));
    }
    return true;
}

// A size beyond the current end extends the file with zero bytes. The recorded entry carries the
// new length in its offset field.
bool NativeFile::setEndOfFile(NativeHandle handle, std::uint64_t size) {
    int rc;
    do {
        rc = ::ftruncate(handle, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        noteFailure(errno);
    if (rc == 0 && isRecording())
        record(makeOp(Op::Kind::SetLength, pathOfHandle(handle), size));
    return rc == 0;
}

std::int64_t NativeFile::size(NativeHandle handle) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) {
        noteFailure(errno);
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

std::string NativeFile::pathOf(NativeHandle handle) { return pathOfHandle(handle); }

std::string NativeFile::lastErrorText() {
    // Reached after a write that returned 0, and also when no call has failed on this thread yet.
    if (lastError == 0)
        return "the system wrote nothing and named no reason";
    return std::strerror(lastError);
}

} // namespace graph::storage::platform
