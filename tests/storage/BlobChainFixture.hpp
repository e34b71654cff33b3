#pragma once

#include "FileStorageFixture.hpp"
#include "StoreFixture.hpp"

#include "storage/FileStorage.hpp"
#include "storage/data/BlobChainManager.hpp"
#include "storage/data/BlobManager.hpp"
#include "storage/data/DataManager.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace graph::storage::testing {

// A database file opened through FileStorage, so that saves write pending
// changes for real and reopening rebuilds everything from the file.
class OpenStorageTest : public ::testing::Test {
protected:
    void SetUp() override { storage_ = openStorage(path_, FileStorage::Create); }

    DataManager &dm() { return *storage_->getDataManager(); }
    BlobChainManager &chains() { return *dm().getBlobChainManager(); }
    void save() { storage_->save(); }
    void reopen() {
        storage_->close();
        storage_.reset();
        storage_ = openStorage(path_, FileStorage::Open);
    }
    // Byte position of a field of a saved record in the file.
    template <typename T>
    std::uint64_t slotPosition(std::int64_t id) {
        const std::uint64_t segment = dm().findSegmentOffset<T>(id);
        const auto startId = getLE<std::int64_t>(readBytes(path_, segment, kSegmentHeaderSize), 24);
        return segment + kSegmentHeaderSize + static_cast<std::uint64_t>(id - startId) * kSlotSize;
    }

    graph::testing::TempDir dir_;
    std::string path_ = dir_.file("chains.db");
    std::unique_ptr<FileStorage> storage_;
};

} // namespace graph::storage::testing
