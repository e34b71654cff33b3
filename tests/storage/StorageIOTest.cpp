/*
 * Checks appending, positional reads and writes, and the order in which they reach the file. Every
 * test runs twice, once with native read and write handles and once with both left invalid, so
 * that StorageIO has only the shared stream. The expected results are the same in both modes.
 */
#include "StoreFixture.hpp"

#include "storage/platform/NativeFile.hpp"

#include <gtest/gtest.h>

namespace graph::storage::testing {
namespace {

using platform::NativeFile;

// The same behaviour through the native handles and through the stream alone.
class StorageIOTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        path_ = dir_.file("io.db");
        // The temporary stream closes at the end of this statement, so the 128 bytes are on disk
        // before the next line opens the file; in|out does not create a missing one.
        std::ofstream(path_, std::ios::binary) << std::string(128, 'h');
        stream_ = std::make_shared<std::fstream>(path_, std::ios::in | std::ios::out | std::ios::binary);
        if (GetParam()) {
            write_ = NativeFile::openReadWrite(path_);
            read_ = NativeFile::openReadOnly(path_);
        }
        io_ = std::make_unique<StorageIO>(stream_, write_, read_);
    }
    void TearDown() override {
        // StorageIO was given both handles, so it goes before they are closed.
        io_.reset();
        NativeFile::close(write_);
        NativeFile::close(read_);
    }

    graph::testing::TempDir dir_;
    std::string path_;
    std::shared_ptr<std::fstream> stream_;
    platform::NativeHandle write_ = platform::kInvalidHandle;
    platform::NativeHandle read_ = platform::kInvalidHandle;
    std::unique_ptr<StorageIO> io_;
};

TEST_P(StorageIOTest, AppendReturnsThePreviousEndOfFile) {
    std::vector<uint8_t> segment(kSegmentSize, 0);
    EXPECT_EQ(io_->append(segment.data(), segment.size()), 128u);
    // The second segment starts where the first ended: 128 + 131200 = 131328.
    EXPECT_EQ(io_->append(segment.data(), segment.size()), 131328u);
    EXPECT_EQ(io_->fileSize(), 128u + 2 * kSegmentSize);
    EXPECT_THROW(io_->append(nullptr, 1), std::invalid_argument);
    EXPECT_THROW(io_->append(segment.data(), 0), std::invalid_argument);
}

TEST_P(StorageIOTest, ReadsStopAtTheEndOfTheFile) {
    char buffer[16] = {};
    EXPECT_EQ(io_->readAt(128, buffer, sizeof buffer), 0u);
    // Only 8 of the 16 requested bytes lie between 120 and the end at 128. A null buffer or zero
    // size also reads as 0, whereas append throws for them.
    EXPECT_EQ(io_->readAt(120, buffer, sizeof buffer), 8u);
    EXPECT_EQ(std::string(buffer, 8), "hhhhhhhh");
    EXPECT_EQ(io_->readAt(0, nullptr, 8), 0u);
    EXPECT_EQ(io_->readAt(0, buffer, 0), 0u);
    EXPECT_NO_THROW(io_->writeAt(0, buffer, 0));
}

// Appended bytes must reach the file before a positional write lands in the same
// range; otherwise draining the stream's buffer later would wipe that write. (A
// small append stays in the buffer; a segment-sized one may bypass it.)
TEST_P(StorageIOTest, PositionalWriteIntoAppendedBytesSurvivesLaterStreamUse) {
    std::vector<uint8_t> zeros(512, 0);
    const uint64_t offset = io_->append(zeros.data(), zeros.size());
    const std::string mark = "segment-header";
    io_->writeAt(offset, mark.data(), mark.size());
    io_->flush();
    // Flushing the stream directly forces out whatever it still buffers, which would overwrite the
    // mark if the append had not been drained first.
    stream_->flush();
    io_->sync();
    // Checked once in the file itself and once through StorageIO, so both views must agree.
    EXPECT_EQ(readBytes(path_, offset, mark.size()), std::vector<uint8_t>(mark.begin(), mark.end()));
    char back[14];
    ASSERT_EQ(io_->readAt(offset, back, sizeof back), sizeof back);
    EXPECT_EQ(std::string(back, sizeof back), mark);
}

INSTANTIATE_TEST_SUITE_P(Handles, StorageIOTest, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "native" : "streamOnly"; });

} // namespace
} // namespace graph::storage::testing
