#include "StoreFixture.hpp"
#include "TransactionFixture.hpp"

#include "storage/platform/NativeFile.hpp"
#include "storage/wal/WALFormat.hpp"

#include <gtest/gtest.h>

#include <set>

namespace graph::storage::testing {
namespace {

using platform::NativeFile;

PropertyMap textProps(std::int64_t n, std::size_t textLength) {
    return {{"n", PropertyValue(n)}, {"text", PropertyValue(std::string(textLength, static_cast<char>('a' + n % 26)))}};
}

class WALReplayTest : public TransactionTest {
protected:
    void TearDown() override {
        NativeFile::failWritesForTesting(0, 0);
        TransactionTest::TearDown();
    }
    std::set<std::uint8_t> loggedEntityKinds() {
        std::set<std::uint8_t> kinds;
        for (const auto &record : log_->readAllRecords())
            if (record.header.type == wal::WALRecordType::ENTITY_CHANGE)
                kinds.insert(wal::WALEntityChangeHeader::decode(record.payload.data()).entityType);
        return kinds;
    }
    GraphDump reopenCopy() {
        crashCopy(dir_.file("crash.db"));
        return TransactionTest::reopenCopy(dir_.file("crash.db"));
    }
};

// The save fails at its first write, so the file holds nothing of the commit:
// every record of all six kinds comes back from its logged image alone (images
// are logged at their serialized length, shorter than a slot).
TEST_F(WALReplayTest, CommitThatNeverReachedTheFileIsReplayedForEveryEntityKind) {
    {
        auto first = manager_->beginTransaction();
        addEdge(addNode(textProps(1, 10)), addNode(textProps(2, 10)));
        first.commit(); // the log file now has its first chunk: the next log write is one write
    }
    auto txn = manager_->beginTransaction();
    const std::int64_t a = addNode(textProps(5, 3000));
    addEdge(a, 1, textProps(6, 20));
    data().setStateProperties("test.state", textProps(7, 900), false);
    const std::int64_t token = data().getOrCreateTokenId("ReplayedLabel");
    NativeFile::failWritesForTesting(1, 1);
    EXPECT_NO_THROW(txn.commit()); // durable in the log; the save failed
    NativeFile::failWritesForTesting(0, 0);
    const GraphDump expected = dump();
    const PropertyMap state = data().getStateProperties("test.state");
    ASSERT_EQ(loggedEntityKinds().size(), static_cast<std::size_t>(kEntityTypeCount))
        << "the commit must log every kind";

    const GraphDump recovered = reopenCopy();
    expectSameGraph(recovered, expected);
    EXPECT_EQ(data().getStateProperties("test.state"), state);
    EXPECT_EQ(data().getTokenId("ReplayedLabel"), token);
    EXPECT_TRUE(log_->readAllRecords().empty());
}

} // namespace
} // namespace graph::storage::testing
