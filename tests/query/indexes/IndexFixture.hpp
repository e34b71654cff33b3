#pragma once

#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

#include "storage/FileStorage.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/state/SystemStateManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace graph::query::indexes::testing {

// A database file for label/property index tests. dropIndexes() must release
// every index before the store closes; reopen() saves first.
class IndexFileTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    void TearDown() override { close(); }

    virtual void dropIndexes() {}
    virtual void saveIndexes() {}

    void open() { db_.open(); }
    void close() {
        dropIndexes();
        db_.close();
    }
    void reopen() {
        saveIndexes();
        storage_->save();
        close();
        open();
    }
    const std::shared_ptr<storage::DataManager> &data() { return storage_->getDataManager(); }
    const std::shared_ptr<storage::state::SystemStateManager> &state() { return storage_->getSystemStateManager(); }

    static std::vector<std::int64_t> sorted(std::vector<std::int64_t> ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    graph::testing::TempDir dir_;
    graph::testing::TestDatabase db_{dir_.file("index.db")};
    // The storage under the name the tests use; it follows db_ across reopens.
    std::shared_ptr<storage::FileStorage> &storage_ = db_.storage;
};

} // namespace graph::query::indexes::testing
