/*
 * Exercises vector indexes from the outside: nodes are written, changed and deleted through the
 * data layer, indexes are created and dropped by name, and queries and training go through the
 * procedures. Nodes are not handed to an index directly, so a right answer also shows that the
 * data layer passed the write on. Searches rank by a distance where smaller is nearer, in each
 * metric. Many tests reopen the database midway, which makes the index load from the file and so
 * checks what was stored as well as what was in memory. Transactions are used both to group writes
 * and to roll them back.
 */
#include "VectorFixture.hpp"

#include "query/QueryExceptions.hpp"
#include "query/QueryGuard.hpp"
#include "query/planner/procedures/VectorProcedures.hpp"
#include "storage/Transaction.hpp"
#include "vector/VectorIndexRegistry.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

namespace graph::vector::testing {
namespace {

using query::planner::procedures::queryVectorNodes;
using query::planner::procedures::trainVectorIndex;
using Ids = std::vector<std::int64_t>;

// Helpers that call the query procedure as a statement would, and turn its rows or its errors into
// values a test can compare.
class VectorIndexTest : public VectorDatabaseTest {
protected:
    std::vector<std::pair<Node, double>> query(const std::string &name, const std::vector<float> &q, std::int64_t k) {
        return queryVectorNodes(data(), indexes(), name, k, q);
    }
    // Keeps the order of the rows, so comparing the result checks the ranking and not just the set
    // of nodes.
    Ids queryIds(const std::string &name, const std::vector<float> &q, std::int64_t k) {
        Ids ids;
        for (const auto &[node, score] : query(name, q, k))
            ids.push_back(node.id);
        return ids;
    }
    // Success gives a text of its own, so a table of cases can expect it with the same comparison
    // as an error.
    std::string errorOf(const std::function<void()> &call) {
        try {
            call();
        } catch (const std::exception &e) {
            return e.what();
        }
        return "<no error>";
    }
};

TEST_F(VectorIndexTest, SmallL2IndexAnswersNearestFirstWithExactScores) {
    // Added before the index exists, so creating the index has to take in nodes already stored.
    const std::int64_t a = addVectorNode("Doc", {0, 0, 0, 0});
    ASSERT_TRUE(indexes().createVectorIndex("v", "Doc", "embedding", 4, "L2"));
    const std::int64_t b = addVectorNode("Doc", {1, 0, 0, 0});
    const std::int64_t c = addVectorNode("Doc", {0, 2, 0, 0});
    const std::int64_t d = addVectorNode("Doc", {3, 3, 3, 3});
    // Holds the query's own vector under another label; if labels were ignored, it would show up
    // at distance 0.
    addVectorNode("Other", {1, 0, 0, 0});

    const auto rows = query("v", {1, 0, 0, 0}, 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].first.id, b);
    EXPECT_EQ(rows[1].first.id, a) << "the node that existed before the index was created is found";
    EXPECT_EQ(rows[2].first.id, c);
    EXPECT_EQ(rows[0].second, 0.0);
    EXPECT_EQ(rows[1].second, 1.0);
    // L2 scores are squared distances with no root taken: from (1, 0) to (0, 2) is 1 + 4 = 5.
    // Small whole numbers survive the cut to 16 bits, so exact comparison works.
    EXPECT_EQ(rows[2].second, 5.0);
    EXPECT_EQ(rows[0].first.getProperties().at("embedding"), listOf({1, 0, 0, 0})) << "rows carry the whole node";

