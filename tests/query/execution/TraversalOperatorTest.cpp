/*
 * Runs one-hop, variable-length and named-path traversals over small graphs and compares the bound
 * rows. Each test puts a logical traversal on top of a node scan, converts it to a physical plan,
 * runs it and reads back the columns. Most comparisons are on ordered lists, so they depend on the
 * order in which the edges were created. Two tests build larger graphs of their own to check that
 * a search stopped by a full batch resumes at the right place.
 */
#include "OperatorFixture.hpp"

#include "query/execution/operators/TraversalOperator.hpp"
#include "query/expressions/PathElement.hpp"
#include "query/logical/LogicalTraversalOperators.hpp"

#include <set>

namespace graph::query::testing {
namespace {

using logical::LogicalNodeScan;
using logical::LogicalTraversal;
using logical::LogicalVarLengthTraversal;
using Names = std::vector<std::string>;

// Edges come newest first. chain a-T->b-T->c-T->d, b-U->d (a diamond with b-T->c-T->d), a self-loop L on a, and a
// 2-cycle x-T->y-T->x.
class TraversalTest : public OperatorFixture {
protected:
    // Creation order matters here: b-U->d is made after b-T->c, so expansions from b list d before
    // c. Adding or moving edges changes the expected lists below.
    void SetUp() override {
        OperatorFixture::SetUp();
        auto txn = transactions_->beginTransaction();
        a = node("a", {"Start"});
        // The w of b is an integer and that of c a double, so a filter for 1.0 can show that
        // numbers match by value and not by type.
        b = node("b", {"Mid"}, {{"w", PropertyValue(int64_t{1})}});
        c = node("c", {"Mid"}, {{"w", PropertyValue(2.0)}});
        d = node("d", {"End"});
        x = node("x", {"Loop"});
        y = node("y");
        ab = edge(a, b, "T", {{"k", PropertyValue(int64_t{1})}});
        edge(b, c, "T");
        edge(c, d, "T");
        edge(b, d, "U");
        edge(a, a, "L");
        edge(x, y, "T");
        edge(y, x, "T");
        txn.commit();
    }

    // Names are unique in this graph, so the scan yields a single start row, bound to "s".
    std::unique_ptr<LogicalNodeScan> scan(const std::string &name) {
        return std::make_unique<LogicalNodeScan>("s", Names{}, logical::PropertyFilters{{"name", PropertyValue(name)}});
    }

