/*
 * Checks that a sort gives one fixed row order for keys of mixed types, with or without a thread
 * pool. Generated rows go through sortedIds, which drains a SortOperator and returns only the ids;
 * since an id is also the row's input position, the result can be traced back to the original
 * keys. Smaller tables then pin down tie-breaking between keys, errors and empty input. The last
 * test runs whole queries to show that SKIP and LIMIT act on sorted rows.
 */
#include "CypherFixture.hpp"

#include "query/execution/operators/SortOperator.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/ValueComparison.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"

#include <cmath>
#include <random>

namespace graph::query::testing {
namespace {

using namespace execution::operators;
using execution::Record;

std::shared_ptr<expressions::Expression> sortRef(const std::string &name) {
    return std::make_shared<expressions::VariableReferenceExpression>(name);
}

// Rows with an id and a key drawn from every kind, with many ties, NaNs,
// maps that no order used to separate, nulls, and numbers of both types.
std::vector<Record> mixedRows(size_t n) {
    // The fixed seed gives the same rows on each run, so a failure can be reproduced.
    std::mt19937_64 random(42);
    std::vector<Record> rows(n);
    for (size_t i = 0; i < n; ++i) {
        // Only 40 values of r exist, so 9,500 rows spread over eight kinds are bound to repeat
        // keys and exercise the tie rule.
        const int64_t r = static_cast<int64_t>(random() % 40);
        PropertyValue key;
        switch (random() % 8) {
        case 0:
            break; // null
        case 1:
            key = PropertyValue(std::nan(""));
            break;
        case 2:
            key = PropertyValue(r);
            break;
        case 3:
            // Halves mix with the integers of the case above: r = 3 gives 1.5, between 1 and 2,
            // while r = 4 gives 2.0, which ties with the integer 2.
            key = PropertyValue(static_cast<double>(r) / 2);
            break;
        case 4:
            key = PropertyValue("s" + std::to_string(r));
            break;
        case 5:
            key = PropertyValue(PropertyMap{{"k" + std::to_string(r % 3), PropertyValue(r)}});
            break;
        case 6:
            // The NaN inside the list makes the comparator order NaNs below the top level too.
            key = PropertyValue(PropertyList{PropertyValue(r % 4), PropertyValue(std::nan(""))});
            break;
        default:
            key = PropertyValue(r % 2 == 0);
        }
        rows[i].setValue("k", key);
        // The id must stay equal to the row's index: the checks use it both to look the key up
        // again and to prove that ties kept their order.
        rows[i].setValue("id", PropertyValue(static_cast<int64_t>(i)));
    }
    return rows;
}

std::vector<int64_t> sortedIds(std::vector<Record> rows, bool ascending, concurrent::ThreadPool *pool,
                               std::vector<size_t> *sizes = nullptr) {
    // Ten input batches of 1,000 have room for the 9,500 rows used here, so the sort has to gather
    // its input over several batches.
    SortOperator sort(std::make_unique<RowsSource>(std::move(rows), std::vector<std::string>{"k", "id"},
                                                   std::vector<size_t>(10, 1000)),
                      {SortKey{sortRef("k"), ascending}}, nullptr);
    // The pool is bound before open() so that it is in place when the sort starts; a null pool is
    // the sequential run used as reference.
    execution::bindThreadPool(&sort, pool);
    sort.open();
    std::vector<int64_t> ids;
    while (auto batch = sort.next()) {
        if (sizes != nullptr)
            sizes->push_back(batch->size());
        for (const Record &row : *batch)
            ids.push_back(row.getValue("id")->asInteger());
    }
    sort.close();
    return ids;
}

TEST(SortOperatorTest, ParallelEqualsSequentialOverEveryKind) {
    const auto rows = mixedRows(9500);
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        std::vector<size_t> sizes;
        const auto sequential = sortedIds(rows, ascending, nullptr, &sizes);
        ASSERT_EQ(sequential.size(), rows.size());
        // 9,500 rows leave as nine batches of 1,000 and a last one of 500.
        EXPECT_EQ(sizes.size(), 10u);
        EXPECT_EQ(sizes.back(), 500u);
        // Each key placed by the comparator; ties kept in input order.
        for (size_t i = 1; i < sequential.size(); ++i) {
            const PropertyValue a = *rows[sequential[i - 1]].getValue("k");
            const PropertyValue b = *rows[sequential[i]].getValue("k");
            // The sign flips the comparator for a descending sort, but the id check beside it is
            // not flipped: equal keys keep input order in both directions.
            const int c = expressions::compareForOrder(a, b) * (ascending ? 1 : -1);
            ASSERT_TRUE(c < 0 || (c == 0 && sequential[i - 1] < sequential[i])) << i;
        }
        // Null ranks above every other key, so it ends an ascending sort and starts a descending
        // one.
        EXPECT_EQ(rows[sequential.back()].getValue("k")->isNull(), ascending);
        // The sequential result is already proven against the comparator, so exact equality with
        // it covers order and stability for each thread count.
        for (const uint64_t threads : {2, 3, 4}) {
            concurrent::ThreadPool pool(threads);
            EXPECT_EQ(sortedIds(rows, ascending, &pool), sequential) << threads << " threads";
        }
    }
}

TEST(SortOperatorTest, KeysTieBreakInOrderAndErrorsPropagate) {
    // null, 2, 1.5, 1 by x ascending: 1, 1.5, 2, null; descending the reverse.
    std::vector<Record> rows = valueRows("x", {PropertyValue(), PropertyValue(int64_t{2}), PropertyValue(1.5),
                                               PropertyValue(int64_t{1}), PropertyValue(2.0)});
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].setValue("y", PropertyValue(static_cast<int64_t>(i)));
    // Each call copies the rows into a fresh source, so the same table can be sorted several times
    // with different keys.
    auto order = [&](std::vector<SortKey> keys) {
        SortOperator sort(std::make_unique<RowsSource>(rows, std::vector<std::string>{"x", "y"}), std::move(keys),
                          nullptr);
        sort.open();
        std::vector<int64_t> ys;
        while (auto batch = sort.next())
            for (const Record &row : *batch)
                ys.push_back(row.getValue("y")->asInteger());
        return ys;
    };
    // The integer 2 (y = 1) and the double 2.0 (y = 4) tie on x, so the second key decides:
    // descending y puts 4 before 1, and in the next check ascending y puts 1 before 4.
    EXPECT_EQ(order({{sortRef("x"), true}, {sortRef("y"), false}}), (std::vector<int64_t>{3, 2, 4, 1, 0}));
    EXPECT_EQ(order({{sortRef("x"), false}, {sortRef("y"), true}}), (std::vector<int64_t>{0, 1, 4, 2, 3}));
    EXPECT_THROW(order({{sortRef("missing"), true}}), expressions::UndefinedVariableException);