    EXPECT_TRUE(query("v", {1, 0, 0, 0}, 0).empty());
    // The squared distances are 1 for d, 23 for c, 26 for b and 31 for a.
    EXPECT_EQ(queryIds("v", {3, 3, 3, 2}, 10), (Ids{d, c, b, a})) << "a topK above the size gives every node";
}

TEST_F(VectorIndexTest, RefusalsAreClearAndWriteNothing) {
    ASSERT_TRUE(indexes().createVectorIndex("v", "Doc", "embedding", 4, "L2"));
    addVectorNode("Doc", {1, 2, 3, 4});
    const struct {
        const char *name;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"unknown index",
         [&] {
             query("nope", {1, 2, 3, 4}, 1);
         },
         "Vector index not found: nope"},
        {"train unknown index", [&] { trainVectorIndex(indexes(), "nope"); }, "Vector index not found: nope"},
        {"short query",
         [&] {
             query("v", {1, 2, 3}, 1);
         },
         "Query vector has 3 components, but the index dimension is 4"},
        {"long query",
         [&] {
             query("v", {1, 2, 3, 4, 5}, 1);
         },
         "Query vector has 5 components, but the index dimension is 4"},
        {"empty query", [&] { query("v", {}, 1); }, "Query vector must not be empty"},
        {"query past the bound",
         [&] {
             // 3.0e38 is still a finite float, but its square is not, so testing the components
             // for being finite would let it through.
             query("v", {3.0e38f, 3.0e38f, 0, 0}, 1);
         },
         "Query vector holds a value of magnitude above 1e14, where its distances would overflow"},
        {"negative topK",
         [&] {
             query("v", {1, 2, 3, 4}, -1);
         },
         "topK must not be negative, got -1"},
        {"unknown metric", [&] { indexes().createVectorIndex("w", "Doc", "e", 4, "euclid"); },
         "Unknown vector metric: 'euclid' (expected L2, IP or Cosine)"},
        {"zero dimension", [&] { indexes().createVectorIndex("w", "Doc", "e", 0, "L2"); },
         "Vector index dimension must be positive, got 0"},
        {"name too long", [&] { indexes().createVectorIndex(std::string(40, 'n'), "Doc", "e", 4, "L2"); },
         "Vector index name '" + std::string(40, 'n') + "' is too long (at most 39 characters)"},
    };
    // The cases share one database, so a refusal that left something behind would show in the
    // checks after the loop.
    for (const auto &c : cases)
        EXPECT_EQ(errorOf(c.call), c.message) << c.name;
    EXPECT_TRUE(state().getProperties("sys.vector.idx.nope").empty()) << "looking up a name stores nothing";
    EXPECT_FALSE(vectors().hasIndex("nope"));
    EXPECT_FALSE(vectors().hasIndex("w")) << "refused creations leave no index";
    // The default comes back only if no entry is stored under the name, so this looks at the
    // stored list and not at the manager.
    EXPECT_EQ(state().getString("sys.indexes", "w", "<none>"), "<none>");
    // The longest name allowed, one character shorter than the one refused above.
    EXPECT_TRUE(indexes().createVectorIndex(std::string(39, 'n'), "Doc", "e", 4, "L2"));
}

TEST_F(VectorIndexTest, AWriteTheIndexCannotTakeFails) {
    ASSERT_TRUE(indexes().createVectorIndex("v", "Doc", "embedding", 4, "L2"));
    // Refusals are about lists that cannot become a vector. A value that is not a list at all is
    // accepted, and the node is just not indexed. 1e300 is finite as a double but not as a float;
    // 1.0e20 fits a float but lies past the bound.
    const struct {
        const char *name;
        PropertyValue value;
        std::string message; // empty: the write succeeds
    } cases[] = {
        {"wrong length", listOf({1, 2, 3}),
         "cannot hold node {id}: Vector has 3 components, but the index "
         "dimension is 4"},
        {"text element", PropertyValue(PropertyList{1.0, 2.0, 3.0, PropertyValue("x")}),
         "cannot hold node {id}: Vector index requires numeric values only"},
        {"infinite element", PropertyValue(PropertyList{1.0, 2.0, 3.0, 1e300}),
         "cannot hold node {id}: Vector holds a value that is not a finite number"},
        {"element past the bound", PropertyValue(PropertyList{1.0e20, 0.0, 0.0, 0.0}),
         "cannot hold node {id}: Vector holds a value of magnitude above 1e14, where its distances would overflow"},
        {"not a list", PropertyValue("text"), ""},
        {"integers", PropertyValue(PropertyList{1, 2, 3, 4}), ""},
    };
    for (const auto &c : cases) {
        // The node is stored without properties first, so its id is known when the expected
        // message is built and the vector arrives as a later write.
        Node node(0, data().getOrCreateTokenId("Doc"));
        data().addNode(node);
        std::string message = c.message;
        if (auto at = message.find("{id}"); at != std::string::npos)
            message.replace(at, 4, std::to_string(node.id));
        const std::string error = errorOf([&] { data().addNodeProperties(node.id, {{"embedding", c.value}}); });
        if (message.empty())
            EXPECT_EQ(error, "<no error>") << c.name;
        else
            EXPECT_EQ(error, "Vector index 'v' " + message) << c.name;
    }
    // Of the six nodes only the one with integers is held: the refused writes and the text value
    // left nothing in the index.
    EXPECT_EQ(index("v")->size(), 1u);
    EXPECT_EQ(query("v", {1, 2, 3, 4}, 1).at(0).second, 0.0) << "integers are stored as their float values";
}

