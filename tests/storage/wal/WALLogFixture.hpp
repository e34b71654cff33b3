#pragma once

#include "StoreFixture.hpp"

#include "storage/platform/NativeFile.hpp"
#include "storage/records/Node.hpp"
#include "storage/wal/WALManager.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace graph::storage::testing {

// A log beside a database path that is never created, for tests of the log
// alone. writeTransaction lays out, from offset 32:
//
//   offset  record of transaction id
//       32  BEGIN           (32 bytes)
//       64  ENTITY_CHANGE   (32 + 24 + 256 bytes)
//      376  COMMIT          (32 bytes)
//
// so a second transaction starts at 408 and ends at 784.
class WALLogTest : public ::testing::Test {
protected:
    static constexpr std::uint64_t kTransactionSize = 32 + 312 + 32;
    static constexpr std::uint64_t kSecond = 32 + kTransactionSize;

    void TearDown() override { clearInjectedFailures(); }
    static void clearInjectedFailures() {
        platform::NativeFile::failWritesForTesting(0, 0);
        platform::NativeFile::failSyncsForTesting(0);
    }

    std::string dbPath() const { return dir_.file("g.db"); }
    std::string logPath() const { return dbPath() + "-wal"; }

    std::unique_ptr<wal::WALManager> openLog() {
        auto log = std::make_unique<wal::WALManager>();
        log->open(dbPath());
        return log;
    }
    // A live node's slot image (zero-padded to 256 bytes), so the record passes
    // the reader's decoding check.
    static std::vector<std::uint8_t> nodeImage(std::int64_t id, std::size_t size = 256) {
        Node node(id, 3);
        node.propertyEntityId = 0x1122334455667788;
        std::vector<std::uint8_t> image(std::max(size, Node::kImageSize));
        node.encode(image.data());
        image.resize(size);
        return image;
    }
    void writeTransaction(wal::WALManager &log, std::int64_t id) {
        log.logBegin(id);
        log.logEntityChange(id, 0, EntityChangeType::ADDED, 7, nodeImage(7));
        log.logCommit(id);
    }
    // Transactions 1 and 2, left on disk as after a crash.
    void writeTwoTransactions() {
        auto log = openLog();
        writeTransaction(*log, 1);
        writeTransaction(*log, 2);
    }
    std::vector<wal::WALRecord> readLog() {
        wal::WALManager reader;
        reader.open(dbPath());
        return reader.readAllRecords();
    }

    graph::testing::TempDir dir_;
};

} // namespace graph::storage::testing
