/*
 * Checks GraphReader on a small graph in a temporary store, which the fixture builds afresh for
 * each test. Indexes are created while the store is empty and the graph is then written through
 * the data layer, so the index entries come from the writes themselves. One test compares plain
 * reads with the data layer's own answers, one reads through an open transaction and again after
 * its rollback, and one runs the index lookups with and without an index manager. Answers are
 * rendered as short strings of node names, so the expectations rarely depend on stored ids.
 */
#include "support/OpenStorage.hpp"
#include "support/TempDir.hpp"

#include "query/GraphReader.hpp"
#include "query/indexes/IndexManager.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/records/EntityType.hpp"
#include "storage/segments/IDAllocator.hpp"
#include "storage/wal/WALManager.hpp"
#include "storage/wal/WALRecovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace graph::query::testing {
namespace {

// (a:Person {name, age 30}) -KNOWS {since 2001}-> (b:Person {name, age 40})
// -LIVES_IN-> (c:City {name}) with a NEAR self-loop on c; label, property,
// composite and edge-property indexes; built in one committed transaction.
class GraphReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order follows what each part is built from: the log needs the open storage, and the
        // transaction manager takes both.
        storage_ = graph::testing::openStorage(dir_.file("reader.db"));
        log_ = storage::wal::WALRecovery::openAndRecover(*storage_);
        transactions_ = std::make_unique<storage::TransactionManager>(storage_, log_);
        indexes_ = std::make_shared<indexes::IndexManager>(storage_);
        indexes_->initialize();
        // An empty property name asks for the label index, while the next line indexes one
        // property of the same label. All four indexes exist before the first write.
        ASSERT_TRUE(indexes_->createIndex("", "node", "Person", ""));
        ASSERT_TRUE(indexes_->createIndex("", "node", "Person", "age"));
        ASSERT_TRUE(indexes_->createCompositeIndex("", "node", "Person", {"name", "age"}));
        ASSERT_TRUE(indexes_->createIndex("", "edge", "KNOWS", "since"));