// Vectors at the bound rank by their distances like any other, last or
// first as their distance says, in each metric that bounds them.
TEST_F(VectorIndexTest, VectorsAtTheBoundRankLikeAnyOther) {
    const float bound = DiskANNIndex::kLargestComponent;
    // From a small query, far lies at about 3 times the squared bound and farther at about 4
    // times, so farther ranks last. Between the two it is 9 times, from differences of 2, 0, -2
    // and -1 bounds, and even that must stay finite.
    const std::vector<float> far{bound, bound, -bound, 0}, farther{-bound, bound, bound, bound};
    int round = 0;
    for (const char *metric : {"L2", "IP"}) {
        SCOPED_TRACE(metric);
        const std::string label = "B" + std::to_string(round);
        const std::string name = "b" + std::to_string(round++);
        ASSERT_TRUE(indexes().createVectorIndex(name, label, "embedding", 4, metric));
        Vectors near;
        for (int i = 0; i < 50; ++i)
            near.push_back({static_cast<float>(i), 2, 3, 4});
        Ids ids = addVectorNodes(label, near);
        const Ids outliers{addVectorNode(label, far), addVectorNode(label, farther)};
        ids.insert(ids.end(), outliers.begin(), outliers.end());
        // The limit of 100 is above the 52 nodes, so each distance from an outlier is looked at,
        // including the one to the other outlier.
        for (const auto &[id, distance] : index(name)->search(far, 100))
            EXPECT_TRUE(std::isfinite(distance)) << id;
        Ids all = idsOf(index(name)->search({1, 2, 3, 4}, 100));
        ASSERT_EQ(all.size(), ids.size());
        // Only L2 puts both outliers last. Under IP the query (1, 2, 3, 4) gives far a product of
        // b + 2b - 3b = 0 and farther one of 8b, which ranks first, so there the test only asks
        // that no node is lost.
        if (std::string(metric) == "L2") {
            EXPECT_EQ(Ids(all.end() - 2, all.end()), outliers) << "the far vectors rank last";
            EXPECT_EQ(idsOf(index(name)->search(far, 1)), Ids{outliers[0]});
            EXPECT_EQ(idsOf(index(name)->search(farther, 1)), Ids{outliers[1]});
        }
        // Ids were collected in the order of creation, which is ascending, so the sorted answer
        // can be compared directly.
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, ids);
    }
}

TEST_F(VectorIndexTest, MetricsMatchCaseInsensitivelyAndKeepTheirScoresAfterReopen) {
    const struct {
        const char *metric;
        Metric stored;
        // For c = (3, 4) and the query (1, 1): L2 gives 4 + 9 = 13, IP gives -(3 + 4) = -7, and
        // cosine gives -7 / (5 * 1.41421) = -0.98995.
        std::vector<double> scores; // of a, b, c for the query {1, 1, 0, 0}
        // Under cosine a and b point equally far from the query and tie, so the lower id comes
        // first.
        Ids order;                  // positions into {a, b, c}
    } cases[] = {
        {"L2", Metric::L2, {1, 2, 13}, {0, 1, 2}},
        {"ip", Metric::IP, {-1, -2, -7}, {2, 1, 0}},
        {"cosine", Metric::Cosine, {-0.70710678, -0.70710678, -0.98994949}, {2, 0, 1}},
    };
    int round = 0;
    for (const auto &c : cases) {
        const std::string label = "L" + std::to_string(round);
        const std::string name = "m" + std::to_string(round++);
        ASSERT_TRUE(indexes().createVectorIndex(name, label, "embedding", 4, c.metric)) << c.metric;
        const Ids ids{addVectorNode(label, {1, 0, 0, 0}), addVectorNode(label, {0, 2, 0, 0}),
                      addVectorNode(label, {3, 4, 0, 0})};
        // The first pass asks the index that took the writes, the second the one read back from
        // the file.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(state().getProperties("sys.vector.idx." + name).at("metric"),
                      PropertyValue(static_cast<std::int64_t>(c.stored)))
                << c.metric;
            const auto rows = query(name, {1, 1, 0, 0}, 3);
            ASSERT_EQ(rows.size(), 3u) << c.metric;
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(rows[i].first.id, ids[c.order[i]]) << c.metric << " row " << i << " pass " << pass;
                // The tolerance is for cosine, whose normalized components lose digits when cut to
                // 16 bits.
                EXPECT_NEAR(rows[i].second, c.scores[c.order[i]], 0.01) << c.metric << " row " << i;
            }
            reopen();
        }
    }
}

