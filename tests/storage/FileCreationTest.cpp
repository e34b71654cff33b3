// A power loss while a database file is created leaves either no database
// (the next open creates one) or a complete one, never a file that fails to
// open.
#include "storage/FileStorage.hpp"
#include "storage/data/DataManager.hpp"
#include "support/OpenStorage.hpp"
#include "support/FileBytes.hpp"
#include "support/PowerLoss.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace graph::storage::testing {
namespace {

using graph::testing::everyOperation;
using graph::testing::Fate;
using graph::testing::FateOf;
using graph::testing::FileOp;
using platform::NativeFile;

// The operations of one creation, recorded in a directory that already holds
// what a power loss during an earlier creation may have left (leftover != "").
std::vector<FileOp> recordCreation(const std::string &dir, const std::string &leftover) {
    const std::string path = dir + "/db.qob";
    if (!leftover.empty()) {
        const platform::NativeHandle handle = NativeFile::createReadWrite(path + leftover);
        NativeFile::writeAt(handle, 0, "partial", 7);
        NativeFile::close(handle);
    }
    NativeFile::startRecordingForTesting();
    auto storage = graph::testing::openStorage(path, FileStorage::Create);
    std::vector<FileOp> ops = NativeFile::stopRecordingForTesting();
    storage->close();
    return ops;
}

// A node saved in the database at path, read back after a reopen.
void expectWorkingDatabase(const std::string &path, std::int32_t mode) {
    auto storage = graph::testing::openStorage(path, mode);
    Node node(0, 1);
    storage->getDataManager()->addNode(node);
    storage->close();
    storage = graph::testing::openStorage(path, FileStorage::Open);
    EXPECT_EQ(storage->getDataManager()->getNode(node.id).id, node.id);
    storage->close();
}

TEST(FileCreationTest, PowerLossAtEachStepLeavesNoDatabaseOrACompleteOne) {
    struct Case {
        const char *name;
        const char *leftover; // a temporary an earlier lost creation left
    };
    const std::pair<const char *, FateOf> fates[] = {
        {"unsynced kept", everyOperation({Fate::Keep})}, {"unsynced dropped", everyOperation({Fate::Drop})},
        {"seed 1", graph::testing::randomFates(1)},      {"seed 2", graph::testing::randomFates(2)},
        {"seed 3", graph::testing::randomFates(3)},
    };
    for (const Case &c : {Case{"fresh directory", ""}, Case{"temporary left over", ".creating"}}) {
        graph::testing::TempDir recorded;
        const std::vector<FileOp> ops = recordCreation(recorded.path().string(), c.leftover);
        const graph::testing::FileImages base =
            *c.leftover ? graph::testing::FileImages{{recorded.file(std::string("db.qob") + c.leftover),
                                                      {'p', 'a', 'r', 't', 'i', 'a', 'l'}}}
                        : graph::testing::FileImages{};
        for (const auto &[fateName, fate] : fates) {
            for (std::size_t cut = 0; cut <= ops.size(); ++cut) {
                SCOPED_TRACE(std::string(c.name) + ", " + fateName + ", cut " + std::to_string(cut) + " of " +
                             std::to_string(ops.size()));
                graph::testing::TempDir crash;
                graph::testing::writeCrashState(graph::testing::buildCrashState(ops, cut, fate, base),
                                                recorded.path().string(), crash.path().string());
                const std::string path = crash.file("db.qob");
                const bool exists = std::filesystem::exists(path);
                if (cut == ops.size()) {
                    EXPECT_TRUE(exists) << "creation returned, so the file must survive";
                }
                try {
                    // Missing: the next open creates it, over any temporary left.
                    expectWorkingDatabase(path, exists ? FileStorage::Open : FileStorage::Create);
                } catch (const std::exception &e) {
                    ADD_FAILURE() << (exists ? "the file left does not open: " : "creating again failed: ") << e.what();
                }
            }
        }
    }
}

TEST(FileCreationTest, CreationLeavesNoTemporaryBehind) {
    graph::testing::TempDir dir;
    const std::string path = dir.file("db.qob");
    auto storage = graph::testing::openStorage(path, FileStorage::Create);
    storage->close();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".creating"));
}

