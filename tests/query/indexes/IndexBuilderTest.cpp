/*
 * Checks IndexBuilder, which fills label, edge type and property indexes from nodes and edges that
 * already exist. Unlike a live setup, the fixture registers no event forwarder, so writes alone
 * leave the indexes as they are and what a query finds comes from a build, or from one explicit
 * insert. The tests write data, save some of it, run a build and compare the index with the
 * expected ids. Some then reopen the files to see which tree roots were left in system state.
 */
#include "IndexFixture.hpp"
#include "support/IndexEventForwarder.hpp"

#include "query/indexes/IndexBuilder.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace graph::query::indexes::testing {
namespace {

using Ids = std::vector<std::int64_t>;

class IndexBuilderTest : public IndexFileTest {
protected:
    void SetUp() override {
        IndexFileTest::SetUp();
        make();
    }
    void make() {
        nodes_ = graph::testing::makeNodeIndexSet(data(), state());
        edges_ = graph::testing::makeEdgeIndexSet(data(), state());
        // The builder works on these same index sets, so the tests can query through nodes_ and
        // edges_ what it has filed. It has to be made after them, and again after each reopen.
        builder_ = std::make_unique<IndexBuilder>(nodes_, edges_, data());
    }
    // Releases the builder before the index sets it was constructed with. The pointers stay null
    // until make() runs again.
    void dropIndexes() override {
        builder_.reset();
        nodes_.reset();
        edges_.reset();
    }
    void saveIndexes() override {
        nodes_->persist();
        edges_->persist();
    }

    std::int64_t token(const std::string &name) { return data()->getOrCreateTokenId(name); }
    std::int64_t addNode(std::initializer_list<const char *> labels, PropertyMap properties = {}) {
        Node node;
        for (const char *label : labels)
            node.addLabel(token(label));
        // The node is added before its properties because addNodeProperties needs the id that the
        // add assigns.
        data()->addNode(node);
        if (!properties.empty())
            data()->addNodeProperties(node.id, properties);
        return node.id;
    }
    std::int64_t addEdge(std::int64_t from, std::int64_t to, const char *type, PropertyMap properties = {}) {
        // A null type gives token 0, an untyped edge.
        Edge edge(0, from, to, type ? token(type) : 0);
        data()->addEdge(edge);
        if (!properties.empty())
            data()->addEdgeProperties(edge.id, properties);
        return edge.id;
    }
    void deleteNode(std::int64_t id) {
        Node node = data()->getNode(id);
        data()->deleteNode(node);
    }
    Ids labelled(const std::string &name) { return sorted(nodes_->getLabelIndex()->find(name)); }
    Ids nodesWith(const std::string &key, const PropertyValue &value) {
        return sorted(nodes_->getPropertyIndex()->findExact(key, value));
    }

