/*
 * Checks plans that run an inner plan again and again: FOREACH bodies and CALL subqueries. The
 * outer operator hands its current row to an injector at the bottom of the inner plan, and the
 * inner plan is then opened, drained and closed for that run. Some tests build the tree by hand
 * and put a RowProbe above the injector to see what arrives; the others run Cypher and look at the
 * rows or the graph. Much of this is about state that must start anew with each run, and the last
 * test is about how often a long chain pulls its source.
 */
#include "ClauseFixture.hpp"
#include "CypherFixture.hpp"

#include "query/execution/operators/CallSubqueryOperator.hpp"
#include "query/execution/operators/ForeachOperator.hpp"
#include "query/execution/operators/RecordInjectorOperator.hpp"
#include "query/execution/operators/RowShapingOperators.hpp"
#include "query/expressions/ParameterExpression.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"

namespace graph::query::testing {
namespace {

using namespace execution::operators;
using Strings = std::vector<std::string>;

// A body that drains its input and keeps a copy of every row it saw.
class RowProbe : public execution::PhysicalOperator {
public:
    // Owns the input but only borrows seen, which must outlive the probe.
    explicit RowProbe(execution::PhysicalPlan input, std::vector<execution::Record> *seen)
        : input_(std::move(input)), seen_(seen) {}
    void open() override {
        ++opens;
        input_->open();
    }
    execution::Batch produce() override {
        execution::Batch batch = input_->next();
        // The end of the input arrives as an empty optional, so it is tested before the rows are
        // read. The rows are copied, and the batch goes on unchanged.
        if (batch)
            seen_->insert(seen_->end(), batch->begin(), batch->end());
        return batch;
    }
    void close() override {
        ++closes;
        input_->close();
    }
    std::vector<std::string> getOutputVariables() const override { return {}; }
    std::string toString() const override { return "RowProbe"; }
    std::vector<execution::PhysicalOperator *> getChildren() const override { return {input_.get()}; }
    // Not reset by open or close, so after a run it holds the number of times the body was
    // started.
    int opens = 0;
    int closes = 0;

private:
    execution::PhysicalPlan input_;
    std::vector<execution::Record> *seen_;
};

class NestedPlanTest : public ClauseFixture {
protected:
    void SetUp() override {
        // The base set-up goes first, because knowsTriangle writes into the database that it
        // opens.
        ClauseFixture::SetUp();
        knowsTriangle();
    }

