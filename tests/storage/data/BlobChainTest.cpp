/*
 * Drives blob chains and zlib compression through their edge cases. A payload is cut into linked
 * Blob records, read back, damaged, refused, updated and deleted, partly through pending records
 * and partly through the file after save and reopen. The chain tests share the fixture's open
 * database, while the CompressionTest cases call the compression functions directly. Payloads come
 * mostly from a seeded generator, so sizes and piece counts repeat from run to run and random
 * content stays incompressible.
 */
#include "BlobChainFixture.hpp"

#include "storage/format/Compression.hpp"
#include "storage/segments/IDAllocator.hpp"

#include <gmock/gmock.h>
#include <zlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace graph::storage::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The fixed seed makes equal calls return equal bytes, so a test may call this again in place of
// keeping the data. Only the low eight bits of each generated number survive the cast.
std::string randomBytes(std::size_t size, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (auto &c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

class BlobChainTest : public OpenStorageTest {};

TEST_F(BlobChainTest, ChainsOfEverySizeReadBackAndAreLinkedBothWays) {
    struct Row {
        std::size_t size;
        bool compress;
        std::vector<std::uint32_t> pieceSizes; // checked when not compressed
    };
    // A plain piece holds up to 206 bytes, and the rows sit on that boundary: 207 bytes spill one
    // byte into a second piece, while 618 fill three exactly with no empty fourth. An empty
    // payload still yields one record of size 0, so a chain has a head to refer to.
    const Row rows[] = {
        {0, false, {0}},
        {0, true, {}},
        {206, false, {206}},
        {207, false, {206, 1}},
        {206 * 3, false, {206, 206, 206}},
        {50000, true, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.size << (row.compress ? " compressed" : " plain"));
        const std::string data = randomBytes(row.size);
        const auto records = chains().createChain(42, 4, data, row.compress);
        ASSERT_FALSE(records.empty());
        // The piece count of a compressed chain depends on the zlib output, so only plain rows
        // state it.
        if (!row.compress) {
            ASSERT_EQ(records.size(), row.pieceSizes.size());
            for (std::size_t i = 0; i < records.size(); ++i)
                EXPECT_EQ(records[i].dataSize, row.pieceSizes[i]);
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            const Blob stored = dm().getBlob(records[i].id);
            EXPECT_EQ(stored.chunkIndex, i);
            // An id of 0 ends the chain in both directions: the head has no previous piece and the
            // tail no next one.
            EXPECT_EQ(stored.prevChunkId, i == 0 ? 0 : records[i - 1].id);
            EXPECT_EQ(stored.nextChunkId, i + 1 < records.size() ? records[i + 1].id : 0);
            // Each piece repeats the length of the whole payload before compression, not its own
            // share or the packed length.
            EXPECT_EQ(stored.totalSize, row.size);
            EXPECT_EQ(stored.compressed, row.compress ? 1 : 0);
            EXPECT_EQ(stored.ownerEntityId, 42);
            EXPECT_EQ(stored.ownerEntityType, 4);
        }
        EXPECT_EQ(chains().readChain(records.front().id), data);
    }
    // Everything reads back the same from the file.
    const auto head = chains().createChain(1, 0, "persisted", true).front().id;
    save();
    reopen();
    EXPECT_EQ(chains().readChain(head), "persisted");
}

TEST_F(BlobChainTest, PayloadLimitIsFiveMegabytesWithOrWithoutCompression) {
    constexpr std::size_t kLimit = 5 * 1024 * 1024;
    const std::string atLimit = randomBytes(kLimit);
    const auto records = chains().createChain(0, 0, atLimit, false);
    EXPECT_EQ(records.size(), 25451u); // 25450 full pieces and 180 bytes
    EXPECT_EQ(chains().readChain(records.front().id), atLimit);

    // The highest blob id is noted before the refusals and compared after them: the size check has
    // to come before ids are handed out, or a refused chain would move the counter.
    const auto blobsBefore = dm().getIdAllocator(kBlobType)->getMaxId();
    const std::string message = "Compressed data exceeds maximum size limit of 5MB";
    EXPECT_THAT([&] { chains().createChain(0, 0, randomBytes(kLimit + 1), false); },
                ThrowsMessage<std::runtime_error>(StrEq(message)));
    // Random bytes do not shrink, so compression cannot rescue them.
    EXPECT_THAT([&] { chains().createChain(0, 0, randomBytes(kLimit + 1), true); },
                ThrowsMessage<std::runtime_error>(StrEq(message)));
    EXPECT_EQ(dm().getIdAllocator(kBlobType)->getMaxId(), blobsBefore) << "a refused chain adds nothing";

    // Far more than the limit is fine when its compressed form fits.
    const std::string zeros(12 * 1024 * 1024, '\0');
    // 12 MiB of zeros pack far below 5 MiB, which shows that the limit applies to the bytes to be
    // stored. totalSize still records the 12582912 original bytes.
    const auto packed = chains().createChain(0, 0, zeros, true);
    EXPECT_EQ(packed.front().totalSize, zeros.size());
    EXPECT_EQ(chains().readChain(packed.front().id), zeros);
}

// Each row damages a stored three-piece chain in a different way; reading must
// fail with a clear error, and the walks that delete must still end.
TEST_F(BlobChainTest, DamagedChainsAreReportedNeverReadAsData) {
    struct Row {
        const char *name;
        bool compress;
        std::function<void(std::vector<Blob> &)> damage; // edits records, then stored
        std::string message;
    };
    // The 500 plain bytes form pieces of 206, 206 and 88. In the loop row the tail points at the
    // head, so the reader, expecting position 3, meets chunkIndex 0. In the impossible size row,
    // 0xFFFFFFF0 is 4294967280, far more than deflate can yield from about 500 bytes, so it is
    // refused by the declared size and not by a failed inflate.
    const Row rows[] = {
        {"wrong position", false, [](auto &r) { r[1].chunkIndex = 5; },
         "Blob chain corrupted: expected position 1 but found 5"},
        {"link to a missing blob", false, [](auto &r) { r[1].nextChunkId = 999999; },
         "Blob chain corrupted: missing blob at position 2"},
        {"loop back to the head", false, [](auto &r) { r[2].nextChunkId = r[0].id; },
         "Blob chain corrupted: expected position 3 but found 0"},
        {"length disagrees with the head", false, [](auto &r) { r[0].totalSize = 1000; },
         "Blob chain corrupted: holds 500 bytes but its head declares 1000"},
        {"damaged compressed byte", true, [](auto &r) { r[1].data[10] ^= 0x5A; }, "Decompression failed"},
        {"impossible inflated size", true, [](auto &r) { r[0].totalSize = 0xFFFFFFF0u; },
         "Blob chain corrupted: declared size 4294967280 cannot come from"},
        {"inflated size too small", true, [](auto &r) { r[0].totalSize -= 1; }, "Decompression failed"},
        {"piece longer than its slot", false, [](auto &r) { r[1].dataSize = 300; },
         "Blob chain corrupted: piece at position 1 declares 300 bytes"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Random bytes keep a compressed chain at three pieces as well.
        auto records = chains().createChain(7, 0, randomBytes(500), row.compress);
        // The damage lambdas index records 0 to 2, so a chain of another length must end the test
        // here.
        ASSERT_EQ(records.size(), 3u);
        row.damage(records);
        for (auto &record : records)
            dm().updateBlob(record);
        EXPECT_THAT([&] { chains().readChain(records[0].id); },
                    ThrowsMessage<std::runtime_error>(HasSubstr(row.message)));
        // Comparing content with a damaged chain answers false where reading it throws.
        EXPECT_FALSE(chains().chainEquals(records[0].id, "anything"));
        // In the loop row an unguarded walk would go round forever; at most three ids means none
        // is gathered twice.
        EXPECT_LE(chains().collectChainIds(records[0].id).size(), 3u);
        // Just the head is checked afterwards, because a cut link leaves the pieces behind it out
        // of reach of the walk.
        chains().deleteChain(records[0].id);
        EXPECT_EQ(dm().getBlob(records[0].id).id, 0);
    }
}

TEST_F(BlobChainTest, ByteFlippedInTheFileIsDetected) {
    const auto records = chains().createChain(0, 0, randomBytes(600), true);
    save();
    // Both positions are worked out after save, when the record has its place in a segment, and
    // before close. The flipped byte lies in the data of the middle piece, so the head itself
    // stays intact.
    const std::uint64_t segment = dm().findSegmentOffset<Blob>(records[1].id);
    const std::uint64_t dataByte = slotPosition<Blob>(records[1].id) + 50 + 10;
    db_.close();
    flipByte(path_, dataByte);
    db_.open(FileStorage::Open);
    EXPECT_THAT([&] { chains().readChain(records[0].id); },
                ThrowsMessage<std::runtime_error>(HasSubstr("Segment data corruption")));

    // With the segment checksum made to match, the stream's own check refuses it.
    db_.close();
    // Once the checksum agrees with the altered bytes, the segment loads and the error has to come
    // from inflating the joined pieces.
    fixUpDataCrc(path_, segment);
    db_.open(FileStorage::Open);
    EXPECT_THAT([&] { chains().readChain(records[0].id); },
                ThrowsMessage<std::runtime_error>(StrEq("Decompression failed")));
}

TEST_F(BlobChainTest, UpdateRewritesOnlyChangedContent) {
    const auto first = chains().createChain(3, 0, "same content", true);
    // Without this save the new chain itself would count as an unsaved change and hide whether the
    // update wrote something.
    save();
    const auto again = chains().updateChain(first.front().id, 3, 0, "same content", true);
    EXPECT_EQ(again.front().id, first.front().id);
    EXPECT_FALSE(dm().hasUnsavedChanges()) << "equal content writes nothing";

    const auto changed = chains().updateChain(first.front().id, 3, 0, randomBytes(700), true);
    EXPECT_NE(changed.front().id, first.front().id);
    EXPECT_EQ(dm().getBlob(first.front().id).id, 0) << "old pieces are deleted";

    // A missing old head is no error for an update, which simply creates a chain, whereas delete
    // and read both throw for the same id.
    const auto fresh = chains().updateChain(999999, 3, 0, "no old head", false);
    EXPECT_EQ(chains().readChain(fresh.front().id), "no old head");
    EXPECT_THAT([&] { chains().deleteChain(999999); },
                ThrowsMessage<std::runtime_error>(StrEq("Head blob not found for deletion: 999999")));
    EXPECT_THAT([&] { chains().readChain(999999); },
                ThrowsMessage<std::runtime_error>(StrEq("Head blob not found: 999999")));
}

TEST(CompressionTest, RoundTripAndRefusals) {
    const std::string text(10000, 'q');
    const std::string packed = compressData(text);
    EXPECT_LT(packed.size(), text.size());
    // The second argument bounds the inflated size: 10000 is just enough for this text and 9999
    // throws. Dropping the last byte cuts into the checksum that ends a zlib stream, so the data
    // would be complete but unverified.
    EXPECT_EQ(decompressData(packed, 10000), text);
    EXPECT_THROW(decompressData(packed, 9999), std::runtime_error) << "inflates beyond the bound";
    EXPECT_THROW(decompressData(packed.substr(0, packed.size() - 1), 10000), std::runtime_error);
    EXPECT_THROW(decompressData(packed + "x", 10000), std::runtime_error) << "trailing bytes";
    EXPECT_EQ(decompressData(compressData(""), 0), "");
}

// Compressing in pieces writes the stream zlib writes in one call (stored
// files hold it), and the caller may stop it between pieces.
TEST(CompressionTest, PiecesGiveTheOneCallStreamAndCanBeStopped) {
    const std::size_t mib = std::size_t{1} << 20;
    // The sizes lie on both sides of 1 MiB, and the last one leaves a short remainder of 17 bytes.
    // Size 0 must still give the valid stream of an empty input.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, mib - 1, mib, 3 * mib + 17}) {
        SCOPED_TRACE(size);
        std::string data = randomBytes(size, static_cast<unsigned>(size));
        for (std::size_t i = 0; i < size; i += 3)
            data[i] = 'a'; // partly compressible, so the stream has matches as well as literals
        // compress takes the buffer capacity in length and replaces it with the bytes written,
        // hence the resize before the comparison.
        uLongf length = compressBound(static_cast<uLong>(size));
        std::string whole(length, '\0');
        ASSERT_EQ(compress(reinterpret_cast<Bytef *>(whole.data()), &length,
                           reinterpret_cast<const Bytef *>(data.data()), static_cast<uLong>(size)),
                  Z_OK);
        whole.resize(length);
        std::size_t seen = 0;
        EXPECT_EQ(compressData(data, [&](std::size_t piece) { seen += piece; }), whole);
        EXPECT_EQ(seen, size);
    }
    const std::string big(3 * mib, 'x');
    std::size_t pieces = 0;
    EXPECT_THROW(compressData(big,
                              [&](std::size_t) {
                                  // Throwing from the callback is how a caller stops the work. The
                                  // exception passes through compressData, and a count of exactly
                                  // 2 shows that no further piece was announced.
                                  if (++pieces == 2)
                                      throw std::runtime_error("stopped");
                              }),
                 std::runtime_error);
    EXPECT_EQ(pieces, 2u);
}

// The counter gives the length compressData's stream has, however the bytes
// arrive, and stops counting once past its limit.
TEST(CompressionTest, CountedLengthMatchesTheStreamAndStopsPastItsLimit) {
    std::mt19937 random(3);
    std::string noise(300000, ' ');
    for (char &c : noise)
        c = static_cast<char>('a' + random() % 26);
    for (const std::string &data : {std::string(), std::string(1000000, 'a'), noise}) {
        // The larger piece takes each input in one add, the smaller one in up to 1000 calls. For
        // the empty string add is not called at all, yet finish must count the empty stream.
        for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{1000}}) {
            CompressedLengthCounter counter(1 << 30);
            for (std::size_t at = 0; at < data.size(); at += piece)
                counter.add(data.data() + at, std::min(piece, data.size() - at));
            EXPECT_EQ(counter.finish(), compressData(data).size()) << data.size() << " in pieces of " << piece;
            EXPECT_FALSE(counter.exceeded());
        }
    }
    // Noise of 26 letters carries about 4.7 bits a letter, so 300000 of them need roughly 176000
    // bytes, well over 50000. The result therefore lands between the limit and the full length.
    CompressedLengthCounter limited(50000);
    limited.add(noise.data(), noise.size());
    EXPECT_TRUE(limited.exceeded());
    EXPECT_GT(limited.finish(), 50000u);
    EXPECT_LT(limited.finish(), compressData(noise).size()) << "counting stopped early";
}

} // namespace
} // namespace graph::storage::testing
