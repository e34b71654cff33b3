#include "GraphFixture.hpp"
#include "StoreFixture.hpp"
#include "TransactionFixture.hpp"

#include "storage/segments/SegmentTracker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <string>

namespace graph::storage::testing {
namespace {

constexpr std::size_t kInactiveAt = 40;
constexpr std::size_t kUsedAt = 36;
constexpr std::size_t kBitmapAt = 52;

std::uint32_t clearAmongUsed(std::uint32_t used, const std::uint8_t *bitmap) {
    std::uint32_t clear = 0;
    for (std::uint32_t slot = 0; slot < std::min<std::uint32_t>(used, kSlotsPerSegment); ++slot)
        clear += std::bitset<8>(bitmap[slot / 8]).test(slot % 8) ? 0 : 1;
    return clear;
}

// Every segment of every chain counts as inactive exactly the clear bits among
// its used slots: in the tracker's headers and, once saved, in the file.
void expectInactiveMatchesBits(SegmentTracker &tracker, const std::string &path, bool checkFile) {
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        for (const SegmentHeader &header : tracker.chainHeaders(tracker.getChainHead(type))) {
            SCOPED_TRACE("type " + std::to_string(type) + " segment " + std::to_string(header.segmentOffset));
            EXPECT_EQ(header.inactive, clearAmongUsed(header.used, header.bitmap.data()));
            if (!checkFile)
                continue;
            const auto stored = readBytes(path, header.segmentOffset, kSegmentHeaderSize);
            EXPECT_EQ(getLE<std::uint32_t>(stored, kInactiveAt),
                      clearAmongUsed(getLE<std::uint32_t>(stored, kUsedAt), stored.data() + kBitmapAt));
        }
    }
}

// Ten saved nodes; each row deletes, reuses, appends and rolls back, then the
// count is checked after the save, after a reopen, and the identifiers the file
// shows free must be offered again.
class InactiveCountTest : public GraphTest {
protected:
    void SetUp() override {
        GraphTest::SetUp();
        for (int i = 0; i < 10; ++i)
            addNode();
        storage_->save();
    }
    void deleteNode(std::int64_t id) {
        Node node = dm_->getNode(id);
        dm_->deleteNode(node);
    }
    void expectConsistent(bool checkFile) {
        expectInactiveMatchesBits(*storage_->getSegmentTracker(), dir_.file("graph.db"), checkFile);
    }
    std::set<std::int64_t> reused_;
};

struct Sequence {
    const char *name;
    std::function<void()> run;
    // Node identifiers deleted; those the row took back (reused_) are not free.
    std::set<std::int64_t> deleted;
};

TEST_F(InactiveCountTest, CountEqualsClearBitsAndFreedIdsAreOfferedAgain) {
    const Sequence rows[] = {
        {"delete, then an insert appended in the same commit",
         [this] {
             begin();
             deleteNode(2);
             addNode(); // 2 waits for the commit: appended as 11
             commit();
         },
         {2}},
        {"delete, roll back an insert that reused the id, append",
         [this] {
             begin();
             deleteNode(3);
             commit();
             begin();
             EXPECT_EQ(addNode(), 3);
             rollback();
             begin();
             addNode(); // 3 stays held this session: appended as 11
             commit();
         },
         {3}},
        {"delete three, reuse one",
         [this] {
             begin();
             for (std::int64_t id : {2, 4, 6})
                 deleteNode(id);
             commit();
             begin();
             reused_.insert(addNode());
             commit();
         },
         {2, 4, 6}},
        {"rolled-back delete next to a committed one",
         [this] {
             begin();
             deleteNode(5);
             commit();
             begin();
             deleteNode(7);
             rollback();
         },
         {5}},
        {"delete a node appended in the same save",
         [this] {
             const std::int64_t added = addNode();
             deleteNode(8);
             storage_->save();
             deleteNode(added);
         },
         {8, 11}},
    };
    for (const Sequence &row : rows) {
        SCOPED_TRACE(row.name);
        close();
        std::filesystem::remove(dir_.file("graph.db"));
        SetUp();
        reused_.clear();

        row.run();
        storage_->save();
        expectConsistent(true);
        reopen();
        expectConsistent(false);

        std::set<std::int64_t> free;
        std::set_difference(row.deleted.begin(), row.deleted.end(), reused_.begin(), reused_.end(),
                            std::inserter(free, free.end()));
        ASSERT_EQ(reused_.size() + free.size(), row.deleted.size());
        std::set<std::int64_t> offered;
        for (std::size_t i = 0; i < free.size(); ++i)
            offered.insert(addNode());
        EXPECT_EQ(offered, free);
        storage_->save();
        expectConsistent(true);
    }
}

// The count and the bitmap are written from one header: a count apart from
// the bitmap in the file is damage, refused at the load before the bitmap
// hands out an identifier; the refusal writes nothing.
TEST_F(InactiveCountTest, ACountApartFromTheBitmapInTheFileIsRefusedAtLoad) {
    deleteNode(4);
    storage_->save();
    const std::uint64_t segment = dm_->findSegmentOffset<Node>(1);
    close();
    patchSegmentHeader<std::uint32_t>(dir_.file("graph.db"), segment, kInactiveAt, 0);
    try {
        open();
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("9 of 10 used slots live, its inactive count 0 says 10"),
                  std::string::npos)
            << e.what();
    }

    patchSegmentHeader<std::uint32_t>(dir_.file("graph.db"), segment, kInactiveAt, 1);
    open();
    EXPECT_EQ(addNode(), 4);
    storage_->save();
    expectConsistent(true);
}

// Recovery replays a commit's deletion and appended insert through the same
// slot paths as a save.
class InactiveCountRecoveryTest : public TransactionTest {};

TEST_F(InactiveCountRecoveryTest, ReplayedDeletesAndAppendsKeepTheCount) {
    auto setup = manager_->beginTransaction();
    for (int i = 0; i < 10; ++i)
        addNode();
    setup.commit();
    storage_->checkpointLog();

    auto txn = manager_->beginTransaction();
    Node node = data().getNode(2);
    data().deleteNode(node);
    addNode();
    txn.commit();
    crashCopy(dir_.file("crash.db"));
    close();

    open(dir_.file("crash.db"));
    expectInactiveMatchesBits(*storage_->getSegmentTracker(), dir_.file("crash.db"), true);
    EXPECT_EQ(addNode(), 2);
}

} // namespace
} // namespace graph::storage::testing