    // "name:column" per row, in row order.
    static Strings pairs(const std::vector<execution::Record> &rows, const std::string &a, const std::string &b) {
        // Indexes both columns by row number, so it relies on strings giving one text per row.
        // Outer row 0 with element 1 becomes "0:1".
        Strings out;
        const Strings left = strings(rows, a);
        const Strings right = strings(rows, b);
        for (size_t i = 0; i < rows.size(); ++i)
            out.push_back(left[i] + ":" + right[i]);
        return out;
    }
};

TEST_F(NestedPlanTest, ForeachRunsBodyPerElementAndPassesRowsThrough) {
    struct Case {
        const char *name;
        PropertyValue list;
        // The "i:x" pairs the body must see, one per run: the outer row's number, then the
        // element.
        Strings seen;
        const char *error = nullptr; // the run fails with it, before any body runs
    };
    const std::vector<Case> cases = {
        {"three elements",
         PropertyValue(PropertyList{PropertyValue(1), PropertyValue(2), PropertyValue(3)}),
         {"0:1", "0:2", "0:3", "1:1", "1:2", "1:3"}},
        {"empty list", PropertyValue(PropertyList{}), {}},
        {"null", PropertyValue(), {}},
        {"scalar", PropertyValue(5), {}, "FOREACH expects a list, got INTEGER"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        context_.parameters["list"] = tc.list;
        // Declared before the operator that holds the probe, so it is destroyed after it.
        std::vector<execution::Record> seen;
        auto injector = std::make_unique<RecordInjectorOperator>();
        // Taken before the injector is moved into the probe. The operator needs this pointer to
        // place each row, while the probe keeps ownership.
        RecordInjectorOperator *slot = injector.get();
        auto probe = std::make_unique<RowProbe>(std::move(injector), &seen);
        RowProbe *probeRaw = probe.get();
        // The source gives rows 0 and 1 and then an empty batch, so the run also shows that an
        // empty batch passes through.
        ForeachOperator foreach (std::make_unique<ScriptedSource>(std::vector<size_t>{2, 0}), "x",
                                 std::make_shared<expressions::ParameterExpression>("list"), std::move(probe), slot);
        std::vector<size_t> sizes;
        if (tc.error != nullptr) {
            try {
                run(foreach, nullptr, &sizes);
                // Records a failure without leaving the test, so the check on seen below still
                // runs.
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), tc.error);
            }
            EXPECT_TRUE(seen.empty());
            continue;
        }
        const auto rows = run(foreach, nullptr, &sizes);
        EXPECT_EQ(sizes, (std::vector<size_t>{2, 0}));
        // The loop variable belongs to the body and must not appear in the rows handed on.
        for (const auto &row : rows)
            EXPECT_FALSE(row.getValue("x").has_value());
        EXPECT_EQ(pairs(seen, "i", "x"), tc.seen);
        // Each body run sees exactly one injected row, so rows seen and runs must agree: two outer
        // rows times three elements give 6 opens, and an empty or null list gives 0.
        EXPECT_EQ(probeRaw->opens, static_cast<int>(tc.seen.size()));
        EXPECT_EQ(probeRaw->closes, probeRaw->opens);
    }
}

TEST_F(NestedPlanTest, ForeachWritesPerElement) {
    context_.parameters["list"] = PropertyValue(PropertyList{PropertyValue(5)});
    struct Case {
        const char *name;
        std::string statement;
        // A FOREACH with nothing before it still passes on one row, even when its list is null.
        size_t rows;
    };
    // A create that kept its once-per-run state would write only once.
    const std::vector<Case> cases = {
        {"per element and row", "UNWIND [1, 2] AS i FOREACH (x IN [10, 20] | CREATE (:N {v: x + i})) RETURN i", 2},
        {"null list", "FOREACH (x IN null | CREATE (:N {v: 0}))", 1},
        {"parameter list", "FOREACH (x IN $list | CREATE (:N {v: x}))", 1},
        {"nested", "FOREACH (x IN [100, 200] | FOREACH (y IN [1, 2] | CREATE (:N {v: x + y})))", 1},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(query(tc.statement).size(), tc.rows);
    }
    // All cases write into the same database, so the nodes are checked together at the end. The
    // first case gives 11, 21, 12 and 22, the parameter list 5, and the nested one 101, 102, 201
    // and 202; a 0 would mean that the null list ran its body. The values are sorted as text,
    // which puts "101" before "11" and "5" last.
    Strings values = strings(query("MATCH (n:N) RETURN n.v AS v"), "v");
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (Strings{"101", "102", "11", "12", "201", "202", "21", "22", "5"}));
}

// Ann knows Bob and Cid, Bob knows Cid, and Cid knows nobody. Cid still gets a row, because a
// count over no rows yields 0 instead of nothing.
TEST_F(NestedPlanTest, CorrelatedCallRunsPerOuterRow) {
    const auto rows = query("MATCH (p:Person) CALL { WITH p MATCH (p)-[:KNOWS]->(f) RETURN count(f) AS c } "
                            "RETURN p.name AS name, c");
    Strings got = pairs(rows, "name", "c");
    std::sort(got.begin(), got.end());
    // A count that kept its state across runs would grow from row to row.
    EXPECT_EQ(got, (Strings{"Ann:2", "Bob:1", "Cid:0"}));
}

