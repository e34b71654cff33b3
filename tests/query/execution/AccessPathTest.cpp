/*
 * Pins down how a node scan pattern is turned into a physical plan and what rows that plan gives.
 * Each case creates its indexes, converts one logical scan, compares the printed operator chain,
 * runs the plan, then drops the named indexes and runs the same scan through a converter that uses
 * none. Both runs must give the same nodes, so an index may change the route but not the answer.
 * The order matters: the indexed plan has to run before its indexes are dropped.
 */
#include "OperatorFixture.hpp"

#include "query/logical/LogicalScanOperators.hpp"

namespace graph::query::testing {
namespace {

using logical::LogicalNodeScan;
using logical::RangePredicate;
using Names = std::vector<std::string>;

// The number of properties picks the kind of index: one makes a property index, and two or more
// make a composite index.
struct IndexDef {
    std::string label;
    std::vector<std::string> properties; // none: the label index
};

class AccessPathTest : public OperatorFixture {
protected:
    // The values are chosen so that neighbouring cases differ by one node. Cid stores x as the
    // double 2.0, so a lookup with the integer 2 finds it only if numbers are compared by value.
    // Dot has no x or y and holds a string as age, so numeric ranges have to pass it over. Eve
    // matches ann on x and y but lacks the Person label.
    void SetUp() override {
        OperatorFixture::SetUp();
        auto txn = transactions_->beginTransaction();
        node("ann", {"Person", "Admin"},
             {{"x", PropertyValue(int64_t{1})}, {"y", PropertyValue(int64_t{2})}, {"age", PropertyValue(int64_t{3})}});
        node("bob", {"Person"},
             {{"x", PropertyValue(int64_t{1})}, {"y", PropertyValue(int64_t{3})}, {"age", PropertyValue(int64_t{2})}});
        node("cid", {"Person"},
             {{"x", PropertyValue(2.0)}, {"y", PropertyValue(int64_t{2})}, {"age", PropertyValue(2.5)}});
        node("dot", {"Person"}, {{"age", PropertyValue("old")}, {"z", PropertyValue(int64_t{9})}});
        node("eve", {"City"}, {{"x", PropertyValue(int64_t{1})}, {"y", PropertyValue(int64_t{2})}});
        txn.commit();
    }

