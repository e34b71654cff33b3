// A power loss while a database file is created leaves either no database
// (the next open creates one) or a complete one, never a file that fails to
// open.
#include "storage/FileStorage.hpp"
#include "storage/data/DataManager.hpp"
#include "support/OpenStorage.hpp"
#include "support/PowerLoss.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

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

} // namespace
} // namespace graph::storage::testing
