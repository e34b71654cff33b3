// The platform layer's recording hook and the crash-state builder over it: the
// instrument the power-loss test relies on, so its own faults would hide others.
#include "support/PowerLoss.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace graph::testing {
namespace {

using storage::platform::NativeFile;
using storage::platform::NativeHandle;
using Kind = FileOp::Kind;

std::vector<std::uint8_t> bytesOf(const std::string &text) { return {text.begin(), text.end()}; }

// A failed assertion here returns from put alone, so the calling script or test runs on, with the
// failure recorded.
void put(NativeHandle handle, std::uint64_t offset, const std::string &text) {
    ASSERT_TRUE(NativeFile::writeAt(handle, offset, text.data(), text.size()).ok);
}

// Recording of a script that runs in a fresh directory. The file "f" there
// already holds "base" (durable) when the recording starts.
struct Recorded {
    // Declared before file, whose initializer calls dir.file: members are initialized in
    // declaration order, so swapping the two would use dir before it exists.
    TempDir dir;
    std::string file = dir.file("f");
    FileImages base;
    std::vector<FileOp> ops;

    // The setup write is closed and read back into base before recording starts, so ops holds the
    // script's operations alone and base stands for what was on disk before them.
    explicit Recorded(const std::function<void(Recorded &)> &script) {
        const NativeHandle h = NativeFile::createReadWrite(file);
        put(h, 0, "base");
        NativeFile::close(h);
        base = readFiles(dir.path().string());
        NativeFile::startRecordingForTesting();
        script(*this);
        ops = NativeFile::stopRecordingForTesting();
    }
    // cut is the number of recorded operations that took place: 0 leaves base as it was,
    // ops.size() is the state after the whole script. A missing file gives nullopt and an empty
    // one gives "", which the new-file rows need to tell a lost name from lost data.
    std::optional<std::string> fileAfter(std::size_t cut, const FateOf &fate, const std::string &name = "f") const {
        const FileImages state = buildCrashState(ops, cut, fate, base);
        auto it = state.find(dir.file(name));
        if (it == state.end())
            return std::nullopt;
        return std::string(it->second.begin(), it->second.end());
    }
};

// One fate for every operation. It decides the outcome only for operations that no successful sync
// has covered: the synced "BASE!" row still reads "BASE!" under kDrop.
const FateOf kKeep = everyOperation({Fate::Keep});
const FateOf kDrop = everyOperation({Fate::Drop});
// A marker rather than a real cut: the number of operations is known only after a row's script has
// run, so the row loop replaces it with ops.size().
constexpr std::size_t kEnd = ~std::size_t{0};

// A fate by the kind of operation, for rows that lose one kind and keep another.
FateOf byKind(Kind kind, Fate then, Fate otherwise) {
    // Captures by value, because the returned function is called long after byKind's parameters
    // are gone.
    return [=](std::size_t, const FileOp &op) { return op.kind == kind ? then : otherwise; };
}

TEST(PowerLossRecorderTest, RecordsEveryChangeInOrderWithItsPath) {
    TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b");
    // Opened before the recording starts: the handle still names its file.
    const NativeHandle early = NativeFile::createReadWrite(a);
    // File a was created before this point, so the expected list has no Create for it and begins
    // with the write at offset 3.
    NativeFile::startRecordingForTesting();
    put(early, 3, "xy");
    const NativeHandle late = NativeFile::createReadWrite(b);
    ASSERT_TRUE(NativeFile::setEndOfFile(late, 9));
    ASSERT_TRUE(NativeFile::flushDataToDisk(late));
    ASSERT_TRUE(NativeFile::flushToDisk(early));
    ASSERT_TRUE(NativeFile::syncDirectoryOf(b));
    // The next sync is made to fail. Unlike the refused write further down, a failed sync stays in
    // the recording, marked failed, so that the builder can see it and grant it no durability.
    NativeFile::failSyncsForTesting(1);
    EXPECT_FALSE(NativeFile::flushToDisk(late));
    NativeFile::failWritesForTesting(0, 1);
    EXPECT_FALSE(NativeFile::writeAt(late, 0, "z", 1).ok); // nothing reached the file
    // Switches write failures off again; the put after the recording asserts that its write
    // succeeds.
    NativeFile::failWritesForTesting(0, 0);
    ASSERT_TRUE(NativeFile::removeFile(a));
    ASSERT_TRUE(NativeFile::removeFile(a)); // already gone: nothing to record
    // Eight: write, create, set length, data sync, file sync, directory sync, failed sync, remove.
    // The refused write and the second remove add nothing.
    EXPECT_EQ(NativeFile::recordedCountForTesting(), 8u);
    const auto ops = NativeFile::stopRecordingForTesting();
    put(late, 0, "after"); // not recorded
    NativeFile::close(early);
    NativeFile::close(late);

    // What one recorded operation should hold. In the list below, bytes are filled for the write
    // alone, and a directory sync carries the directory's path, not that of the file passed in.
    struct Expected {
        Kind kind;
        std::string path;
        std::uint64_t offset;
        std::string bytes;
        bool failed;
    };
    const std::vector<Expected> expected{
        {Kind::Write, a, 3, "xy", false},   {Kind::Create, b, 0, "", false},
        {Kind::SetLength, b, 9, "", false}, {Kind::SyncData, b, 0, "", false},
        {Kind::SyncFile, a, 0, "", false},  {Kind::SyncDirectory, dir.path().string(), 0, "", false},
        {Kind::SyncFile, b, 0, "", true},   {Kind::Remove, a, 0, "", false},
    };
    // Must stop the test on a mismatch, since the loop indexes expected by positions in ops.
    ASSERT_EQ(ops.size(), expected.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE("operation " + std::to_string(i));
        EXPECT_EQ(ops[i].kind, expected[i].kind);
        EXPECT_EQ(ops[i].path, expected[i].path);
        EXPECT_EQ(ops[i].offset, expected[i].offset);
        EXPECT_EQ(ops[i].bytes, bytesOf(expected[i].bytes));
        EXPECT_EQ(ops[i].failed, expected[i].failed);
    }
}

struct BuilderCase {
    const char *name;
    std::function<void(Recorded &)> script;
    std::size_t cut; // kEnd: after the whole script
    FateOf fate;
    std::optional<std::string> expected; // nullopt: the file does not exist
};

// Each row runs a script on "f" (holding "base") and builds one crash state.
TEST(PowerLossRecorderTest, CrashStatesFollowTheSyncs) {
    auto opened = [](Recorded &r) { return NativeFile::openReadWrite(r.file); };
    // The inner lambda copies text, as the script runs after the argument's temporary string is
    // gone. The sync follows the write directly, so a cut of 1 keeps the write and leaves the sync
    // out. "BASE!" is one byte longer than "base", so a kept write shows in the length as well.
    auto writeThen = [&](const std::string &text, bool sync) {
        return [=](Recorded &r) {
            const NativeHandle h = opened(r);
            put(h, 0, text);
            if (sync)
                NativeFile::flushToDisk(h);
            NativeFile::close(h);
        };
    };
    // 8192 bytes make sixteen 512-byte sectors or two 4 KiB blocks, enough for a tear to keep one
    // piece and lose its neighbours.
    const std::string k8(8192, 'k');
    auto tornWrite = [&](std::uint64_t offset) {
        return [=](Recorded &r) {
            const NativeHandle h = opened(r);
            put(h, offset, k8);
            NativeFile::close(h);
        };
    };
    // The two syncs are switched separately because they protect different things: with the
    // directory alone synced and the rest dropped, "g" exists but is empty.
    auto newFile = [](bool syncFile, bool syncDirectory) {
        return [=](Recorded &r) {
            const NativeHandle h = NativeFile::createReadWrite(r.dir.file("g"));
            put(h, 0, "new");
            if (syncFile)
                NativeFile::flushDataToDisk(h);
            if (syncDirectory)
                NativeFile::syncDirectoryOf(r.dir.file("g"));
            NativeFile::close(h);
        };
    };
    auto truncateThen = [&](bool sync) {
        return [=](Recorded &r) {
            const NativeHandle h = opened(r);
            NativeFile::setEndOfFile(h, 2);
            if (sync)
                NativeFile::flushToDisk(h);
            NativeFile::close(h);
        };
    };
    auto remove = [](bool syncDirectory) {
        return [=](Recorded &r) {
            NativeFile::removeFile(r.file);
            if (syncDirectory)
                NativeFile::syncDirectoryOf(r.file);
        };
    };
    // A block past the end: a lengthening the disk loses while a later write
    // into the new space lands (the file ends where that write ends).
    auto lengthenThenWrite = [&](Recorded &r) {
        // With the lengthening dropped, the file ends at 100 + 4 = 104 bytes, not 4096: "base", 96
        // zero bytes, then "tail".
        const NativeHandle h = opened(r);
        NativeFile::setEndOfFile(h, 4096);
        put(h, 100, "tail");
        NativeFile::close(h);
    };
    auto failedSync = [&](Recorded &r) {
        const NativeHandle h = opened(r);
        put(h, 0, "lost");
        // Armed inside the script, just before the flush, so that it hits this sync and not one
        // from another row.
        NativeFile::failSyncsForTesting(1);
        NativeFile::flushToDisk(h);
        NativeFile::close(h);
    };
    // Bit i of pieces keeps piece i, counted in units aligned to the file offset. At 512, 0b100
    // keeps bytes 1024 to 1535. A write of 8192 bytes at 2048 touches three 4 KiB blocks, and
    // 0b010 keeps the middle one, bytes 4096 to 8191; the gap before it reads as zeros.
    const auto torn = [](std::uint32_t unit, std::uint64_t pieces) {
        return everyOperation({Fate::Tear, unit, pieces});
    };

    const std::vector<BuilderCase> rows{
        {"synced write survives any fate", writeThen("BASE!", true), kEnd, kDrop, "BASE!"},
        {"unsynced write dropped", writeThen("BASE!", false), kEnd, kDrop, "base"},
        {"unsynced write kept", writeThen("BASE!", false), kEnd, kKeep, "BASE!"},
        {"cut before the sync leaves the write unsynced", writeThen("BASE!", true), 1, kDrop, "base"},
        {"cut before the write: it never happened", writeThen("BASE!", false), 0, kKeep, "base"},
        {"torn at 512 keeps whole sectors", tornWrite(0), kEnd, torn(512, 0b0000'0100),
         "base" + std::string(1020, '\0') + std::string(512, 'k')},
        {"torn at 4 KiB aligned to the file offset", tornWrite(2048), kEnd, torn(4096, 0b010),
         "base" + std::string(4092, '\0') + std::string(4096, 'k')},
        {"a tear keeping every piece is the whole write", tornWrite(0), kEnd, torn(4096, ~0ull), k8},
        {"truncate then sync", truncateThen(true), kEnd, kDrop, "ba"},
        {"unsynced truncate dropped", truncateThen(false), kEnd, kDrop, "base"},
        {"unsynced truncate kept", truncateThen(false), kEnd, kKeep, "ba"},
        {"lengthening lost, later write kept", lengthenThenWrite, kEnd,
         byKind(Kind::SetLength, {Fate::Drop}, {Fate::Keep}), "base" + std::string(96, '\0') + "tail"},
        {"a failed sync makes nothing durable", failedSync, kEnd, kDrop, "base"},
        {"remove without a directory sync may be undone", remove(false), kEnd, kDrop, "base"},
        {"remove without a directory sync may land", remove(false), kEnd, kKeep, std::nullopt},
        {"remove after a directory sync is gone", remove(true), kEnd, kDrop, std::nullopt},
    };
    for (const BuilderCase &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own directory and recording, so no row sees another's files or
        // operations.
        const Recorded recorded(row.script);
        const std::size_t cut = row.cut == kEnd ? recorded.ops.size() : row.cut;
        EXPECT_EQ(recorded.fileAfter(cut, row.fate), row.expected);
    }
    // Clears any sync failure still armed, since the scripts below depend on their syncs
    // succeeding.
    NativeFile::failSyncsForTesting(0);

    // A new file's name needs its directory synced; its data needs its own sync.
    struct NewFileCase {
        const char *name;
        bool syncFile, syncDirectory;
        FateOf fate;
        std::optional<std::string> expected;
    };
    const std::vector<NewFileCase> created{
        {"file synced, directory not: name lost", true, false, kDrop, std::nullopt},
        {"file synced, directory not: name kept", true, false, kKeep, "new"},
        {"both synced", true, true, kDrop, "new"},
        {"directory synced, data not", false, true, kDrop, ""},
    };
    for (const NewFileCase &row : created) {
        SCOPED_TRACE(row.name);
        const Recorded recorded(newFile(row.syncFile, row.syncDirectory));
        EXPECT_EQ(recorded.fileAfter(recorded.ops.size(), row.fate, "g"), row.expected);
    }

    // A file written and synced as "g.tmp", then renamed to "g": the rename is
    // one step, durable with the directory sync after it.
    auto renamed = [](bool syncDirectory) {
        return [=](Recorded &r) {
            const NativeHandle h = NativeFile::createReadWrite(r.dir.file("g.tmp"));
            put(h, 0, "new");
            // The contents are synced under the temporary name before the rename, so once the new
            // name is durable it leads to "new" even when everything unsynced is dropped.
            NativeFile::flushToDisk(h);
            NativeFile::close(h);
            bool exists = false;
            ASSERT_TRUE(NativeFile::renameNoReplace(r.dir.file("g.tmp"), r.dir.file("g"), exists));
            if (syncDirectory)
                NativeFile::syncDirectoryOf(r.dir.file("g"));
        };
    };
    // cutFromEnd counts operations left off the end. The synced script records create, write,
    // sync, rename and directory sync, so 2 cuts just before the rename and only "g.tmp" exists.
    // Without the directory sync, kDrop loses the creation of "g.tmp" too, hence neither name.
    struct RenameCase {
        const char *name;
        bool syncDirectory;
        FateOf fate;
        std::size_t cutFromEnd;
        std::optional<std::string> g, temporary;
    };
    const std::vector<RenameCase> renames{
        {"directory synced", true, kDrop, 0, "new", std::nullopt},
        {"directory not synced, names lost", false, kDrop, 0, std::nullopt, std::nullopt},
        {"directory not synced, names kept", false, kKeep, 0, "new", std::nullopt},
        {"cut before the rename", true, kKeep, 2, std::nullopt, "new"},
    };
    for (const RenameCase &row : renames) {
        SCOPED_TRACE(row.name);
        const Recorded recorded(renamed(row.syncDirectory));
        const std::size_t cut = recorded.ops.size() - row.cutFromEnd;
        // Both names are read from the same cut and fate, which shows that a rename never leaves
        // the file under both.
        EXPECT_EQ(recorded.fileAfter(cut, row.fate, "g"), row.g);
        EXPECT_EQ(recorded.fileAfter(cut, row.fate, "g.tmp"), row.temporary);
    }
}

// A rename never replaces a file, and a refused one records nothing.
TEST(PowerLossRecorderTest, RenameRefusesAnExistingName) {
    TempDir dir;
    NativeFile::close(NativeFile::createReadWrite(dir.file("a")));
    // "b" gets contents while "a" stays empty, so a replacement would show in the final
    // comparison.
    const NativeHandle b = NativeFile::createReadWrite(dir.file("b"));
    put(b, 0, "b");
    NativeFile::close(b);
    NativeFile::startRecordingForTesting();
    bool exists = false;
    EXPECT_FALSE(NativeFile::renameNoReplace(dir.file("a"), dir.file("b"), exists));
    EXPECT_TRUE(exists);
    // A missing source fails too, but for another reason: exists must come back false, although
    // the call before left it true.
    EXPECT_FALSE(NativeFile::renameNoReplace(dir.file("missing"), dir.file("c"), exists));
    EXPECT_FALSE(exists);
    EXPECT_TRUE(NativeFile::stopRecordingForTesting().empty());
    EXPECT_EQ(readFiles(dir.path().string()).at(dir.file("b")), bytesOf("b"));
}

TEST(PowerLossRecorderTest, InterestingCutsSurroundEverySyncAndSplitRuns) {
    // The operations share one path and differ only in kind and, for one of them, the failed flag.
    auto op = [](Kind kind) {
        FileOp o;
        o.kind = kind;
        o.path = "/d/f";
        return o;
    };
    // 0 W, 1 W, 2 W, 3 sync, 4 W, 5 sync (failed), 6 dir sync, 7 W, 8 W
    std::vector<FileOp> ops{op(Kind::Write),         op(Kind::Write), op(Kind::Write),
                            op(Kind::SyncFile),      op(Kind::Write), op(Kind::SyncData),
                            op(Kind::SyncDirectory), op(Kind::Write), op(Kind::Write)};
    ops[5].failed = true;
    // Sync points are the indices of syncs that succeeded, so the failed one at 5 is left out.
    EXPECT_EQ(syncPoints(ops), (std::vector<std::size_t>{3, 6}));
    // A cut counts the operations before it, so the sync at 3 gives cuts 3 and 4. The failed sync
    // is surrounded as well, by 5 and 6. Runs of writes are split once: the first at 1, which is
    // why 2 is absent, and the last at 8.
    EXPECT_EQ(interestingCuts(ops), (std::vector<std::size_t>{0, 1, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(PowerLossRecorderTest, CrashStateIsWrittenUnderAnotherDirectory) {
    TempDir from, to;
    // An empty file must still be created, and a path outside the source directory must not be
    // carried over.
    const FileImages state{
        {from.file("db"), bytesOf("abc")}, {from.file("db-wal"), {}}, {"/elsewhere/x", bytesOf("x")}};
    // A leftover in the target directory, which writing the state has to clear away.
    NativeFile::close(NativeFile::createReadWrite(to.file("stale")));
    writeCrashState(state, from.path().string(), to.path().string());
    const FileImages back = readFiles(to.path().string());
    // Comparing the whole map catches extra files as well as missing ones: neither "stale" nor "x"
    // may appear.
    EXPECT_EQ(back, (FileImages{{to.file("db"), bytesOf("abc")}, {to.file("db-wal"), {}}}));
}

} // namespace
} // namespace graph::testing
