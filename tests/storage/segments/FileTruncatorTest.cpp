#include "StoreFixture.hpp"

#include "storage/segments/FileTruncator.hpp"

#include <gtest/gtest.h>

namespace graph::storage::testing {
namespace {

// Four node segments at k = 0..3; each test frees some and truncates.
class FileTruncatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_.create();
        for (int i = 0; i < 4; ++i)
            store_.segments->allocateSegment(kNodeType, 512);
        store_.header.chainHeads[kNodeType] = kAt(0);
        truncator_ = std::make_unique<FileTruncator>(store_.io, store_.tracker);
    }
    void freeSegments(std::initializer_list<int> ks) {
        for (int k : ks)
            store_.segments->freeSegment(kAt(k));
        store_.save();
    }
    bool truncate() { return truncator_->truncate(store_.io->writeHandle()); }

    graph::testing::TempDir dir_;
    TestStore store_{dir_.file("t.db")};
    std::unique_ptr<FileTruncator> truncator_;
};

TEST_F(FileTruncatorTest, CutsTheTrailingFreeRunOnly) {
    freeSegments({1, 2, 3});
    store_.segments->allocateSegment(kNodeType, 512); // takes k = 1 back
    EXPECT_EQ(truncator_->findTrailingFreeSegments(), (std::vector<uint64_t>{kAt(2), kAt(3)}));
    EXPECT_TRUE(truncate());
    EXPECT_EQ(fileSize(store_.path()), kAt(2));
    EXPECT_TRUE(store_.tracker->getFreeSegments().empty());
    EXPECT_FALSE(truncate());
}

TEST_F(FileTruncatorTest, KeepsAFreeSegmentBetweenUsedOnes) {
    freeSegments({1});
    EXPECT_FALSE(truncate());
    EXPECT_EQ(fileSize(store_.path()), kAt(4));
    EXPECT_EQ(store_.tracker->getFreeSegments(), std::vector<uint64_t>{kAt(1)});
}

TEST_F(FileTruncatorTest, AllFreeLeavesTheHeader) {
    freeSegments({0, 1, 2, 3});
    EXPECT_TRUE(truncate());
    EXPECT_EQ(fileSize(store_.path()), 128u);
}

// A segment the tracker never loaded (here appended behind its back) may hold data:
// the free segments before it are not a run that reaches the end of the file.
TEST_F(FileTruncatorTest, NeverCutsASegmentThatWasNotLoaded) {
    freeSegments({2, 3});
    std::vector<uint8_t> unknown(kSegmentSize, 0x5A);
    store_.io->append(unknown.data(), unknown.size());
    EXPECT_TRUE(truncator_->findTrailingFreeSegments().empty());
    EXPECT_FALSE(truncate());
    EXPECT_EQ(fileSize(store_.path()), kAt(5));
}

TEST_F(FileTruncatorTest, CutsThroughTheStorageHandleWhenGivenNone) {
    freeSegments({3});
    EXPECT_TRUE(truncator_->truncate(platform::kInvalidHandle));
    EXPECT_EQ(fileSize(store_.path()), kAt(3));
    EXPECT_TRUE(store_.stream->is_open());
}

} // namespace
} // namespace graph::storage::testing
