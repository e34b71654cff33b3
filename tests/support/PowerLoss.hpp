#pragma once

#include "storage/platform/NativeFile.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace graph::testing {

// Builds the files a power loss could leave, from the operations the platform
// layer recorded (NativeFile::startRecordingForTesting). Not thread-safe; plain
// functions over values.
//
// The model, per cut point k (operations [0, k) were issued, the rest never were):
// - A file's content (its writes, length changes, emptying by a create over an
//   existing name) is durable up to that file's last successful fsync or
//   fdatasync before k. Each later content operation has a fate of its own:
//   kept, dropped, or (writes only) torn: split at 512-byte sectors or 4 KiB
//   blocks aligned to the file offset, each piece kept or not. What survives is
//   applied in the original order; a kept piece past the end lengthens the file
//   (a gap reads as zeros), a dropped one leaves what was there before.
// - A name's existence (create of a missing name, remove, rename) is durable
//   only up to the last successful sync of its directory before k; a file sync
//   never makes its name durable. Later name operations of a directory survive
//   as a prefix, in order, ending before the first one whose fate is Drop
//   (directory updates are journaled in order; a rename moves its name in one
//   step). A name that does not exist in the crash state has no file; one that
//   exists shows the content of the file it names then.
// - Operations resolve their file by path at the time they were issued (the
//   engine never writes to a file after removing its name). Files present when
//   the recording started are given as `base`, held to be durable.
using FileOp = storage::platform::NativeFile::RecordedOp;
using FileImages = std::map<std::string, std::vector<std::uint8_t>>;

// What becomes of one operation issued after its file's (or directory's) last
// sync before the cut.
struct Fate {
    enum Kind { Keep, Drop, Tear } kind = Keep;
    std::uint32_t unit = 512; // Tear: 512 or 4096
    std::uint64_t pieces = 0; // Tear: piece i survives when bit (i % 64) is set
};

// Asked once per unsynced operation, with its index in the recorded list.
using FateOf = std::function<Fate(std::size_t index, const FileOp &op)>;

// Every unsynced operation keeps the same fate (Keep: a killed process; Drop:
// only what was synced).
FateOf everyOperation(Fate fate);
// A seeded mix: roughly a third kept, a third dropped, a third torn at 512 B or
// 4 KiB with random pieces. The same seed gives the same fates.
FateOf randomFates(std::uint64_t seed);

// The files, by recorded path, as a power loss at cut could leave them.
FileImages buildCrashState(const std::vector<FileOp> &ops, std::size_t cut, const FateOf &fate,
                           const FileImages &base = {});

// Indices of the successful syncs (file, data or directory) in ops.
std::vector<std::size_t> syncPoints(const std::vector<FileOp> &ops);
// Cut points worth trying: 0, the end, just before and just after each sync, and
// the middle of each run of two or more operations between syncs. Ascending,
// without repeats.
std::vector<std::size_t> interestingCuts(const std::vector<FileOp> &ops);

// Replaces every regular file in toDir with the files of state that lie in
// fromDir (by name), so the engine can open the crash state at toDir.
void writeCrashState(const FileImages &state, const std::string &fromDir, const std::string &toDir);

// The regular files in dir, by full path: a base for a recording started there.
FileImages readFiles(const std::string &dir);

} // namespace graph::testing