TEST_F(VectorIndexTest, NodeWritesKeepTheIndexCurrent) {
    ASSERT_TRUE(indexes().createVectorIndex("v", "Doc", "embedding", 4, "L2"));
    const std::int64_t a = addVectorNode("Doc", {1, 0, 0, 0});
    const std::int64_t b = addVectorNode("Doc", {2, 0, 0, 0});
    const std::int64_t c = addVectorNode("Doc", {3, 0, 0, 0});
    const std::int64_t d = addVectorNode("Doc", {4, 0, 0, 0});
    // The record names the blobs that hold the node's data, so comparing it shows a vector filed
    // again, which search results alone would hide.
    const NodeRecord before = index("v")->recordOf(a);
    data().addNodeProperties(a, {{"title", PropertyValue("x")}});
    EXPECT_EQ(index("v")->recordOf(a), before) << "an update that keeps the vector stores nothing again";
    data().addNodeProperties(a, {{"embedding", listOf({1, 0, 0, 0})}});
    EXPECT_EQ(index("v")->recordOf(a), before) << "the same vector written again";

    // Three ways to lose the old vector: another one replaces it, the property is removed, or its
    // value is no longer a list. Only the first keeps the node in the index.
    data().addNodeProperties(b, {{"embedding", listOf({9, 9, 9, 9})}});
    data().removeNodeProperty(c, "embedding");
    data().addNodeProperties(d, {{"embedding", PropertyValue("no longer a vector")}});
    // a is at distance 1 and b, now all nines, at 4 * 81 = 324; c and d must not appear.
    EXPECT_EQ(queryIds("v", {0, 0, 0, 0}, 10), (Ids{a, b}));
    EXPECT_EQ(query("v", {9, 9, 9, 9}, 1).at(0).second, 0.0) << "the changed vector is the one searched";

    deleteNode(a);
    EXPECT_EQ(queryIds("v", {0, 0, 0, 0}, 10), Ids{b});
    EXPECT_EQ(index("v")->size(), 1u);
}

TEST_F(VectorIndexTest, RemovingTheEntryNodeMovesTheEntryToALiveNode) {
    ASSERT_TRUE(indexes().createVectorIndex("v", "Doc", "embedding", 4, "L2"));
    Ids ids;
    for (float x = 1; x <= 5; ++x)
        ids.push_back(addVectorNode("Doc", {x, 0, 0, 0}));
    // The first node added to an empty index becomes its entry, where searches start, so deleting
    // it is the hard case.
    ASSERT_EQ(index("v")->entryPoint(), ids[0]);
    deleteNode(ids[0]);
    EXPECT_NE(index("v")->entryPoint(), ids[0]);
    EXPECT_EQ(queryIds("v", {0, 0, 0, 0}, 10), (Ids{ids[1], ids[2], ids[3], ids[4]}));
    // Checks that the new entry was stored too, and not just changed in memory.
    reopen();
    EXPECT_EQ(queryIds("v", {0, 0, 0, 0}, 10), (Ids{ids[1], ids[2], ids[3], ids[4]}));
    for (std::size_t i = 1; i < ids.size(); ++i)
        deleteNode(ids[i]);
    // Zero means that there is no entry; the next node added has to become one.
    EXPECT_EQ(index("v")->entryPoint(), 0);
    const std::int64_t again = addVectorNode("Doc", {7, 0, 0, 0});
    EXPECT_EQ(queryIds("v", {0, 0, 0, 0}, 10), Ids{again}) << "an emptied index starts over";
}

