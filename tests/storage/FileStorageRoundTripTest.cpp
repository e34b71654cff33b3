#include "FileStorageFixture.hpp"
#include "StoreFixture.hpp"

#include "core/ThreadPool.hpp"
#include "storage/segments/IDAllocator.hpp"
#include "storage/segments/SegmentTracker.hpp"

#include <gtest/gtest.h>

namespace graph::storage::testing {
namespace {

// Adds all six types, saves, changes every type, saves again.
void runWorkload(FileStorage &storage, Workload &workload) {
    workload.addAll(*storage.getDataManager());
    storage.save();
    workload.mutate(*storage.getDataManager());
    storage.save();
}

TEST(FileStorageRoundTripTest, SavedEntitiesReadBackAfterReopen) {
    graph::testing::TempDir dir;
    const std::string path = dir.file("r.db");
    Workload workload;
    std::vector<std::uint64_t> counters;
    {
        auto storage = openStorage(path, FileStorage::Create);
        runWorkload(*storage, workload);
        EXPECT_GE(storage->getSegmentTracker()->getSegmentsByType(kNodeType).size(), 3u);
        for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
            counters.push_back(storage->getIdAllocator(type)->getMaxId());
        EXPECT_EQ(storedMaxIds(path), counters);
        workload.expectReadBack(*storage->getDataManager());
        storage->close();
    }
    EXPECT_EQ(storedMaxIds(path), counters);
    expectChecksumsMatchDisk(path);

    auto storage = openStorage(path, FileStorage::Open);
    workload.expectReadBack(*storage->getDataManager());
    for (std::uint32_t type = 0; type < kEntityTypeCount; ++type)
        EXPECT_EQ(storage->getIdAllocator(type)->getMaxId(), counters[type]) << "type " << type;
}

// Update and delete jobs run per type on the pool; the file must not depend on
// how they interleave.
TEST(FileStorageRoundTripTest, PoolSizeDoesNotChangeTheFile) {
    graph::testing::TempDir dir;
    auto run = [&](const std::string &name, std::uint64_t threads) {
        const std::string path = dir.file(name);
        concurrent::ThreadPool pool(threads);
        auto storage = openStorage(path, FileStorage::Create);
        storage->setThreadPool(&pool);
        Workload workload;
        runWorkload(*storage, workload);
        storage->close();
        // Each file has an identity of its own (and a tie check over it); the rest must match.
        auto bytes = readBytes(path, 0, fileSize(path));
        std::fill_n(bytes.begin() + FileHeader::kLogTieAt, FileHeader::kLogTieSize, 0);
        return bytes;
    };
    const auto sequential = run("one.db", 1);
    const auto parallel = run("four.db", 4);
    ASSERT_EQ(sequential.size(), parallel.size());
    EXPECT_TRUE(sequential == parallel);
}

} // namespace
} // namespace graph::storage::testing
