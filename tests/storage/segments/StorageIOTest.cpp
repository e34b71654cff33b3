#include "StoreFixture.hpp"
#include "segments/StorageIOFixture.hpp"

#include "storage/platform/NativeFile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

namespace graph::storage::testing {
namespace {

using platform::NativeFile;

// The same behaviour with reads through the native read handle and through the
// stream (writes always go through the native write handle).
class StorageIOTest : public StorageIOFixture {};

TEST_P(StorageIOTest, AppendReturnsThePreviousEndOfFile) {
    std::vector<uint8_t> segment(kSegmentSize, 0);
    EXPECT_EQ(io_->append(segment.data(), segment.size()), 128u);
    EXPECT_EQ(io_->append(segment.data(), segment.size()), 131328u);
    EXPECT_EQ(io_->fileSize(), 128u + 2 * kSegmentSize);
    EXPECT_THROW(io_->append(nullptr, 1), std::invalid_argument);
    EXPECT_THROW(io_->append(segment.data(), 0), std::invalid_argument);
}

TEST_P(StorageIOTest, ReadsStopAtTheEndOfTheFile) {
    char buffer[16] = {};
    EXPECT_EQ(io_->readAt(128, buffer, sizeof buffer), 0u);
    EXPECT_EQ(io_->readAt(120, buffer, sizeof buffer), 8u);
    EXPECT_EQ(std::string(buffer, 8), "hhhhhhhh");
    EXPECT_EQ(io_->readAt(0, nullptr, 8), 0u);
    EXPECT_EQ(io_->readAt(0, buffer, 0), 0u);
    EXPECT_NO_THROW(io_->writeAt(0, buffer, 0));
}

// A positional write into appended bytes is what the file and reads keep.
TEST_P(StorageIOTest, PositionalWriteIntoAppendedBytesSurvivesLaterStreamUse) {
    std::vector<uint8_t> zeros(512, 0);
    const uint64_t offset = io_->append(zeros.data(), zeros.size());
    const std::string mark = "segment-header";
    io_->writeAt(offset, mark.data(), mark.size());
    io_->flush();
    io_->sync();
    EXPECT_EQ(readBytes(path_, offset, mark.size()), std::vector<uint8_t>(mark.begin(), mark.end()));
    char back[14];
    ASSERT_EQ(io_->readAt(offset, back, sizeof back), sizeof back);
    EXPECT_EQ(std::string(back, sizeof back), mark);
}

// Held writes: the file ends up as if each write had been issued at once, in
// order, and every read through the object sees them before they are issued.
TEST_P(StorageIOTest, CombinedWritesLandAsIfIssuedInOrder) {
    const std::string a(300, 'a'), b(100, 'b'), c(50, 'c'), d(20, 'd'), f(10, 'f');
    io_->beginCombining();
    io_->writeAt(250, c.data(), c.size()); // [250, 300), wholly overwritten next
    io_->writeAt(200, a.data(), a.size()); // [200, 500) extends the file
    io_->writeAt(100, b.data(), b.size()); // [100, 200) touches it
    io_->writeAt(260, f.data(), f.size()); // [260, 270) inside a
    io_->writeAt(600, d.data(), d.size()); // [600, 620) after a gap
    EXPECT_EQ(io_->fileSize(), 620u);
    char back[40];
    ASSERT_EQ(io_->readAt(240, back, sizeof back), sizeof back);
    EXPECT_EQ(std::string(back, sizeof back), std::string(20, 'a') + f + std::string(10, 'a'));
    io_->writeAt(240, d.data(), d.size()); // held after a read issued the rest
    io_->endCombining();
    io_->sync();

    // From offset 100: b, a, d, f, a, the gap, d.
    const std::string expected = b + std::string(40, 'a') + d + f + std::string(230, 'a') + std::string(100, '\0') + d;
    const auto file = readBytes(path_, 100, expected.size());
    EXPECT_EQ(std::string(file.begin(), file.end()), expected);
}

// The runs a span issued are served from memory afterwards; any later write or
// change of length must be seen instead of them.
TEST_P(StorageIOTest, ReadsAfterASpanFollowLaterWrites) {
    const std::string old(64, 'o'), fresh(16, 'f');
    io_->beginCombining();
    io_->writeAt(128, old.data(), old.size());
    io_->endCombining();
    char back[64];
    ASSERT_EQ(io_->readAt(128, back, sizeof back), sizeof back);
    EXPECT_EQ(std::string(back, sizeof back), old);

    io_->writeAt(136, fresh.data(), fresh.size());
    ASSERT_EQ(io_->readAt(128, back, 32), 32u);
    EXPECT_EQ(std::string(back, 32), std::string(8, 'o') + fresh + std::string(8, 'o'));

    io_->beginCombining();
    io_->writeAt(128, old.data(), old.size());
    io_->endCombining();
    std::filesystem::resize_file(path_, 160);
    io_->forgetFileSize();
    EXPECT_EQ(io_->fileSize(), 160u);
    EXPECT_EQ(io_->readAt(128, back, sizeof back), 32u);
}

// Writes held past their span: reads (whole, partial, past the end of the file)
// see them and the file does not, until an issue; a later span's writes merge
// with them and win; a write outside a span issues them first.
TEST_P(StorageIOTest, HeldWritesOutliveTheirSpanUntilIssued) {
    const std::string a(64, 'a'), b(32, 'b'), c(16, 'c');
    io_->beginCombining();
    io_->writeAt(16, a.data(), a.size());  // [16, 80)
    io_->writeAt(200, c.data(), c.size()); // [200, 216) past the end
    io_->endCombiningHeld();
    io_->beginCombining();
    io_->writeAt(0, b.data(), b.size()); // [0, 32) merges before the first run
    io_->endCombiningHeld();
    EXPECT_TRUE(io_->holdsWrites());
    EXPECT_EQ(readBytes(path_, 0, 128), std::vector<uint8_t>(128, 'h'));
    EXPECT_EQ(io_->fileSize(), 216u);

    char back[216];
    ASSERT_EQ(io_->readAt(0, back, 100), 100u);
    EXPECT_EQ(std::string(back, 100), b + std::string(48, 'a') + std::string(20, 'h'));
    ASSERT_EQ(io_->readAt(120, back, 200), 96u);
    EXPECT_EQ(std::string(back, 96), std::string(8, 'h') + std::string(72, '\0') + c);

    io_->writeAt(40, c.data(), c.size()); // outside a span
    EXPECT_FALSE(io_->holdsWrites());
    io_->sync();
    const auto file = readBytes(path_, 0, 216);
    EXPECT_EQ(std::string(file.begin(), file.end()),
              b + std::string(8, 'a') + c + std::string(24, 'a') + std::string(48, 'h') + std::string(72, '\0') + c);
}

// Staged changes (a write, an append, a cut into the appended bytes and a
// regrowth): reads and the length see them as made, the file not at all;
// discarded, nothing happened; committed, the file holds what the reads saw,
// each stretch between two syncs made and synced before the next.
TEST_P(StorageIOTest, StagedChangesReachTheFileOnlyWhenCommitted) {
    const std::string a(64, 'a'), b(32, 'b'), c(8, 'c');
    // From offset 0, as staged: c, h, a, h, b cut to 12 bytes, zeros to 160.
    const std::string expected =
        c + std::string(8, 'h') + a + std::string(48, 'h') + std::string(12, 'b') + std::string(20, '\0');
    const auto stage = [&] {
        io_->beginStaging();
        io_->writeAt(16, a.data(), a.size());
        io_->sync();
        EXPECT_EQ(io_->append(b.data(), b.size()), 128u);
        EXPECT_TRUE(io_->setLength(140));
        EXPECT_EQ(io_->appendZeros(20), 140u);
        io_->writeAt(0, c.data(), c.size());
        EXPECT_EQ(io_->fileSize(), 160u);
        char back[200];
        EXPECT_EQ(io_->readAt(0, back, sizeof back), 160u);
        EXPECT_EQ(std::string(back, 160), expected);
        EXPECT_EQ(readBytes(path_, 0, 200), std::vector<uint8_t>(128, 'h'));
    };
    stage();
    io_->discardStaged();
    EXPECT_FALSE(io_->staging());
    EXPECT_EQ(io_->fileSize(), 128u);
    char back[200];
    EXPECT_EQ(io_->readAt(0, back, sizeof back), 128u);
    EXPECT_EQ(std::string(back, 128), std::string(128, 'h'));

    stage();
    NativeFile::startRecordingForTesting();
    io_->commitStaged();
    const auto ops = NativeFile::stopRecordingForTesting();
    EXPECT_FALSE(io_->staging());
    EXPECT_EQ(readBytes(path_, 0, 200), std::vector<uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(io_->readAt(0, back, sizeof back), 160u);
    EXPECT_EQ(std::string(back, 160), expected);
    // The first stretch's write is synced before the second's writes.
    using Kind = NativeFile::RecordedOp::Kind;
    std::vector<Kind> kinds;
    for (const auto &op : ops)
        kinds.push_back(op.kind);
    const std::vector<Kind> order = {Kind::SetLength, Kind::Write, Kind::SyncFile,
                                     Kind::Write,     Kind::Write, Kind::SyncFile};
    EXPECT_EQ(kinds, order);
    ASSERT_EQ(ops.size(), order.size());
    EXPECT_EQ(ops[0].offset, 160u);
    EXPECT_EQ(ops[1].offset, 16u);
    EXPECT_EQ(ops[3].offset, 128u); // in the order of their first writes
    EXPECT_EQ(ops[4].offset, 0u);
}

// Staged writes of many sizes and overlaps, across the chunks staged runs are
// kept in, with syncs and a cut between them: reads while staged, and the file
// once committed, hold what the same changes made in order hold.
TEST_P(StorageIOTest, StagedWritesAcrossChunksReadAndLandAsMade) {
    std::vector<uint8_t> model(kHeader, 'h');
    std::mt19937_64 random(7);
    io_->beginStaging();
    for (int i = 0; i < 300; ++i) {
        const std::uint64_t offset = random() % 300000;
        const std::uint64_t size = 1 + random() % (i % 10 == 0 ? 140000 : 600);
        const std::vector<uint8_t> bytes(size, static_cast<uint8_t>('a' + i % 26));
        io_->writeAt(offset, bytes.data(), size);
        model.resize(std::max<std::uint64_t>(model.size(), offset + size), 0);
        std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(offset));
        if (i % 40 == 39)
            io_->sync();
        if (i == 150) {
            ASSERT_TRUE(io_->setLength(150000));
            model.resize(150000);
        }
    }
    for (int i = 0; i < 50; ++i) {
        const std::uint64_t offset = random() % model.size();
        std::vector<uint8_t> back(1 + random() % 100000);
        const std::uint64_t expected = std::min<std::uint64_t>(back.size(), model.size() - offset);
        ASSERT_EQ(io_->readAt(offset, back.data(), back.size()), expected) << "read at " << offset;
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(expected),
                               model.begin() + static_cast<std::ptrdiff_t>(offset)))
            << "read at " << offset;
    }
    io_->commitStaged();
    EXPECT_TRUE(readBytes(path_, 0, model.size() + 1) == model);
}

