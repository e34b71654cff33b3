// A segment the allocator appends is zero-filled, so the tracker knows its
// checksums without reading it; every later write, failed ones included, must
// leave the kept checksums equal to what the file holds.
#include "FileStorageFixture.hpp"
#include "StoreFixture.hpp"

#include "core/ThreadPool.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/records/Node.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace graph::storage::testing {
namespace {

using platform::NativeFile;

std::vector<Node> labelledNodes(std::int64_t first, std::int64_t last, std::int64_t label) {
    std::vector<Node> records;
    for (std::int64_t id = first; id <= last; ++id)
        records.emplace_back(id, label);
    return records;
}

// Each cached header's data checksum equals the CRC-32 of its data area as the
// file holds it now.
void expectTrackerMatchesFile(SegmentTracker &tracker, const std::string &path) {
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type) {
        for (const SegmentHeader &header : tracker.getSegmentsByType(type)) {
            auto data = readBytes(path, header.segmentOffset + kSegmentHeaderSize, kSegmentDataSize);
            data.resize(kSegmentDataSize, 0);
            EXPECT_EQ(header.dataCrc, crc32Of(data)) << "segment at " << header.segmentOffset;
        }
    }
}

// Writes into segments appended by this process, each followed by a save; the
// checksums the tracker keeps must stay those of the file, and the file must
// read back after a reopen.
TEST(NewSegmentChecksumTest, KeptChecksumsOfAppendedSegmentsMatchTheFile) {
    struct Row {
        const char *name;
        std::function<void(TestStore &)> writes;
    };
    const Row rows[] = {
        {"whole segment in one write", [](TestStore &s) { s.place(labelledNodes(1, 512, 2)); }},
        {"runs across saves",
         [](TestStore &s) {
             s.place(labelledNodes(1, 100, 2));
             s.save();
             s.place(labelledNodes(101, 300, 3));
             s.save();
             s.place(labelledNodes(301, 600, 4));
         }},
        {"slots rewritten after the append",
         [](TestStore &s) {
             s.place(labelledNodes(1, 700, 2));
             const auto images = labelledNodes(600, 609, 9);
             std::vector<std::uint8_t> bytes;
             for (const Node &node : images) {
                 const auto image = serializeEntity(node, kSlotSize);
                 bytes.insert(bytes.end(), image.begin(), image.end());
             }
             const std::uint64_t tail = s.tracker->getChainTail(entityTypeOf<Node>);
             s.tracker->writeSlotImages(tail, 87, bytes.data(), bytes.size());
         }},
        {"freed segment taken again keeps its former bytes",
         [](TestStore &s) {
             s.place(labelledNodes(1, 1024, 2));
             s.save();
             const std::uint64_t head = s.tracker->getChainHead(entityTypeOf<Node>);
             s.segments->freeSegment(head);
             s.save();
             s.place(labelledNodes(2000, 2009, 5));
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        graph::testing::TempDir dir;
        TestStore store(dir.file("n.db"));
        store.create();
        row.writes(store);
        store.save();
        expectTrackerMatchesFile(*store.tracker, store.path());
        store.close();
        expectChecksumsMatchDisk(store.path());
        store.open();
        const std::uint64_t tail = store.tracker->getChainTail(entityTypeOf<Node>);
        EXPECT_NO_THROW(store.tracker->readEntity<Node>(tail, 0, kSlotSize));
    }
}

// A save that appends segments fails at a positional write (a whole segment's
// slots, a held run of slots, a header); the retry and a further round of
// changes must leave the tracker's checksums equal to a fresh read of the file.
TEST(NewSegmentChecksumTest, FailedWriteInASaveThatAppendsSegmentsLeavesTrueChecksums) {
    constexpr std::uint32_t kAlways = std::numeric_limits<std::uint32_t>::max();
    struct Row {
        const char *name;
        std::uint32_t skip;
        std::uint32_t fail;
    };
    const Row rows[] = {{"first segment's slots", 0, 1},
                        {"after a whole segment", 1, 1},
                        {"later segments", 4, 2},
                        {"from the header flush on", 8, kAlways}};
    concurrent::ThreadPool pool(4);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        graph::testing::TempDir dir;
        const std::string path = dir.file("f.db");
        auto storage = openStorage(path, FileStorage::Create);
        storage->setThreadPool(&pool);
        Workload workload;
        workload.addAll(*storage->getDataManager());
        NativeFile::failWritesForTesting(row.skip, row.fail);
        EXPECT_THROW(storage->save(), std::runtime_error);
        NativeFile::failWritesForTesting(0, 0);

        storage->save();
        expectTrackerMatchesFile(*storage->getSegmentTracker(), path);
        workload.mutate(*storage->getDataManager());
        storage->save();
        expectTrackerMatchesFile(*storage->getSegmentTracker(), path);
        storage->close();
        expectChecksumsMatchDisk(path);
        storage = openStorage(path, FileStorage::Open);
        workload.expectReadBack(*storage->getDataManager());
    }
}

} // namespace
} // namespace graph::storage::testing
