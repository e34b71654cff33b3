// Every way a node or an edge is deleted, committed or rolled back: each index
// answer must equal a scan afterwards, and again after a reopen. The deletes
// are handed records as read, which carry no property map, so the data layer
// must find the properties (some in blob chains) the indexes have to forget.
#include "IndexManagerFixture.hpp"
#include "support/IndexScanCheck.hpp"

#include "storage/data/PropertyManager.hpp"

#include <ostream>
#include <utility>

namespace graph::query::indexes::testing {
namespace {

// Long enough that a map holding it spills from a Property record into a blob chain.
const PropertyValue kPad{std::string(300, 'p')};

// The cases differ in what must be forgotten along with the deleted record: nothing further, all
// attached edges, a single edge, or a node and edges that exist only in the open transaction.
enum class Path { NodeWithoutEdges, NodeWithEdgesAndASelfLoop, Edge, NodeAddedInTheSameTransaction };

struct Row {
    const char *name;
    Path path;
    bool commit;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print a readable
// parameter in place of raw bytes.
void PrintTo(const Row &row, std::ostream *os) { *os << row.name << (row.commit ? ", committed" : ", rolled back"); }

class IndexDeletePathTest : public IndexManagerTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        IndexManagerTest::SetUp();
        // The indexes are created before any data, so their entries arrive through the same write
        // path that the deletes later have to undo.
        ASSERT_TRUE(indexes().createIndex("", "node", "", ""));
        ASSERT_TRUE(indexes().createIndex("", "edge", "", ""));
        ASSERT_TRUE(indexes().createIndex("", "node", "Person", "name"));
        ASSERT_TRUE(indexes().createIndex("", "node", "Person", "k"));
        ASSERT_TRUE(indexes().createIndex("", "edge", "KNOWS", "w"));
        ASSERT_TRUE(indexes().createCompositeIndex("", "node", "Person", {"name", "k"}));

        auto txn = transactions_->beginTransaction();
        // The hub's properties spill into a blob chain and the friend's do not, so both ways of
        // storing properties are present. The values of k and w are distinct, so each lookup
        // points to one entity.
        hub_ = addNode("Person", person("hub", 1, true));
        friend_ = addNode("Person", person("friend", 2, false));
        loner_ = addPlacedPerson("loner", 3);
        addEdge(hub_, friend_, "KNOWS", weight(1, false));
        back_ = addEdge(friend_, hub_, "KNOWS", weight(2, true));
        // A self-loop is both an outgoing and an incoming edge of the hub. All four edges touch
        // the hub, so deleting it has to remove every w from 1 to 4.
        addEdge(hub_, hub_, "KNOWS", weight(3, false));
        addEdge(hub_, friend_, "LIKES", weight(4, true));
        txn.commit();
        // Checks that kPad really causes the spill. If the limit for inline storage grew, the blob
        // cases would otherwise go untested without notice.
        ASSERT_EQ(data().getNode(hub_).propertyStorageType, storage::kBlobChainStorage);
        ASSERT_EQ(data().getEdge(back_).propertyStorageType, storage::kBlobChainStorage);
    }

    static PropertyMap person(const std::string &name, std::int64_t k, bool spill) {
        PropertyMap map{{"name", PropertyValue(name)}, {"k", PropertyValue(k)}};
        if (spill)
            map["pad"] = kPad;
        return map;
    }
    static PropertyMap weight(std::int64_t w, bool spill) {
        PropertyMap map{{"w", PropertyValue(w)}};
        if (spill)
            map["pad"] = kPad;
        return map;
    }
    // A second label, so the label index loses two entries for one node.
    std::int64_t addPlacedPerson(const std::string &name, std::int64_t k) {
        Node node(0, label("Person"));
        node.addLabel(label("Place"));
        data().addNode(node);
        // The properties come second because they need the id assigned by addNode. The pad makes
        // this node spill as well.
        data().addNodeProperties(node.id, person(name, k, true));
        return node.id;
    }

    void deleteEdge(std::int64_t id) {
        Edge edge = data().getEdge(id);
        data().deleteEdge(edge);
    }

