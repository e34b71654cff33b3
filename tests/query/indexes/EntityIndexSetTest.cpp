/*
 * Checks that label and property indexes follow writes made through the data layer. The fixture
 * registers a forwarder with the data layer's event dispatcher, so adding, updating or deleting a
 * node or edge reaches the index sets without the test filing anything itself. The tests then
 * query the indexes directly, and some also look at the system state or reopen the files to see
 * what was persisted. The index sets and the forwarder belong to one opening of the files and are
 * made again after a reopen.
 */
#include "IndexFixture.hpp"

#include "query/indexes/EntityTypeIndexManager.hpp"
#include "support/IndexEventForwarder.hpp"

#include <cmath>
#include <string>

namespace graph::query::indexes::testing {
namespace {

using Ids = std::vector<std::int64_t>;

class EntityIndexSetTest : public IndexFileTest {
protected:
    void SetUp() override {
        // The base has to run first, because make() already uses data() and state().
        IndexFileTest::SetUp();
        make();
    }
    void make() {
        nodes_ = graph::testing::makeNodeIndexSet(data(), state());
        edges_ = graph::testing::makeEdgeIndexSet(data(), state());
        // Both index sets must exist by now, since the forwarder is constructed from them. Without
        // this registration the writes below would leave the indexes unchanged.
        data()->getEventDispatcher().registerObserver(
            std::make_shared<graph::testing::IndexEventForwarder>(nodes_, edges_));
    }
    // Leaves nodes_ and edges_ null, so a test must not query them again until make() has run.
    void dropIndexes() override {
        nodes_.reset();
        edges_.reset();
    }
    void saveIndexes() override {
        nodes_->persist();
        edges_->persist();
    }
    // Use this rather than a bare reopen(): make() supplies new index sets and registers a
    // forwarder for them, so later writes are indexed too.
    void reopenAll() {
        reopen();
        make();
    }
    std::int64_t token(const std::string &name) { return data()->getOrCreateTokenId(name); }
    Node addNode(std::initializer_list<const char *> labels, PropertyMap properties) {
        Node node;
        for (const char *label : labels)
            node.addLabel(token(label));
        node.setProperties(std::move(properties));
        // The add fills in node.id, which callers read from the returned copy. Labels and
        // properties are set beforehand, so they are part of the added record.
        data()->addNode(node);
        return node;
    }
    // Sorted, so that expectations do not depend on the order in which the index returns ids.
    Ids labelled(const std::string &name) { return sorted(nodes_->getLabelIndex()->find(name)); }
    Ids withAge(const PropertyValue &value) { return sorted(nodes_->getPropertyIndex()->findExact("age", value)); }

