// The stored checksums are zlib's CRC-32: the folded computation must give
// the same value for every length and alignment, around each of its steps
// (64-byte blocks, 16-byte tail, bytes left over).
#include "storage/format/Crc32.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>
#include <zlib.h>

namespace graph::storage {
namespace {

TEST(Crc32Test, MatchesZlibForEveryLengthAndAlignment) {
    std::mt19937_64 random(7);
    std::vector<std::uint8_t> bytes(131200 + 16);
    for (auto &byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    std::vector<std::uint64_t> lengths = {131200, 131072, 4096, 1000, 257};
    for (std::uint64_t length = 0; length <= 200; ++length)
        lengths.push_back(length);
    for (const std::uint64_t length : lengths)
        for (const std::size_t start : {0, 1, 3, 8, 15}) {
            const std::uint8_t *p = bytes.data() + start;
            const auto expected = static_cast<std::uint32_t>(crc32(0L, p, static_cast<uInt>(length)));
            ASSERT_EQ(computeCRC32(p, length), expected) << "length " << length << " from " << start;
        }
    // All-zero and all-one runs, where a wrong initial value would show.
    for (const std::uint8_t fill : {0x00, 0xff}) {
        const std::vector<std::uint8_t> run(4096, fill);
        EXPECT_EQ(computeCRC32(run.data(), run.size()), static_cast<std::uint32_t>(crc32(0L, run.data(), 4096)));
    }
}

} // namespace
} // namespace graph::storage
