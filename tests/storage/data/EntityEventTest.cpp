/*
 * Checks the events and validations that entity changes set off. Validators run before a change is
 * stored and can refuse it by throwing; observers are told afterwards, in the order they were
 * registered. The fixture registers a recording observer and validator before a test adds its
 * data, so tests clear the event list after their setup. Later tests cover observers that write,
 * throw or block during a notification, which limits how the dispatcher may use locks.
 */
#include "GraphFixture.hpp"
#include "RecordingObserver.hpp"

#include "storage/constraints/IEntityValidator.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace graph::storage::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Refuses a node carrying the property "bad"; records what property changes it saw.
class RecordingValidator : public constraints::IEntityValidator {
public:
    void validateNodeInsert(const Node &, const PropertyMap &properties) override {
        if (properties.count("bad") != 0)
            throw std::runtime_error("Constraint violation: bad");
    }
    void validateNodeUpdate(const Node &oldNode, const PropertyMap &oldProperties,
                            const PropertyMap &newProperties) override {
        // Taken from the node itself, so a test can check that it agrees with the old map passed
        // beside it.
        oldNodeMap = oldNode.getProperties();
        seenOld = oldProperties;
        seenNew = newProperties;
    }
    void validateEdgeInsert(const Edge &, const PropertyMap &) override {}
    void validateEdgeUpdate(const Edge &, const PropertyMap &, const PropertyMap &) override {}

    PropertyMap oldNodeMap, seenOld, seenNew;
};

class EntityEventTest : public GraphTest {
protected:
    void SetUp() override {
        // The base class must run first because it provides dm_, whose dispatcher is used next.
        GraphTest::SetUp();
        dm_->getEventDispatcher().registerObserver(observer);
        dm_->getEventDispatcher().registerValidator(validator);
    }

    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
    std::shared_ptr<RecordingValidator> validator = std::make_shared<RecordingValidator>();
};

TEST_F(EntityEventTest, AddingAnEdgeNotifiesTheRelinkedRecordsThenTheAddition) {
    const std::int64_t s = addNode(), t = addNode(), x = addNode();
    // These two edges give s an outgoing edge and t an incoming one, so adding s to t has to
    // relink an existing head on both sides.
    const std::int64_t outHead = addEdge(s, x);
    const std::int64_t inHead = addEdge(x, t);
    observer->events.clear();
    const std::int64_t e = addEdge(s, t);
    auto tag = [](const char *kind, std::int64_t id) { return kind + std::to_string(id); };
    // The outgoing side comes first, then the incoming side, then the new edge. With s=1, t=2 and
    // edges 1, 2 and 3 the list reads edge~ 1, node~ 1, edge~ 2, node~ 2, edge~ 3, edge+ 3.
    EXPECT_THAT(observer->events, ElementsAre(tag("edge~ ", outHead), tag("node~ ", s), tag("edge~ ", inHead),
                                              tag("node~ ", t), tag("edge~ ", e), tag("edge+ ", e)));
}

TEST_F(EntityEventTest, ValidatorsSeeTheMapThatIsStoredAndObserversOneUpdate) {
    const std::int64_t n = addNode();
    dm_->addNodeProperties(n, {{"a", PropertyValue(std::int64_t{1})}, {"b", PropertyValue(std::int64_t{2})}});
    observer->events.clear();
    // Overwrites b, adds c and leaves out a, which must survive. The validator has to see all
    // three properties, not just the two passed here.
    dm_->addNodeProperties(n, {{"b", PropertyValue(std::int64_t{3})}, {"c", PropertyValue("x")}});

    const PropertyMap merged{
        {"a", PropertyValue(std::int64_t{1})}, {"b", PropertyValue(std::int64_t{3})}, {"c", PropertyValue("x")}};
    EXPECT_EQ(validator->seenNew, merged);
    EXPECT_EQ(validator->seenOld, validator->oldNodeMap);
    EXPECT_EQ(dm_->getNodeProperties(n), merged);
    EXPECT_THAT(observer->events, ElementsAre("node~ " + std::to_string(n)));
    reopen();
    EXPECT_EQ(dm_->getNodeProperties(n), merged);
}

TEST_F(EntityEventTest, ARefusedBatchAddsNoNode) {
    std::vector<Node> nodes(3);
    // The refused node is the last one, so the test fails if nodes are stored one by one as they
    // pass validation.
    nodes[2].setProperty("bad", PropertyValue(true));
    EXPECT_THROW(dm_->addNodes(nodes), std::runtime_error);
    EXPECT_TRUE(dm_->getNodesInRange(1, 100, 100).empty());
    EXPECT_THAT(observer->events, IsEmpty());
}

TEST_F(EntityEventTest, SuppressionDropsOnlyUpdateEvents) {
    const std::int64_t a = addNode(), b = addNode();
    const std::int64_t e = addEdge(a, b);
    observer->events.clear();
    dm_->getEventDispatcher().setSuppressUpdateEvents(true);
    Node node = dm_->getNode(a);
    dm_->updateNode(node);
    Edge edge = dm_->getEdge(e);
    dm_->updateEdge(edge);
    // Updates caused by unlinking the edge are dropped as well, which leaves the deletion as the
    // single event.
    dm_->deleteEdge(edge);
    dm_->getEventDispatcher().setSuppressUpdateEvents(false);
    EXPECT_THAT(observer->events, ElementsAre("edge- " + std::to_string(e)));
}