    int64_t a = 0, b = 0, c = 0, d = 0, x = 0, y = 0, ab = 0;
};

TEST_F(TraversalTest, SingleHopTable) {
    struct Case {
        const char *name;
        const char *from;
        const char *direction;
        Names types;
        Names targetLabels;
        logical::PropertyFilters targetProps;
        logical::EdgePropertyFilters edgeProps;
        Names expected;
    };
    // For "both", outgoing edges come before incoming ones, each newest first: d, c, then a. The
    // self-loop is both an outgoing and an incoming edge of a but must give one row. A null in a
    // property filter matches nothing, not even b, which has no zz. Only a-T->b carries k, so the
    // edge filter also drops the loop on a.
    const std::vector<Case> cases = {
        {"out any type", "b", "out", {}, {}, {}, {}, {"d", "c"}},
        {"out typed", "b", "out", {"T"}, {}, {}, {}, {"c"}},
        {"type list", "b", "out", {"T", "U"}, {}, {}, {}, {"d", "c"}},
        {"in", "b", "in", {}, {}, {}, {}, {"a"}},
        {"both", "b", "both", {}, {}, {}, {}, {"d", "c", "a"}},
        {"never stored type", "b", "out", {"NOPE"}, {}, {}, {}, {}},
        {"self-loop out once", "a", "out", {"L"}, {}, {}, {}, {"a"}},
        {"self-loop both once", "a", "both", {"L"}, {}, {}, {}, {"a"}},
        {"target label", "b", "out", {}, {"End"}, {}, {}, {"d"}},
        {"unknown target label", "b", "out", {}, {"Nowhere"}, {}, {}, {}},
        {"target prop by value", "a", "out", {"T"}, {}, {{"w", PropertyValue(1.0)}}, {}, {"b"}},
        {"target prop null never", "a", "out", {"T"}, {}, {{"zz", PropertyValue()}}, {}, {}},
        {"edge prop", "a", "out", {}, {}, {}, {{"k", PropertyValue(int64_t{1})}}, {"b"}},
        {"edge prop miss", "a", "out", {}, {}, {}, {{"k", PropertyValue(int64_t{2})}}, {}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        LogicalTraversal hop(scan(tc.from), "s", "r", "t", "", tc.direction, tc.targetLabels, tc.targetProps,
                             tc.edgeProps);
        // The types are set after construction, which lets the table pass none, one or several; an
        // empty list means any type.
        hop.edgeTypes = tc.types;
        auto plan = convert(hop);
        auto rows = run(*plan);
        EXPECT_EQ(column(rows, "t"), tc.expected);
        // The edge variable must be bound in each row, also when the target is the start node
        // itself.
        for (const auto &row : rows)
            EXPECT_TRUE(row.getEdge("r").has_value());
    }
}

TEST_F(TraversalTest, BoundTargetIsCheckedNotOverwritten) {
    LogicalTraversal first(scan("b"), "s", "r1", "t", "", "out", {}, {}, {});
    LogicalTraversal into(first.clone(), "t", "r2", "s", "", "in", {}, {}, {});
    // With this flag the hop compares the node it reaches with the s already in the row. If it
    // overwrote s instead, d would give a second row with s = c, through the edge c-T->d.
    into.targetBound = true;
    // From b out to c and d; back in from each: only the edge leading to b binds.
    auto plan = convert(into);
    auto rows = run(*plan);
    ASSERT_EQ(column(rows, "t"), (Names{"d", "c"}));
    EXPECT_EQ(column(rows, "s"), (Names{"b", "b"}));
}

TEST_F(TraversalTest, OneMatchNeverReusesAnEdge) {
    // (s {name:'x'})-[r1]-(m)-[r2]-(e): the 2-cycle has two edges, so coming
    // back uses the other one, never r1 again.
    LogicalTraversal first(scan("x"), "s", "r1", "m", "", "both", {}, {}, {});
    LogicalTraversal second(first.clone(), "m", "r2", "e", "", "both", {}, {}, {});
    // Both edges of the cycle lead from x to y and both can be walked back, which would make 2 x 2
    // = 4 rows; excluding the edge held in r1 leaves 2.
    second.distinctFromEdges = {"r1"};
    auto plan = convert(second);
    auto rows = run(*plan);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto &row : rows)
        EXPECT_NE(row.getEdge("r1")->id, row.getEdge("r2")->id);
}

TEST_F(TraversalTest, VarLengthTable) {
    struct Case {
        const char *name;
        const char *from;
        const char *direction;
        Names types;
        int32_t minHops;
        int32_t maxHops;
        Names expected;
    };
    // A minimum of 0 returns the start node itself, even when the edge type was never stored. In
    // the diamond, two hops from a reach d through U and c through T, and only b-T->c-T->d makes a
    // third hop. From x the walk uses both cycle edges and then has none left, so it ends after
    // two hops although five are allowed.
    const std::vector<Case> cases = {
        {"chain *1..2", "a", "out", {"T"}, 1, 2, {"b", "c"}},
        {"chain *0..1", "a", "out", {"T"}, 0, 1, {"a", "b"}},
        {"diamond *2..2", "a", "out", {"T", "U"}, 2, 2, {"d", "c"}},
        {"diamond *3..3", "a", "out", {"T", "U"}, 3, 3, {"d"}},
        {"2-cycle revisits the start", "x", "out", {}, 1, 5, {"y", "x"}},
        {"never stored type, min 0", "a", "out", {"NOPE"}, 0, 3, {"a"}},
        {"in", "d", "in", {"T"}, 1, 3, {"c", "b", "a"}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        LogicalVarLengthTraversal hop(scan(tc.from), "s", "p", "t", "", tc.direction, tc.minHops, tc.maxHops, {}, {});
        hop.edgeTypes = tc.types;
        auto plan = convert(hop);
        EXPECT_EQ(column(run(*plan), "t"), tc.expected);
    }
}

TEST_F(TraversalTest, VarLengthBindsEdgeListAndHonoursDepthCap) {
    LogicalVarLengthTraversal hop(scan("a"), "s", "p", "t", "T", "out", 1, 2, {}, {});
    auto plan = convert(hop);
    // A cap equal to the pattern's upper bound cuts nothing off, so both rows still come back.
    context_.maxVarLengthDepth = 2;
    auto rows = run(*plan);
    EXPECT_EQ(column(rows, "t"), (Names{"b", "c"}));
    EXPECT_EQ(plan->toString(), "VarLengthTraversal(s -[*1..2]-> t)");
    ASSERT_EQ(rows.size(), 2u);
    // The path variable holds edge ids in walk order: c is two hops away, so its list has two
    // entries, while the list for b starts with the id of a-T->b.
    EXPECT_EQ(rows[1].getValue("p")->asList().size(), 2u);
    EXPECT_EQ(rows[0].getValue("p")->asList()[0].asInteger(), ab);
    // A cap below the pattern's own bound that cuts the walk short fails
    // instead of leaving rows out.
    LogicalVarLengthTraversal deeper(scan("a"), "s", "p", "t", "T", "out", 1, 100, {}, {});
    // The T chain from a has three edges, so a cap of 2 stops the walk while c-T->d is still open,
    // and the run has to throw.
    auto cut = convert(deeper);
    EXPECT_THROW(run(*cut), std::runtime_error);
}

// A hub with 40 spokes each joined to 40 leaves: 1,640 paths of 1..2 hops,
// more than one batch; the rows must equal the same search unbatched.
TEST_F(OperatorFixture, VarLengthResumesMidSearchAcrossBatches) {
    auto txn = transactions_->beginTransaction();
    const int64_t hub = node("hub");
    for (int i = 0; i < 40; ++i) {
        const int64_t spoke = node("s" + std::to_string(i));
        edge(hub, spoke, "R");
        for (int j = 0; j < 40; ++j)
            edge(spoke, node("l" + std::to_string(i) + "_" + std::to_string(j)), "R");
    }
    txn.commit();
    LogicalVarLengthTraversal hop(
        std::make_unique<LogicalNodeScan>("s", Names{}, logical::PropertyFilters{{"name", PropertyValue("hub")}}), "s",
        "", "t", "R", "out", 1, 2, {}, {});
    auto plan = convert(hop);
    std::vector<size_t> sizes;
    auto rows = run(*plan, nullptr, &sizes);
    // 40 spokes and 40 x 40 = 1,600 leaves make 1,640 rows, cut at the batch size of 1,000.
    EXPECT_EQ(sizes, (std::vector<size_t>{1000, 640}));
    ASSERT_EQ(rows.size(), 1640u);
    // Depth-first pre-order: each spoke right before its own 40 leaves, also
    // across the batch boundary at row 1000.
    std::set<std::string> seen;
    // Each group takes 41 rows, a spoke and its leaves. Row 1000 falls inside group 24, which
    // starts at row 984, so the first batch ends after that spoke and 15 of its leaves.
    for (int k = 0; k < 40; ++k) {
        const std::string spoke = names_[rows[k * 41].getNode("t")->id];
        ASSERT_EQ(spoke[0], 's');
        for (int j = 1; j <= 40; ++j) {
            const std::string leaf = names_[rows[k * 41 + j].getNode("t")->id];
            // rfind at position 0 is a prefix test. The underscore keeps spoke s1 from accepting a
            // leaf such as l10_3.
            ASSERT_EQ(leaf.rfind("l" + spoke.substr(1) + "_", 0), 0u) << leaf << " under " << spoke;
            seen.insert(leaf);
        }
    }
    // Leaf names are unique, so 1,600 different ones prove that none was lost or repeated at the
    // cut.
    EXPECT_EQ(seen.size(), 1600u);
}

// Two hubs of 1,500 and 700 spokes: one input batch makes 2,200 rows, handed
// up a batch at a time with each hub's spokes in order across the cuts.
TEST_F(OperatorFixture, ExpansionHandsUpABatchAtATime) {
    auto txn = transactions_->beginTransaction();
    const int64_t first = node("h1");
    const int64_t second = node("h2");
    for (int i = 0; i < 1500; ++i)
        edge(first, node("a" + std::to_string(i)), "R");
    for (int i = 0; i < 700; ++i)
        edge(second, node("b" + std::to_string(i)), "R");
    txn.commit();
    // The scan has no filter and also returns the spokes, but they have no outgoing edges and add
    // no rows.
    LogicalTraversal hop(std::make_unique<LogicalNodeScan>("s", Names{}, logical::PropertyFilters{}), "s", "", "t", "R",
                         "out", {}, {}, {});
    auto plan = convert(hop);
    std::vector<size_t> sizes;
    auto rows = run(*plan, nullptr, &sizes);
    // The second batch covers rows 1000 to 1999: the last 500 spokes of h1 followed by the first
    // 500 of h2.
    EXPECT_EQ(sizes, (std::vector<size_t>{1000, 1000, 200}));
    ASSERT_EQ(rows.size(), 2200u);
    for (size_t k = 0; k < rows.size(); ++k) {
        const bool ofFirst = k < 1500;
        ASSERT_EQ(rows[k].getNode("s")->id, ofFirst ? first : second) << k;
        ASSERT_EQ(names_[rows[k].getNode("t")->id][0], ofFirst ? 'a' : 'b') << k;
    }
}

TEST_F(TraversalTest, NamedPathListsEntitiesInPathOrder) {
    LogicalTraversal hop(scan("a"), "s", "r", "t", "T", "out", {}, {}, {});
    // Node and edge variables are passed as two separate lists, and the path has to weave them
    // together as s, r, t.
    logical::LogicalNamedPath path(hop.clone(), "p", {"s", "t"}, {"r"});
    auto plan = convert(path);
    auto rows = run(*plan);
    ASSERT_EQ(rows.size(), 1u);
    const PropertyList elements = rows[0].getValue("p")->asList();
    ASSERT_EQ(elements.size(), 3u);
    using expressions::PathElement;
    EXPECT_EQ(PathElement::of(elements[0]), (PathElement{PathElement::NODE, a}));
    EXPECT_EQ(PathElement::of(elements[1]).kind, PathElement::RELATIONSHIP);
    EXPECT_EQ(PathElement::of(elements[2]).kind, PathElement::NODE);
    // The host reads the entities' properties in the element maps.
    PropertyValue host = *rows[0].getValue("p");
    // The conversion changes the value in place, so it works on a copy taken from the row. It
    // looks the properties up by entity, which is why it needs the data manager.
    PathElement::toHostForm(host, data().get());
    EXPECT_EQ(host.asList()[1].asMap().at("k").asInteger(), 1);
    EXPECT_EQ(host.asList()[2].asMap().at("name").asString(), "b");
}

} // namespace
} // namespace graph::query::testing
