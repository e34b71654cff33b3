/*
 * Pins the byte format of the write-ahead log from both sides. Expected bytes are built by hand,
 * field by field, so a change of layout in the engine shows up as a mismatch instead of being
 * mirrored by the test. One test compares a written log with such bytes; the others write two
 * transactions, damage the log on disk and check how many leading records the reader still
 * returns. Every damage case needs a freshly written log or a restored second transaction, since
 * its expected count assumes that nothing else is broken.
 */
#include "WALLogFixture.hpp"

#include "storage/data/FlushSnapshot.hpp"

#include <filesystem>
#include <functional>
#include <limits>

namespace graph::storage::testing {
namespace {

using wal::WALEntityChangeHeader;
using wal::WALRecord;

class WALFormatTest : public WALLogTest {};

// Lays out the 32 bytes in front of each record: length at 0, transaction id at 8, type at 16,
// checksum at 20, all little-endian. The remaining bytes stay zero, which the exact comparison in
// the format test relies on. The length counts this header too, so a record without payload has
// length 32.
std::vector<std::uint8_t> recordHeader(std::uint32_t totalLength, std::int64_t transactionId, std::uint8_t type,
                                       std::uint32_t checksum) {
    std::vector<std::uint8_t> bytes(32, 0);
    putLE(bytes, 0, totalLength);
    putLE(bytes, 8, transactionId);
    bytes[16] = type;
    putLE(bytes, 20, checksum);
    return bytes;
}

// A complete record with a correct checksum over its payload.
std::vector<std::uint8_t> craftRecord(std::uint8_t type, std::int64_t transactionId,
                                      const std::vector<std::uint8_t> &payload) {
    // The checksum covers the payload alone, and a record without payload carries 0.
    auto bytes = recordHeader(static_cast<std::uint32_t>(32 + payload.size()), transactionId, type,
                              payload.empty() ? 0 : crc32Of(payload));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// The payload of an entity change: a 24-byte sub-header (entity type, operation, id at 8, image
// length at 16), then the image. The length field is taken from the image, so a payload built here
// always agrees with itself.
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
        // 32 for the file header, 32 for BEGIN, 32 + 24 + 86 = 142 for the change, 32 for COMMIT
        // and 32 for the rollback make 270. A BEGIN written for transaction 6 would make it 302.
        EXPECT_EQ(log->writtenOffset(), 270u);
    }
    std::vector<std::uint8_t> expected = {'W', 'L', 'O', 'Q', 1, 0, 0, 0};
    expected.resize(32, 0);
    append(expected, recordHeader(32, 5, 1, 0));
    const auto payload = entityPayload(0, 1, 9, image);
    // Pins the encoded node at 86 bytes, which the 270 above depends on.
    ASSERT_EQ(payload.size(), 24u + 86);
    append(expected, recordHeader(32 + 24 + 86, 5, 4, crc32Of(payload)));
    append(expected, payload);
    append(expected, recordHeader(32, 5, 2, 0));
    append(expected, recordHeader(32, 6, 3, 0));
    ASSERT_EQ(expected.size(), 270u);
    EXPECT_EQ(readBytes(logPath(), 0, 270), expected);
    EXPECT_EQ(readBytes(logPath(), 270, 4096), std::vector<std::uint8_t>(4096, 0)) << "zeros follow the records";
}

std::vector<std::uint8_t> le64Bytes(std::int64_t value) {
    std::vector<std::uint8_t> bytes(8);
    putLE(bytes, 0, value);
    return bytes;
}

// Where damage lands decides how much of the log stays valid: 6 records are
// both transactions, 4 the first and the second's BEGIN, 3 the first alone.
// Rows with a fixed-up checksum show that each field check alone ends the log.
TEST_F(WALFormatTest, DamageEndsTheValidLogAtTheDamagedRecord) {
    // A row's damage gets the log's path and is applied to a fresh log of six records. A
    // validRecords of 0 means that the open itself must throw.
    struct Case {
        const char *name;
        std::function<void(const std::string &)> damage;
        std::size_t validRecords;
    };
    // Offsets inside the second transaction: BEGIN takes 32 bytes, the change 32 + 24 + 256 = 312,
    // so COMMIT starts at 344 and the records end at 376.
    constexpr std::uint64_t begin2 = kSecond, change2 = kSecond + 32, commit2 = kSecond + 344, end = kSecond + 376;
    // Overwrites bytes of the second change's payload, counted from the payload's start: 8 is the
    // entity id, 24 + 80 is byte 80 of the image. The inner lambda copies its captures because it
    // outlives this call inside the table.
    const auto field = [](std::uint64_t payloadAt, std::vector<std::uint8_t> bytes) {
        return [=](const std::string &p) { patchLogPayload(p, change2, payloadAt, bytes); };
    };
    // Puts a well-formed change record right behind the last COMMIT, so only the payload's content
    // decides whether it counts as the seventh record.
    const auto appended = [](std::vector<std::uint8_t> payload) {
        return [=](const std::string &p) { writeBytes(p, end, craftRecord(4, 3, payload)); };
    };
    constexpr std::int64_t maxId = WALEntityChangeHeader::kMaxEntityId;
    const std::vector<Case> cases = {
        {"zeros after the last record", [](const std::string &) {}, 6},
        {"torn tail inside a payload", [&](const std::string &p) { resizeFile(p, change2 + 100); }, 4},
        {"torn tail inside a header", [&](const std::string &p) { resizeFile(p, change2 + 10); }, 4},
        {"trailing bytes fewer than a header", [&](const std::string &p) { resizeFile(p, end + 31); }, 6},
        {"flipped byte in an image", [&](const std::string &p) { flipByte(p, change2 + 32 + 24 + 5); }, 4},
        {"flipped byte in a sub-header", [&](const std::string &p) { flipByte(p, change2 + 32 + 8); }, 4},
        {"length below a header",
         [&](const std::string &p) {
             writeBytes(p, change2, {4, 0, 0, 0});
         },
         4},
        {"length past the end",
         [&](const std::string &p) {
             // Little-endian 16777216, far more than the file holds.
             writeBytes(p, change2, {0, 0, 0, 1});
         },
         4},
        {"length shorter than the record",
         [&](const std::string &p) {
             // 256 instead of 312: long enough for both headers, but the checksum would then cover
             // 224 payload bytes instead of 280.
             writeBytes(p, change2, {0, 1, 0, 0});
         },
         4},
        {"checksum on an empty payload",
         [&](const std::string &p) {
             writeBytes(p, begin2 + 20, {1, 0, 0, 0});
         },
         3},
        {"type of a record flipped", [&](const std::string &p) { flipByte(p, begin2 + 16); }, 3},
        {"record type 0", [&](const std::string &p) { writeBytes(p, commit2 + 16, {0}); }, 5},
        {"record type 5", [&](const std::string &p) { writeBytes(p, begin2 + 16, {5}); }, 3},
        {"begin record with a payload", [&](const std::string &p) { writeBytes(p, change2 + 16, {1}); }, 4},
        {"entity change without a payload", [&](const std::string &p) { writeBytes(p, begin2 + 16, {4}); }, 3},
        {"entity type 6", field(0, {6}), 4},
        {"operation 3", field(1, {3}), 4},
        {"entity id 0", field(8, le64Bytes(0)), 4},
        {"entity id -1", field(8, le64Bytes(-1)), 4},
        {"entity id 2^63-1", field(8, le64Bytes(std::numeric_limits<std::int64_t>::max())), 4},
        {"entity id one past the largest", field(8, le64Bytes(maxId + 1)), 4},
        {"entity id the largest", field(8, le64Bytes(maxId)), 6},
        {"data length 0", field(16, {0, 0, 0, 0}), 4},
        {"data length short of the payload", field(16, {255, 0, 0, 0}), 4},
        {"image that does not decode as a node", field(24 + 80, {200}), 4},
        {"crafted record after the log", appended(entityPayload(0, 0, 8, nodeImage(8, 100))), 7},
        {"crafted image longer than a slot", appended(entityPayload(0, 0, 8, nodeImage(8, 257))), 6},
        {"bad magic", [&](const std::string &p) { flipByte(p, 0); }, 0},
        {"version of an older format",
         [&](const std::string &p) {
             writeBytes(p, 4, {2, 0, 0, 0});
         },
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row from a new log, so damage from the row before cannot carry over.
        std::filesystem::remove(logPath());
        writeTwoTransactions();
        c.damage(logPath());
        wal::WALManager reader;
        if (c.validRecords == 0) {
            // A bad header before records: the open refuses the log.
            EXPECT_THROW(reader.open(dbPath()), std::runtime_error);
            continue;
        }
        reader.open(dbPath());
        EXPECT_EQ(reader.readAllRecords().size(), c.validRecords);
        // A damaged tail does not cancel recovery: the records before it still have to be
        // replayed.
        EXPECT_EQ(reader.needsRecovery(), c.validRecords != 0);
    }
}

// Compares the header fields as well as the payload, because a wrong length, id or type would not
// show in any checksum.
bool sameRecord(const WALRecord &a, const WALRecord &b) {
    return a.header.totalLength == b.header.totalLength && a.header.transactionId == b.header.transactionId &&
           a.header.type == b.header.type && a.header.checksum == b.header.checksum && a.payload == b.payload;
}

// No checksum covers a record header. The newest write (the second
// transaction) torn at any byte, the part not written reading as the zeros it
// was written over: the reader stops at the tear and never returns a record
// with other fields than were written.
TEST_F(WALFormatTest, TornNewestWriteNeverYieldsARecordWithWrongFields) {
    writeTwoTransactions();
    resizeFile(logPath(), kSecond + kTransactionSize); // the zeros behind read the same, only slower
    const auto intact = readLog();
    ASSERT_EQ(intact.size(), 6u);
    const auto written = readBytes(logPath(), kSecond, kTransactionSize);
    // Starts at 1 and stops one short of the full size, so every tear loses at least one byte and
    // keeps at least one.
    for (std::uint64_t tear = 1; tear < kTransactionSize; ++tear) {
        for (const bool keepFront : {true, false}) {
            SCOPED_TRACE(std::to_string(tear) + (keepFront ? " kept before the tear" : " kept after the tear"));
            auto torn = written;
            if (keepFront)
                std::fill(torn.begin() + static_cast<std::ptrdiff_t>(tear), torn.end(), 0);
            else
                std::fill(torn.begin(), torn.begin() + static_cast<std::ptrdiff_t>(tear), 0);
            // Rewrites the whole second transaction from the intact copy, so tears do not add up.
            writeBytes(logPath(), kSecond, torn);
            const auto records = readLog();
            // The first transaction lies before the tear and must always survive. With the front
            // kept, a tear at 16 leaves BEGIN with type 0 and yields 3 records; a tear at 17 keeps
            // the type, and the header bytes behind it were zero anyway, so it yields 4.
            ASSERT_GE(records.size(), 3u);
            ASSERT_LE(records.size(), intact.size());
            for (std::size_t i = 0; i < records.size(); ++i)
                EXPECT_TRUE(sameRecord(records[i], intact[i])) << "record " << i;
            // With the front lost, even a tear at 1 clears the low byte of BEGIN's length: 32
            // becomes 0, below a header, and the log ends there however intact the later records
            // are.
            if (!keepFront) {
                EXPECT_EQ(records.size(), 3u);
            }
        }
    }
}

} // namespace
} // namespace graph::storage::testing
