// A slot that compaction moved a record out of must read empty once the pass
// is synced: a later commit that grows the segment's range over it writes its
// bytes only in a run of slots no log record covers, and a power loss can drop
// that write.
#include "SegmentChainCheck.hpp"

#include "storage/FileStorage.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/segments/SegmentTracker.hpp"
#include "support/PowerLoss.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace graph::storage::testing {
namespace {

using graph::testing::TempDir;
using graph::testing::TestDatabase;
using platform::NativeFile;

constexpr int kNodes = 20;
constexpr int kDeletedFrom = 5, kDeletedTo = 10; // slots [5, 10) are deleted

std::int64_t createNode(DataManager &data, std::int64_t k) {
    Node node(0, 0);
    data.addNode(node);
    data.addNodeProperties(node.id, {{"k", PropertyValue(k)}});
    return node.id;
}

// k -> id of every live node, by scan.
std::map<std::int64_t, std::int64_t> liveNodes(DataManager &data) {
    std::map<std::int64_t, std::int64_t> ids;
    for (const Node &node : data.getNodesInRange(1, std::numeric_limits<std::int64_t>::max(), 1u << 20))
        ids[data.getNodeProperties(node.id).at("k").asInteger()] = node.id;
    return ids;
}

TEST(VacatedSlotPowerLossTest, SlotLeftByACompactingMoveReadsEmptyWhenTheRunWriteOverItIsLost) {
    TempDir dir;
    const std::string path = dir.file("v.db");
    TestDatabase db(path, {.pages = 1000, .log = true});
    db.open();
    db.storage->setCompactionEnabled(true);
    std::vector<std::int64_t> ids;
    {
        auto txn = db.transactions->beginTransaction();
        for (int k = 0; k < kNodes; ++k)
            ids.push_back(createNode(db.data(), k));
        txn.commit();
    }
    db.storage->checkedFlush();
    {
        auto txn = db.transactions->beginTransaction();
        for (int k = kDeletedFrom; k < kDeletedTo; ++k) {
            Node node = db.data().getNode(ids[k]);
            db.data().deleteNode(node);
        }
        txn.commit();
    }
    // Packs the segment: the nodes behind the hole move down, and the last
    // slots of the old range are left.
    db.storage->checkedFlush();
    const std::uint64_t segment = db.storage->getSegmentTracker()->getChainHead(kNodeType);
    const SegmentHeader header = db.storage->getSegmentTracker()->getSegmentHeader(segment);
    ASSERT_EQ(header.used, static_cast<std::uint32_t>(kNodes - (kDeletedTo - kDeletedFrom)))
        << "the pass did not pack the segment";
    const std::map<std::int64_t, std::int64_t> packed = liveNodes(db.data());
    ASSERT_EQ(packed.at(kNodes - 1), header.startId + header.used - 1);
    // The first slot past the packed range, which the last node's move left.
    const std::uint32_t vacated = header.used;
    const std::uint64_t vacatedAt = segment + kSegmentHeaderSize + std::uint64_t{vacated} * kSlotSize;

    // A commit whose node lands one slot past the vacated one: the slot
    // between is written as a hole, in the same run, covered by no record.
    const auto base = graph::testing::readFiles(dir.path().string());
    NativeFile::startRecordingForTesting();
    std::int64_t kept = 0;
    {
        auto txn = db.transactions->beginTransaction();
        Node hole = db.data().getNode(createNode(db.data(), 100));
        kept = createNode(db.data(), 101);
        db.data().deleteNode(hole);
        txn.commit();
    }
    db.close();
    const auto ops = NativeFile::stopRecordingForTesting();
    ASSERT_EQ(kept, header.startId + vacated + 1) << "the new node does not sit right past the vacated slot";

    // Every write over the vacated slot is lost; everything else issued
    // before the file's next sync survives.
    const auto overVacated = [&](const graph::testing::FileOp &op) {
        return op.kind == graph::testing::FileOp::Kind::Write && op.path == path && op.offset < vacatedAt + kSlotSize &&
               op.offset + op.bytes.size() > vacatedAt;
    };
    std::size_t firstWrite = ops.size();
    for (std::size_t i = 0; i < ops.size() && firstWrite == ops.size(); ++i)
        if (overVacated(ops[i]))
            firstWrite = i;
    ASSERT_LT(firstWrite, ops.size()) << "no write reached the vacated slot";
    std::size_t cut = firstWrite + 1;
    while (cut < ops.size() && !(ops[cut].kind == graph::testing::FileOp::Kind::SyncFile && ops[cut].path == path))
        ++cut;
    const graph::testing::FateOf dropOverVacated = [&](std::size_t, const graph::testing::FileOp &op) {
        return overVacated(op) ? graph::testing::Fate{graph::testing::Fate::Drop} : graph::testing::Fate{};
    };
    TempDir crashDir;
    graph::testing::writeCrashState(graph::testing::buildCrashState(ops, cut, dropOverVacated, base),
                                    dir.path().string(), crashDir.path().string());

    TestDatabase crashed(crashDir.file("v.db"), {.pages = 1000, .log = true});
    crashed.open(FileStorage::Open);
    EXPECT_EQ(segmentChainProblems(*crashed.storage->getStorageIO()), std::vector<std::string>{});
    EXPECT_FALSE(crashed.data().getNode(header.startId + vacated).active) << "the vacated slot reads as a node";
    std::map<std::int64_t, std::int64_t> expected = packed;
    expected[101] = kept;
    EXPECT_EQ(liveNodes(crashed.data()), expected);
    crashed.close();
    EXPECT_EQ(segmentChainProblems(crashDir.file("v.db")), std::vector<std::string>{});
}

} // namespace
} // namespace graph::storage::testing
