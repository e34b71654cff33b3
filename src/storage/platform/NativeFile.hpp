#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace graph::storage::platform {

using NativeHandle = int;
inline constexpr NativeHandle kInvalidHandle = -1;

// The one place where the storage layer talks to the operating system's file
// interface. Handles are plain descriptors; whoever opens one closes it.
// Positional calls carry their own offset, so they may run on several threads.
class NativeFile {
public:
    struct IoResult {
        std::uint64_t bytes = 0; // bytes transferred before the call stopped
        bool ok = true;          // false when the system reported an error
    };

    // Opens an existing file; kInvalidHandle when it cannot be opened.
    static NativeHandle openReadWrite(const std::string &path);
    static NativeHandle openReadOnly(const std::string &path);
    // Opens an existing regular file for reading, never waiting on a FIFO or a
    // device; kInvalidHandle when it cannot be opened, or when it is something
    // other than a regular file (notRegular is then set).
    static NativeHandle openRegularFileReadOnly(const std::string &path, bool &notRegular);
    // Why openRegularFileBeneath gave no handle.
    enum class BeneathError { None, FolderMissing, FolderOutside, Outside, Missing, NotRegular };
    // Opens a regular file for reading, confined twice: folder must lie in
    // boundary (unless boundary is empty) and path in folder. Only the first
    // of the two folders is resolved by name, once; folder is opened beneath
    // its descriptor and the file beneath folder's, the kernel checking each
    // step (openat2, RESOLVE_BENEATH), so renaming a link on the way while
    // this runs cannot lead outside. Where the kernel cannot check, each part
    // of the path is opened beneath the last without following a link, and
    // every link counts as leading outside. A relative path is taken from
    // folder; an absolute one must be written inside it. FolderOutside and
    // Outside are reported without telling whether the place exists.
    static NativeHandle openRegularFileBeneath(const std::string &boundary, const std::string &folder,
                                               const std::string &path, BeneathError &error);
    // Whether path names folder itself or a place inside it once symbolic
    // links are resolved, by name: a check for messages, not a confinement
    // (openRegularFileBeneath confines). A path that does not exist yet is
    // not refused.
    static bool isWithinFolder(const std::string &path, const std::string &folder);
    // The path the handle was opened with, for messages ("<handle N>" for one
    // this class did not open).
    static std::string pathOf(NativeHandle handle);
    // The system's reason why the last failed open, read, write, length
    // change, sync, rename or size query on this thread failed ("No space
    // left on device", "File too large"), for messages that name it.
    static std::string lastErrorText();
    // Test hook, process-wide: while on, openRegularFileBeneath walks the
    // path as it does where the kernel has no openat2.
    static void walkBeneathForTesting(bool on);
    // Creates the file, or empties an existing one, and opens it read-write.
    static NativeHandle createReadWrite(const std::string &path);
    static void close(NativeHandle handle);

    // Reads up to size bytes at offset, retrying short counts and interrupted
    // calls; stops early only at the end of the file (ok stays true) or on error.
    static IoResult readAt(NativeHandle handle, std::uint64_t offset, void *buffer, std::uint64_t size);
    // Writes all size bytes at offset unless an error stops it.
    static IoResult writeAt(NativeHandle handle, std::uint64_t offset, const void *buffer, std::uint64_t size);

    // Forces the file's written data and metadata to the disk.
    static bool flushToDisk(NativeHandle handle);
    // Forces the written data, and the metadata needed to read it back (the
    // length), to the disk; cheaper than flushToDisk for an append-only log.
    static bool flushDataToDisk(NativeHandle handle);
    // Forces the directory holding path to the disk, so that a file created in it
    // or removed from it stays so after a power loss.
    static bool syncDirectoryOf(const std::string &path);
    // Removes the file; true when it is gone (also when it never existed).
    static bool removeFile(const std::string &path);
    // Gives the file at from the name to, atomically, unless a file already has
    // that name (alreadyExists is then set). Both names lie in one directory;
    // syncDirectoryOf makes the change durable.
    static bool renameNoReplace(const std::string &from, const std::string &to, bool &alreadyExists);
    // The path with every symbolic link resolved; empty when it does not exist.
    static std::string resolvedPath(const std::string &path);
    // The absolute path with every symbolic link, "." and ".." resolved; for a
    // file that does not exist its folder is resolved and the name kept. The
    // path as given when not even its folder resolves.
    static std::string canonicalPath(const std::string &path);
    // A name in path's folder no other process or call picks: path, then
    // suffix, then this process's id, a random salt and a number of its own.
    static std::string uniqueSiblingName(const std::string &path, const std::string &suffix);
    // Removes the names uniqueSiblingName gave for path and suffix whose
    // process is no longer running here and that were last written more than
    // minAgeSeconds ago (the age keeps a name of a live process in another pid
    // namespace, which is only moments old). Returns how many went; a name
    // that cannot be removed is left.
    static std::size_t removeOrphanedSiblings(const std::string &path, const std::string &suffix,
                                              std::int64_t minAgeSeconds);
    // Sets the file's length; bytes past it are discarded.
    static bool setEndOfFile(NativeHandle handle, std::uint64_t size);
    // Current length of the file, or -1 when it cannot be determined.
    static std::int64_t size(NativeHandle handle);

    // Test hooks, process-wide: after `skip` more positional writes succeed, the
    // next `count` fail as if the disk reported an I/O error; `syncs` fsyncs fail
    // likewise. Both reset to no failures with (0, 0) and 0.
    static void failWritesForTesting(std::uint32_t skip, std::uint32_t count);
    static void failSyncsForTesting(std::uint32_t count);

    // One change to a file or directory, as the recording test hook saw it.
    struct RecordedOp {
        enum class Kind : std::uint8_t {
            Create,        // createReadWrite: a new empty file, or an existing one emptied
            Write,         // offset, bytes: what reached the file (a failed write records nothing)
            SetLength,     // offset: the new length
            Remove,        // the name is gone
            SyncFile,      // fsync
            SyncData,      // fdatasync
            SyncDirectory, // path is the directory
            Rename,        // path is the old name, newPath the new one
        };
        Kind kind;
        std::string path; // as given at open, or the directory for SyncDirectory
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
        bool failed = false; // a sync the system refused; it made nothing durable
        std::string newPath; // Rename: the name the file has afterwards
    };
    // Test hook, process-wide: while on, every write, set-length, create,
    // remove and sync made through this class is appended to one list in the
    // order the calls took effect (a sync in the order it began: only writes
    // done before it began are covered by it). Starting clears the list. Off,
    // it costs each call one relaxed atomic load.
    static void startRecordingForTesting();
    static std::vector<RecordedOp> stopRecordingForTesting();
    // Operations recorded so far; an index into the list stopRecording returns.
    static std::size_t recordedCountForTesting();
};

} // namespace graph::storage::platform