        // Nodes come before edges because an edge needs the ids of its ends. The order a, b, c
        // also matters: the range reads expect the nodes in that order, and the largest node id is
        // expected to be c's.
        auto txn = transactions_->beginTransaction();
        a = addNode("a", "Person", {{"age", PropertyValue(int64_t{30})}});
        b = addNode("b", "Person", {{"age", PropertyValue(int64_t{40})}});
        c = addNode("c", "City", {});
        ab = addEdge(a, b, "KNOWS", {{"since", PropertyValue(int64_t{2001})}});
        bc = addEdge(b, c, "LIVES_IN", {});
        cc = addEdge(c, c, "NEAR", {});
        txn.commit();
    }

    // The transaction manager goes before the storage is closed. The index manager was built from
    // the same shared storage pointer, so it is released before the fixture drops its own
    // reference.
    void TearDown() override {
        transactions_.reset();
        storage_->close();
        indexes_.reset();
        storage_.reset();
    }

    // Looked up on each call, so it works only between SetUp and TearDown, while storage_ is set.
    storage::DataManager &data() { return *storage_->getDataManager(); }

    // As the engine creates: the map is set for the observers, then stored.
    int64_t addNode(const std::string &name, const std::string &label, PropertyMap properties) {
        // The map is a copy, so the caller's stays as it was. Since emplace keeps an existing
        // entry, a "name" passed in by the caller would win over the argument.
        properties.emplace("name", PropertyValue(name));
        // Id 0 is a placeholder. The data layer writes the new id into node, and the property
        // call, the name table and the return value below all depend on it.
        Node node(0, data().getOrCreateTokenId(label));
        node.setProperties(properties);
        data().addNode(node);
        data().addNodeProperties(node.id, properties);
        // This table lives outside the store, so a rollback does not take the entry back. A
        // rolled-back node still has a name here.
        nodeNames_[node.id] = name;
        return node.id;
    }
    // Returns the id that the data layer put into edge. An empty map is not stored at all; addNode
    // needs no such check because its map has at least a name.
    int64_t addEdge(int64_t from, int64_t to, const std::string &type, const PropertyMap &properties) {
        Edge edge(0, from, to, data().getOrCreateTokenId(type));
        edge.setProperties(properties);
        data().addEdge(edge);
        if (!properties.empty())
            data().addEdgeProperties(edge.id, properties);
        return edge.id;
    }

    // Reads rendered with the fixture's names, so a row states its answer plainly.
    std::string name(int64_t nodeId) const {
        // An id that addNode did not hand out shows as its number. The empty node returned for a
        // missing one has id 0 and so shows as "#0".
        const auto found = nodeNames_.find(nodeId);
        return found == nodeNames_.end() ? "#" + std::to_string(nodeId) : found->second;
    }
    std::string show(const Node &node) const { return name(node.id) + (node.active ? "" : " inactive"); }
    // Shows just the two ends, so parallel edges would look alike and an inactive edge would look
    // like a live one. The fixture's edges all differ in their ends.
    std::string show(const Edge &edge) const { return name(edge.sourceNodeId) + ">" + name(edge.targetNodeId); }
    template <typename T>
    std::string show(const std::vector<T> &items) const {
        // Keeps the order of the items, which makes the order of a read's answer part of what is
        // compared: "b>c,a>b" does not equal "a>b,b>c".
        std::string out;
        for (const T &item : items)
            out += (out.empty() ? "" : ",") + show(item);
        return out;
    }
    static std::string show(const PropertyMap &properties) {
        // Copying into an ordered map fixes the key order, so the text does not depend on how
        // PropertyMap iterates: a's properties show as "age=30,name=a".
        const std::map<std::string, PropertyValue> sorted(properties.begin(), properties.end());
        std::string out;
        for (const auto &[key, value] : sorted)
            out += (out.empty() ? "" : ",") + key + "=" + valueToString(value);
        return out;
    }
    // Node ids as sorted names; edge ids as their ends.
    std::string showNodeIds(std::vector<int64_t> ids) const {
        // Sorting by name drops the order in which an index lists its ids, which these tests leave
        // open.
        std::vector<std::string> names;
        for (const int64_t id : ids)
            names.push_back(name(id));
        std::sort(names.begin(), names.end());
        std::string out;
        for (const std::string &n : names)
            out += (out.empty() ? "" : ",") + n;
        return out;
    }
    // Loads each edge from the store to learn its ends, so the edges must still exist at the time
    // of the call. Unlike showNodeIds it keeps the given order; the tests expect a single edge
    // here.
    std::string showEdgeIds(const std::vector<int64_t> &ids) {
        std::vector<Edge> edges;
        for (const int64_t id : ids)
            edges.push_back(data().getEdge(id));
        return show(edges);
    }

    // Declared first and so destroyed last: the directory outlives the log, which TearDown does
    // not release.
    graph::testing::TempDir dir_;
    std::shared_ptr<storage::FileStorage> storage_;
    std::shared_ptr<storage::wal::WALManager> log_;
    std::unique_ptr<storage::TransactionManager> transactions_;
    std::shared_ptr<indexes::IndexManager> indexes_;
    std::map<int64_t, std::string> nodeNames_;
    int64_t a = 0, b = 0, c = 0, ab = 0, bc = 0, cc = 0;
};

