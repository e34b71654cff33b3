/*
 * Turns a list of recorded file operations into the file contents that a crash at a chosen point
 * could leave. buildCrashState works in three passes: it follows names to inodes and notes what
 * the syncs covered, then settles which names survive, then rebuilds the content of the surviving
 * files. A FateOf function decides about operations that no sync covered. interestingCuts proposes
 * the crash points, readFiles supplies the starting files and writeCrashState puts a finished
 * state on disk.
 */
#include "support/PowerLoss.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace graph::testing {

namespace {

using Kind = FileOp::Kind;

// The same rule as NativeFile::syncDirectoryOf, so names meet their directory.
std::string directoryOf(const std::string &path) {
    // `a` gives `.`, `/a` gives `/` and `/d/a` gives `/d`.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Scrambles x with shifts and multiplications that wrap at 64 bits. The result depends on x alone,
// which is what makes seeded fates repeatable.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// One file, whatever names it: its content at the start and the indices of the
// operations that changed it, with how many of them a sync made durable.
struct Inode {
    std::vector<std::uint8_t> initial;
    std::vector<std::size_t> ops;
    // A count, not an index: the first `durable` entries of ops survive whatever the fate function
    // would say.
    std::size_t durable = 0;
};

// A create of a missing name (inode >= 0), a remove (inode -1), or a rename
// (inode >= 0, from the old name).
struct NameOp {
    std::size_t index;
    std::string name;
    int inode;
    std::string from;
};

// Lengthens the file with zeros when the write ends past its end, and never shortens it.
void writeBytes(std::vector<std::uint8_t> &file, std::uint64_t offset, const std::uint8_t *bytes, std::uint64_t size) {
    if (file.size() < offset + size)
        file.resize(offset + size, 0);
    std::copy(bytes, bytes + size, file.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Brings file forward by one content operation. Create and SetLength have no pieces, so a Tear
// applies them in full; only writes reach the splitting below.
void apply(std::vector<std::uint8_t> &file, const FileOp &op, const Fate &fate) {
    if (fate.kind == Fate::Drop)
        return;
    switch (op.kind) {
    case Kind::Create:
        file.clear();
        return;
    case Kind::SetLength:
        file.resize(op.offset, 0);
        return;
    case Kind::Write:
        break;
    default:
        return;
    }
    const std::uint64_t end = op.offset + op.bytes.size();
    if (fate.kind == Fate::Keep) {
        writeBytes(file, op.offset, op.bytes.data(), op.bytes.size());
        return;
    }
    // A unit of 0 would divide by zero below, so it counts as 512.
    const std::uint64_t unit = fate.unit == 0 ? 512 : fate.unit;
    std::uint64_t piece = 0;
    for (std::uint64_t at = op.offset; at < end; ++piece) {
        // Boundaries are counted from the start of the file, not of the write, so the first and
        // last pieces may be short. With unit 512, 1000 bytes at offset 300 split at 512 and 1024
        // and end at 1300; pieces = 5 (bits 0 and 2) keeps the first and third.
        const std::uint64_t next = std::min(end, (at / unit + 1) * unit);
        if ((fate.pieces >> (piece % 64)) & 1)
            writeBytes(file, at, op.bytes.data() + (at - op.offset), next - at);
        at = next;
    }
}

} // namespace

FateOf everyOperation(Fate fate) {
    return [fate](std::size_t, const FileOp &) { return fate; };
}

FateOf randomFates(std::uint64_t seed) {
    return [seed](std::size_t index, const FileOp &) {
        // Only seed and index go in, so the answer does not depend on how often or in what order
        // operations are asked about.
        const std::uint64_t r = mix(seed ^ mix(index));
        Fate fate;
        switch (r % 3) {
        case 0:
            fate.kind = Fate::Keep;
            break;
        case 1:
            fate.kind = Fate::Drop;
            break;
        default:
            fate.kind = Fate::Tear;
            fate.unit = (r >> 8) % 2 == 0 ? 512 : 4096;
            fate.pieces = mix(r);
            break;
        }
        return fate;
    };
}

FileImages buildCrashState(const std::vector<FileOp> &ops, std::size_t cut, const FateOf &fate,
                           const FileImages &base) {
    // A cut past the end means that the whole list was issued.
    cut = std::min(cut, ops.size());
    std::vector<Inode> inodes;
    std::map<std::string, int> live; // name -> inode, as the process saw it
    std::map<std::string, int> initialNames;
    for (const auto &[name, bytes] : base) {
        inodes.push_back({bytes, {}, 0});
        live[name] = initialNames[name] = static_cast<int>(inodes.size() - 1);
    }
    std::map<std::string, std::vector<NameOp>> nameOps; // by directory
    std::map<std::string, std::size_t> durableNameOps;  // by directory

    // Finds the file that a path names at this moment of the replay. A miss means that the
    // recording and base do not fit together, for example when a file older than the recording is
    // not in base.
    auto inodeOf = [&](const FileOp &op) {
        auto it = live.find(op.path);
        if (it == live.end())
            throw std::logic_error("recorded operation on a file that does not exist: " + op.path);
        return it->second;
    };
    for (std::size_t i = 0; i < cut; ++i) {
        const FileOp &op = ops[i];
        switch (op.kind) {
        case Kind::Create:
            if (auto it = live.find(op.path); it != live.end()) {
                // The inode stays the same, so the emptying is a content operation and waits for a
                // file sync, not a directory sync.
                inodes[it->second].ops.push_back(i); // an existing file is emptied
            } else {
                // A name that was removed earlier gets a new inode, so its new bytes never mix
                // with those of the removed file.
                inodes.push_back({});
                live[op.path] = static_cast<int>(inodes.size() - 1);
                nameOps[directoryOf(op.path)].push_back({i, op.path, live[op.path], ""});
            }
            break;
        case Kind::Write:
        case Kind::SetLength:
            inodes[inodeOf(op)].ops.push_back(i);
            break;
        case Kind::Remove:
            // Called only for its check that the file exists.
            inodeOf(op);
            live.erase(op.path);
            nameOps[directoryOf(op.path)].push_back({i, op.path, -1, ""});
            break;
        case Kind::Rename: {
            if (directoryOf(op.path) != directoryOf(op.newPath))
                throw std::logic_error("recorded rename across directories: " + op.path);
            const int inode = inodeOf(op);
            live.erase(op.path);
            // If newPath already named a file, that inode stays in the list, because losing the
            // rename brings it back.
            live[op.newPath] = inode;
            nameOps[directoryOf(op.path)].push_back({i, op.newPath, inode, op.path});
            break;
        }
        case Kind::SyncFile:
        case Kind::SyncData:
            if (!op.failed) {
                Inode &inode = inodes[inodeOf(op)];
                // Covers the operations on this inode so far, also those issued under an earlier
                // name.
                inode.durable = inode.ops.size();
            }
            break;
        case Kind::SyncDirectory:
            // Here op.path is the directory itself, and it must be spelled as directoryOf spells
            // it to reach the same entry.
            if (!op.failed)
                durableNameOps[op.path] = nameOps[op.path].size();
            break;
        }
    }

    std::map<std::string, int> names = initialNames;
    for (const auto &[dir, list] : nameOps) {
        const std::size_t durable = durableNameOps.count(dir) ? durableNameOps.at(dir) : 0;
        for (std::size_t j = 0; j < list.size(); ++j) {
            // The fate is asked only past the durable part, and a Tear counts as kept. With
            // durable = 1 and the third of four operations dropped, the first two apply and the
            // fourth is lost as well.
            if (j >= durable && fate(list[j].index, ops[list[j].index]).kind == Fate::Drop)
                break;
            if (!list[j].from.empty())
                names.erase(list[j].from);
            if (list[j].inode < 0)
                names.erase(list[j].name);
            else
                names[list[j].name] = list[j].inode;
        }
    }

    FileImages state;
    for (const auto &[name, id] : names) {
        const Inode &inode = inodes[static_cast<std::size_t>(id)];
        // A name can outlive its content: a new file whose directory was synced but whose writes
        // were all dropped comes out empty.
        std::vector<std::uint8_t> file = inode.initial;
        for (std::size_t j = 0; j < inode.ops.size(); ++j) {
            const std::size_t index = inode.ops[j];
            // Fate{} is Keep, so synced operations apply in full. Unlike with names, a dropped
            // operation does not stop the later ones.
            apply(file, ops[index], j < inode.durable ? Fate{} : fate(index, ops[index]));
        }
        state[name] = std::move(file);
    }
    return state;
}

std::vector<std::size_t> syncPoints(const std::vector<FileOp> &ops) {
    std::vector<std::size_t> points;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Kind kind = ops[i].kind;
        if ((kind == Kind::SyncFile || kind == Kind::SyncData || kind == Kind::SyncDirectory) && !ops[i].failed)
            points.push_back(i);
    }
    return points;
}

std::vector<std::size_t> interestingCuts(const std::vector<FileOp> &ops) {
    // Five operations with one sync at index 3 give 0, 1, 3, 4 and 5: 1 is the middle of the run
    // before the sync, and the single operation after it has no middle.
    std::vector<std::size_t> cuts{0, ops.size()};
    std::size_t runStart = 0;
    for (std::size_t sync : syncPoints(ops)) {
        if (sync >= runStart + 2)
            cuts.push_back(runStart + (sync - runStart) / 2);
        cuts.push_back(sync);
        // A cut excludes the operation at its own index, so sync + 1 is the first cut at which the
        // sync has happened.
        cuts.push_back(sync + 1);
        runStart = sync + 1;
    }
    if (ops.size() >= runStart + 2)
        cuts.push_back(runStart + (ops.size() - runStart) / 2);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

void writeCrashState(const FileImages &state, const std::string &fromDir, const std::string &toDir) {
    namespace fs = std::filesystem;
    fs::create_directories(toDir);
    for (const auto &entry : fs::directory_iterator(toDir))
        if (entry.is_regular_file())
            fs::remove(entry.path());
    // Both directories are normalized before the comparison, so `./db` and `db` count as the same.
    const fs::path from = fs::path(fromDir).lexically_normal();
    for (const auto &[name, bytes] : state) {
        const fs::path path(name);
        if (path.parent_path().lexically_normal() != from)
            continue;
        std::ofstream out(fs::path(toDir) / path.filename(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write crash state file " + name);
    }
}

// The keys begin with dir as the caller wrote it. buildCrashState looks paths up as plain strings,
// so a recording must spell the directory the same way to meet these files.
FileImages readFiles(const std::string &dir) {
    FileImages files;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        // In one read: a byte at a time is slow in an unoptimized build.
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entry.file_size()));
        in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Keeps only the bytes really read, in case the file gave fewer than its size promised.
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        files[entry.path().string()] = std::move(bytes);
    }
    return files;
}

} // namespace graph::testing
