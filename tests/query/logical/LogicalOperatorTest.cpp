/*
 * Checks the logical plan operators through a table in which each row builds one operator and
 * states what to expect of it. Four parameterized tests take every row: they compare its type
 * name, text and output variables, clone it, offer it a child at a bad index, and detach and
 * restore its inputs. The text from planText is the common yardstick, since comparing it before
 * and after a step shows whether the operator changed. Each test builds its own operator, so no
 * state passes between them. Two plain tests cover numeric type values and the extra fields of a
 * scan.
 */
#include <functional>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "logical/OperatorTestSupport.hpp"
#include "logical/PlanText.hpp"
#include "query/logical/LogicalExplainOperators.hpp"

namespace graph::query::testing {
namespace {

using namespace logical;

// How an operator answers a child index it has no slot for: no error, std::out_of_range, or
// another std::logic_error. The two errors are kept apart because out_of_range derives from
// logic_error, so a check for the base alone would not notice a change from one to the other.
enum class Refusal { None, OutOfRange, Logic };

// Rows are filled by position, so reordering these fields would shift the values of the whole
// table.
struct OperatorCase {
    const char *name;
    // Called afresh in each test, because the tests alter or destroy the operator they get.
    std::function<LogicalPlan()> make;
    const char *typeName;
    // A single input follows "<-", while two inputs stand in brackets parted by a bar, as in Join
    // <- [NodeScan(a) | NodeScan(b)].
    const char *text;
    // Comma-separated and in order, with duplicates kept: CreateNode of n over a scan of n gives
    // "n,n".
    const char *outputs;
    // Where an error is expected this is the first index past the valid slots, so it doubles as
    // the slot count in DetachAndSetBack: 0 for a leaf, 1 for Filter, 2 for Join. Explain and
    // Profile have one slot and use 9 merely as an index other than 0.
    uint64_t badIndex;
    Refusal refusal;
    // Must match what() in full; not read when refusal is None.
    const char *message;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter. Without it a row would be printed as raw bytes.
void PrintTo(const OperatorCase &row, std::ostream *out) { *out << row.name; }

// Missing parts have rows too: UnwindLiteral has no input and prints "<- null", and
// FilterWithoutPredicate prints Filter(null). One kind may take several rows, so the row name, not
// the type name, has to be unique.
const OperatorCase kOperatorCases[] = {
    {"NodeScan", enrichedScan, "NodeScan", "NodeScan(n:Person:Admin){name=Ann,$props,18<age,composite[a,b],path 4}",
     "n", 0, Refusal::Logic, "LogicalNodeScan is a leaf node and does not accept children"},
    {"Filter", [] { return std::make_unique<LogicalFilter>(scan("n"), param("p")); }, "Filter",
     "Filter($p) <- NodeScan(n)", "n", 1, Refusal::OutOfRange, "LogicalFilter has only one child (index 0)"},
    {"FilterWithoutPredicate", [] { return std::make_unique<LogicalFilter>(scan("n"), nullptr); }, "Filter",
     "Filter(null) <- NodeScan(n)", "n", 1, Refusal::OutOfRange, "LogicalFilter has only one child (index 0)"},
    {"Project",
     [] {
         // Both items read n under different aliases, so the expected outputs "a,b" show that a
         // projection lists its aliases and not its input's variables. The final true gives the
         // Distinct prefix.
         return std::make_unique<LogicalProject>(scan("n"),
                                                 std::vector<ProjectionItem>{{ref("n"), "a"}, {ref("n"), "b"}}, true);
     },
     "Project", "DistinctProject(a, b){a=n,b=n} <- NodeScan(n)", "a,b", 1, Refusal::OutOfRange,
     "LogicalProject has only one child (index 0)"},
    {"Aggregate", aggregate, "Aggregate",
     "Aggregate{k AS key; count(*) AS c,percentiledisc(DISTINCT x, $q) AS p} <- NodeScan(n)", "key,c,p", 1,
     Refusal::OutOfRange, "LogicalAggregate has only one child (index 0)"},
    {"Sort",
     [] {
         // The false is what prints as DESC.
         return std::make_unique<LogicalSort>(scan("n"), std::vector<SortItem>{{ref("n"), false}});
     },
     "Sort", "Sort{n DESC} <- NodeScan(n)", "n", 1, Refusal::OutOfRange, "LogicalSort has only one child (index 0)"},
    {"Limit", [] { return std::make_unique<LogicalLimit>(scan("n"), -1); }, "Limit", "Limit(-1) <- NodeScan(n)", "n", 1,
     Refusal::OutOfRange, "LogicalLimit has only one child (index 0)"},
    {"Skip", [] { return std::make_unique<LogicalSkip>(scan("n"), 5); }, "Skip", "Skip(5) <- NodeScan(n)", "n", 1,
     Refusal::OutOfRange, "LogicalSkip has only one child (index 0)"},
    {"UnwindExpression", [] { return std::make_unique<LogicalUnwind>(scan("n"), "x", param("list")); }, "Unwind",
     "Unwind(x){$list} <- NodeScan(n)", "n,x", 1, Refusal::OutOfRange, "LogicalUnwind has only one child (index 0)"},
    {"UnwindLiteral",
     [] { return std::make_unique<LogicalUnwind>(nullptr, "x", std::vector<PropertyValue>{PropertyValue(1)}); },
     "Unwind", "Unwind(x){1 values} <- null", "x", 1, Refusal::OutOfRange,
     "LogicalUnwind has only one child (index 0)"},
    {"SingleRow", [] { return std::make_unique<LogicalSingleRow>(); }, "SingleRow", "SingleRow", "", 0, Refusal::Logic,
     "LogicalSingleRow is a leaf node and does not accept children"},
    {"Join", [] { return std::make_unique<LogicalJoin>(scan("a"), scan("b")); }, "Join",
     "Join <- [NodeScan(a) | NodeScan(b)]", "a,b", 2, Refusal::OutOfRange,
     "LogicalJoin has only two children (index 0 or 1)"},
    {"OptionalMatch",
     [] { return std::make_unique<LogicalOptionalMatch>(scan("a"), scan("b"), std::vector<std::string>{"b"}); },
     "OptionalMatch", "OptionalMatch{b} <- [NodeScan(a) | NodeScan(b)]", "a,b", 2, Refusal::OutOfRange,
     "LogicalOptionalMatch has only two children (index 0 or 1)"},
    {"Union", [] { return std::make_unique<LogicalUnion>(scan("a"), scan("b"), true); }, "Union",
     "UnionAll <- [NodeScan(a) | NodeScan(b)]", "a", 2, Refusal::OutOfRange,
     "LogicalUnion has only two children (index 0 or 1)"},
    {"Traversal", traversal, "Traversal", "Traversal(a-[r:T|U]->b){in into !q} <- NodeScan(a)", "a,r,b", 1,
     Refusal::OutOfRange, "LogicalTraversal has only one child (index 0)"},
    {"VarLengthTraversal", varLength, "VarLengthTraversal",
     "VarLengthTraversal(a-[r:T*1..3]->b){both !q} <- NodeScan(a)", "a,r,b", 1, Refusal::OutOfRange,
     "LogicalVarLengthTraversal has only one child (index 0)"},
    {"NamedPath",
     [] {
         // The path name is added to the input's variables, giving "a,p". Node b is named in the
         // path but missing from the outputs, because the scan below supplies only a. The second,
         // empty list leaves nothing after the bar in {a,b|}.
         return std::make_unique<LogicalNamedPath>(scan("a"), "p", std::vector<std::string>{"a", "b"},
                                                   std::vector<std::string>{});
     },
     "NamedPath", "NamedPath(p){a,b|} <- NodeScan(a)", "a,p", 1, Refusal::OutOfRange,
     "LogicalNamedPath has only one child (index 0)"},
    {"CreateNode", createNode, "CreateNode", "CreateNode(n){k=1,x=$x,$m} <- NodeScan(n)", "n,n", 1, Refusal::Logic,
     "Invalid child index"},
    {"CreateEdge", createEdge, "CreateEdge", "CreateEdge(:T){a->b w=$w} <- NodeScan(a)", "a", 1, Refusal::Logic,
     "Invalid child index"},
    {"MergeNode", mergeNode, "MergeNode", "MergeNode(n){id=$id create:n.c=$c match:n:L}", "n", 1, Refusal::Logic,
     "Invalid child index"},
    {"MergeEdge", mergeEdge, "MergeEdge", "MergeEdge(r:KNOWS){a-out-b w=$w create:r.t=$t} <- NodeScan(a)", "a,r", 1,
     Refusal::OutOfRange, "LogicalMergeEdge has at most one child"},
    {"MergePattern", mergePattern, "MergePattern",
     "MergePattern((a)<-[r:T]-(b)){b:k=$k r:w=$w create:r.t=$t match:b:M} <- NodeScan(a)", "a,r,b", 1, Refusal::Logic,
     "Invalid child index"},
    {"Set",
     [] {
         // The leading number picks the form of the item: 0 assigns a property and prints n.x=$x,
         // 1 sets a label and prints n:L. The label item carries no value, so its expression is
         // null.
         return std::make_unique<LogicalSet>(std::vector<SetItem>{{0, "n", "x", param("x")}, {1, "n", "L", nullptr}},
                                             scan("n"));
     },
     "Set", "Set{n.x=$x,n:L} <- NodeScan(n)", "n", 1, Refusal::Logic, "Invalid child index"},
    {"Delete",
     [] {
         // The true turns the printed name into DetachDelete, while the type name stays Delete.
         return std::make_unique<LogicalDelete>(std::vector<std::string>{"n"}, std::vector<ExpressionPtr>{}, true,
                                                scan("n"));
     },
     "Delete", "DetachDelete{n} <- NodeScan(n)", "n", 1, Refusal::Logic, "Invalid child index"},
    {"Remove",
     [] {
         // As in the Set row, 1 selects the label form, printed n:L.
         return std::make_unique<LogicalRemove>(std::vector<RemoveItem>{{1, "n", "L"}}, scan("n"));
     },
     "Remove", "Remove{n:L} <- NodeScan(n)", "n", 1, Refusal::Logic, "Invalid child index"},
    {"CreateIndex", [] { return std::make_unique<LogicalCreateIndex>("i", "L", "p"); }, "CreateIndex", "CreateIndex(i)",
     "", 0, Refusal::Logic, "Leaf node"},
    {"DropIndex", [] { return std::make_unique<LogicalDropIndex>("", "L", "p"); }, "DropIndex", "DropIndex(L.p)", "", 0,
     Refusal::Logic, "Leaf node"},
    {"ShowIndexes", [] { return std::make_unique<LogicalShowIndexes>(); }, "ShowIndexes", "ShowIndexes", "", 0,
     Refusal::Logic, "Leaf node"},
    {"CreateVectorIndex", [] { return std::make_unique<LogicalCreateVectorIndex>("v", "D", "e", 8, "L2"); },
     "CreateVectorIndex", "CreateVectorIndex(v)", "", 0, Refusal::Logic, "Leaf node"},
    {"CreateConstraint",
     [] {
         return std::make_unique<LogicalCreateConstraint>("c", "node", "node_key", "P",
                                                          std::vector<std::string>{"a", "b"}, "");
     },
     "CreateConstraint", "CreateConstraint(c)", "", 0, Refusal::Logic, "Leaf node"},
    {"DropConstraint", [] { return std::make_unique<LogicalDropConstraint>("c", true); }, "DropConstraint",
     "DropConstraint(c)", "", 0, Refusal::Logic, "Leaf node"},
    {"ShowConstraints", [] { return std::make_unique<LogicalShowConstraints>(); }, "ShowConstraints", "ShowConstraints",
     "", 0, Refusal::Logic, "Leaf node"},
    {"TransactionControl",
     [] { return std::make_unique<LogicalTransactionControl>(static_cast<TransactionCommand>(7)); },
     "TransactionControl", "TransactionControl(ROLLBACK)", "", 0, Refusal::Logic, "Leaf node"},
    {"CallProcedure",
     [] {
         return std::make_unique<LogicalCallProcedure>("dbms.getConfig",
                                                       std::vector<PropertyValue>{PropertyValue("k")});
     },
     "CallProcedure", "CallProcedure(dbms.getConfig)", "", 0, Refusal::Logic, "Leaf node"},
    {"Explain", [] { return std::make_unique<LogicalExplain>(scan("n")); }, "Explain", "Explain <- NodeScan(n)",
     "operator,details", 9, Refusal::None, ""},
    {"Profile", [] { return std::make_unique<LogicalProfile>(scan("n")); }, "Profile", "Profile <- NodeScan(n)", "", 9,
     Refusal::None, ""},
    {"Foreach",
     [] { return std::make_unique<LogicalForeach>(scan("n"), "x", param("l"), std::make_unique<LogicalSingleRow>()); },
     "Foreach", "Foreach(x) <- [NodeScan(n) | SingleRow]", "n", 2, Refusal::Logic,
     "LogicalForeach: invalid child index"},
    {"CallSubquery",
     [] {
         // The first input is null and is left out of the text, yet it still counts as a slot, so
         // index 2 is the first one refused. The two lists print on either side of the bar, here
         // {|m}.
         return std::make_unique<LogicalCallSubquery>(nullptr, scan("m"), std::vector<std::string>{},
                                                      std::vector<std::string>{"m"}, true, 0);
     },
     "CallSubquery", "CallSubquery(IN TRANSACTIONS){|m} <- NodeScan(m)", "m", 2, Refusal::Logic,
     "LogicalCallSubquery: invalid child index"},
    {"LoadCsv", [] { return std::make_unique<LogicalLoadCsv>(scan("n"), param("u"), "row", false, "\t"); }, "LoadCsv",
     "LoadCsv(row) <- NodeScan(n)", "n,row", 1, Refusal::Logic, "LogicalLoadCsv: invalid child index"},
};

// Holds no state; everything a test needs comes from its row.
class LogicalOperatorTest : public ::testing::TestWithParam<OperatorCase> {};

// Checks a freshly built operator against its row. The other tests rely on the same text to tell
// whether an operator was changed.
TEST_P(LogicalOperatorTest, KindTextAndOutputs) {
    const OperatorCase &row = GetParam();
    const LogicalPlan op = row.make();
    EXPECT_EQ(operatorTypeName(op->getType()), row.typeName);
    EXPECT_EQ(planText(op), row.text);
    EXPECT_EQ(joined(op->getOutputVariables()), row.outputs);
}

// The copy prints and lists the same, shares no expression, and survives
// the source.
TEST_P(LogicalOperatorTest, CloneIsEqualAndIndependent) {
    const OperatorCase &row = GetParam();
    // Not const, unlike in the other tests, because the source is destroyed before the last check.
    LogicalPlan source = row.make();
    const LogicalPlan copy = source->clone();
    EXPECT_EQ(copy->getType(), source->getType());
    EXPECT_EQ(planText(copy), planText(source));
    EXPECT_EQ(copy->getOutputVariables(), source->getOutputVariables());
    // Source and copy are both alive here, so an address found in both sets means one shared
    // expression and not reused memory. Only the top operator's expressions are compared.
    for (const expressions::Expression *expression : expressionsOf(*copy))
        EXPECT_EQ(expressionsOf(*source).count(expression), 0u) << expression->toString();
    const auto sourceChildren = source->getChildren();
    const auto copyChildren = copy->getChildren();
    // Stops the test on a mismatch, since the loop indexes both lists by the same number.
    ASSERT_EQ(copyChildren.size(), sourceChildren.size());
    for (size_t i = 0; i < copyChildren.size(); ++i)
        if (sourceChildren[i] != nullptr) {
            // Compares addresses, so an input handed over instead of cloned would fail. Null slots
            // are skipped because two nulls would compare equal.
            EXPECT_NE(copyChildren[i], sourceChildren[i]);
        }
    // With the source gone, the copy has to print from what it owns. The text is compared with the
    // row because there is no source left to ask.
    source.reset();
    EXPECT_EQ(planText(copy), row.text);
}

// A bad index is refused with the class's error, the offered child is
// destroyed and the operator keeps its inputs.
TEST_P(LogicalOperatorTest, BadChildIndexIsRefused) {
    const OperatorCase &row = GetParam();
    const LogicalPlan op = row.make();
    // Set by the Probe's destructor, so it shows whether the offered child was released or is
    // still held.
    bool destroyed = false;
    if (row.refusal == Refusal::None) {
        // Explain and Profile read any index as their one input.
        op->setChild(row.badIndex, std::make_unique<Probe>(destroyed));
        // The probe prints as SingleRow, the operator it derives from, which proves that it
        // replaced the original scan.
        EXPECT_EQ(planText(op->getChildren().at(0)), "SingleRow");
        // Index 10 takes out what was set at index 9. The returned pointer is a temporary, so the
        // probe dies at the end of this statement and the flag can be checked next.
        EXPECT_NE(op->detachChild(row.badIndex + 1), nullptr);
        EXPECT_TRUE(destroyed);
        EXPECT_TRUE(op->getChildren().empty());
        return;
    }
    try {
        op->setChild(row.badIndex, std::make_unique<Probe>(destroyed));
        // Records the failure without throwing, so the checks after the handlers still run.
        ADD_FAILURE() << "setChild accepted index " << row.badIndex;
    } catch (const std::out_of_range &error) {
        // This handler has to come first: the logic_error handler would also catch out_of_range,
        // and the two refusals could not be told apart.
        EXPECT_EQ(row.refusal, Refusal::OutOfRange);
        EXPECT_STREQ(error.what(), row.message);
    } catch (const std::logic_error &error) {
        EXPECT_EQ(row.refusal, Refusal::Logic);
        EXPECT_STREQ(error.what(), row.message);
    }
    // The child was moved into a temporary for the call, so unwinding must have destroyed it by
    // now.
    EXPECT_TRUE(destroyed);
    // An unchanged text shows that the refused call did not drop or replace an input.
    EXPECT_EQ(planText(op), row.text);
    EXPECT_THROW(op->detachChild(row.badIndex), std::logic_error); // out_of_range is a logic_error
    EXPECT_EQ(planText(op), row.text);
}

// Detaching every valid slot empties it (a second detach gives nothing) and
// setting the inputs back restores the operator.
TEST_P(LogicalOperatorTest, DetachAndSetBack) {
    const OperatorCase &row = GetParam();
    const LogicalPlan op = row.make();
    // Explain and Profile have one slot whatever their badIndex says. Leaves get 0, which skips
    // all three loops and leaves only the text comparison.
    const uint64_t slots = row.refusal == Refusal::None ? 1 : row.badIndex;
    std::vector<LogicalPlan> detached;
    // The results are not checked for null, because some rows start with an empty slot, such as
    // the input of UnwindLiteral or the first one of CallSubquery.
    for (uint64_t i = 0; i < slots; ++i)
        detached.push_back(op->detachChild(i));
    for (uint64_t i = 0; i < slots; ++i)
        EXPECT_EQ(op->detachChild(i), nullptr);
    // Each input returns to the slot it came from; swapping the two inputs of a Join would change
    // its text.
    for (uint64_t i = 0; i < slots; ++i)
        op->setChild(i, std::move(detached[i]));
    EXPECT_EQ(planText(op), row.text);
}

// The row name becomes the suffix of the test name, so GoogleTest needs it to be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EveryKind, LogicalOperatorTest, ::testing::ValuesIn(kOperatorCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Pins names to numeric values, so renumbering the enum fails here. ListConfig and
// TrainVectorIndex have no row in the table, and the values on both sides of the known range, -1
// and 42, must give Unknown.
TEST(LogicalOperatorTypeTest, NamesOutsideTheClassesAndRange) {
    EXPECT_EQ(operatorTypeName(static_cast<LogicalOperatorType>(29)), "ListConfig");
    EXPECT_EQ(operatorTypeName(static_cast<LogicalOperatorType>(34)), "TrainVectorIndex");
    EXPECT_EQ(operatorTypeName(static_cast<LogicalOperatorType>(40)), "NamedPath");
    EXPECT_EQ(operatorTypeName(static_cast<LogicalOperatorType>(41)), "MergePattern");
    EXPECT_EQ(operatorTypeName(static_cast<LogicalOperatorType>(42)), "Unknown");
    EXPECT_EQ(operatorTypeName(static_cast<LogicalOperatorType>(-1)), "Unknown");
}

// The fields the text leaves out survive a clone of an optimized scan.
TEST(LogicalOperatorTypeTest, CloneKeepsTheScanAccessPath) {
    const LogicalPlan source = enrichedScan();
    const LogicalPlan copy = source->clone();
    // The cast holds because enrichedScan builds a LogicalNodeScan and a clone keeps its type.
    const auto &scanCopy = static_cast<const LogicalNodeScan &>(*copy);
    // An ASSERT, so that element 0 is not read from an empty list; the has_value check guards the
    // lookup in the same way.
    ASSERT_EQ(scanCopy.rangePredicates.size(), 1u);
    EXPECT_EQ(scanCopy.rangePredicates[0].lowerBound, PropertyValue(18));
    // An exclusive lower bound, the reason the text reads 18<age.
    EXPECT_FALSE(scanCopy.rangePredicates[0].lowerInclusive);
    ASSERT_TRUE(scanCopy.compositeLookup.has_value());
    EXPECT_EQ(scanCopy.compositeLookup->keys, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(scanCopy.accessPath, 4u);
}

} // namespace
} // namespace graph::query::testing