// A creation stopped by a crash or kill leaves its own temporary; the next
// creation or open of the name removes those whose process is gone, once
// they are old enough that no creator in another pid namespace can be at
// work on them.
TEST(FileCreationTest, TemporariesOfCreatorsThatAreGoneGoAtTheNextCreationOrOpen) {
    namespace fs = std::filesystem;
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    graph::testing::TempDir dir;
    const std::string path = dir.file("db.qob");
    const auto leave = [&](pid_t pid, const std::string &tail, bool old) {
        const std::string name = path + ".creating-" + std::to_string(pid) + "-" + tail;
        const platform::NativeHandle handle = NativeFile::createReadWrite(name);
        NativeFile::close(handle);
        if (old)
            fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::hours(2));
        return name;
    };
    const struct {
        const char *name;
        pid_t pid;
        bool old;
        bool removed;
    } rows[] = {
        {"creator gone, old", gone, true, true},
        {"creator gone, written moments ago", gone, false, false},
        {"creator running (this process)", getpid(), true, false},
        {"creator running (another process)", 1, true, false},
    };
    for (const bool create : {true, false}) {
        SCOPED_TRACE(create ? "at creation" : "at open");
        std::vector<std::string> left;
        for (const auto &row : rows)
            left.push_back(leave(row.pid, std::string(create ? "7-" : "8-") + std::to_string(left.size()), row.old));
        // Another file's temporary is not this name's.
        const std::string other = dir.file("dbx.qob") + ".creating-" + std::to_string(gone) + "-1-0";
        NativeFile::close(NativeFile::createReadWrite(other));
        fs::last_write_time(other, fs::file_time_type::clock::now() - std::chrono::hours(2));
        graph::testing::openStorage(path, create ? FileStorage::Create : FileStorage::Open)->close();
        for (std::size_t i = 0; i < left.size(); ++i)
            EXPECT_EQ(fs::exists(left[i]), !rows[i].removed) << rows[i].name;
        EXPECT_TRUE(fs::exists(other));
        for (const auto &name : left)
            fs::remove(name);
    }
}

// A log whose file is gone may hold the only copy of its commits, and an
// emptied one is still what that file (moved, left open by a crash) asks for:
// a creation beside either is refused and makes no file, leaving the log as
// it was.
TEST(FileCreationTest, CreationBesideALogWhoseFileIsGoneIsRefused) {
    graph::testing::TempDir dir;
    const std::string path = dir.file("db.qob");
    const std::string killed = dir.file("killed.qob"), emptied = dir.file("emptied.qob");
    {
        graph::testing::TestDatabase db(path, {.log = true});
        db.open();
        // The first commit adds a segment, which checkpoints the log; the
        // second stays in it.
        for (int commit = 0; commit < 2; ++commit) {
            auto txn = db.transactions->beginTransaction();
            Node node(0, 0);
            db.data().addNode(node);
            txn.commit();
        }
        ASSERT_NE(graph::testing::readBytes(path + "-wal", 48, 1).at(0), 0) << "the log holds no record";
        db.copyFiles(killed);
        db.storage->checkedFlush();
        db.copyFiles(emptied);
    }
    // The header of an empty log written before logs named their file.
    const std::string legacy = dir.file("legacy.qob-wal");
    std::ofstream(legacy, std::ios::binary) << std::string("WLOQ\x01", 5) << std::string(27, '\0');
    const struct {
        const char *name;
        std::string log;
        std::int32_t mode;
        const char *refusal; // "" when the file is made
    } rows[] = {
        {"log with a commit, create", killed + "-wal", FileStorage::Create, "which does not exist"},
        {"log with a commit, open or create", killed + "-wal", FileStorage::OpenOrCreate, "which does not exist"},
        {"log with a damaged record", "", FileStorage::OpenOrCreate, "Damaged WAL file"},
        {"emptied log", emptied + "-wal", FileStorage::OpenOrCreate, "belongs to another database file"},
        {"emptied log that names no file", legacy, FileStorage::OpenOrCreate, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(path);
        if (row.log.empty()) {
            std::filesystem::copy_file(killed + "-wal", path + "-wal", std::filesystem::copy_options::overwrite_existing);
            // The first record claims a length no record of its type has.
            graph::testing::writeBytes(path + "-wal", 32, {40, 0, 0, 0});
        } else {
            std::filesystem::copy_file(row.log, path + "-wal", std::filesystem::copy_options::overwrite_existing);
        }
        const auto log = graph::testing::readBytes(path + "-wal", 0, std::filesystem::file_size(path + "-wal"));
        graph::testing::TestDatabase db(path, {.log = true});
        try {
            db.open(row.mode);
            EXPECT_STREQ(row.refusal, "") << "opened";
            EXPECT_EQ(db.data().getNodesInRange(1, 100, 100).size(), 0u);
            db.close();
        } catch (const std::runtime_error &e) {
            ASSERT_STRNE(row.refusal, "") << e.what();
            EXPECT_NE(std::string(e.what()).find(row.refusal), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path + "-wal"), std::string::npos) << e.what();
            EXPECT_FALSE(std::filesystem::exists(path)) << "a file was made";
            EXPECT_EQ(graph::testing::readBytes(path + "-wal", 0, std::filesystem::file_size(path + "-wal")), log);
        }
    }
}

} // namespace
} // namespace graph::storage::testing
