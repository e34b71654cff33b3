/*
 * Pins down the log format byte by byte and shows how a reader treats a damaged log. The expected
 * bytes are put together by hand with the helpers below and compared with what the log wrote, so a
 * change of layout fails even if writer and reader still agree with each other. The second test
 * writes two transactions, damages the file at a chosen offset and counts the records a fresh
 * reader still accepts.
 */
#include "WALLogFixture.hpp"

#include "storage/FlushSnapshot.hpp"

#include <filesystem>
#include <functional>

namespace graph::storage::testing {
namespace {

class WALFormatTest : public WALLogTest {};

// Lays out a 32-byte header: length at 0, transaction at 8, type at 16, checksum at 20, and zero
// elsewhere. The length counts the header itself, so a record without payload has 32.
std::vector<std::uint8_t> recordHeader(std::uint32_t totalLength, std::int64_t transactionId, std::uint8_t type,
                                       std::uint32_t checksum) {
    std::vector<std::uint8_t> bytes(32, 0);
    putLE(bytes, 0, totalLength);
    putLE(bytes, 8, transactionId);
    bytes[16] = type;
    putLE(bytes, 20, checksum);
    return bytes;
}

// A 24-byte sub-header comes before the image: entity type at 0, operation at 1, identifier at 8,
// image size at 16. The bytes between stay zero and are covered by the checksum.
std::vector<std::uint8_t> entityPayload(std::uint8_t entityType, std::uint8_t operation, std::int64_t id,
                                        const std::vector<std::uint8_t> &image) {
    std::vector<std::uint8_t> payload(24, 0);
    payload[0] = entityType;
    payload[1] = operation;
    putLE(payload, 8, id);
    putLE(payload, 16, static_cast<std::uint32_t>(image.size()));
    payload.insert(payload.end(), image.begin(), image.end());
    return payload;
}

void append(std::vector<std::uint8_t> &to, const std::vector<std::uint8_t> &bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// The bytes another reader of the format expects: a version-1 header and
// records whose reserved bytes are zero, images at their encoded length.
TEST_F(WALFormatTest, LogIsWrittenInTheExactFileFormat) {
    Node node(9, 3);
    node.firstOutEdgeId = 4;
    std::vector<std::uint8_t> image(Node::kImageSize);
    node.encode(image.data());
    {
        auto log = openLog();
        FlushSnapshot snapshot;
        snapshot.nodes.emplace(9, DirtyEntry<Node>(EntityChangeType::UPDATED, node));
        log->logBegin(5);
        log->logImages(5, snapshot);
        log->logCommit(5);
        log->logBegin(6);
        log->logRollback(6); // the unwritten BEGIN is dropped, the rollback record written
        // The file header, BEGIN, the change, COMMIT and ROLLBACK add up to 32 + 32 + 142 + 32 +
        // 32 = 270.
        EXPECT_EQ(log->writtenOffset(), 270u);
    }
    std::vector<std::uint8_t> expected = {'W', 'L', 'O', 'Q', 1, 0, 0, 0};
    expected.resize(32, 0);
    append(expected, recordHeader(32, 5, 1, 0));
    const auto payload = entityPayload(0, 1, 9, image);
    ASSERT_EQ(payload.size(), 24u + 86);
    // The checksum covers the sub-header and the image but not the record header; records without
    // payload carry 0.
    append(expected, recordHeader(32 + 24 + 86, 5, 4, crc32Of(payload)));
    append(expected, payload);
    append(expected, recordHeader(32, 5, 2, 0));
    append(expected, recordHeader(32, 6, 3, 0));
    ASSERT_EQ(expected.size(), 270u);
    EXPECT_EQ(readBytes(logPath(), 0, 270), expected);
    EXPECT_EQ(readBytes(logPath(), 270, 4096), std::vector<std::uint8_t>(4096, 0)) << "zeros follow the records";
}

// Where damage lands decides how much of the log stays valid: 6 records are
// both transactions, 4 the first and the second's BEGIN, 3 the first alone.
TEST_F(WALFormatTest, DamageEndsTheValidLogAtTheDamagedRecord) {
    struct Case {
        const char *name;
        std::function<void(const std::string &)> damage;
        std::size_t validRecords;
    };
    // The second transaction is a BEGIN of 32 bytes, a change of 312 and a COMMIT of 32, so it
    // ends 376 bytes after its start.
    constexpr std::uint64_t begin2 = kSecond, change2 = kSecond + 32, end = kSecond + 376;
    // Lengths are little-endian: {4, 0, 0, 0} is 4, less than a header; {0, 0, 0, 1} is 16777216,
    // beyond the file; {0, 1, 0, 0} is 256, which fits but cuts the 312-byte record short. The
    // offset change2 + 32 + 24 + 5 skips header and sub-header and hits byte 5 of the image.
    const std::vector<Case> cases = {
        {"zeros after the last record", [](const std::string &) {}, 6},
        {"torn tail inside a payload", [&](const std::string &p) { resizeFile(p, change2 + 100); }, 4},
        {"torn tail inside a header", [&](const std::string &p) { resizeFile(p, change2 + 10); }, 4},
        {"trailing bytes fewer than a header", [&](const std::string &p) { resizeFile(p, end + 31); }, 6},
        {"flipped byte in an image", [&](const std::string &p) { flipByte(p, change2 + 32 + 24 + 5); }, 4},
        {"flipped byte in a sub-header", [&](const std::string &p) { flipByte(p, change2 + 32 + 8); }, 4},
        {"length below a header", [&](const std::string &p) { writeBytes(p, change2, {4, 0, 0, 0}); }, 4},
        {"length past the end", [&](const std::string &p) { writeBytes(p, change2, {0, 0, 0, 1}); }, 4},
        {"length shorter than the record", [&](const std::string &p) { writeBytes(p, change2, {0, 1, 0, 0}); }, 4},
        {"checksum on an empty payload", [&](const std::string &p) { writeBytes(p, begin2 + 20, {1, 0, 0, 0}); }, 3},
        {"bad magic", [&](const std::string &p) { flipByte(p, 0); }, 0},
        {"version of an older format", [&](const std::string &p) { writeBytes(p, 4, {2, 0, 0, 0}); }, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a newly written log, so damage does not add up.
        std::filesystem::remove(logPath());
        writeTwoTransactions();
        c.damage(logPath());
        wal::WALManager reader;
        reader.open(dbPath());
        EXPECT_EQ(reader.readAllRecords().size(), c.validRecords);
        // One valid record is enough to ask for recovery, even if no commit follows it.
        EXPECT_EQ(reader.needsRecovery(), c.validRecords != 0);
    }
}

} // namespace
} // namespace graph::storage::testing
