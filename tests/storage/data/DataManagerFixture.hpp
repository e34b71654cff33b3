#pragma once

#include "StoreFixture.hpp"

#include "storage/data/DataManager.hpp"
#include "storage/data/PagePool.hpp"
#include "storage/data/PersistenceManager.hpp"

#include <gtest/gtest.h>

namespace graph::storage::testing {

// A segment store with a DataManager wired over it the way the storage opens a
// file: the manager's segment index is fed from the chains, then initialized.
// Stored entities are placed with TestStore::place, bypassing the save path.
class DataManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_.create();
        attach();
    }
    void TearDown() override { dm_.reset(); }

    void attach(std::uint64_t pageCapacity = 10000) {
        dm_ = std::make_shared<DataManager>(store_.stream, pageCapacity, &store_.header, store_.ids, store_.tracker,
                                            store_.io);
        auto index = dm_->getSegmentIndexManager();
        std::array<const std::uint64_t *, kEntityTypeCount> heads{};
        for (std::uint32_t t = 0; t < kEntityTypeCount; ++t)
            heads[t] = &store_.header.chainHeads[t];
        index->setChainHeads(heads, true);
        for (std::uint32_t t = 0; t < kEntityTypeCount; ++t)
            index->replaceTypeEntries(
                t, SegmentIndexManager::scanChain(*store_.tracker, store_.header.chainHeads[t]).second);
        dm_->initialize(true);
        dm_->setDeletionsPendingFlag(&deletionsPending_);
    }
    void saveAndReopen(std::uint64_t pageCapacity = 10000) {
        store_.save();
        dm_.reset();
        store_.reopen();
        attach(pageCapacity);
    }

    // Nodes 1..count stored in the file, each with propertyEntityId = id * 10.
    void storeNodes(std::int64_t count, std::int64_t firstId = 1) {
        std::vector<Node> nodes(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            nodes[static_cast<std::size_t>(i)].id = firstId + i;
            nodes[static_cast<std::size_t>(i)].propertyEntityId = (firstId + i) * 10;
        }
        store_.place(nodes);
    }

    template <typename T>
    std::optional<DirtyEntry<T>> pending(std::int64_t id) {
        return dm_->getPersistenceManager()->getDirtyInfo<T>(id);
    }

    graph::testing::TempDir dir_;
    TestStore store_{dir_.file("dm.db")};
    std::shared_ptr<DataManager> dm_;
    std::atomic<bool> deletionsPending_{false};
};

// The slot image of a record: equal images mean equal stored fields.
template <typename T>
std::vector<std::uint8_t> imageOf(const T &record) {
    return serializeEntity(record, kSlotSize);
}

} // namespace graph::storage::testing