TEST(StorageIOFailureTest, FailedHeldWriteIsReportedWithItsRange) {
    graph::testing::TempDir dir;
    const std::string path = dir.file("io.db");
    std::ofstream(path, std::ios::binary) << std::string(128, 'h');
    auto stream = std::make_shared<platform::FileReadStream>(path);
    const auto write = NativeFile::openReadWrite(path);
    const auto read = NativeFile::openReadOnly(path);
    {
        StorageIO io(stream, write, read);
        const std::string bytes(64, 'x');
        io.beginCombining();
        io.writeAt(0, bytes.data(), bytes.size());
        io.writeAt(1000, bytes.data(), bytes.size());
        NativeFile::failWritesForTesting(1, 1);
        EXPECT_THROW(io.endCombining(), std::runtime_error);
        NativeFile::failWritesForTesting(0, 0);
        using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
        EXPECT_EQ(io.takeFailedRanges(), (Ranges{{1000, 64}}));
        EXPECT_TRUE(io.takeFailedRanges().empty());
        // The failed run stays held: reads see it, and the next issue lands it.
        char back[64];
        EXPECT_EQ(io.readAt(1000, back, sizeof back), 64u);
        EXPECT_EQ(std::string(back, sizeof back), bytes);
        EXPECT_TRUE(io.holdsWrites());
        EXPECT_NO_THROW(io.endCombining());
        EXPECT_FALSE(io.holdsWrites());
        EXPECT_EQ(readBytes(path, 1000, 64), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    NativeFile::close(write);
    NativeFile::close(read);
}

INSTANTIATE_TEST_SUITE_P(Handles, StorageIOTest, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "native" : "streamReads"; });

} // namespace
} // namespace graph::storage::testing
