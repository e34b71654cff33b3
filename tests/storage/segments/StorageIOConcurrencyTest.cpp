// StorageIO from several threads at once: appends, length queries, positional
// reads and writes, held writes and forgetting the length. Under the thread
// sanitizer a lock taken in two orders is reported even when no run deadlocks.
#include "StoreFixture.hpp"
#include "segments/StorageIOFixture.hpp"

#include "storage/platform/NativeFile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

namespace graph::storage::testing {
namespace {

using platform::NativeFile;

// Reads through the native read handle, or through the stream.
class StorageIOConcurrencyTest : public StorageIOFixture {
protected:
    static constexpr std::uint64_t kChunk = 4096;
    static constexpr int kAppendsPerThread = 40;
};

TEST_P(StorageIOConcurrencyTest, AppendsLengthQueriesReadsAndWritesInterleave) {
    // Each appender writes chunks filled with its own byte, zero-length-set
    // chunks in between; others ask the length, read the header, rewrite it
    // (held inside a combining span) and forget the cached length.
    std::vector<std::future<std::vector<std::uint64_t>>> appenders;
    for (std::uint8_t fill : {std::uint8_t{'a'}, std::uint8_t{'b'}})
        appenders.push_back(std::async(std::launch::async, [this, fill] {
            std::vector<std::uint64_t> offsets;
            const std::vector<std::uint8_t> chunk(kChunk, fill);
            for (int i = 0; i < kAppendsPerThread; ++i) {
                offsets.push_back(io_->append(chunk.data(), chunk.size()));
                if (i % 4 == 0)
                    offsets.push_back(io_->appendZeros(kChunk));
            }
            return offsets;
        }));
    std::atomic<bool> done{false};
    auto sizes = std::async(std::launch::async, [&] {
        std::uint64_t last = 0;
        while (!done.load()) {
            const std::uint64_t size = io_->fileSize();
            EXPECT_GE(size, last);
            last = size;
            io_->forgetFileSize();
        }
    });
    auto header = std::async(std::launch::async, [&] {
        char buffer[kHeader];
        const std::string rewritten(kHeader, 'h');
        while (!done.load()) {
            io_->beginCombining();
            io_->writeAt(0, rewritten.data(), kHeader);
            io_->endCombining();
            EXPECT_EQ(io_->readAt(0, buffer, kHeader), kHeader);
            EXPECT_EQ(std::string(buffer, kHeader), rewritten);
        }
    });

    std::set<std::uint64_t> offsets;
    for (auto &appender : appenders)
        for (std::uint64_t offset : appender.get())
            EXPECT_TRUE(offsets.insert(offset).second) << "offset " << offset << " handed out twice";
    done = true;
    sizes.get();
    header.get();

    // Every chunk has its own place, one after another from the header on.
    const std::uint64_t chunks = 2 * (kAppendsPerThread + (kAppendsPerThread + 3) / 4);
    ASSERT_EQ(offsets.size(), chunks);
    std::uint64_t expected = kHeader;
    for (std::uint64_t offset : offsets) {
        EXPECT_EQ(offset, expected);
        expected += kChunk;
    }
    io_->forgetFileSize();
    EXPECT_EQ(io_->fileSize(), kHeader + chunks * kChunk);
}

INSTANTIATE_TEST_SUITE_P(ReadHandle, StorageIOConcurrencyTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "NativeReads" : "StreamReads"; });

} // namespace
} // namespace graph::storage::testing
