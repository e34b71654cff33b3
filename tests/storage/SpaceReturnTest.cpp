// Space given back after a large delete: saves go on compacting while passes
// still win space, the file shrinks, and segments freed once stay freed.
#include "TransactionFixture.hpp"

#include "storage/segments/SegmentTracker.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace graph::storage::testing {
namespace {

constexpr int kSpaceNodes = 6000;

bool keptAfterDelete(int k) { return k % 10 == 0; }

PropertyMap spaceProperties(int k) {
    PropertyMap properties{{"k", PropertyValue(std::int64_t{k})}};
    if (k % 3 == 0)
        properties["text"] = PropertyValue(std::string(600, static_cast<char>('a' + k % 26)));
    return properties;
}

class SpaceReturnTest : public TransactionTest {
protected:
    // Nodes k in [0, kSpaceNodes) for which keep(k), chained by edges.
    void build(bool (*keep)(int)) {
        auto txn = manager_->beginTransaction();
        std::int64_t previous = 0;
        for (int k = 0; k < kSpaceNodes; ++k) {
            if (!keep(k))
                continue;
            const std::int64_t id = addNode(spaceProperties(k));
            ids_[k] = id;
            if (previous != 0)
                addEdge(previous, id);
            previous = id;
        }
        txn.commit();
        storage_->checkedFlush();
    }

    void deleteAllBut(bool (*keep)(int)) {
        auto txn = manager_->beginTransaction();
        for (const auto &[k, id] : ids_) {
            if (keep(k))
                continue;
            Node node = data().getNode(id);
            data().deleteNode(node);
        }
        txn.commit();
    }

    std::uintmax_t fileSize() const { return std::filesystem::file_size(path_); }

    std::map<int, std::int64_t> ids_;
};

// 90 % deleted, then only saves: each pass that wins space is followed by
// another at the next save, until the file is within a few segments of one
// built with the survivors alone. The segments freed on the way are not
// reclaimed again at later opens.
TEST_F(SpaceReturnTest, IdleFileReachesItsPackedSizeWithinAFewSaves) {
    build(keptAfterDelete);
    close();
    const std::uintmax_t packedSize = fileSize();
    std::filesystem::remove(path_);
    ids_.clear();
    open(path_);

    build([](int) { return true; });
    const std::uintmax_t fullSize = fileSize();
    storage_->setCompactionEnabled(true);
    deleteAllBut(keptAfterDelete);
    std::vector<std::uintmax_t> sizes{fullSize};
    for (int save = 0; save < 6 && storage_->hasPendingDeletions(); ++save) {
        storage_->checkedFlush();
        sizes.push_back(fileSize());
        EXPECT_LE(sizes.back(), sizes[sizes.size() - 2]) << "save " << save;
    }
    EXPECT_FALSE(storage_->hasPendingDeletions()) << "passes still pending after six saves";
    const GraphDump expected = dump();
    std::string trace;
    for (auto size : sizes)
        trace += " " + std::to_string(size);
    EXPECT_LE(sizes.back(), packedSize + 4 * kSegmentSize) << "sizes:" << trace << "; packed " << packedSize;
    EXPECT_GE(sizes.size(), 2u);

    close();
    for (int reopen = 0; reopen < 2; ++reopen) {
        SCOPED_TRACE("reopen " + std::to_string(reopen + 1));
        graph::testing::TestDatabase bare(path_);
        bare.open();
        EXPECT_EQ(bare.storage->reclaimUnreachableSegments(), 0u) << "compaction's segments were freed once";
        expectSameGraph(dumpGraph(bare.data()), expected);
        bare.close();
    }
    open(path_);
    expectSameGraph(dump(), expected);
}

} // namespace
} // namespace graph::storage::testing
