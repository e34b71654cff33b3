// After a rollback the label and property indexes reload from the stored state
// at their next use. A compaction pass closes the data layer's gate and then
// takes index locks to re-file entries, so the reload must wait at the gate
// before it takes its index's lock; the other order leaves the pass and the
// reload waiting for each other.
#include "IndexManagerFixture.hpp"

#include "storage/data/PassGate.hpp"
#include "support/Watchdog.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace graph::query::indexes::testing {
namespace {

using namespace std::chrono_literals;

using graph::testing::Watchdog;

TEST_F(IndexManagerTest, AReloadAfterARollbackWaitsAtTheGateBeforeTheIndexLock) {
    ASSERT_TRUE(indexes().createIndex("", "node", "P", ""));
    ASSERT_TRUE(indexes().createIndex("", "node", "P", "x"));
    const std::int64_t a = addNode("P", {{"x", PropertyValue(std::int64_t{1})}});
    storage_->save();
    for (int round = 0; round < 2; ++round) {
        {
            auto txn = transactions_->beginTransaction();
            addNode("P", {{"x", PropertyValue(std::int64_t{2})}});
            txn.rollback();
        }
        const Watchdog watchdog("an index reload against a closed gate");
        storage::PassGate &gate = data().getPassGate();
        ASSERT_TRUE(gate.tryClose());
        std::atomic<bool> answered{false};
        std::thread user([&] {
            const bool found = round == 0 ? indexes().hasPropertyIndex("node", "x") : indexes().hasLabelIndex("node");
            EXPECT_TRUE(found);
            answered = true;
        });
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(answered.load()) << "the reload did not wait for the closed gate";
        // As the pass does, on the thread that closed the gate: take the index locks.
        EXPECT_EQ(indexes().findNodeIdsByProperty("x", PropertyValue(std::int64_t{1})), std::vector<std::int64_t>{a});
        EXPECT_EQ(indexes().findNodeIdsByLabel("P"), std::vector<std::int64_t>{a});
        gate.open();
        user.join();
        EXPECT_TRUE(answered.load());
    }
}

} // namespace
} // namespace graph::query::indexes::testing