    SortOperator empty(std::make_unique<RowsSource>(std::vector<Record>{}, std::vector<std::string>{"x"}),
                       {{sortRef("x"), true}}, nullptr);
    empty.open();
    // Empty input ends at once with no batch at all, not with a batch of zero rows.
    EXPECT_FALSE(empty.next().has_value());
    EXPECT_EQ(empty.toString(), "Sort(x ASC)");
}

class SortQueryTest : public CypherFixture {};

TEST_F(SortQueryTest, SkipAndLimitApplyAfterTheSort) {
    for (const char *name : {"Dan", "Ann", "Cid", "Bob", "Eve"})
        node(name, {"P"}, {{"age", PropertyValue(static_cast<int64_t>(name[0]))}});
    struct Case {
        const char *query;
        std::vector<std::string> expected;
    };
    // Descending order is Eve, Dan, Cid, Bob, Ann, so SKIP 1 LIMIT 2 leaves Dan and Cid. The
    // second and third queries sort by a property that is not itself returned.
    const std::vector<Case> cases = {
        {"MATCH (p:P) RETURN p.name AS n ORDER BY n DESC SKIP 1 LIMIT 2", {"Dan", "Cid"}},
        {"MATCH (p:P) RETURN p.name AS n ORDER BY p.age SKIP 3", {"Dan", "Eve"}},
        {"MATCH (p:P) RETURN p ORDER BY p.name LIMIT 2", {"node:Ann", "node:Bob"}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.query);
        const auto rows = query(tc.query);
        // A sort key that is not in the RETURN clause must not show up as an extra column.
        ASSERT_EQ(columns_.size(), 1u);
        EXPECT_EQ(table(rows, columns_), tc.expected);
    }
}

} // namespace
} // namespace graph::query::testing