    std::shared_ptr<EntityTypeIndexManager> nodes_;
    std::shared_ptr<EntityTypeIndexManager> edges_;
};

// Passed as the populate callback where an index already exists: being called at all is the
// failure, whatever it returns.
bool noPopulate() {
    ADD_FAILURE() << "populate must not run";
    return false;
}

TEST_F(EntityIndexSetTest, NodeWritesKeepLabelAndPropertyIndexesCurrent) {
    addNode({"Person"}, {{"age", PropertyValue(std::int64_t{5})}});
    // This callback reports success without filing anything, so the node added above stays out of
    // the index. That makes it visible that creating an index relies on its callback for existing
    // data.
    EXPECT_TRUE(nodes_->createLabelIndex([] { return true; }));
    EXPECT_TRUE(nodes_->createPropertyIndex("age", [] { return true; }));
    EXPECT_FALSE(nodes_->createPropertyIndex("age", noPopulate));
    EXPECT_TRUE(labelled("Person").empty()) << "added while the index was off, not rebuilt";

    Node node = addNode({"Person", "Admin"}, {{"age", PropertyValue(std::int64_t{5})}});
    const Node other = addNode({"Admin"}, {{"age", PropertyValue(std::int64_t{7})}, {"name", PropertyValue("x")}});
    EXPECT_EQ(labelled("Person"), Ids{node.id});
    EXPECT_EQ(labelled("Admin"), sorted({node.id, other.id}));
    EXPECT_EQ(withAge(PropertyValue(std::int64_t{5})), Ids{node.id});

    node.removeLabel(token("Person"));
    node.addLabel(token("Guest"));
    // Changing the local Node does nothing to the index; the update is what moves the entry from
    // Person to Guest. Admin is on both versions and must keep its entry.
    data()->updateNode(node);
    EXPECT_TRUE(labelled("Person").empty());
    EXPECT_EQ(labelled("Guest"), Ids{node.id});
    EXPECT_EQ(labelled("Admin"), sorted({node.id, other.id}));

    data()->addNodeProperties(node.id, {{"age", PropertyValue(std::int64_t{6})}});
    // A new value has to replace the old entry, not join it, or the node would be found under both
    // 5 and 6.
    EXPECT_TRUE(withAge(PropertyValue(std::int64_t{5})).empty());
    EXPECT_EQ(withAge(PropertyValue(std::int64_t{6})), Ids{node.id});
    data()->addNodeProperties(node.id, {{"age", PropertyValue(6.0)}}); // another type than the key's
    // 6.0 equals 6 as a number, yet the entry for the integer must go, so removal cannot be
    // skipped on numeric equality.
    EXPECT_TRUE(withAge(PropertyValue(std::int64_t{6})).empty());
    // Puts an integer back first, so that the removal on the next line has an entry to take out.
    data()->addNodeProperties(node.id, {{"age", PropertyValue(std::int64_t{8})}});
    data()->removeNodeProperty(node.id, "age");
    EXPECT_TRUE(withAge(PropertyValue(std::int64_t{8})).empty());

    Node gone = data()->getNode(other.id);
    data()->deleteNode(gone);
    EXPECT_EQ(labelled("Admin"), Ids{node.id});
    EXPECT_TRUE(withAge(PropertyValue(std::int64_t{7})).empty());

    // From here on the answers come from what was persisted: the enabled flag, the entries and the
    // list of keys. The key "name" was written to a node but had no index, so it must not be
    // listed.
    reopenAll();
    EXPECT_TRUE(nodes_->getLabelIndex()->isEnabled());
    EXPECT_EQ(labelled("Admin"), Ids{node.id});
    EXPECT_EQ(labelled("Guest"), Ids{node.id});
    EXPECT_EQ(nodes_->getPropertyIndex()->getIndexedKeys(), std::vector<std::string>{"age"});
    EXPECT_TRUE(withAge(PropertyValue(std::int64_t{5})).empty());
}

TEST_F(EntityIndexSetTest, EdgeTypeChangesMoveTheEdge) {
    edges_->createLabelIndex([] { return true; });
    edges_->createPropertyIndex("w", [] { return true; });
    const Node a = addNode({}, {});
    const Node b = addNode({}, {});
    Edge edge(0, a.id, b.id, token("KNOWS"));
    edge.setProperty("w", PropertyValue(2.5));
    data()->addEdge(edge);
    // Type token 0 stands for no type. Such an edge must not turn up under the empty name.
    Edge untyped(0, a.id, b.id, 0);
    data()->addEdge(untyped);
    auto byType = [&](const char *type) { return sorted(edges_->getLabelIndex()->find(type)); };
    EXPECT_EQ(byType("KNOWS"), Ids{edge.id});
    EXPECT_TRUE(byType("").empty());
    // The integer bound 2 has to find the double 2.5, and the null upper bound leaves the range
    // open.
    EXPECT_EQ(edges_->getPropertyIndex()->findRange("w", PropertyValue(std::int64_t{2}), PropertyValue()),
              Ids{edge.id});

    Edge moved = data()->getEdge(edge.id);
    // An edge has one type, so the update must both remove the KNOWS entry and add the LIKES one.
    moved.typeTokenId = token("LIKES");
    data()->updateEdge(moved);
    EXPECT_TRUE(byType("KNOWS").empty());
    EXPECT_EQ(byType("LIKES"), Ids{edge.id});
    data()->deleteEdge(moved);
    EXPECT_TRUE(byType("LIKES").empty());
}

TEST_F(EntityIndexSetTest, BatchAdditionsFileEverythingAndPersist) {
    // Calls the index set directly, before any index exists, so the state holds nothing that could
    // hide a needless write.
    nodes_->onNodesAdded({});
    EXPECT_TRUE(state()->getProperties("node.index.label").empty()) << "an empty batch persists nothing";

    nodes_->createLabelIndex([] { return true; });
    nodes_->createPropertyIndex("k", [] { return true; });
    std::vector<Node> batch;
    // 300 nodes split into 150 Odd and 150 Even, and i % 10 gives each k from 0 to 9 exactly 30
    // nodes, which are the sizes checked below.
    for (int i = 0; i < 300; ++i) {
        Node node;
        node.addLabel(token(i % 2 ? "Odd" : "Even"));
        node.setProperty("k", PropertyValue(static_cast<std::int64_t>(i % 10)));
        node.setProperty("unindexed", PropertyValue(std::int64_t{1}));
        batch.push_back(node);
    }
    data()->addNodes(batch);
    EXPECT_EQ(nodes_->getLabelIndex()->find("Odd").size(), 150u);
    EXPECT_EQ(nodes_->getPropertyIndex()->findExact("k", PropertyValue(std::int64_t{3})).size(), 30u);
    // Nothing in this test calls persist(), so the stored root can only match if handling the
    // batch saved it.
    EXPECT_EQ(state()->getInt("node.index.label", "rootId", 0), nodes_->getLabelIndex()->getRootId());
    EXPECT_FALSE(state()->getIntMap("node.index.property.int_roots").empty());

    nodes_->getPropertyIndex()->createCompositeIndex({"k", "j"});
    // An unknown index kind is refused with false, even though a property index on "k" exists. A
    // composite index is named by its keys joined with a comma, in order.
    EXPECT_FALSE(nodes_->dropIndex("vector", "k"));
    EXPECT_TRUE(nodes_->dropIndex("composite", "k,j"));
    EXPECT_FALSE(nodes_->getPropertyIndex()->hasCompositeIndex({"k", "j"}));
    EXPECT_TRUE(nodes_->getPropertyIndex()->hasKey("k")) << "the key's own index is another index";
    EXPECT_TRUE(nodes_->dropIndex("property", "k"));
    EXPECT_FALSE(nodes_->getPropertyIndex()->hasKey("k"));
}

} // namespace
} // namespace graph::query::indexes::testing
