/*
 * Tests the index manager by comparing it with a plain model: the stored graph, scanned in full.
 * Each phase makes random writes in one transaction, ends it by commit or rollback, and then asks
 * every kind of index lookup for answers that a scan can also compute. After each eighth phase the
 * store is reopened and the comparison repeated. One seeded generator drives the writes, the
 * outcomes and the probe values, so a seed is enough to repeat a run.
 */
#include "IndexManagerFixture.hpp"

#include "query/indexes/PropertyValuesDiffer.hpp"

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace graph::query::indexes::testing {
namespace {

using Ids = std::vector<std::int64_t>;

// Kept few so that random draws collide often. Property indexes are created just for L0, L1 and
// T0, yet the property lookups take no label, so their answers are compared with scans over the
// nodes or edges of every label or type.
const char *const kLabels[] = {"L0", "L1", "L2", "L3"};
const char *const kTypes[] = {"T0", "T1", "T2"};

// Random graph writes inside transactions that commit or roll back; after each
// phase, and after a reopen, every index answer must equal a full scan of the
// stored graph. The index keys see values of several types on purpose.
class IndexManagerModelTest : public IndexManagerTest {
protected:
    void SetUp() override {
        IndexManagerTest::SetUp();
        // With label and property both empty, this asks for the label index over all labels; the
        // next line does the same for edge types.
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
        // Drawn for each key, but b and c use it only for the null case, one draw in twenty. For a
        // and w it also selects the rarer kinds: 0 a string, 1 a list, 2 a fraction.
        const int pick = static_cast<int>(rng_() % 20);
        if (pick == 3)
            return PropertyValue();
        // Five possible letters, so several nodes often share a value and a lookup has to return
        // them all.
        if (key[0] == 'b')
            return PropertyValue(std::string(1, static_cast<char>('a' + rng_() % 5)));
        if (key[0] == 'c')
            return PropertyValue(std::int64_t(rng_() % 8));
        if (pick == 0)
            return PropertyValue(std::string("s") + std::to_string(rng_() % 3));
        if (pick == 1)
            return PropertyValue(PropertyList{PropertyValue(std::int64_t(rng_() % 2))});
        // Gives 0.5 to 5.5, values that fall between the integers and never equal one, which
        // matters for the range checks.
        if (pick == 2)
            return PropertyValue(static_cast<double>(rng_() % 6) + 0.5);
        // Only w gets booleans; for a the same draw falls through to an integer.
        if (pick == 4 && key[0] == 'w')
            return PropertyValue(rng_() % 2 == 0);
        return PropertyValue(std::int64_t(rng_() % 6));
    }

    // Leaves out each key in about one of four draws, so the map may come back empty and nodes may
    // lack an indexed key.
    PropertyMap randomProperties(std::initializer_list<const char *> keys) {
        PropertyMap map;
        for (const char *key : keys) {
            if (rng_() % 4 != 0)
                map[key] = randomValue(key);
        }
        return map;
    }

    template <typename T>
    T pick(const std::vector<T> &from) {
        // The vector must not be empty, since a remainder by zero is undefined. randomWrite sees
        // to that before it picks.
        return from[rng_() % from.size()];
    }

    // The limit of 1 << 20 never cuts the list short: 24 phases of at most 12 writes create at
    // most 288 nodes.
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

    // Does one random change, to be called inside an open transaction. The live ids are read anew
    // each time, so a write can build on earlier ones of the same transaction. With no edges
    // stored, draws 8 and 9 change nothing.
    void randomWrite() {
        const Ids nodes = liveNodes();
        const Ids edges = liveEdges();
        const int op = static_cast<int>(rng_() % 10);
        // Fewer than two nodes forces a creation whatever was drawn, so the branches below have
        // nodes to pick from.
        if (op <= 2 || nodes.size() < 2) {
            Node node(0, label(kLabels[rng_() % 4]));
            if (rng_() % 3 == 0)
                node.addLabel(label(kLabels[rng_() % 4]));
            node.setProperties(randomProperties({"a", "b", "c"}));
            // Copied before the data layer is handed the node, so the second call stores exactly
            // the map that was set.
            const PropertyMap properties = node.getProperties();
            data().addNode(node);
            if (!properties.empty())
                data().addNodeProperties(node.id, properties);
        } else if (op == 3) {
            // The removed key may be one that the node does not have, so removing an absent
            // property is exercised too.
            const std::int64_t id = pick(nodes);
            if (rng_() % 3 == 0)
                data().removeNodeProperty(id, rng_() % 2 ? "a" : "b");
            else
                data().addNodeProperties(id, randomProperties({"a", "b", "c"}));
        } else if (op == 4) {
            // The stored properties are put on the node first, so updateNode receives them
            // together with the changed labels.
            Node node = data().getNode(nodes[rng_() % nodes.size()]);
            node.setProperties(data().getNodeProperties(node.id));
            const std::int64_t token = label(kLabels[rng_() % 4]);
            // Flips the label: removeLabel returns false when the node does not carry it, and then
            // it is added. A node with just L0 that draws L0 ends up without a label.
            if (!node.removeLabel(token))
                node.addLabel(token);
            data().updateNode(node);
        } else if (op == 5) {
            const std::int64_t id = pick(nodes);
            // The node's edges go before the node itself. Each is read again by its id, so one
            // that an earlier turn has already deleted, such as a self-loop listed twice, is
            // skipped.
            for (const Edge &e : data().getEdgesForNode(id, "both")) {
                Edge edge = data().getEdge(e.id);
                if (edge.id == 0 || !edge.active)
                    continue;
                edge.setProperties(data().getEdgeProperties(edge.id));
                data().deleteEdge(edge);
            }
            deleteNode(id);
        } else if (op <= 7) {
            // Both ends may turn out to be the same node, so self-loops occur.
            addEdge(pick(nodes), pick(nodes), kTypes[rng_() % 3], randomProperties({"w"}));
        } else if (op == 8 && !edges.empty()) {
            data().addEdgeProperties(pick(edges), randomProperties({"w"}));
        } else if (!edges.empty()) {
            Edge edge = data().getEdge(pick(edges));
            edge.setProperties(data().getEdgeProperties(edge.id));
            data().deleteEdge(edge);
        }
    }

    // Null equals nothing, not even another null, so a lookup for a null value must come back
    // empty.
    static bool equalValues(const PropertyValue &a, const PropertyValue &b) {
        return !a.isNull() && !propertyValuesDiffer(a, b);
    }

    // Every index answer against the scan; `when` names the phase.
    void checkAgainstScan(const std::string &when) {
        SCOPED_TRACE(when);
        // Sets keep their ids unique and ascending, which lets them be compared directly with a
        // sorted index answer.
        std::map<std::string, std::set<std::int64_t>> byLabel, byType;
        std::vector<std::pair<std::int64_t, PropertyMap>> nodes, edges;
        for (const Node &n : data().getNodesInRange(1, std::numeric_limits<std::int64_t>::max(), 1u << 20)) {
            for (std::int64_t token : n.getLabels())
                byLabel[data().getTokenName(token)].insert(n.id);
            nodes.emplace_back(n.id, data().getNodeProperties(n.id));
        }
        for (const Edge &e : data().getEdgesInRange(1, std::numeric_limits<std::int64_t>::max(), 1u << 20)) {
            byType[data().getTokenName(e.typeTokenId)].insert(e.id);
            edges.emplace_back(e.id, data().getEdgeProperties(e.id));
        }
        // Returns ids in the order of the range reads. The checks sort the index answer but not
        // this one, so they count on those reads going by ascending id.
        auto scan = [](const auto &entities, auto &&match) {
            Ids ids;
            for (const auto &[id, map] : entities) {
                if (match(map))
                    ids.push_back(id);
            }
            return ids;
        };
        // For a label that no node carries, the subscript creates an empty set, so the index must
        // answer with an empty list.
        for (const char *l : kLabels) {
            const auto &want = byLabel[l];
            EXPECT_EQ(sorted(indexes().findNodeIdsByLabel(l)), Ids(want.begin(), want.end())) << "label " << l;
        }
        for (const char *t : kTypes) {
            const auto &want = byType[t];
            EXPECT_EQ(sorted(indexes().getEdgeIndexes()->getLabelIndex()->find(t)), Ids(want.begin(), want.end()))
                << "type " << t;
        }
        // Four probes come from each key's own generator, so many of them hit. Every probe is then
        // tried on all three keys, which asks the integer key c for strings and must find nothing
        // there.
        std::vector<PropertyValue> probes;
        for (int i = 0; i < 12; ++i)
            probes.push_back(randomValue(i % 3 == 0 ? "a" : (i % 3 == 1 ? "b" : "c")));
        for (const char *key : {"a", "b", "c"}) {
            for (const PropertyValue &v : probes) {
                const Ids want = scan(nodes, [&](const PropertyMap &m) {
                    auto f = m.find(key);
                    return f != m.end() && equalValues(f->second, v);
                });
                EXPECT_EQ(sorted(indexes().findNodeIdsByProperty(key, v)), want)
                    << key << " = " << valueToString(v);
            }
        }
        for (int i = 0; i < 16; ++i) {
            const char *key = i % 2 ? "a" : "c";
            // Runs from -1 to 5, so a range may start below the smallest stored value, 0.
            const std::int64_t lo = static_cast<std::int64_t>(rng_() % 7) - 1;
            const PropertyValue low = rng_() % 4 ? PropertyValue(lo) : PropertyValue();
            // The upper end is a double, at most 3 above lo and never below it, so bounds of two
            // number types meet. With lo = 2 and a draw of 1 the range is 2 to 3.0 and takes in 2,
            // 2.5 and 3.
            const PropertyValue high =
                rng_() % 4 ? PropertyValue(static_cast<double>(lo) + static_cast<double>(rng_() % 4)) : PropertyValue();
            auto number = [](const PropertyValue &v) {
                return v.getType() == PropertyType::INTEGER ? static_cast<double>(v.asInteger()) : v.asDouble();
            };
            const Ids want = scan(nodes, [&](const PropertyMap &m) {
                auto f = m.find(key);
                // With both ends open, strings and booleans count as well as numbers, while lists,
                // nulls and NaN stay out.
                if (f != m.end() && low.isNull() && high.isNull()) {
                    // No bound: every value a range can order.
                    const PropertyType t = f->second.getType();
                    return t == PropertyType::INTEGER || t == PropertyType::STRING || t == PropertyType::BOOLEAN ||
                           (t == PropertyType::DOUBLE && !std::isnan(f->second.asDouble()));
                }
                // One numeric bound is enough to leave out everything that is not a number, so
                // number() below sees nothing but integers and doubles.
                if (f == m.end() ||
                    (f->second.getType() != PropertyType::INTEGER && f->second.getType() != PropertyType::DOUBLE))
                    return false;
                const double x = number(f->second);
                // Both ends belong to the range, and a null bound does not limit its side.
                return (low.isNull() || x >= number(low)) && (high.isNull() || x <= number(high));
            });
            EXPECT_EQ(sorted(indexes().findNodeIdsByPropertyRange(key, low, high)), want)
                << key << " in [" << valueToString(low) << ", " << valueToString(high) << "]";
        }
        for (int i = 0; i < 6; ++i) {
            // If either value is null, equalValues fails for every node and the expected answer is
            // empty.
            const PropertyValue a = randomValue("a"), b = randomValue("b");
            const Ids want = scan(nodes, [&](const PropertyMap &m) {
                auto fa = m.find("a"), fb = m.find("b");
                return fa != m.end() && fb != m.end() && equalValues(fa->second, a) && equalValues(fb->second, b);
            });
            EXPECT_EQ(sorted(indexes().findNodeIdsByCompositeIndex({"a", "b"}, {a, b})), want)
                << "(a, b) = (" << valueToString(a) << ", " << valueToString(b) << ")";
        }
        for (int i = 0; i < 6; ++i) {
            const PropertyValue v = randomValue("w");
            const Ids want = scan(edges, [&](const PropertyMap &m) {
                auto f = m.find("w");
                return f != m.end() && equalValues(f->second, v);
            });
            EXPECT_EQ(sorted(indexes().findEdgeIdsByProperty("w", v)), want) << "w = " << valueToString(v);
        }
    }

    // The checks draw from this generator too, so adding or removing a draw anywhere changes all
    // that follows for the same seed.
    std::mt19937_64 rng_;
};

TEST_F(IndexManagerModelTest, IndexesEqualAFullScanThroughCommitsRollbacksAndReopen) {
    std::uint64_t seed = std::random_device{}();
    // Text that is not a number gives seed 0, as strtoull returns 0 when it can convert nothing.
    if (const char *fixed = std::getenv("INDEX_MODEL_SEED"))
        seed = std::strtoull(fixed, nullptr, 10);
    rng_.seed(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with INDEX_MODEL_SEED)");

    // Stops after the first phase that fails, because later phases would build on the same
    // mismatch and bury the first report.
    for (int phase = 0; phase < 24 && !HasFailure(); ++phase) {
        auto txn = transactions_->beginTransaction();
        const int writes = 1 + static_cast<int>(rng_() % 12);
        for (int i = 0; i < writes; ++i)
            randomWrite();
        // About one phase in three is rolled back; the indexes must then match a graph without
        // those writes.
        const bool commit = rng_() % 3 != 0;
        if (commit)
            txn.commit();
        else
            txn.rollback();
        checkAgainstScan("phase " + std::to_string(phase) + (commit ? " committed" : " rolled back"));
        // True for phases 7, 15 and 23. The same checks then run on what the reopened store holds,
        // and the last reopen comes after the final phase.
        if (phase % 8 == 7) {
            reopen();
            checkAgainstScan("reopen after phase " + std::to_string(phase));
        }
    }
    // Both lookup paths ran: the trees alone for b and c, scans for a.
    const PropertyIndex &properties = *indexes().getNodeIndexes()->getPropertyIndex();
    // False for both keys means that their trees hold every value that needs indexing, even though
    // randomValue gives these keys a null now and then.
    EXPECT_FALSE(properties.holdsUnindexedValues("b") || properties.holdsUnindexedValues("c"));
}

} // namespace
} // namespace graph::query::indexes::testing
