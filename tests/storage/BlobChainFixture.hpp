#pragma once

#include "FileStorageFixture.hpp"
#include "StoreFixture.hpp"

#include "storage/FileStorage.hpp"
#include "storage/data/BlobChainManager.hpp"
#include "storage/data/BlobManager.hpp"
#include "storage/data/DataManager.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace graph::storage::testing {

// A database file opened through FileStorage, so that saves write pending
// changes for real and reopening rebuilds everything from the file.
class OpenStorageTest : public ::testing::Test {
protected:
    void SetUp() override { db_.open(FileStorage::Create); }

    DataManager &dm() { return db_.data(); }
    BlobChainManager &chains() { return *dm().getBlobChainManager(); }
    void save() { db_.storage->save(); }
    void reopen() { db_.reopen(); }
    // Byte position of a field of a saved record in the file.
    template <typename T>
    std::uint64_t slotPosition(std::int64_t id) {
        const std::uint64_t segment = dm().findSegmentOffset<T>(id);
        const auto startId = getLE<std::int64_t>(readBytes(path_, segment, kSegmentHeaderSize), 24);
        return segment + kSegmentHeaderSize + static_cast<std::uint64_t>(id - startId) * kSlotSize;
    }

    graph::testing::TempDir dir_;
    std::string path_ = dir_.file("chains.db");
    graph::testing::TestDatabase db_{path_};
};

} // namespace graph::storage::testing
