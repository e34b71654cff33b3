// An open after a crash at a large commit's checkpoint replays the commit into
// the space the cut-short save claimed, and an open killed at any sync of its
// own write-out and retried does the same: the file never holds a second copy
// of the commit, and each state opens with every node of it.
#include "storage/FileStorage.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/segments/SegmentHeader.hpp"
#include "support/PowerLoss.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace graph::storage::testing {
namespace {

using graph::testing::FileImages;
using graph::testing::FileOp;
using graph::testing::TempDir;
using graph::testing::TestDatabase;
using platform::NativeFile;

constexpr TestDatabase::Options kOptions{.pages = 1000, .log = true};
constexpr std::int64_t kNodes = 1500;
// Room over the size a finished checkpoint leaves: less than the commit's
// own segments (about five), so a second copy of it does not fit.
constexpr std::uint64_t kSlack = 2 * kSegmentSize;

const graph::testing::FateOf &killed() {
    static const graph::testing::FateOf fate = graph::testing::everyOperation({graph::testing::Fate::Keep});
    return fate;
}

std::string textOf(std::int64_t k) { return std::string(300, 'a' + static_cast<char>(k % 26)) + std::to_string(k); }

// How many live nodes hold the "t" their "k" gives; -1 when one does not.
std::int64_t soundNodes(DataManager &data) {
    std::int64_t count = 0;
    for (const Node &node : data.getNodesInRange(1, std::numeric_limits<std::int64_t>::max(), 1u << 20)) {
        const auto properties = data.getNodeProperties(node.id);
        if (properties.at("t").asString() != textOf(properties.at("k").asInteger()))
            return -1;
        ++count;
    }
    return count;
}

// The files a kill at each sync of ops leaves (each distinct state once).
std::vector<FileImages> killedAtEachSync(const std::vector<FileOp> &ops, const FileImages &base, std::size_t from = 0) {
    std::vector<FileImages> states;
    for (std::size_t sync : graph::testing::syncPoints(ops)) {
        if (sync < from)
            continue;
        FileImages state = graph::testing::buildCrashState(ops, sync, killed(), base);
        if (states.empty() || states.back() != state)
            states.push_back(std::move(state));
    }
    return states;
}

class RetriedOpenSpaceTest : public ::testing::Test {
protected:
    // Opens state (recorded when ops is given) and checks it holds the whole
    // commit in no more than a finished checkpoint's file.
    void openAndCheck(const FileImages &state, const std::string &label, std::vector<FileOp> *ops = nullptr,
                      FileImages *base = nullptr) {
        TempDir crash;
        graph::testing::writeCrashState(state, dir_.path().string(), crash.path().string());
        const std::string path = crash.file("t.db");
        ASSERT_LE(std::filesystem::file_size(path), finished_ + kSlack) << label << ": before the open";
        if (base != nullptr)
            *base = graph::testing::readFiles(crash.path().string());
        TestDatabase db(path, kOptions);
        if (ops != nullptr)
            NativeFile::startRecordingForTesting();
        try {
            db.open(FileStorage::Open);
        } catch (const std::exception &e) {
            if (ops != nullptr)
                NativeFile::stopRecordingForTesting();
            FAIL() << label << ": refused: " << e.what();
        }
        if (ops != nullptr)
            *ops = NativeFile::stopRecordingForTesting();
        EXPECT_EQ(soundNodes(db.data()), kNodes + 1) << label;
        EXPECT_LE(std::filesystem::file_size(path), finished_ + kSlack) << label << ": after the open";
        ++opened_;
    }

    TempDir dir_;
    std::uint64_t finished_ = 0;
    int opened_ = 0;
};

TEST_F(RetriedOpenSpaceTest, AKillAtEachSyncOfTheCheckpointAndOfTheRetriedOpenNeverAddsACopy) {
    const std::string path = dir_.file("t.db");
    FileImages base;
    std::vector<FileOp> life;
    std::size_t durable = 0;
    {
        TestDatabase db(path, kOptions);
        db.open();
        {
            auto txn = db.transactions->beginTransaction();
            Node node(0, 0);
            db.data().addNode(node);
            db.data().addNodeProperties(node.id,
                                        {{"k", PropertyValue(std::int64_t{0})}, {"t", PropertyValue(textOf(0))}});
            txn.commit();
        }
        db.storage->checkedFlush();
        base = graph::testing::readFiles(dir_.path().string());
        NativeFile::startRecordingForTesting();
        auto txn = db.transactions->beginTransaction();
        for (std::int64_t k = 1; k <= kNodes; ++k) {
            Node node(0, 0);
            db.data().addNode(node);
            db.data().addNodeProperties(node.id, {{"k", PropertyValue(k)}, {"t", PropertyValue(textOf(k))}});
        }
        txn.commit();
        life = NativeFile::stopRecordingForTesting();
        // From the log's sync on, the commit is the log's.
        while (durable < life.size() &&
               !(life[durable].kind == FileOp::Kind::SyncData && life[durable].path == path + "-wal"))
            ++durable;
        ASSERT_LT(durable, life.size());
        finished_ = std::filesystem::file_size(path);
    }
    const std::vector<FileImages> crashes = killedAtEachSync(life, base, durable + 1);
    ASSERT_GE(crashes.size(), 3u);
    for (std::size_t c = 0; c < crashes.size(); ++c) {
        const std::string label = "killed at sync " + std::to_string(c) + " of the commit";
        std::vector<FileOp> open;
        FileImages openBase;
        openAndCheck(crashes[c], label, &open, &openBase);
        if (HasFatalFailure())
            return;
        // That open killed at each of its syncs, then opened again.
        const std::vector<FileImages> retries = killedAtEachSync(open, openBase);
        for (std::size_t r = 0; r < retries.size(); ++r) {
            // The recorded paths name the directory of the open.
            FileImages renamed;
            for (const auto &[file, bytes] : retries[r])
                renamed[dir_.file(std::filesystem::path(file).filename().string())] = bytes;
            openAndCheck(renamed, label + ", its open killed at sync " + std::to_string(r));
            if (HasFatalFailure())
                return;
        }
    }
    EXPECT_GT(opened_, static_cast<int>(crashes.size()));
}

} // namespace
} // namespace graph::storage::testing
