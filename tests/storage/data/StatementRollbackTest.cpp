/*
 * Runs one good statement inside a write transaction, then one that touches nearly everything and
 * is rolled back, and compares the graph before and after. A statement opens with beginStatement,
 * whose mark is needed for rollbackStatement, and closes with either endStatement or that
 * rollback. The comparison covers a dump of the graph, its adjacency and the label and property
 * indexes. A further statement, the commit and a reopen then show that the undone work does not
 * reach the file.
 */
#include "GraphFixture.hpp"

#include "query/indexes/IndexManager.hpp"
#include "support/GraphDump.hpp"

#include <algorithm>

namespace graph::storage::testing {
namespace {

// A statement inside a write transaction that fails is undone to its start:
// nodes, edges, adjacency, properties, tokens and the label index are as the
// earlier statements left them, and the transaction goes on to commit.
class StatementRollbackTest : public GraphTest {
protected:
    // The options must be set before the base SetUp runs, which is where they take effect.
    void SetUp() override {
        db_.options.indexes = true;
        db_.options.log = true;
        GraphTest::SetUp();
    }

    std::int64_t token(const std::string &name) { return dm_->getOrCreateTokenId(name); }

    // Sorted, so that results can be compared as whole vectors whatever order the index gives.
    std::vector<std::int64_t> labelled(const std::string &label) {
        std::vector<std::int64_t> ids = db_.indexes->findNodeIdsByLabel(label);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(StatementRollbackTest, FailedStatementLeavesTheTransactionAsItWas) {
    // The first index serves the label lookups, the second the lookups by "name" on Person nodes.
    // Both exist before any node, so each later write has to keep them up to date.
    ASSERT_TRUE(db_.indexes->createIndex("node_label_idx", "node", "", ""));
    ASSERT_TRUE(db_.indexes->createIndex("", "node", "Person", "name"));
    // Saved before the transaction begins, so the rollback is tried on a node from an earlier save
    // as well as on nodes made within the transaction.
    const std::int64_t saved = addNode(token("Person"));
    dm_->addNodeProperties(saved, {{"name", PropertyValue("saved")}});
    storage_->save();

    begin();
    auto mark = dm_->beginStatement();
    const std::int64_t a = addNode(token("Person"));
    const std::int64_t b = addNode(token("Person"));
    const std::int64_t ab = addEdge(a, b, token("KNOWS"));
    dm_->addNodeProperties(a, {{"name", PropertyValue("a")}});
    dm_->endStatement();
    // Taken after the good statement has ended: this is the state the rollback must return to, not
    // the one at the start of the transaction.
    const graph::testing::GraphDump before = graph::testing::dumpGraph(*dm_);
    const std::vector<std::int64_t> personsBefore = labelled("Person");
    // The three are saved, a and b.
    ASSERT_EQ(personsBefore.size(), 3u);

    mark = dm_->beginStatement();
    // The failing statement mixes all kinds of change: a new node, edges into and out of it that
    // alter the adjacency of older nodes, a label, properties, and the deletion of an edge and a
    // node from the previous statement.
    const std::int64_t c = addNode(token("Robot"));
    addEdge(c, a, token("KNOWS"));
    addEdge(saved, c, token("KNOWS"));
    Node changed = dm_->getNode(a);
    changed.addLabel(token("Robot"));
    dm_->updateNode(changed);
    dm_->addNodeProperties(a, {{"name", PropertyValue("changed")}, {"age", PropertyValue(int64_t{3})}});
    dm_->addNodeProperties(saved, {{"name", PropertyValue("changed too")}});
    Edge edge = dm_->getEdge(ab);
    dm_->deleteEdge(edge);
    Node gone = dm_->getNode(b);
    dm_->deleteNode(gone);
    dm_->rollbackStatement(mark);

    graph::testing::expectSameGraph(graph::testing::dumpGraph(*dm_), before);
    expectAdjacencyConsistent();
    EXPECT_EQ(labelled("Person"), personsBefore);
    EXPECT_TRUE(labelled("Robot").empty());
    EXPECT_EQ(dm_->getNodeProperties(a), (PropertyMap{{"name", PropertyValue("a")}}));
    // The index must follow in both directions: the old values are found again and the values
    // written by the undone statement are not.
    EXPECT_EQ(db_.indexes->findNodeIdsByProperty("name", PropertyValue("a")), std::vector<std::int64_t>{a});
    EXPECT_TRUE(db_.indexes->findNodeIdsByProperty("name", PropertyValue("changed")).empty());
    EXPECT_EQ(db_.indexes->findNodeIdsByProperty("name", PropertyValue("saved")), std::vector<std::int64_t>{saved});

    // The transaction goes on and commits what the good statements did.
    mark = dm_->beginStatement();
    const std::int64_t d = addNode(token("Person"));
    dm_->endStatement();
    commit();
    reopen();
    EXPECT_EQ(dm_->getNodeProperties(a), (PropertyMap{{"name", PropertyValue("a")}}));
    EXPECT_EQ(dm_->getNodeProperties(saved), (PropertyMap{{"name", PropertyValue("saved")}}));
    // The rolled-back node's id is given back, so the next node may take it;
    // nothing of the rolled-back node stays.
    const Node rolledBack = dm_->getNode(c);
    // Any of three outcomes is right: the lookup returns no node with that id, the node is
    // inactive, or d has taken the number.
    EXPECT_TRUE(rolledBack.id != c || rolledBack.active == 0 || c == d);
    EXPECT_TRUE(labelled("Robot").empty());
    // Both the edge and its end node were deleted in the undone statement; here they are back
    // after the commit and reopen.
    EXPECT_EQ(in(b), std::vector<std::int64_t>{ab});
    expectAdjacencyConsistent();
    // Appending d keeps the list in order provided its id is above the three earlier ones, which
    // the comparison with the sorted result requires.
    std::vector<std::int64_t> persons = personsBefore;
    persons.push_back(d);
    EXPECT_EQ(labelled("Person"), persons);
    EXPECT_EQ(db_.indexes->findNodeIdsByProperty("name", PropertyValue("a")), std::vector<std::int64_t>{a});
    EXPECT_TRUE(db_.indexes->findNodeIdsByProperty("name", PropertyValue("changed too")).empty());
}

} // namespace
} // namespace graph::storage::testing