    std::shared_ptr<EntityTypeIndexManager> nodes_;
    std::shared_ptr<EntityTypeIndexManager> edges_;
    std::unique_ptr<IndexBuilder> builder_;
};

// 2500 saved nodes (three batches of the builder) with deletions among them, and
// more nodes that are only pending: every live node is filed under each of its
// labels, nothing else is.
TEST_F(IndexBuilderTest, LabelBuildFilesEveryLiveNodeStoredOrPendingUnderEachLabel) {
    // A std::set iterates in ascending order, so its ids compare directly with the sorted result
    // of labelled().
    std::map<std::string, std::set<std::int64_t>> expected;
    std::vector<std::int64_t> deleted;
    for (int i = 0; i < 2500; ++i) {
        std::int64_t id = 0;
        // Cycles through three shapes: only A, both A and B, and no label at all.
        switch (i % 3) {
        case 0:
            id = addNode({"A"});
            expected["A"].insert(id);
            break;
        case 1:
            id = addNode({"A", "B"});
            expected["A"].insert(id);
            expected["B"].insert(id);
            break;
        default:
            id = addNode({});
            break;
        }
        // Picks 7, 17, 27 and so on, 250 nodes in all. Modulo 3 these give 1, 2, 0, so the
        // deletions hit each of the three shapes.
        if (i % 10 == 7)
            deleted.push_back(id);
    }
    // Saving between the adds and the deletes means the builder meets nodes that are stored as
    // live but have a pending deletion.
    storage_->save();
    for (std::int64_t id : deleted) {
        deleteNode(id);
        // Erasing an id that is not in the set does nothing, so nodes without the label need no
        // special case.
        expected["A"].erase(id);
        expected["B"].erase(id);
    }
    for (int i = 0; i < 5; ++i)
        expected["B"].insert(addNode({"B"})); // never saved

    ASSERT_TRUE(builder_->buildNodeLabelIndex());
    for (const auto &[label, ids] : expected)
        EXPECT_EQ(labelled(label), Ids(ids.begin(), ids.end())) << label;
    // A node without labels must not be filed under an empty name.
    EXPECT_TRUE(labelled("").empty());
    // The build itself has to store the new root, because no persist() is called here.
    EXPECT_EQ(state()->getInt("node.index.label", "rootId", 0), nodes_->getLabelIndex()->getRootId());
}

TEST_F(IndexBuilderTest, RebuildStartsFromAnEmptyIndex) {
    const std::int64_t both = addNode({"A", "B"});
    const std::int64_t onlyA = addNode({"A"});
    ASSERT_TRUE(builder_->buildNodeLabelIndex());
    ASSERT_EQ(labelled("B"), Ids{both});

    // Nothing maintains the index here: only a rebuild can forget the label.
    Node node = data()->getNode(both);
    node.removeLabel(token("B"));
    data()->updateNode(node);
    ASSERT_TRUE(builder_->buildNodeLabelIndex());
    EXPECT_TRUE(labelled("B").empty());
    // A rebuild must also not duplicate: the node stays under A once, although it was filed there
    // by the first build too.
    EXPECT_EQ(labelled("A"), (Ids{both, onlyA}));
}

// A rebuild that leaves the index without a tree must not leave the old root in
// system state, where the next open would find a dropped tree.
TEST_F(IndexBuilderTest, RebuildOfAnEmptiedKindRemovesTheStoredRoot) {
    const std::int64_t id = addNode({"A"});
    ASSERT_TRUE(builder_->buildNodeLabelIndex());
    // The flag is set so that the last part of the test can check that it survives a rebuild that
    // finds nothing.
    nodes_->getLabelIndex()->enable();
    reopen();
    make();
    // Confirms that the root really came back from system state; otherwise the zero expected later
    // would prove nothing.
    ASSERT_NE(nodes_->getLabelIndex()->getRootId(), 0);

    deleteNode(id);
    // No labelled node is left, so the build succeeds without creating a tree and the root is 0.
    ASSERT_TRUE(builder_->buildNodeLabelIndex());
    EXPECT_EQ(nodes_->getLabelIndex()->getRootId(), 0);
    // The live index already reports 0; only another open shows whether the stored root went as
    // well.
    reopen();
    make();
    EXPECT_EQ(nodes_->getLabelIndex()->getRootId(), 0);
    EXPECT_TRUE(nodes_->getLabelIndex()->isEnabled());
    EXPECT_TRUE(labelled("A").empty());
}

TEST_F(IndexBuilderTest, PropertyRebuildWithNoValuesLeavesNoStoredRoot) {
    const std::int64_t id = addNode({}, {{"age", PropertyValue(std::int64_t{30})}});
    // Registers the key before building; the tests here do this ahead of each property build.
    nodes_->getPropertyIndex()->addKey("age");
    ASSERT_TRUE(builder_->buildNodePropertyIndex("age"));
    reopen();
    make();
    ASSERT_EQ(state()->getIntMap("node.index.property.int_roots").count("age"), 1u);

    deleteNode(id);
    ASSERT_TRUE(builder_->buildNodePropertyIndex("age"));
    reopen();
    make();
    // The key's entry must be gone from the map of roots, while the key itself stays registered.
    // Having no tree is a normal state for an indexed key.
    EXPECT_EQ(state()->getIntMap("node.index.property.int_roots").count("age"), 0u);
    EXPECT_TRUE(nodes_->getPropertyIndex()->hasKey("age"));
    const std::int64_t later = addNode({}, {{"age", PropertyValue(std::int64_t{30})}});
    // Inserted by hand because nothing files new nodes in this fixture. It shows that a key
    // without a root can start a new tree.
    nodes_->getPropertyIndex()->insert(later, "age", PropertyValue(std::int64_t{30}));
    EXPECT_EQ(nodesWith("age", PropertyValue(std::int64_t{30})), Ids{later});
}

TEST_F(IndexBuilderTest, EmptyDatabaseBuildsEmptyIndexes) {
    // No nodes means no ranges, and the builds still return true: having nothing to file is not a
    // failure.
    EXPECT_TRUE(builder_->collectNodeIdRanges().empty());
    EXPECT_TRUE(builder_->buildNodeLabelIndex());
    EXPECT_TRUE(builder_->buildEdgeTypeIndex());
    nodes_->getPropertyIndex()->addKey("age");
    EXPECT_TRUE(builder_->buildNodePropertyIndex("age"));
    EXPECT_EQ(nodes_->getLabelIndex()->getRootId(), 0);
    EXPECT_TRUE(sorted(nodes_->getPropertyIndex()->findRange("age", PropertyValue(), PropertyValue())).empty());
}

TEST_F(IndexBuilderTest, IdRangesFollowTheSegmentsUsedSlots) {
    for (int i = 0; i < 600; ++i) // more than one segment of 512 slots
        addNode({});
    storage_->save();
    auto ranges = builder_->collectNodeIdRanges();
    // Sorted because the test does not rely on the order in which the segments are reported.
    std::sort(ranges.begin(), ranges.end());
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], (IndexBuilder::IdRange{1, 512}));
    // Ranges include both ends. The second stops at the last used slot, 600, and not at 1024 where
    // the segment would end, so 512 + 88 ids are covered.
    EXPECT_EQ(ranges[1], (IndexBuilder::IdRange{513, 600}));
}