// Each read gives the answer the data layer gives for the same question
// (direct is null where there is no single call to compare with).
TEST_F(GraphReaderTest, ReadsAnswerAsTheDataLayerDoes) {
    using Read = std::function<std::string(const GraphReader &)>;
    using Direct = std::function<std::string(storage::DataManager &)>;
    // The read and the direct call are each checked against the expected text, so a failure tells
    // which of the two went astray.
    struct Case {
        const char *name;
        Read read;
        Direct direct;
        std::string expected;
    };
    // The generic lambdas serve both columns: g becomes a const GraphReader and d a DataManager.
    // Node 999 does not exist and reads as an inactive node with id 0. For b, "both" lists the
    // outgoing b>c before the incoming a>b. The farEnd row joins two answers: from a the far end
    // is b, from b it is a, hence "ba".
    const Case cases[] = {
        {"node", [&](auto &g) { return show(g.node(b)); }, [&](auto &d) { return show(d.getNode(b)); }, "b"},
        {"node never allocated", [&](auto &g) { return show(g.node(999)); },
         [&](auto &d) { return show(d.getNode(999)); }, "#0 inactive"},
        {"edge", [&](auto &g) { return show(g.edge(bc)); }, [&](auto &d) { return show(d.getEdge(bc)); }, "b>c"},
        {"nodesInRange", [&](auto &g) { return show(g.nodesInRange(1, 100, 100)); },
         [&](auto &d) { return show(d.getNodesInRange(1, 100, 100)); }, "a,b,c"},
        {"nodesInRange stops at the limit", [&](auto &g) { return show(g.nodesInRange(1, 100, 2)); },
         [&](auto &d) { return show(d.getNodesInRange(1, 100, 2)); }, "a,b"},
        {"edgesInRange", [&](auto &g) { return show(g.edgesInRange(ab, cc, 100)); },
         [&](auto &d) { return show(d.getEdgesInRange(ab, cc, 100)); }, "a>b,b>c,c>c"},
        {"maxNodeId", [&](auto &g) { return std::to_string(g.maxNodeId()); },
         [&](auto &d) { return std::to_string(d.getIdAllocator(storage::kNodeType)->getMaxId()); }, std::to_string(c)},
        {"nodeProperties", [&](auto &g) { return show(g.nodeProperties(a)); },
         [&](auto &d) { return show(d.getNodeProperties(a)); }, "age=30,name=a"},
        {"edgeProperties", [&](auto &g) { return show(g.edgeProperties(ab)); },
         [&](auto &d) { return show(d.getEdgeProperties(ab)); }, "since=2001"},
        {"edgesOf outgoing", [&](auto &g) { return show(g.edgesOf(b, GraphReader::OUTGOING)); },
         [&](auto &d) { return show(d.getEdgesForNode(b, "out")); }, "b>c"},
        {"edgesOf incoming", [&](auto &g) { return show(g.edgesOf(b, GraphReader::INCOMING)); },
         [&](auto &d) { return show(d.getEdgesForNode(b, "in")); }, "a>b"},
        {"edgesOf both", [&](auto &g) { return show(g.edgesOf(b, GraphReader::BOTH)); },
         [&](auto &d) { return show(d.getEdgesForNode(b, "both")); }, "b>c,a>b"},
        {"edgesOf any other direction is both", [&](auto &g) { return show(g.edgesOf(b, 7)); },
         [&](auto &d) { return show(d.getEdgesForNode(b, "both")); }, "b>c,a>b"},
        {"edgesOf a self-loop", [&](auto &g) { return show(g.edgesOf(c, GraphReader::OUTGOING)); },
         [&](auto &d) { return show(d.getEdgesForNode(c, "out")); }, "c>c"},
        {"farEnd from either end",
         [&](auto &g) { return name(g.farEnd(g.edge(ab), a)) + name(g.farEnd(g.edge(ab), b)); }, nullptr, "ba"},
        {"farEnd of a self-loop", [&](auto &g) { return name(g.farEnd(g.edge(cc), c)); }, nullptr, "c"},
        {"tokenId", [&](auto &g) { return g.tokenName(g.tokenId("City")); },
         [&](auto &d) { return d.getTokenName(d.getTokenId("City")); }, "City"},
        {"tokenId of an unknown name creates none", [&](auto &g) { return std::to_string(g.tokenId("Nobody")); },
         [&](auto &d) { return std::to_string(d.getTokenId("Nobody")); }, "0"},
        {"tokenName of 0", [&](auto &g) { return g.tokenName(0); }, [&](auto &d) { return d.getTokenName(0); }, ""},
    };
    // Built without an index manager, which none of these reads needs.
    const GraphReader reader(data());
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.read(reader), row.expected);
        // A null direct becomes an empty std::function, which tests false; calling it would throw
        // std::bad_function_call.
        if (row.direct) {
            EXPECT_EQ(row.direct(data()), row.expected);
        }
    }
}

