/*
 * Runs random graph writes in transactions and compares the index answers with a full scan of the
 * stored graph. SetUp creates the indexes while the graph is empty, so their contents come from
 * the writes that follow. Each phase draws a batch through randomWrite, commits it or rolls it
 * back, and then lets checkAgainstScan draw probes; every eighth phase also reopens the database
 * and checks again. Writes and probes share one random generator, so one seed fixes the whole run,
 * and adding or removing a draw changes all that follows it.
 */
#include "IndexManagerFixture.hpp"
#include "support/IndexScanCheck.hpp"

#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>

namespace graph::query::indexes::testing {
namespace {

using Ids = std::vector<std::int64_t>;

const char *const kLabels[] = {"L0", "L1", "L2", "L3"};
const char *const kTypes[] = {"T0", "T1", "T2"};

// Random graph writes inside transactions that commit or roll back; after each
// phase, and after a reopen, every index answer must equal a full scan of the
// stored graph. The index keys see values of several types on purpose.
class IndexManagerModelTest : public IndexManagerTest {
protected:
    // A failed ASSERT here makes googletest skip the test body, so the model never runs with an
    // index missing.
    void SetUp() override {
        IndexManagerTest::SetUp();
        ASSERT_TRUE(indexes().createIndex("", "node", "", ""));
        ASSERT_TRUE(indexes().createIndex("", "edge", "", ""));
        ASSERT_TRUE(indexes().createIndex("", "node", "L0", "a"));
        ASSERT_TRUE(indexes().createIndex("", "node", "L0", "b"));
        ASSERT_TRUE(indexes().createIndex("", "node", "L1", "c"));
        ASSERT_TRUE(indexes().createIndex("", "edge", "T0", "w"));
        ASSERT_TRUE(indexes().createCompositeIndex("", "node", "L0", {"a", "b"}));
    }

    // "a" and "w" take values of every kind (their trees cannot hold them all);
    // "b" only strings and "c" only integers (answered by the trees alone).
    PropertyValue randomValue(const char *key) {
        // One draw of 20 picks the kind of value. 3 means null for any key; for "a", 0 is a
        // string, 1 a list, 2 a double and the rest are integers.
        const int pick = static_cast<int>(rng_() % 20);
        if (pick == 3)
            return PropertyValue();
        if (key[0] == 'b')
            return PropertyValue(std::string(1, static_cast<char>('a' + rng_() % 5)));
        if (key[0] == 'c')
            return PropertyValue(std::int64_t(rng_() % 8));
        if (pick == 0)
            return PropertyValue(std::string("s") + std::to_string(rng_() % 3));
        if (pick == 1)
            return PropertyValue(PropertyList{PropertyValue(std::int64_t(rng_() % 2))});
        // The doubles run from 0.5 to 5.5, so they never equal a stored integer but do fall
        // between integers in a range.
        if (pick == 2)
            return PropertyValue(static_cast<double>(rng_() % 6) + 0.5);
        // For "a" a draw of 4 goes on to the integer below; only "w" gets booleans.
        if (pick == 4 && key[0] == 'w')
            return PropertyValue(rng_() % 2 == 0);
        return PropertyValue(std::int64_t(rng_() % 6));
    }

    PropertyMap randomProperties(std::initializer_list<const char *> keys) {
        PropertyMap map;
        for (const char *key : keys) {
            // A key is left out one time in four, so the map can be empty, and a missing key
            // occurs as well as a null value.
            if (rng_() % 4 != 0)
                map[key] = randomValue(key);
        }
        return map;
    }

    template <typename T>
    T pick(const std::vector<T> &from) {
        // The vector must not be empty, since the remainder by a zero size is undefined.
        return from[rng_() % from.size()];
    }

    Ids liveNodes() {
        Ids ids;
        for (const Node &n : data().getNodesInRange(1, std::numeric_limits<std::int64_t>::max(), 1u << 20))
            ids.push_back(n.id);
        return ids;
    }
    Ids liveEdges() {
        Ids ids;
        for (const Edge &e : data().getEdgesInRange(1, std::numeric_limits<std::int64_t>::max(), 1u << 20))
            ids.push_back(e.id);
        return ids;
    }