// Which values of a property a build files: every kind, each in its tree;
// absent and null values are never filed.
TEST_F(IndexBuilderTest, PropertyBuildFilesValuesOfEveryKind) {
    const std::int64_t first = addNode({}, {{"age", PropertyValue(std::int64_t{30})}});
    // This node and the next must stay out of the index: one has no "age" at all, the other has a
    // null one.
    addNode({}, {{"name", PropertyValue("no age")}});
    addNode({}, {{"age", PropertyValue()}});
    const std::int64_t text = addNode({}, {{"age", PropertyValue("thirty")}});
    storage_->save();
    const std::int64_t pending = addNode({}, {{"age", PropertyValue(std::int64_t{31})}});

    auto index = nodes_->getPropertyIndex();
    index->addKey("age");
    ASSERT_TRUE(builder_->buildNodePropertyIndex("age"));
    EXPECT_EQ(nodesWith("age", PropertyValue(std::int64_t{30})), Ids{first});
    EXPECT_EQ(nodesWith("age", PropertyValue(std::int64_t{31})), Ids{pending});
    EXPECT_EQ(nodesWith("age", PropertyValue("thirty")), Ids{text});
    // With both bounds null the range takes in every kind of value, so the string "thirty" is
    // found with the integers.
    EXPECT_EQ(sorted(index->findRange("age", PropertyValue(), PropertyValue())), (Ids{first, text, pending}));
    // An integer lower bound confines the range to numbers, which leaves the string out even
    // though there is no upper bound.
    EXPECT_EQ(sorted(index->findRange("age", PropertyValue(std::int64_t{0}), PropertyValue())), (Ids{first, pending}));
}