// Nodes on a line link only to the ones beside them: a removed node's links go
// to the nodes that named it, or a search would stop where it was.
TEST_F(VectorIndexTest, RemovedNodesHandTheirLinksOn) {
    ASSERT_TRUE(indexes().createVectorIndex("v", "Doc", "embedding", 4, "L2"));
    Ids ids;
    for (float x = 1; x <= 9; ++x)
        ids.push_back(addVectorNode("Doc", {x, 0, 0, 0}));
    // The steps build on each other and end with positions 3, 5, 6 and 7. For the pair side by
    // side, removing position 1 links 0 to 2, and removing 2 must then pass that link on, so that
    // 0 reaches 3.
    const struct {
        const char *name;
        std::vector<std::size_t> removed; // positions on the line
    } steps[] = {
        {"one in the middle", {4}},
        {"two side by side", {1, 2}},
        {"the entry", {0}},
        {"the last", {8}},
    };
    std::vector<bool> live(ids.size(), true);
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        for (std::size_t at : step.removed) {
            deleteNode(ids[at]);
            live[at] = false;
        }
        Ids expected;
        for (std::size_t at = 0; at < ids.size(); ++at)
            if (live[at])
                expected.push_back(ids[at]);
        EXPECT_EQ(queryIds("v", {0, 0, 0, 0}, 20), expected);
        // Asked from beyond the other end, the same nodes come back reversed, so links have to
        // lead both ways along the line.
        Ids fromTheFarEnd(expected.rbegin(), expected.rend());
        EXPECT_EQ(queryIds("v", {10, 0, 0, 0}, 20), fromTheFarEnd);
        reopen();
        EXPECT_EQ(queryIds("v", {0, 0, 0, 0}, 20), expected) << "reopened";
    }
}

// Nodes holding one vector answer it together, nearest and lowest ids first,
// through removals, slots taken again by new nodes and a reopen.
TEST_F(VectorIndexTest, NodesSharingAVectorAnswerItTogether) {
    ASSERT_TRUE(indexes().createVectorIndex("v", "Doc", "embedding", 8, "L2"));
    addVectorNodes("Doc", randomVectors(300, 8, 3));
    const std::vector<float> shared = randomVectors(1, 8, 4).front();
    Ids copies;
    for (int i = 0; i < 6; ++i)
        copies.push_back(addVectorNode("Doc", shared));
    const Ids first = idsOf(index("v")->search(shared, 10));
    ASSERT_EQ(first.size(), 10u);
    // All six are at distance 0, so their order rests on the ids alone.
    EXPECT_EQ(Ids(first.begin(), first.begin() + 6), copies);

    deleteNode(copies[1]);
    deleteNode(copies[4]);
    const Ids left{copies[0], copies[2], copies[3], copies[5]};
    // Each phase keeps the state of the one before: new nodes are added after the two removals,
    // and the reopen then reads back the result of both.
    for (const char *phase : {"after removals", "slots taken again", "reopened"}) {
        SCOPED_TRACE(phase);
        if (std::string(phase) == "slots taken again")
            addVectorNodes("Doc", randomVectors(4, 8, 5));
        if (std::string(phase) == "reopened")
            reopen();
        const auto found = index("v")->search(shared, 10);
        ASSERT_EQ(found.size(), 10u);
        for (std::size_t i = 0; i < found.size(); ++i) {
            const bool copy = i < left.size();
            // The first four rows must be the remaining copies in order. Past them std::min keeps
            // the index inside left, and the comparison then expects a node other than the last
            // copy, at a distance above 0.
            EXPECT_EQ(found[i].first == left[std::min<std::size_t>(i, 3)], copy) << "row " << i;
            EXPECT_EQ(found[i].second == 0.0f, copy) << "row " << i;
            EXPECT_TRUE(found[i].first != copies[1] && found[i].first != copies[4] && found[i].first != 0)
                << "row " << i << " is a removed node";
        }
        // When the limit cuts through a group of equal distances, the lowest ids are the ones
        // kept.
        EXPECT_EQ(idsOf(index("v")->search(shared, 3)), Ids(left.begin(), left.begin() + 3));
    }
}