    // Compares the indexes with a scan of the data, so the same probes serve before and after a
    // delete and no expected ids need to be listed per case.
    void checkIndexes(const std::string &when) {
        SCOPED_TRACE(when);
        ScanProbes probes;
        probes.labels = {"Person", "Place"};
        probes.types = {"KNOWS", "LIKES"};
        const char *names[] = {"hub", "friend", "loner", "new"};
        // names[k - 1] pairs each name with its k: hub 1, friend 2, loner 3, new 4. "new" is
        // probed in each case; where it was not added, both sides must find nothing.
        for (std::int64_t k = 1; k <= 4; ++k) {
            probes.nodeValues.emplace_back("name", PropertyValue(std::string(names[k - 1])));
            probes.nodeValues.emplace_back("k", PropertyValue(k));
            probes.composites.push_back({{"name", "k"}, {PropertyValue(std::string(names[k - 1])), PropertyValue(k)}});
        }
        // A null bound is open, so these cover everything, the closed range 2 to 3, and everything
        // from 1 up.
        probes.nodeRanges = {{"k", PropertyValue(), PropertyValue()},
                             {"k", PropertyValue(std::int64_t{2}), PropertyValue(std::int64_t{3})},
                             {"k", PropertyValue(std::int64_t{1}), PropertyValue()}};
        // Weights 1 to 4 come from SetUp; 5 and 6 exist only while the node added in the
        // transaction does.
        for (std::int64_t w = 1; w <= 6; ++w)
            probes.edgeValues.emplace_back("w", PropertyValue(w));
        expectIndexesEqualScan(data(), indexes(), probes);
        // Answered by the trees, not by the scan fallback, or stale entries would not show.
        for (const char *key : {"name", "k"})
            EXPECT_FALSE(indexes().getNodeIndexes()->getPropertyIndex()->holdsUnindexedValues(key)) << key;
        EXPECT_FALSE(indexes().getEdgeIndexes()->getPropertyIndex()->holdsUnindexedValues("w"));
    }

    void deleteAlong(Path path) {
        switch (path) {
        case Path::NodeWithoutEdges:
            return deleteNode(loner_);
        case Path::NodeWithEdgesAndASelfLoop:
            return deleteNode(hub_);
        case Path::Edge:
            return deleteEdge(back_);
        // The braces give id its own scope within the switch. Both edges hang on the new node, one
        // of them a self-loop, so deleting it must also take weights 5 and 6 out of the index.
        case Path::NodeAddedInTheSameTransaction: {
            // Everything deleted is still pending: its properties were never saved.
            const std::int64_t id = addNode("Person", person("new", 4, true));
            addEdge(id, hub_, "KNOWS", weight(5, true));
            addEdge(id, id, "KNOWS", weight(6, false));
            return deleteNode(id);
        }
        }
    }

    std::int64_t hub_ = 0, friend_ = 0, loner_ = 0, back_ = 0;
};

TEST_P(IndexDeletePathTest, IndexesEqualAScanAfterTheDeleteItsEndAndReopen) {
    const Row &row = GetParam();
    checkIndexes("before");
    // If the indexes are wrong before the delete, later mismatches would say nothing about it, so
    // the test ends here.
    if (HasFailure())
        return;
    {
        // The block ends the transaction object's life before the checks that follow, so they run
        // with no transaction open.
        auto txn = transactions_->beginTransaction();
        deleteAlong(row.path);
        // The indexes must show the delete before the transaction ends; on rollback they then have
        // to regain what they lost.
        checkIndexes("inside the transaction");
        if (row.commit)
            txn.commit();
        else
            txn.rollback();
    }
    checkIndexes(row.commit ? "committed" : "rolled back");
    if (!row.commit) {
        EXPECT_TRUE(data().getNode(hub_).active && data().getNode(loner_).active && data().getEdge(back_).active)
            << "the rollback brings every deleted entity back";
    }
    // Repeats the comparison on what was stored, which catches an index that was right in memory
    // but saved with stale or missing entries.
    reopen();
    checkIndexes("reopened");
}

std::vector<Row> rows() {
    const std::pair<const char *, Path> paths[] = {
        {"NodeWithoutEdges", Path::NodeWithoutEdges},
        {"NodeWithEdgesAndASelfLoop", Path::NodeWithEdgesAndASelfLoop},
        {"Edge", Path::Edge},
        {"NodeAddedInTheSameTransaction", Path::NodeAddedInTheSameTransaction},
    };
    std::vector<Row> all;
    // Each of the four paths appears twice, once committed and once rolled back, which gives eight
    // tests.
    for (const auto &[name, path] : paths) {
        all.push_back({name, path, true});
        all.push_back({name, path, false});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(DeletePaths, IndexDeletePathTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores, so the suffix separates the two rows of a path.
                             return std::string(info.param.name) + (info.param.commit ? "_Committed" : "_RolledBack");
                         });

} // namespace
} // namespace graph::query::indexes::testing