// Observers (the edge indexes) must not keep an edge that went with its node,
// and a rollback must give it back to them.
TEST_F(EntityEventTest, DeletingANodeReportsItsAttachedEdgesAndRollbackRestoresThem) {
    begin();
    const std::int64_t a = addNode(), b = addNode();
    const std::int64_t out = addEdge(a, b), in = addEdge(b, a), loop = addEdge(a, a);
    // Committed on its own, so that the later rollback undoes the deletion and not the creation.
    commit();
    begin();
    Node node = dm_->getNode(a);
    dm_->deleteNode(node);
    EXPECT_EQ(observer->nodes.count(a), 0u);
    EXPECT_THAT(observer->edges, IsEmpty());
    // Outgoing, incoming and loop edges each need their own deletion event; an observer that
    // missed one would keep an edge whose node is gone.
    for (const std::int64_t e : {out, in, loop})
        EXPECT_THAT(observer->events, ::testing::Contains("edge- " + std::to_string(e)));

    rollback();
    for (const std::int64_t e : {out, in, loop}) {
        EXPECT_EQ(observer->edges.count(e), 1u) << "edge " << e;
        EXPECT_TRUE(dm_->getEdge(e).active);
    }
    EXPECT_EQ(observer->nodes.count(a), 1u);
    expectAdjacencyConsistent();
}

// Writes a node from inside its own notification, once.
class WritingObserver : public IEntityObserver {
public:
    explicit WritingObserver(DataManager &dm) : dm_(dm) {}
    void onNodeAdded(const Node &) override {
        // The counter goes up before the nested add, which stops the recursion: the outer event
        // sees 0 and writes, the nested one sees 1 and does not, and the count ends at 2.
        if (written_++ == 0) {
            Node nested;
            dm_.addNode(nested);
        }
    }
    int written_ = 0;

private:
    DataManager &dm_;
};

class ThrowingObserver : public IEntityObserver {
public:
    void onNodeAdded(const Node &) override { throw std::runtime_error("observer failed"); }
};

TEST_F(EntityEventTest, ObserversMayWriteOnTheNotifyingThreadAndAFailureStopsTheLoop) {
    auto writer = std::make_shared<WritingObserver>(*dm_);
    dm_->getEventDispatcher().registerObserver(writer);
    addNode();
    EXPECT_EQ(writer->written_, 2); // the nested addition was notified too, without blocking
    EXPECT_EQ(observer->nodes.size(), 2u);

    // Registered in this order, the thrower is reached before the second recorder, so an exception
    // that ends the loop leaves that recorder without events.
    auto thrower = std::make_shared<ThrowingObserver>();
    auto after = std::make_shared<RecordingObserver>();
    dm_->getEventDispatcher().registerObserver(thrower);
    dm_->getEventDispatcher().registerObserver(after);
    EXPECT_THROW(addNode(), std::runtime_error);
    EXPECT_THAT(after->events, IsEmpty());
    // The mutex was released: another thread can still notify.
    std::thread other([&] { dm_->getEventDispatcher().notifyEdgeDeleted(Edge()); });
    other.join();
    // A default Edge has id 0. The thrower reacts to added nodes alone, so this event gets past
    // it.
    EXPECT_THAT(after->events, ElementsAre("edge- 0"));
}

// Blocks inside its first node event until released, as an index does while it
// waits for its own lock; state events only count.
class BlockingObserver : public IEntityObserver {
public:
    void onNodeAdded(const Node &) override {
        // A promise can be set once, so this observer can take a single node event; a second one
        // would throw.
        inside.set_value();
        // The time limit turns a lock-up into a failed check instead of a test that never ends.
        released = release.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }
    void onStateUpdated(const State &, const State &) override { ++stateEvents; }

    std::promise<void> inside;
    std::promise<void> release;
    bool released = false;
    // Atomic because the count is raised on a different thread from the one that checks it.
    std::atomic<int> stateEvents{0};
};

// An index writes system state (and so notifies) while holding its own lock, and
// takes that lock inside its events: the dispatcher must not hold a lock of its
// own across an observer, or the two threads below wait on each other.
TEST(EntityEventDispatcherTest, AnObserverRunningDoesNotHoldOffNotificationsFromOtherThreads) {
    EntityEventDispatcher dispatcher;
    auto blocking = std::make_shared<BlockingObserver>();
    dispatcher.registerObserver(blocking);
    std::thread eventThread([&] { dispatcher.notifyNodeAdded(Node()); });
    // Makes sure the observer is already running; otherwise the state event could slip through
    // before it and prove nothing.
    blocking->inside.get_future().wait();
    // A future allows a wait with a time limit, which joining a std::thread does not. The async
    // policy forces a real thread, as a deferred call would not start by itself.
    auto stateThread = std::async(std::launch::async, [&] { dispatcher.notifyStateUpdated(State(), State()); });
    // Measured before the release, since afterwards even a notification that had been held up
    // would complete.
    const bool notified = stateThread.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Must come before the join, or the event thread would sit out its full five seconds and leave
    // released false.
    blocking->release.set_value();
    eventThread.join();
    stateThread.wait();
    EXPECT_TRUE(notified) << "the state notification waited for the running observer";
    EXPECT_TRUE(blocking->released);
    EXPECT_EQ(blocking->stateEvents.load(), 1);
}

} // namespace
} // namespace graph::storage::testing