// A drop frees each node's stored vector; one taken back by a rollback leaves
// the index answering as before.
TEST_F(VectorIndexTest, DropFreesTheStoredVectorsUnlessRolledBack) {
    ASSERT_TRUE(indexes().createVectorIndex("v", "Doc", "embedding", 4, "L2"));
    const Ids ids{addVectorNode("Doc", {1, 0, 0, 0}), addVectorNode("Doc", {0, 1, 0, 0})};
    {
        auto tx = begin();
        ASSERT_TRUE(indexes().dropIndexByName("v"));
        EXPECT_FALSE(vectors().hasIndex("v"));
        tx.rollback();
    }
    // Ids match in this order because the first node is at distance 0 and the second at 2.
    EXPECT_EQ(queryIds("v", {1, 0, 0, 0}, 5), ids);

    // A second registry under the same name reads the stored record without going through the
    // index. The blob's id has to be taken before the drop, while the node's record is still
    // there.
    VectorIndexRegistry registry(db_.storage->getDataManager(), db_.storage->getSystemStateManager(), "v");
    const std::int64_t raw = registry.getNodeRecord(ids[0]).rawBlobId;
    ASSERT_NE(raw, 0);
    // Shows that the blob is in use beforehand; otherwise the check after the drop would prove
    // nothing.
    ASSERT_TRUE(data().getBlob(raw).active);
    ASSERT_TRUE(indexes().dropIndexByName("v"));
    EXPECT_FALSE(data().getBlob(raw).active);
    EXPECT_EQ(errorOf([&] { query("v", {1, 0, 0, 0}, 1); }), "Vector index not found: v");
}

TEST_F(VectorIndexTest, RollbackLeavesTheIndexAnsweringAsBefore) {
    ASSERT_TRUE(indexes().createVectorIndex("v", "Doc", "embedding", 4, "L2"));
    Ids kept;
    {
        auto tx = begin();
        // Distance from the origin grows with x, so the expected order is the order of creation.
        for (float x = 1; x <= 20; ++x)
            kept.push_back(addVectorNode("Doc", {x, x / 2, 0, 1}));
        tx.commit();
    }
    // The limit of 30 leaves room for ten more rows, so nodes left over from the rollback would
    // show up.
    const Ids expected = queryIds("v", {0, 0, 0, 0}, 30);
    ASSERT_EQ(expected.size(), 20u);
    {
        auto tx = begin();
        // The temporary nodes lie between the kept ones, at 0.5, 1.5 and so on, where searches
        // pass.
        for (float x = 0; x < 20; ++x)
            addVectorNode("Doc", {x + 0.5f, 0, 0, 0});
        // kept[0] was the first node added, so the rollback also has to cope with a removed entry.
        deleteNode(kept[0]);
        deleteNode(kept[5]);
        // Puts kept[1] exactly on the query; the nearest temporary node is at 0.25.
        data().addNodeProperties(kept[1], {{"embedding", listOf({0, 0, 0, 0})}});
        ASSERT_EQ(queryIds("v", {0, 0, 0, 0}, 1), Ids{kept[1]}) << "the transaction sees its own writes";
        ASSERT_TRUE(indexes().createVectorIndex("w", "Tmp", "e", 4, "IP"));
        tx.rollback();
    }
    EXPECT_EQ(queryIds("v", {0, 0, 0, 0}, 30), expected) << "deleted nodes are back, added ones gone";
    EXPECT_FALSE(vectors().hasIndex("w")) << "an index created in the transaction is gone";
    // At 0.25 it is nearer than any kept node, the closest of which is at 1 + 0.25 + 1 = 2.25.
    const std::int64_t later = addVectorNode("Doc", {0, 0, 0, 0.5f});
    EXPECT_EQ(queryIds("v", {0, 0, 0, 0}, 1), Ids{later}) << "the index keeps working after the rollback";
    reopen();
    // The 20 kept nodes and the later one, counted from the file.
    EXPECT_EQ(index("v")->size(), 21u);
}

