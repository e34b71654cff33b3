/*
 * Checks the 128-byte header at the start of a database file: what a new file contains, which
 * damage stops it from opening, and how the header checksum is computed. Each test makes its own
 * store in a temporary directory, and the damage cases edit the closed file on disk before opening
 * it again.
 */
#include "StoreFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace graph::storage::testing {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(FileHeaderTest, NewFileIsExactlyTheInitialHeader) {
    graph::testing::TempDir dir;
    TestStore store(dir.file("x.db"));
    store.create();

    // Everything is zero except the magic at the start and the version 3 at offset 104, low byte
    // first; the checksum at 108 starts as 0.
    std::vector<uint8_t> expected(128, 0);
    const std::string magic = "<QOB-DB>";
    std::copy(magic.begin(), magic.end(), expected.begin());
    expected[104] = 3;
    // Asks for more than 128 bytes, so anything written after the header would make the result
    // longer and fail.
    EXPECT_EQ(readBytes(store.path(), 0, 1000), expected);
}

TEST(FileHeaderTest, OpenChecksSizeMagicAndVersion) {
    struct Row {
        const char *name;
        std::function<void(const std::string &)> damage;
        const char *message; // nullptr: opens
    };
    // 127 is one byte short of a header. Versions on both sides of 3 are refused, so the check is
    // for equality and not a minimum. A changed checksum field at 108 does not stop the file from
    // opening.
    const Row rows[] = {
        {"empty file", [](const std::string &p) { resizeFile(p, 0); },
         "Database integrity error: File is empty or truncated."},
        {"127 bytes", [](const std::string &p) { resizeFile(p, 127); },
         "Database integrity error: File is empty or truncated."},
        {"bad magic", [](const std::string &p) { flipByte(p, 3); }, "Invalid file format: Magic number mismatch."},
        {"version 2",
         [](const std::string &p) {
             writeBytes(p, 104, {2, 0, 0, 0});
         },
         "Unsupported file format version: 2 (expected 3)"},
        {"version 4",
         [](const std::string &p) {
             writeBytes(p, 104, {4, 0, 0, 0});
         },
         "Unsupported file format version: 4 (expected 3)"},
        {"wrong header checksum",
         [](const std::string &p) {
             writeBytes(p, 108, {1, 2, 3, 4});
         },
         nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        graph::testing::TempDir dir;
        TestStore store(dir.file("x.db"));
        store.create();
        // Closing first lets the damage go into a finished file, which open() then has to read
        // afresh.
        store.close();
        row.damage(store.path());
        if (row.message)
            EXPECT_THAT([&] { store.open(); }, ThrowsMessage<std::runtime_error>(StrEq(row.message)));
        else
            EXPECT_NO_THROW(store.open());
    }
}

TEST(FileHeaderTest, ManagerRefusesAClosedStream) {
    FileHeader header;
    // A default-constructed stream has no file behind it; the constructor must throw before trying
    // to read.
    auto closed = std::make_shared<platform::FileReadStream>();
    EXPECT_THAT(
        [&] { FileHeaderManager(closed, &header); },
        ThrowsMessage<std::runtime_error>(StrEq("Invalid or closed file handle provided to FileHeaderManager")));
}

TEST(FileHeaderTest, ChecksumIsTheCrcOfTheSegmentChecksumsInLittleEndian) {
    graph::testing::TempDir dir;
    TestStore store(dir.file("x.db"));
    store.create();
    store.headerManager->updateChecksum({});
    EXPECT_EQ(store.header.checksum, 0u);
    // Each value enters the CRC with its low byte first, in list order: 0x04030201 becomes 01 02
    // 03 04. With no segments the result is 0.
    store.headerManager->updateChecksum({0x04030201, 0xAABBCCDD});
    EXPECT_EQ(store.header.checksum, crc32Of({0x01, 0x02, 0x03, 0x04, 0xDD, 0xCC, 0xBB, 0xAA}));
}

} // namespace
} // namespace graph::storage::testing