    void randomWrite() {
        const Ids nodes = liveNodes();
        const Ids edges = liveEdges();
        const int op = static_cast<int>(rng_() % 10);
        // With fewer than two nodes the draw is ignored and a node is created, so the branches
        // below can pick from a list that is not empty.
        if (op <= 2 || nodes.size() < 2) {
            Node node(0, label(kLabels[rng_() % 4]));
            // The second label is drawn independently and may repeat the first.
            if (rng_() % 3 == 0)
                node.addLabel(label(kLabels[rng_() % 4]));
            node.setProperties(randomProperties({"a", "b", "c"}));
            const PropertyMap properties = node.getProperties();
            data().addNode(node);
            if (!properties.empty())
                data().addNodeProperties(node.id, properties);
        } else if (op == 3) {
            const std::int64_t id = pick(nodes);
            // The node may lack the key, so removing an absent property is tried too.
            if (rng_() % 3 == 0)
                data().removeNodeProperty(id, rng_() % 2 ? "a" : "b");
            else
                data().addNodeProperties(id, randomProperties({"a", "b", "c"}));
        } else if (op == 4) {
            Node node = data().getNode(nodes[rng_() % nodes.size()]);
            // The record as read carries no property map, so the stored one is put on it before
            // the update.
            node.setProperties(data().getNodeProperties(node.id));
            const std::int64_t token = label(kLabels[rng_() % 4]);
            // This toggles the label: it is taken off if present and added otherwise, which can
            // leave a node with no label.
            if (!node.removeLabel(token))
                node.addLabel(token);
            data().updateNode(node);
        } else if (op == 5) {
            // Half the time the node takes its edges with it.
            const std::int64_t id = pick(nodes);
            if (rng_() % 2 == 0) {
                for (const Edge &e : data().getEdgesForNode(id, "both")) {
                    // The edge is read again by id, so one that is already gone is not deleted
                    // twice.
                    Edge edge = data().getEdge(e.id);
                    if (edge.id != 0 && edge.active)
                        data().deleteEdge(edge);
                }
            }
            deleteNode(id);
        } else if (op <= 7) {
            // The two ends are drawn independently, so self-loops and parallel edges occur.
            addEdge(pick(nodes), pick(nodes), kTypes[rng_() % 3], randomProperties({"w"}));
        } else if (op == 8 && !edges.empty()) {
            data().addEdgeProperties(pick(edges), randomProperties({"w"}));
        } else if (!edges.empty()) {
            Edge edge = data().getEdge(pick(edges));
            data().deleteEdge(edge);
        }
    }

    // Every index answer against the scan, for random probes; `when` names the phase.
    void checkAgainstScan(const std::string &when) {
        SCOPED_TRACE(when);
        ScanProbes probes;
        probes.labels.assign(std::begin(kLabels), std::end(kLabels));
        probes.types.assign(std::begin(kTypes), std::end(kTypes));
        std::vector<PropertyValue> values;
        // Four values are drawn for each key's kind, and the loop below asks all twelve of all
        // three keys, so "c" is also asked for strings it never held.
        for (int i = 0; i < 12; ++i)
            values.push_back(randomValue(i % 3 == 0 ? "a" : (i % 3 == 1 ? "b" : "c")));
        for (const char *key : {"a", "b", "c"}) {
            for (const PropertyValue &v : values)
                probes.nodeValues.emplace_back(key, v);
        }
        for (int i = 0; i < 16; ++i) {
            // The low bound runs from -1 to 5, so a range can start below the smallest stored
            // integer, 0.
            const std::int64_t lo = static_cast<std::int64_t>(rng_() % 7) - 1;
            const PropertyValue low = rng_() % 4 ? PropertyValue(lo) : PropertyValue();
            // The high bound is a double zero to three above lo: lo 2 and a draw of 3 give 2 to
            // 5.0, an integer bound paired with a double one.
            const PropertyValue high =
                rng_() % 4 ? PropertyValue(static_cast<double>(lo) + static_cast<double>(rng_() % 4)) : PropertyValue();
            probes.nodeRanges.push_back({i % 2 ? "a" : "c", low, high});
        }
        for (int i = 0; i < 6; ++i) {
            const PropertyValue a = randomValue("a"), b = randomValue("b");
            probes.composites.push_back({{"a", "b"}, {a, b}});
        }
        for (int i = 0; i < 6; ++i)
            probes.edgeValues.emplace_back("w", randomValue("w"));
        expectIndexesEqualScan(data(), indexes(), probes);
    }

    std::mt19937_64 rng_;
};

TEST_F(IndexManagerModelTest, IndexesEqualAFullScanThroughCommitsRollbacksAndReopen) {
    // The seed is random unless the environment variable fixes it; the trace prints it with a
    // failure so the run can be repeated.
    std::uint64_t seed = std::random_device{}();
    if (const char *fixed = std::getenv("INDEX_MODEL_SEED"))
        seed = std::strtoull(fixed, nullptr, 10);
    rng_.seed(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with INDEX_MODEL_SEED)");

    // The loop stops at the first failing phase, since later phases would only repeat the
    // mismatch.
    for (int phase = 0; phase < 24 && !HasFailure(); ++phase) {
        auto txn = transactions_->beginTransaction();
        const int writes = 1 + static_cast<int>(rng_() % 12);
        for (int i = 0; i < writes; ++i)
            randomWrite();
        const bool commit = rng_() % 3 != 0;
        if (commit)
            txn.commit();
        else
            txn.rollback();
        checkAgainstScan("phase " + std::to_string(phase) + (commit ? " committed" : " rolled back"));
        // True for phases 7, 15 and 23, so the last phase also ends with a reopen.
        if (phase % 8 == 7) {
            reopen();
            checkAgainstScan("reopen after phase " + std::to_string(phase));
        }
    }
    // Both lookup paths ran: the trees alone for b and c, scans for a.
    const PropertyIndex &properties = *indexes().getNodeIndexes()->getPropertyIndex();
    // Both keys also drew nulls, so this expects that a null does not mark a key as holding
    // unindexed values.
    EXPECT_FALSE(properties.holdsUnindexedValues("b") || properties.holdsUnindexedValues("c"));
}

} // namespace
} // namespace graph::query::indexes::testing