    // Follows the first child only, which is enough for plans that form a straight line of filters
    // over one scan. A second branch would not show in the text.
    std::string chain(const execution::PhysicalOperator &root) {
        std::string text = root.toString();
        // The loop has no step of its own: the body moves op down, and the walk ends at an
        // operator without children.
        for (const execution::PhysicalOperator *op = &root; !op->getChildren().empty();) {
            op = op->getChildren().front();
            text += " <- " + op->toString();
        }
        return text;
    }
};

// A null bound leaves that side open: low null and high 100.0 on age accepts 3, 2 and 2.5.
RangePredicate range(const std::string &key, PropertyValue low, PropertyValue high, bool lowInclusive = true,
                     bool highInclusive = true) {
    return RangePredicate{key, std::move(low), std::move(high), lowInclusive, highInclusive};
}

// Each row: the indexes in service, the pattern, the operator chain (root
// first) and the matching nodes. The same rows must come back once every
// index is dropped again.
TEST_F(AccessPathTest, ChoiceAndResidualFilters) {
    // Serves both as an open range bound and, in one case, as the value of an equality, where it
    // must match no node.
    const PropertyValue none;
    const PropertyValue one(int64_t{1});
    const PropertyValue two(int64_t{2});
    struct Case {
        const char *name;
        std::vector<IndexDef> indexes;
        Names labels;
        logical::PropertyFilters properties;
        std::vector<RangePredicate> ranges;
        std::optional<logical::CompositeLookup> composite;
        std::string plan;
        Names expected;
    };
    // In "first indexed range drives", x has no index, so age is the first range that can drive
    // the scan, and y stays a residual filter although it is indexed. Age above 2 keeps ann (3)
    // and cid (2.5) and drops bob (2). In "composite of one key is no composite" the lookup does
    // not narrow the rows at all: cid and dot come back although neither has x equal to 1.
    const std::vector<Case> cases = {
        {"nothing", {}, {}, {}, {}, {}, "FullScan", {"ann", "bob", "cid", "dot", "eve"}},
        {"label index", {{"Person", {}}}, {"Person"}, {}, {}, {}, "LabelScan(Person)", {"ann", "bob", "cid", "dot"}},
        {"label without index", {}, {"City"}, {}, {}, {}, "FullScan", {"eve"}},
        {"two labels",
         {{"Person", {}}},
         {"Person", "Admin"},
         {},
         {},
         {},
         "Filter(MultiLabel(n)) <- LabelScan(Person:Admin)",
         {"ann"}},
        {"first key indexed, no label",
         {{"Person", {"x"}}},
         {},
         {{"x", one}},
         {},
         {},
         "IndexScan(, x=1)",
         {"ann", "bob", "eve"}},
        {"only the first key counts",
         {{"Person", {}}, {"Person", {"y"}}},
         {"Person"},
         {{"x", one}, {"y", two}},
         {},
         {},
         "Filter(n.x == 1 AND n.y == 2 (Residual)) <- LabelScan(Person)",
         {"ann"}},
        {"index on the first key",
         {{"Person", {"x"}}},
         {"Person"},
         {{"x", one}, {"y", two}},
         {},
         {},
         "Filter(n.y == 2 (Residual)) <- IndexScan(Person, x=1)",
         {"ann"}},
        {"indexed lookup by value",
         {{"Person", {"x"}}},
         {},
         {{"x", PropertyValue(2)}},
         {},
         {},
         "IndexScan(, x=2)",
         {"cid"}},
        {"numbers match by value",
         {},
         {},
         {{"x", PropertyValue(1.0)}},
         {},
         {},
         "Filter(n.x == 1.0 (Residual)) <- FullScan",
         {"ann", "bob", "eve"}},
        {"null matches nothing",
         {{"Person", {"x"}}},
         {},
         {{"x", none}},
         {},
         {},
         "Filter(n.x == null (Residual)) <- FullScan",
         {}},
        {"first indexed range drives",
         {{"Person", {}}, {"Person", {"age"}}, {"Person", {"y"}}},
         {"Person"},
         {},
         {range("x", one, none), range("age", two, none, false), range("y", two, two)},
         {},
         "Filter(n.x range AND n.y range (Residual)) <- RangeScan(Person, age range)",
         {"ann", "cid"}},
        {"exclusive range by value",
         {{"Person", {"age"}}},
         {},
         {},
         {range("age", PropertyValue(2.5), none, false)},
         {},
         "RangeScan(, age range)",
         {"ann"}},
        {"upper bound inclusive, lower exclusive",
         {{"Person", {"age"}}},
         {},
         {},
         {range("age", two, PropertyValue(3.0), false, true)},
         {},
         "RangeScan(, age range)",
         {"ann", "cid"}},
        {"strings fail numeric ranges",
         {},
         {},
         {},
         {range("age", none, PropertyValue(100.0))},
         {},
         "Filter(n.age range (Residual)) <- FullScan",
         {"ann", "bob", "cid"}},
        {"composite of one key is no composite",
         {{"Person", {"x", "y"}}},
         {"Person"},
         {},
         {},
         logical::CompositeLookup{{"x"}, {one}},
         "FullScan",
         {"ann", "bob", "cid", "dot"}},
        {"composite by value",
         {{"Person", {"x", "y"}}},
         {"Person"},
         {{"x", two}, {"y", PropertyValue(2.0)}},
         {},
         logical::CompositeLookup{{"x", "y"}, {two, PropertyValue(2.0)}},
         "CompositeScan(Person, [x,y])",
         {"cid"}},
        {"composite",
         {{"Person", {"x", "y"}}},
         {"Person"},
         {{"x", one}, {"y", two}, {"z", one}},
         {},
         logical::CompositeLookup{{"x", "y"}, {one, two}},
         "Filter(n.z == 1 (Residual)) <- CompositeScan(Person, [x,y])",
         {}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Holds just the indexes that can be dropped by name, so that they do not leak into the
        // next case's choice of plan.
        std::vector<std::string> created;
        for (const IndexDef &def : tc.indexes) {
            const std::string name = "ix" + std::to_string(created.size());
            if (def.properties.size() >= 2) {
                // Composite indexes come last and stay: they do not drop by name.
                if (!indexes_->hasCompositeIndex("node", def.properties)) {
                    ASSERT_TRUE(indexes_->createCompositeIndex("c" + name, "node", def.label, def.properties));
                }
                // Skips the record below, because a composite index is not dropped at the end of
                // the case. Later cases with the same properties find it already there.
                continue;
            }
            ASSERT_TRUE(
                indexes_->createIndex(name, "node", def.label, def.properties.empty() ? "" : def.properties.front()));
            created.push_back(name);
        }
        LogicalNodeScan scan("n", tc.labels, tc.properties);
        scan.rangePredicates = tc.ranges;
        scan.compositeLookup = tc.composite;
        // Conversion reads the indexes that exist at this moment, so it has to come after the loop
        // that creates them.
        auto plan = convert(scan);
        EXPECT_EQ(chain(*plan), tc.plan);
        const Names withIndexes = column(run(*plan), "n");
        EXPECT_EQ(withIndexes, tc.expected);
        for (const std::string &name : created)
            ASSERT_TRUE(indexes_->dropIndexByName(name));
        // Without any index every pattern is a full scan with residual filters.
        PhysicalPlanConverter plain(data(), nullptr, nullptr, nullptr, 0, 0);
        // Converts the very same logical scan, so a difference in rows can only come from the
        // access path.
        auto unindexed = plain.convert(&scan);
        EXPECT_EQ(column(run(*unindexed), "n"), withIndexes) << chain(*unindexed);
    }
}

} // namespace
} // namespace graph::query::testing
