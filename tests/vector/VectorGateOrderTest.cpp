// A compaction pass closes the data layer's gate and then re-files the nodes it
// moved, which removes and re-adds their vectors under the vector index's lock.
// A search whose first use loads the index through the data layer must
// therefore wait at the gate before it takes that lock; the other order leaves
// the pass and the search waiting for each other.
#include "VectorFixture.hpp"

#include "storage/data/PassGate.hpp"
#include "support/Watchdog.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace graph::vector::testing {
namespace {

using namespace std::chrono_literals;

class VectorGateOrderTest : public VectorDatabaseTest {};

TEST_F(VectorGateOrderTest, AFirstSearchWaitsAtTheGateBeforeTheIndexLock) {
    addVectorNode("Doc", {0, 0, 0, 0});
    ASSERT_TRUE(indexes().createVectorIndex("v", "Doc", "embedding", 4, "L2"));
    const std::int64_t b = addVectorNode("Doc", {1, 0, 0, 0});
    reopen();
    const std::shared_ptr<DiskANNIndex> v = index("v"); // built, not loaded before its first use
    ASSERT_TRUE(v);

    const graph::testing::Watchdog watchdog("a first vector search against a closed gate");
    storage::PassGate &gate = data().getPassGate();
    ASSERT_TRUE(gate.tryClose());
    std::atomic<bool> answered{false};
    std::vector<DiskANNIndex::Candidate> found;
    std::thread user([&] {
        found = v->search({1, 0, 0, 0}, 1);
        answered = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(answered.load()) << "the search did not wait for the closed gate";
    // As the pass does, on the thread that closed the gate: take the index's lock.
    EXPECT_EQ(v->size(), 2u);
    gate.open();
    user.join();
    ASSERT_TRUE(answered.load());
    EXPECT_EQ(idsOf(found), std::vector<std::int64_t>{b});
}

} // namespace
} // namespace graph::vector::testing
