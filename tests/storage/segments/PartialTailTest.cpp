#include "StoreFixture.hpp"
#include "TransactionFixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace graph::storage::testing {
namespace {

// Cuts the file inside its last segment, just after the last slot that holds
// a non-zero byte: what a power loss leaves when the lengthening of that segment
// is lost and the writes into it are kept.
void cutAfterWrittenSlots(const std::string &path) {
    const std::uint64_t last = fileSize(path) - kSegmentSize;
    const auto data = readBytes(path, last + kSegmentHeaderSize, kSegmentDataSize);
    std::uint64_t end = data.size();
    while (end > 0 && data[end - 1] == 0)
        --end;
    const std::uint64_t slots = (end + kSlotSize - 1) / kSlotSize;
    ASSERT_LT(slots, 500u);
    resizeFile(path, last + kSegmentHeaderSize + slots * kSlotSize);
}

// A file whose length is not a whole number of segments, as a power loss leaves
// it when the lengthening of a new segment was lost and later writes into it were
// kept. The open brings the file back to whole segments, and everything saved
// before and after survives a clean close and reopen.
class PartialTailTest : public TransactionTest {
protected:
    void commitNodes(int count) {
        auto txn = manager_->beginTransaction();
        for (int i = 0; i < count; ++i)
            addNode({{"n", PropertyValue(std::int64_t{i})}});
        txn.commit();
    }
    void reopenAt(const std::string &path) {
        close();
        open(path);
    }

    // Set by a row's preparation: the file to open, the graph it must show and,
    // when known, its length after the open.
    std::string damaged_;
    GraphDump expected_;
    std::uint64_t lengthAtOpen_ = 0;
};

struct TailCase {
    const char *name;
    std::function<void()> prepare;
};

TEST_F(PartialTailTest, OpensTakesNewDataAndReopens) {
    const TailCase rows[] = {
        {"unlinked bytes past a clean close are cut",
         [this] {
             commitNodes(10);
             expected_ = dump();
             close();
             lengthAtOpen_ = fileSize(path_);
             writeBytes(path_, lengthAtOpen_, std::vector<std::uint8_t>(kSegmentHeaderSize + 5 * kSlotSize, 0xAB));
             damaged_ = path_;
         }},
        {"a linked segment that ends after its last slot is completed",
         [this] {
             commitNodes(600); // second segments of 88 slots
             expected_ = dump();
             close();
             lengthAtOpen_ = fileSize(path_);
             cutAfterWrittenSlots(path_);
             damaged_ = path_;
         }},
        {"lengthening lost under a logged commit",
         [this] {
             commitNodes(10);
             storage_->checkpointLog();
             commitNodes(600); // new segments, linked only at the checkpoint
             expected_ = dump();
             damaged_ = dir_.file("crash.db");
             crashCopy(damaged_);
             cutAfterWrittenSlots(damaged_);
         }},
    };
    for (const TailCase &row : rows) {
        SCOPED_TRACE(row.name);
        close();
        std::filesystem::remove(path_);
        open(path_);
        lengthAtOpen_ = 0;

        row.prepare();
        ASSERT_FALSE(isSegmentAligned(fileSize(damaged_)));
        reopenAt(damaged_);
        EXPECT_TRUE(isSegmentAligned(fileSize(damaged_))) << fileSize(damaged_);
        if (lengthAtOpen_ != 0) {
            EXPECT_EQ(fileSize(damaged_), lengthAtOpen_);
        }
        expectSameGraph(dump(), expected_);

        commitNodes(600);
        expected_ = dump();
        reopenAt(damaged_);
        EXPECT_TRUE(isSegmentAligned(fileSize(damaged_))) << fileSize(damaged_);
        expectSameGraph(dump(), expected_);
        expectAdjacencyConsistent();
    }
}

} // namespace
} // namespace graph::storage::testing