TEST_F(IndexBuilderTest, PropertyRebuildDropsValuesThatChangedSince) {
    const std::int64_t id = addNode({}, {{"age", PropertyValue(std::int64_t{30})}});
    nodes_->getPropertyIndex()->addKey("age");
    ASSERT_TRUE(builder_->buildNodePropertyIndex("age"));
    data()->addNodeProperties(id, {{"age", PropertyValue(std::int64_t{40})}}); // index not maintained here
    // The second build has to clear the entry for 30 before filing 40, or the node would be found
    // under both.
    ASSERT_TRUE(builder_->buildNodePropertyIndex("age"));
    EXPECT_TRUE(nodesWith("age", PropertyValue(std::int64_t{30})).empty());
    EXPECT_EQ(nodesWith("age", PropertyValue(std::int64_t{40})), Ids{id});
}

TEST_F(IndexBuilderTest, EdgeBuildsSkipUntypedEdgesAndReadEdgeProperties) {
    const std::int64_t a = addNode({});
    const std::int64_t b = addNode({});
    const std::int64_t knows = addEdge(a, b, "KNOWS", {{"w", PropertyValue(std::int64_t{1})}});
    // Left out of the type index for want of a type, but its property "w" must still be filed by
    // the property build.
    const std::int64_t untyped = addEdge(b, a, nullptr, {{"w", PropertyValue(std::int64_t{2})}});
    storage_->save();
    // Added after the save, so the type build has to pick up a pending edge, here one that starts
    // and ends at the same node.
    const std::int64_t likes = addEdge(a, a, "LIKES");

    ASSERT_TRUE(builder_->buildEdgeTypeIndex());
    EXPECT_EQ(sorted(edges_->getLabelIndex()->find("KNOWS")), Ids{knows});
    EXPECT_EQ(sorted(edges_->getLabelIndex()->find("LIKES")), Ids{likes});
    EXPECT_TRUE(edges_->getLabelIndex()->find("").empty());

    edges_->getPropertyIndex()->addKey("w");
    ASSERT_TRUE(builder_->buildEdgePropertyIndex("w"));
    EXPECT_EQ(sorted(edges_->getPropertyIndex()->findExact("w", PropertyValue(std::int64_t{2}))), Ids{untyped});
    // The node index sets are not touched by edge builds.
    EXPECT_EQ(nodes_->getLabelIndex()->getRootId(), 0);
}

// A node whose property chain cannot be read ends the build: false, and the
// nodes before it stay filed.
TEST_F(IndexBuilderTest, FailedBuildReturnsFalseAndKeepsWhatItFiled) {
    Ids ids;
    for (int i = 0; i < 6; ++i) {
        PropertyMap properties{{"age", PropertyValue(std::int64_t{i})}};
        if (i == 3) {
            std::string text;
            // Each step moves 15 letters on, since 7919 % 26 is 15, so the text runs a, p, e, t
            // and so on. At 1200 characters it pushes node 3's properties into a blob chain.
            for (int c = 0; c < 1200; ++c)
                text += static_cast<char>('a' + (c * 7919) % 26);
            properties["bio"] = PropertyValue(text);
        }
        ids.push_back(addNode({}, properties));
    }
    storage_->save();
    const Node broken = data()->getNode(ids[3]);
    // Guards the next step: propertyEntityId may be used as a blob id only if the properties are
    // stored as a blob chain.
    ASSERT_EQ(broken.propertyStorageType, 2); // a blob chain
    Blob head = data()->getBlob(broken.propertyEntityId);
    // The head blob stays readable, so the read fails only when it follows the link to the next
    // chunk.
    head.nextChunkId = 1000000; // a link to nowhere
    data()->updateBlob(head);

    nodes_->getPropertyIndex()->addKey("age");
    EXPECT_FALSE(builder_->buildNodePropertyIndex("age"));
    // Ages 0 to 2 were filed before the build reached node 3 and stopped. Nodes 4 and 5 are
    // readable but are missing, so after false the index is incomplete and must not be taken as a
    // full answer.
    EXPECT_EQ(sorted(nodes_->getPropertyIndex()->findRange("age", PropertyValue(), PropertyValue())),
              (Ids{ids[0], ids[1], ids[2]}));
}

} // namespace
} // namespace graph::query::indexes::testing