TEST_F(NestedPlanTest, CallKeepsOrDropsRowsWithoutSubqueryRows) {
    struct Case {
        const char *name;
        std::string statement;
        Strings expected;
    };
    // In "subquery binding wins" the outer i = 1 gives j = 101, and then the returned 7 replaces
    // i, hence "7:101". With DISTINCT, a set of seen values kept from the first outer row would
    // swallow the 5 of the second.
    const std::vector<Case> cases = {
        {"RETURN with no rows drops the outer row",
         "UNWIND [1, 2] AS i CALL { WITH i UNWIND [] AS j RETURN j } RETURN i, j",
         {}},
        {"each subquery row extends the outer row",
         "UNWIND [1, 2] AS i CALL { WITH i UNWIND [i, i * 10] AS j RETURN j } RETURN i, j",
         {"1:1", "1:10", "2:2", "2:20"}},
        {"subquery binding wins",
         "UNWIND [1, 2] AS i CALL { WITH i RETURN i + 100 AS j, 7 AS i } RETURN i, j",
         {"7:101", "7:102"}},
        {"uncorrelated without input runs once", "CALL { RETURN 1 AS i, 2 AS j } RETURN i, j", {"1:2"}},
        {"DISTINCT starts fresh per row",
         "UNWIND [1, 2] AS i CALL { WITH i UNWIND [5, 5] AS j RETURN DISTINCT j } RETURN i, j",
         {"1:5", "2:5"}},
        {"IN TRANSACTIONS runs alike",
         "UNWIND [1, 2] AS i CALL { WITH i RETURN i * 3 AS j } IN TRANSACTIONS OF 10 ROWS RETURN i, j",
         {"1:3", "2:6"}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Compared without sorting: outer rows keep their order, and each is followed by its own
        // subquery rows.
        EXPECT_EQ(pairs(query(tc.statement), "i", "j"), tc.expected);
    }
}

TEST_F(NestedPlanTest, CallBatchesOfAThousandRows) {
    std::vector<size_t> sizes;
    const auto rows =
        query("UNWIND range(1, 600) AS i CALL { WITH i UNWIND [1, 2] AS j RETURN j } RETURN i, j", nullptr, &sizes);
    // 600 outer rows times 2 make 1200 rows. Batches are filled across outer rows, not cut at each
    // one, so they come as 1000 and 200.
    EXPECT_EQ(sizes, (std::vector<size_t>{1000, 200}));
    // Looks at both sides of the batch border. Row 998 is the first of outer row 998 / 2 + 1 =
    // 500, and row 1000 opens the second batch with outer row 501.
    EXPECT_EQ(pairs({rows[998], rows[999], rows[1000]}, "i", "j"), (Strings{"500:1", "500:2", "501:1"}));
}

TEST_F(NestedPlanTest, SubquerySeesOnlyImportedNames) {
    std::vector<execution::Record> seen;
    auto injector = std::make_unique<RecordInjectorOperator>();
    RecordInjectorOperator *slot = injector.get();
    execution::Record outer;
    outer.setValue("i", PropertyValue(1));
    outer.setValue("hidden", PropertyValue(2));
    outer.setNode("n", Node(7, 0));
    // The list of imports names "absent", which the outer row does not bind; it must be skipped,
    // not fail. The one value counted below is i, as n is bound as a node, while "hidden" stays
    // out of the body but is still in the output row.
    CallSubqueryOperator call(std::make_unique<RowsSource>(execution::RecordBatch{outer}, Strings{"i", "hidden", "n"}),
                              std::make_unique<RowProbe>(std::move(injector), &seen), {"i", "n", "absent"}, {}, slot,
                              false, 0);
    const auto rows = run(call);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].values().size(), 1u);
    EXPECT_EQ(seen[0].getValue("i")->asInteger(), 1);
    EXPECT_EQ(seen[0].getNode("n")->id, 7);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].getValue("hidden")->asInteger(), 2);
}

// A level that has seen its input end does not pull it again: otherwise
// every call to the top of a chain walks all the levels below once more, and
// a chain of n clauses costs n * n pulls.
TEST_F(NestedPlanTest, ChainOfClausesPullsItsSourceToTheEndOnce) {
    constexpr int kLevels = 200;
    struct Case {
        const char *name;
        bool callEveryOtherLevel;
    };
    for (const Case &tc : {Case{"UNWIND clauses", false}, Case{"UNWIND and CALL clauses", true}}) {
        SCOPED_TRACE(tc.name);
        auto source = std::make_unique<ScriptedSource>(std::vector<size_t>{1});
        // Kept to read the pull count after the source has been moved into the chain.
        ScriptedSource *bottom = source.get();
        execution::PhysicalPlan chain = std::move(source);
        for (int level = 0; level < kLevels; ++level) {
            const std::string name = "v" + std::to_string(level);
            // Only odd levels become CALLs, so level 0 is an UNWIND in both cases and v0 is there
            // to check. The CALL body yields a single row and takes no injected one, and each
            // UNWIND has one element, so the chain stays at one row throughout.
            if (tc.callEveryOtherLevel && level % 2 == 1)
                chain = std::make_unique<CallSubqueryOperator>(std::move(chain), std::make_unique<SingleRowOperator>(),
                                                               Strings{}, Strings{"unused"}, nullptr, false, 0);
            else
                chain = std::make_unique<UnwindOperator>(std::move(chain), name,
                                                         std::vector<PropertyValue>{PropertyValue(int64_t{1})});
        }
        const auto rows = run(*chain);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].getValue("v0")->asInteger(), 1);
        // One pull for the batch and one that reports the end, however many levels lie above.
        EXPECT_EQ(bottom->pulls, 2);
    }
}

} // namespace
} // namespace graph::query::testing