TEST_F(VectorIndexTest, TrainingIsStoredAndSearchesKeepTheirAnswers) {
    ASSERT_TRUE(indexes().createVectorIndex("v", "Doc", "embedding", 16, "L2"));
    // Training without vectors is an answer of its own, not an error.
    EXPECT_EQ(trainVectorIndex(indexes(), "v"), "Skipped (Empty Data)");
    const Vectors points = randomVectors(300, 16, 5);
    Ids old;
    {
        auto tx = begin();
        old = addVectorNodes("Doc", points);
        tx.commit();
    }
    const Vectors queries = randomVectors(5, 16, 6);
    std::vector<Ids> before;
    for (const auto &q : queries)
        before.push_back(queryIds("v", q, 5));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(trainVectorIndex(indexes(), "v"), "Success");
    const std::string log = ::testing::internal::GetCapturedStdout();
    // The first line gives the number asked for, the second the number found: with 300 nodes held,
    // all of them are the sample.
    EXPECT_NE(log.find("Sampling 5000 vectors for training index 'v'..."), std::string::npos) << log;
    EXPECT_NE(log.find("Starting training on 300 samples..."), std::string::npos) << log;
    EXPECT_TRUE(index("v")->trained());
    EXPECT_EQ(trainVectorIndex(indexes(), "v"), "Success") << "training again replaces the quantizer";
    Ids later;
    {
        // Added after training, so these nodes must get their codes on insertion and not from a
        // training pass.
        auto tx = begin();
        later = addVectorNodes("Doc", randomVectors(50, 16, 8));
        tx.commit();
    }
    EXPECT_NE(index("v")->recordOf(old.back()).codesBlobId, 0) << "training encodes the nodes held";
    EXPECT_NE(index("v")->recordOf(later.back()).codesBlobId, 0) << "later nodes store codes";
    // Taken while the index is trained and in memory; the answers after the reopen must match, so
    // the stored codebook and vectors have to give the same ranking.
    std::vector<Ids> after;
    for (const auto &q : queries)
        after.push_back(queryIds("v", q, 5));
    reopen();
    EXPECT_TRUE(index("v")->trained()) << "the codebook came back from the file";
    for (std::size_t i = 0; i < queries.size(); ++i)
        EXPECT_EQ(queryIds("v", queries[i], 5), after[i]) << "query " << i;
}

// The first use of an index loads every node it holds, and training passes
// over samples and nodes: work of the statement that asks, which its limits
// stop (here a time-out already run out), leaving the index as it was.
TEST_F(VectorIndexTest, LoadingAndTrainingStopAtTheStatementsLimit) {
    ASSERT_TRUE(indexes().createVectorIndex("v", "Doc", "embedding", 8, "L2"));
    {
        auto tx = begin();
        // Fewer than train themselves on insertion.
        addVectorNodes("Doc", randomVectors(1500, 8, 3));
        tx.commit();
    }
    // Drops the loaded index, so the next query is a first use.
    reopen();
    const std::vector<float> q(8, 0.5f);
    const auto underAnExpiredLimit = [&](const std::function<void()> &call) {
        query::QueryGuard guard(1, 0);
        // The time-out runs out before the call starts, so the outcome does not depend on how fast
        // the machine loads or trains.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The guard applies to this thread only until the lambda returns, so the calls outside it
        // run without a limit.
        const query::QueryGuard::ThreadScope running(&guard);
        EXPECT_THROW(call(), query::QueryTimeoutException);
    };
    underAnExpiredLimit([&] { query("v", q, 5); });
    // This also leaves the index loaded, so the training below is stopped in its own work and not
    // while loading.
    EXPECT_EQ(queryIds("v", q, 5).size(), 5u) << "the next use loads again";
    EXPECT_EQ(index("v")->size(), 1500u);

    underAnExpiredLimit([&] { trainVectorIndex(indexes(), "v"); });
    // A stopped training must not leave a half-made quantizer in use.
    EXPECT_FALSE(index("v")->trained());
    EXPECT_EQ(trainVectorIndex(indexes(), "v"), "Success");
    EXPECT_TRUE(index("v")->trained());
}

TEST_F(VectorIndexTest, TheFileDoesNotGrowOverInsertRemoveCycles) {
    ASSERT_TRUE(indexes().createVectorIndex("v", "Doc", "embedding", 8, "L2"));
    const Vectors points = randomVectors(120, 8, 9);
    std::uintmax_t afterSecond = 0;
    for (int cycle = 0; cycle < 6; ++cycle) {
        Ids ids;
        {
            auto tx = begin();
            for (const auto &p : points)
                ids.push_back(addVectorNode("Doc", p));
            tx.commit();
        }
        {
            // Deletes in a transaction of its own, so the nodes were really committed before their
            // space is given back.
            auto tx = begin();
            for (std::int64_t id : ids)
                deleteNode(id);
            tx.commit();
        }
        // The size is measured after a close and reopen, when the cycle's writes are in the file.
        reopen();
        ASSERT_EQ(index("v")->size(), 0u);
        // The reference is taken after the second cycle, as the early ones may still grow the
        // file. The four that follow must fit in the space already freed.
        if (cycle == 1)
            afterSecond = std::filesystem::file_size(db_.path());
    }
    EXPECT_LE(std::filesystem::file_size(db_.path()), afterSecond) << "freed chains are reused";
}

} // namespace
} // namespace graph::vector::testing