// The reader sees what the writing thread's open transaction has done, before
// the commit: new nodes, edges and maps, a deleted node as inactive, and the
// index entries the transaction's events made.
TEST_F(GraphReaderTest, ReadsInsideAWriteTransactionSeeItsChanges) {
    // Created before the transaction begins and used until after the rollback, so the same reader
    // has to follow the changes both ways.
    const GraphReader reader(data(), indexes_.get());
    auto txn = transactions_->beginTransaction();
    const int64_t d = addNode("d", "Person", {{"age", PropertyValue(int64_t{50})}});
    const int64_t ad = addEdge(a, d, "KNOWS", {{"since", PropertyValue(int64_t{2020})}});
    // b is an end of both a>b and b>c, so this one deletion is expected to take two edges with it.
    Node deleted = data().getNode(b);
    data().deleteNode(deleted);

    EXPECT_EQ(show(reader.node(d)), "d");
    EXPECT_EQ(show(reader.node(b)), "#0 inactive") << "a deleted node reads as no node";
    std::vector<int64_t> live;
    // The id of b lies between those of a and c, so the scan has to step over a deleted node
    // within its range.
    for (const Node &node : reader.nodesInRange(1, 100, 100))
        live.push_back(node.id);
    EXPECT_EQ(showNodeIds(live), "a,c,d");
    EXPECT_EQ(reader.maxNodeId(), d);
    EXPECT_EQ(show(reader.nodeProperties(d)), "age=50,name=d");
    EXPECT_EQ(show(reader.edgesOf(a, GraphReader::OUTGOING)), "a>d") << "deleting b deleted a>b";
    // c had two incoming edges, b>c and its own loop; with b gone just the loop is left.
    EXPECT_EQ(show(reader.edgesOf(c, GraphReader::INCOMING)), "c>c");
    EXPECT_EQ(show(reader.edgeProperties(ad)), "since=2020");
    // The label index must have lost b and gained d, though nothing has been committed.
    EXPECT_EQ(showNodeIds(reader.nodeIdsByLabel("Person")), "a,d");
    EXPECT_EQ(showEdgeIds(reader.edgeIdsByProperty("since", PropertyValue(int64_t{2020}))), "a>d");
    txn.rollback();

    EXPECT_EQ(show(reader.node(b)), "b") << "the rollback brought b back";
    // The name table still knows d, so "#0" shows that the returned record itself is empty, not
    // that a name is missing.
    EXPECT_EQ(show(reader.node(d)), "#0 inactive");
}

// Every index lookup answers through the index manager; a reader built
// without one refuses each, naming the call.
TEST_F(GraphReaderTest, IndexLookupsNeedAnIndexManager) {
    using Lookup = std::function<std::string(const GraphReader &)>;
    // The field call is the method name that the error text must contain in the second half of the
    // test.
    struct Case {
        const char *call;
        Lookup lookup;
        std::string expected;
    };
    // A null value stands for an open bound. The range row below has no lower end and an upper end
    // of 35, so it takes a with 30 and leaves out b with 40.
    const PropertyValue none;
    const Case cases[] = {
        {"nodeIdsByLabel", [&](auto &g) { return showNodeIds(g.nodeIdsByLabel("Person")); }, "a,b"},
        {"nodeIdsByProperty",
         [&](auto &g) { return showNodeIds(g.nodeIdsByProperty("age", PropertyValue(int64_t{40}))); }, "b"},
        {"nodeIdsByPropertyRange",
         [&](auto &g) { return showNodeIds(g.nodeIdsByPropertyRange("age", none, PropertyValue(int64_t{35}))); }, "a"},
        {"nodeIdsByComposite",
         [&](auto &g) {
             // Keys and values pair up by position: name with "a" and age with 30, in the order in
             // which the composite index was created.
             return showNodeIds(
                 g.nodeIdsByComposite({"name", "age"}, {PropertyValue("a"), PropertyValue(int64_t{30})}));
         },
         "a"},
        {"edgeIdsByProperty",
         [&](auto &g) { return showEdgeIds(g.edgeIdsByProperty("since", PropertyValue(int64_t{2001}))); }, "a>b"},
    };
    const GraphReader withIndexes(data(), indexes_.get());
    const GraphReader withoutIndexes(data());
    for (const Case &row : cases) {
        SCOPED_TRACE(row.call);
        EXPECT_EQ(row.lookup(withIndexes), row.expected);
        // Caught by hand because the text of the error matters too. ADD_FAILURE does not throw, so
        // the loop goes on to the next row.
        try {
            row.lookup(withoutIndexes);
            ADD_FAILURE() << "no std::logic_error";
        } catch (const std::logic_error &error) {
            EXPECT_NE(std::string(error.what()).find(row.call), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace graph::query::testing
