/*
 * Checks that optimizing a query plan leaves its rows unchanged and that the expected index paths
 * are chosen. The fixture turns a logical plan into physical operators, runs them and reduces each
 * row to text, so that results compare without regard to their order. The row tests run a query
 * both as built and optimized, some of them first without and then with indexes. They share
 * context_.parameters, which must hold the $ values before a plan runs, and indexes_, which the
 * optimizer reads. One test compares plan text from planText instead, and the last one feeds
 * statements from a seeded generator through the row comparison.
 */
#include <random>
#include <set>

#include "OptimizerTestSupport.hpp"
#include "execution/OperatorFixture.hpp"
#include "query/optimizer/Optimizer.hpp"
#include "query/optimizer/StatisticsProvider.hpp"
#include "query/optimizer/rules/EnhancedIndexSelectionRule.hpp"

namespace graph::query::testing {
namespace {

using logical::LogicalPlan;
using Rows = std::vector<std::string>;

// Runs plans through the converter over a graph in a real store, optimized or
// as built, with and without indexes.
class OptimizedRowsTest : public OperatorFixture {
protected:
    // Every row as text (nodes by id, other values by their text), sorted.
    Rows rowsOf(const logical::LogicalOperator &plan, std::string *operators = nullptr) {
        // The logical plan is taken as const and converted anew on each call, so a test can run
        // one plan several times with different parameters.
        auto root = convert(plan);
        // Taken before the run, so the caller has the operator text even when running the plan
        // throws.
        if (operators != nullptr)
            *operators = operatorList(*root);
        const std::vector<std::string> columns = root->getOutputVariables();
        Rows rows;
        for (const execution::Record &record : run(*root)) {
            std::string line;
            // The column list fixes the order of the values in a line. A node is looked up first,
            // then a plain value, and "-" marks a column with neither: "#3 2 - ". The blank after
            // each value is part of the row, which is why expected rows are written as "6 " or
            // "true true ".
            for (const std::string &column : columns) {
                if (auto node = record.getNode(column))
                    line += "#" + std::to_string(node->id) + " ";
                else if (auto value = record.getValue(column))
                    line += valueToString(*value) + " ";
                else
                    line += "- ";
            }
            rows.push_back(line);
        }
        // Sorting removes the order in which the plan delivers rows, while duplicates stay, so a
        // row returned twice by one plan and once by another still counts as a difference.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Lists the tree depth first, with the same arrow before each child. The branches of a
    // two-input operator are not told apart, which is enough for the tests, as they only search
    // the text for operator names.
    static std::string operatorList(const execution::PhysicalOperator &op) {
        std::string text = op.toString();
        for (const execution::PhysicalOperator *child : op.getChildren())
            text += " <- " + operatorList(*child);
        return text;
    }

    // Builds a new optimizer from indexes_ on each call. After createIndex a test must call this
    // again to get a plan that can use the new index.
    LogicalPlan optimized(const std::string &query) {
        return optimizer::Optimizer(indexes_, nullptr).optimize(unoptimizedPlan(query));
    }

    // Two or more keys make a composite index, one key a property index, and an empty list an
    // index on the label alone. The counter gives each index its own name: "ix1", "ix2" and so on.
    // ASSERT_TRUE needs a void function and on failure leaves only this helper, not the calling
    // test.
    void createIndex(const std::string &label, const std::vector<std::string> &keys) {
        const std::string name = "ix" + std::to_string(++indexCount_);
        if (keys.size() >= 2)
            ASSERT_TRUE(indexes_->createCompositeIndex(name, "node", label, keys));
        else
            ASSERT_TRUE(indexes_->createIndex(name, "node", label, keys.empty() ? "" : keys.front()));
    }

    // A random graph: labels A and B; v holds integers, doubles (some equal to
    // integers) or nothing; w small integers; s short strings.
    void buildRandomGraph(std::mt19937_64 &random) {
        auto txn = transactions_->beginTransaction();
        std::vector<int64_t> ids;
        // 1 and 1.0 as well as 2 and 2.0 are equal numbers of different types, and "2" is text
        // that looks like one. An index lookup has to treat them as the plain comparison does.
        const PropertyValue vValues[] = {
            PropertyValue(int64_t{0}), PropertyValue(int64_t{1}), PropertyValue(int64_t{2}), PropertyValue(int64_t{4}),
            PropertyValue(0.5),        PropertyValue(1.0),        PropertyValue(2.0),        PropertyValue(2.5),
            PropertyValue("2"),        PropertyValue("b"),        PropertyValue(true)};
        // The labels are drawn independently, so a node can have both, one or neither. About a
        // quarter of the nodes lack v, a third lack w and half lack s, which lets filters meet
        // missing properties.
        for (int i = 0; i < 60; ++i) {
            std::vector<std::string> labels;
            if (random() % 2)
                labels.push_back("A");
            if (random() % 5 < 2)
                labels.push_back("B");
            PropertyMap properties;
            if (random() % 4)
                properties.emplace("v", vValues[random() % std::size(vValues)]);
            if (random() % 3)
                properties.emplace("w", PropertyValue(static_cast<int64_t>(random() % 4)));
            if (random() % 2)
                properties.emplace("s", PropertyValue(std::string(1, static_cast<char>('a' + random() % 4))));
            ids.push_back(node("n" + std::to_string(i), labels, properties));
        }
        // Both ends come from the same list, so self-loops and parallel edges can occur. About two
        // thirds of the edges are "R".
        for (int i = 0; i < 120; ++i)
            edge(ids[random() % ids.size()], ids[random() % ids.size()], random() % 3 ? "R" : "S");
        txn.commit();
    }

    int indexCount_ = 0;
};

// A lookup by a parameter uses the index, resolves the value when the scan
// opens, and matches as the written comparison does for every kind of value.
TEST_F(OptimizedRowsTest, ParameterLookupsUseTheIndex) {
    // Four nodes with label L hold 7 as an integer, a double, a string and a list. The M node with
    // the same id and the L node without one must stay out of every result.
    auto txn = transactions_->beginTransaction();
    const int64_t whole = node("whole", {"L"}, {{"id", PropertyValue(int64_t{7})}});
    const int64_t real = node("real", {"L"}, {{"id", PropertyValue(7.0)}});
    const int64_t text = node("text", {"L"}, {{"id", PropertyValue("7")}});
    const int64_t list = node("list", {"L"}, {{"id", PropertyValue(PropertyList{PropertyValue(int64_t{7})})}});
    node("other label", {"M"}, {{"id", PropertyValue(int64_t{7})}});
    node("no id", {"L"});
    const int64_t target = node("target", {"T"});
    edge(whole, target, "R");
    txn.commit();
    // The nodes are committed before the indexes exist, so the lookups find them only if creating
    // an index takes in the data already stored. With a label index present too, the IndexScan
    // check also shows that the key index is preferred.
    createIndex("L", {"id"});
    createIndex("L", {});

    // Builds rows exactly as rowsOf does, with the trailing blank and sorted as text: "#10 " comes
    // before "#9 ".
    const auto ids = [](std::initializer_list<int64_t> list) {
        Rows rows;
        for (int64_t id : list)
            rows.push_back("#" + std::to_string(id) + " ");
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    // The integer 7 matches the nodes with 7 and 7.0 but not the one with "7", and the list [7.0]
    // matches the stored [7]. Null yields no rows because a comparison with null is not true.
    const struct {
        const char *name;
        PropertyValue id;
        Rows expected;
    } values[] = {
        {"integer finds both number forms", PropertyValue(int64_t{7}), ids({whole, real})},
        {"double finds both number forms", PropertyValue(7.0), ids({whole, real})},
        {"string", PropertyValue("7"), ids({text})},
        {"list (no index lookup)", PropertyValue(PropertyList{PropertyValue(7.0)}), ids({list})},
        {"null matches nothing", PropertyValue(), {}},
        {"absent value", PropertyValue(int64_t{8}), {}},
    };
    // Three spellings of one equality; each must end in the same IndexScan.
    const char *queries[] = {"MATCH (n:L {id: $id}) RETURN n", "MATCH (n:L) WHERE n.id = $id RETURN n",
                             "MATCH (n:L) WHERE $id = n.id RETURN n"};
    for (const char *query : queries) {
        // The plan is made once per query and then run with each value, so it cannot depend on the
        // value the parameter has at run time.
        const LogicalPlan plan = optimized(query);
        for (const auto &value : values) {
            SCOPED_TRACE(std::string(query) + ": " + value.name);
            context_.parameters["id"] = value.id;
            std::string operators;
            EXPECT_EQ(rowsOf(*plan, &operators), value.expected);
            // The operator is expected for null and for the list as well: such values are dealt
            // with while the scan runs, not when the plan is chosen.
            EXPECT_NE(operators.find("IndexScan(L, id=$id)"), std::string::npos) << operators;
            EXPECT_EQ(rowsOf(*unoptimizedPlan(query)), value.expected);
        }
    }

    // The start of a traversal is looked up the same way.
    context_.parameters["id"] = PropertyValue(int64_t{7});
    std::string operators;
    // The integer 7 matches two L nodes as the start, but only the first has an outgoing R edge,
    // so one row remains.
    EXPECT_EQ(rowsOf(*optimized("MATCH (a:L {id: $id})-[:R]->(b) RETURN b"), &operators), ids({target}));
    EXPECT_NE(operators.find("IndexScan(L, id=$id)"), std::string::npos) << operators;
}

TEST_F(OptimizedRowsTest, IndexSelectionRecordsThePathAndCompositeLookup) {
    // The order of these four calls matters: the expected texts refer to the indexes as path 1 to
    // path 4 in the order of creation.
    createIndex("P", {});
    createIndex("P", {"a"});
    createIndex("P", {"r"});
    createIndex("P", {"a", "b"});
    optimizer::QueryStatistics counted;
    // Must be set before the table below, because each case stores its own copy of the statistics.
    counted.nodeCount = 1000;
    // The composite lookup needs a usable value for each of its keys. With a literal null for b it
    // is dropped, and the scan falls back to the index on a, path 2. The order of the keys in the
    // query makes no difference to the lookup, which reads [a,b] in either case.
    const struct {
        const char *name;
        const char *query;
        const optimizer::QueryStatistics statistics;
        const char *scan;
    } cases[] = {
        {"label only", "MATCH (n:P) RETURN n", {}, "NodeScan(n:P){path 1}"},
        {"no label, nothing indexed", "MATCH (n) WHERE n.z = 1 RETURN n", {}, "NodeScan(n){z=1}"},
        {"indexed equality", "MATCH (n:P {a: 1}) RETURN n", {}, "NodeScan(n:P){a=1,path 2}"},
        {"indexed parameter", "MATCH (n:P {a: $a}) RETURN n", {}, "NodeScan(n:P){a=$a,path 2}"},
        {"indexed range", "MATCH (n:P) WHERE n.r > 3 RETURN n", {}, "NodeScan(n:P){3<r,path 3}"},
        {"composite", "MATCH (n:P {a: 1, b: 2}) RETURN n", {}, "NodeScan(n:P){a=1,b=2,composite[a,b],path 4}"},
        {"composite keys in another order",
         "MATCH (n:P {b: 2, a: 1}) RETURN n",
         {},
         "NodeScan(n:P){b=2,a=1,composite[a,b],path 4}"},
        {"composite of parameters",
         "MATCH (n:P {b: $b, a: $a}) RETURN n",
         {},
         "NodeScan(n:P){a=$a,b=$b,composite[a,b],path 4}"},
        {"composite of a literal and a parameter",
         "MATCH (n:P {b: $b}) WHERE n.a = 1 RETURN n",
         {},
         "NodeScan(n:P){a=1,b=$b,composite[a,b],path 4}"},
        {"composite of a null literal",
         "MATCH (n:P {a: $a, b: null}) RETURN n",
         {},
         "NodeScan(n:P){b=null,a=$a,path 2}"},
        // With counts and no per-label figures the label index is no cheaper
        // than all nodes; an equality is.
        {"counted label", "MATCH (n:P) RETURN n", counted, "NodeScan(n:P)"},
        {"counted equality", "MATCH (n:P) WHERE n.a = 1 AND n.r > 2 RETURN n", counted,
         "NodeScan(n:P){a=1,2<r,path 2}"},
        {"counted range", "MATCH (n:P) WHERE n.r > 2 RETURN n", counted, "NodeScan(n:P){2<r,path 3}"},
    };
    optimizer::rules::EnhancedIndexSelectionRule rule(indexes_);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // This first pass has no indexes to choose from. The rule is then applied by hand, so that
        // each case can supply its own statistics.
        LogicalPlan plan = optimizer::Optimizer(nullptr, nullptr).optimize(unoptimizedPlan(c.query));
        plan = rule.apply(std::move(plan), c.statistics);
        const std::string text = planText(plan.get());
        // Cuts off the operators above the scan and compares the rest of the line to its end. If
        // the plan had no NodeScan, find would return npos and substr would throw, failing the
        // test.
        EXPECT_EQ(text.substr(text.find("NodeScan")), c.scan);
    }
}

// Counts come from the id counters, so they follow the graph without a read
// of it.
TEST_F(OptimizedRowsTest, StatisticsFollowTheIdCounters) {
    // The provider is created while the graph is empty and asked again after the commit, so it
    // must compute its figures on each call and not keep the first ones.
    const optimizer::StatisticsProvider provider(data(), indexes_);
    EXPECT_EQ(provider.computeStatistics().nodeCount, 0);
    auto txn = transactions_->beginTransaction();
    const int64_t a = node("a");
    edge(a, node("b"), "R");
    txn.commit();
    const optimizer::QueryStatistics statistics = provider.computeStatistics();
    EXPECT_EQ(statistics.nodeCount, 2);
    EXPECT_EQ(statistics.edgeCount, 1);
    // Only totals are available from this source; the per-label figures stay empty.
    EXPECT_TRUE(statistics.labelStatistics.empty());
}

// A variable bound by an earlier clause and written again in a later pattern
// is matched as itself, by the plan as built and optimized, with and without
// indexes on the re-matched label and key.
TEST_F(OptimizedRowsTest, BoundVariablesMatchedAgainKeepTheirBinding) {
    // The graph is a chain a to b to c by R edges, plus an S self-loop on c. Only a and c have
    // label A.
    auto txn = transactions_->beginTransaction();
    const int64_t a = node("a", {"A"}, {{"k", PropertyValue(int64_t{1})}});
    const int64_t b = node("b", {"B"}, {{"k", PropertyValue(int64_t{2})}});
    const int64_t c = node("c", {"A"}, {{"k", PropertyValue(int64_t{3})}});
    const int64_t ab = edge(a, b, "R");
    const int64_t bc = edge(b, c, "R");
    const int64_t cc = edge(c, c, "S");
    txn.commit();
    const auto rows = [](std::initializer_list<std::string> list) {
        Rows sorted(list);
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    };
    // An id() result is a plain value and prints as "5 ", while a returned node prints as "#5 ",
    // so expected rows need two helpers.
    const auto id = [](int64_t value) { return std::to_string(value) + " "; };
    const auto at = [](int64_t value) { return "#" + std::to_string(value) + " "; };
    // Reusing r in the second pattern must keep the same edge. Written in the reverse direction,
    // it fits only where both ends are one node, which leaves the self-loop cc.
    const struct {
        const char *query;
        // Duplicates count: the edges bc and cc both end in c, so the query on y lists c twice.
        // Two separate edges in one MATCH must differ, so of the 3 * 3 = 9 pairs the 3 with r = s
        // drop out and the count is 6.
        Rows expected;
    } cases[] = {
        {"MATCH ()-[r]->() MATCH ()-[r]->() RETURN id(r) AS r", rows({id(ab), id(bc), id(cc)})},
        {"MATCH (a)-[r]->(b) MATCH (c)-[r]->(d) RETURN a = c AS s, b = d AS e",
         rows({"true true ", "true true ", "true true "})},
        {"MATCH (a)-[r]->(b) MATCH (b)<-[r]-(a) RETURN id(r) AS r", rows({id(ab), id(bc), id(cc)})},
        {"MATCH (a)-[r]->(b) MATCH (b)-[r]->(a) RETURN id(r) AS r", rows({id(cc)})},
        {"MATCH ()-[r]->() MATCH ()-[r:S]->() RETURN id(r) AS r", rows({id(cc)})},
        {"MATCH ()-[r]->() MATCH (x:A {k: 1})-[r]->() RETURN x", rows({at(a)})},
        {"MATCH ()-[r]->() MATCH ()-[r]->(y:A) WHERE y.k = 3 RETURN y", rows({at(c), at(c)})},
        {"MATCH ()-[r]->(), ()-[s]->() RETURN count(*) AS n", rows({"6 "})},
        {"MATCH (n) MATCH (n:A) RETURN n", rows({at(a), at(c)})},
        {"MATCH (n:B) MATCH (n:A {k: 2}) RETURN n", {}},
        {"MATCH (n) MATCH (n:A {k: 3})-[:S]->(m) RETURN m", rows({at(c)})},
    };
    // The round without indexes has to come first, because indexes stay in place once created.
    for (const bool indexed : {false, true}) {
        if (indexed) {
            createIndex("A", {});
            createIndex("A", {"k"});
        }
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.query) + (indexed ? " with indexes" : ""));
            EXPECT_EQ(rowsOf(*unoptimizedPlan(c.query)), c.expected);
            std::string operators;
            EXPECT_EQ(rowsOf(*optimized(c.query), &operators), c.expected) << operators;
        }
    }
}

// An unnamed relationship or far node whose property map is computed (a
// parameter, another element's property) filters as the named one does, by
// the plan as built and optimized, with and without indexes on its label and
// key.
TEST_F(OptimizedRowsTest, UnnamedElementsFilterAsNamedOnes) {
    // Edge a to b has w = 1 and edge a to c has w = 2, so $x = 1 selects the first. On the nodes,
    // $y = 2 selects b by its k.
    auto txn = transactions_->beginTransaction();
    const int64_t a = node("a", {"A"}, {{"k", PropertyValue(int64_t{1})}});
    const int64_t b = node("b", {"B"}, {{"k", PropertyValue(int64_t{2})}});
    const int64_t c = node("c", {"B"}, {{"k", PropertyValue(int64_t{3})}});
    edge(a, b, "R", {{"w", PropertyValue(int64_t{1})}});
    edge(a, c, "R", {{"w", PropertyValue(int64_t{2})}});
    txn.commit();
    context_.parameters["x"] = PropertyValue(int64_t{1});
    context_.parameters["y"] = PropertyValue(int64_t{2});
    // The undirected pattern counts 2 because the one matching edge is met from both of its ends.
    // The two-step pattern counts 0 because b has no outgoing edge. With {w: a.k}, a.k is 1, so
    // the edge to b matches and its k gives "2 ".
    const struct {
        const char *unnamed;
        const char *named;
        Rows expected;
    } cases[] = {
        {"MATCH (a)-[{w: $x}]->(b) RETURN count(*) AS n", "MATCH (a)-[r {w: $x}]->(b) RETURN count(*) AS n", {"1 "}},
        {"MATCH (a)-[:R {w: $x}]-(b) RETURN count(*) AS n", "MATCH (a)-[r:R {w: $x}]-(b) RETURN count(*) AS n", {"2 "}},
        {"MATCH (a)-->({k: $y}) RETURN count(*) AS n", "MATCH (a)-->(t {k: $y}) RETURN count(*) AS n", {"1 "}},
        {"MATCH (a)-->(:B {k: $y}) RETURN count(*) AS n", "MATCH (a)-->(t:B {k: $y}) RETURN count(*) AS n", {"1 "}},
        {"MATCH (a)-[{w: a.k}]->(b) RETURN b.k AS k", "MATCH (a)-[r {w: a.k}]->(b) RETURN b.k AS k", {"2 "}},
        {"MATCH (a)-[{w: $x}]->()-[{w: $x}]->(c) RETURN count(*) AS n",
         "MATCH (a)-[r {w: $x}]->(m)-[s {w: $x}]->(c) RETURN count(*) AS n",
         {"0 "}},
        {"MATCH (a:A) OPTIONAL MATCH (a)-[{w: $x}]->(b) RETURN b.k AS k",
         "MATCH (a:A) OPTIONAL MATCH (a)-[r {w: $x}]->(b) RETURN b.k AS k",
         {"2 "}},
        {"MATCH (a:A) OPTIONAL MATCH (a)-->({k: $y}) RETURN count(*) AS n",
         "MATCH (a:A) OPTIONAL MATCH (a)-->(t {k: $y}) RETURN count(*) AS n",
         {"1 "}},
    };
    for (const bool indexed : {false, true}) {
        if (indexed) {
            // The indexes are on B because the far nodes of the patterns, b and c, carry that
            // label.
            createIndex("B", {});
            createIndex("B", {"k"});
        }
        for (const auto &c : cases) {
            // Both spellings are checked against one expected list, so a filter lost in the
            // unnamed form shows up as extra rows.
            for (const char *query : {c.unnamed, c.named}) {
                SCOPED_TRACE(std::string(query) + (indexed ? " with indexes" : ""));
                EXPECT_EQ(rowsOf(*unoptimizedPlan(query)), c.expected);
                std::string operators;
                EXPECT_EQ(rowsOf(*optimized(query), &operators), c.expected) << operators;
            }
        }
    }
}

// Statements over one to three pattern variables with random filters:
// literals on either side, parameters, ranges, nulls, inline maps, a
// pass-through or renaming WITH, a LIMIT.
class StatementGenerator {
public:
    // Keeps a reference, so the engine must outlive the generator. The test draws from the same
    // engine, so one more or one fewer pick here changes all later statements and parameters.
    explicit StatementGenerator(std::mt19937_64 &random) : random_(random) {}

    std::string next() {
        const char *patterns[] = {"(a%L%M)", "(a%L%M)-[:R]->(b%L)", "(a%L%M), (b%L%M)", "(a%L)-[:R|S]-(b%M)-[:R]->(c)"};
        std::string pattern = patterns[pick(4)];
        // Every pattern binds a; b and c are found by their opening parenthesis. This has to
        // happen before condition() is called, since atom() picks from variables_ and an empty
        // list would make pick divide by zero.
        variables_ = {"a"};
        if (pattern.find("(b") != std::string::npos)
            variables_.push_back("b");
        if (pattern.find("(c") != std::string::npos)
            variables_.push_back("c");
        std::string text = "MATCH " + fill(pattern);
        if (pick(3) > 0)
            text += " WHERE " + condition();
        // Three of the five outcomes can add a WITH; the other two leave the MATCH as it is.
        switch (pick(5)) {
        case 0:
            text += " WITH " + joined(variables_, ", ") + " WHERE " + condition();
            break;
        case 1:
            // The filter goes through the new name x and must reach the node bound as a. x is not
            // added to variables_, so RETURN still lists the original names.
            text += " WITH a AS x, " + joined(variables_, ", ") + " WHERE x.w = " + std::to_string(pick(4));
            break;
        case 2:
            // Swapped names: a filter on the new a must not test the old one.
            if (variables_.size() >= 2) {
                text += " WITH b AS a, a AS b WHERE a.w = " + std::to_string(pick(4)) + " AND b.v > 0";
                // The WITH passes on only these two names. Without the reset, RETURN could name c,
                // which is no longer bound. A statement with one variable skips the swap
                // altogether.
                variables_ = {"a", "b"};
            }
            break;
        default:
            break;
        }
        text += " RETURN " + joined(variables_, ", ");
        // Limits run from 0 to 5, so an empty result is included. No ORDER BY goes with them, so
        // under a limit both plans must yield the same first rows, not merely rows from the same
        // set.
        if (pick(4) == 0)
            text += " LIMIT " + std::to_string(pick(6));
        return text;
    }

private:
    // Gives 0 to n - 1; n must not be 0.
    size_t pick(size_t n) { return static_cast<size_t>(random_() % n); }

    std::string number() {
        // 2 and 2.0 are the same number written as two types, and -1 lies below every number that
        // buildRandomGraph stores in v.
        const char *numbers[] = {"0", "1", "2", "2.0", "2.5", "4", "-1", "1.5"};
        return numbers[pick(8)];
    }

    std::string fill(std::string pattern) {
        // Replaces the first marker until none is left, with a new draw for each. The loop ends
        // because no replacement contains a marker. Two of the four labels are empty, so about
        // half of the places stay without one.
        for (size_t at; (at = pattern.find("%L")) != std::string::npos;) {
            const char *labels[] = {"", "", ":A", ":B"};
            pattern.replace(at, 2, labels[pick(4)]);
        }
        for (size_t at; (at = pattern.find("%M")) != std::string::npos;) {
            // The whole array is built for each marker, so the draws for numbers happen even for
            // the maps that are not chosen; changing an entry shifts the random sequence. An
            // equality with null, as in {w: null}, matches no node.
            const std::string maps[] = {"",
                                        "",
                                        " {v: " + number() + "}",
                                        " {v: $p}",
                                        " {v: " + number() + ", w: " + std::to_string(pick(4)) + "}",
                                        " {w: null}",
                                        " {w: " + std::to_string(pick(4)) + ", v: $p}"};
            pattern.replace(at, 2, maps[pick(7)]);
        }
        return pattern;
    }

    std::string atom() {
        const std::string v = variables_[pick(variables_.size())];
        const char *ops[] = {"=", "<", "<=", ">", ">="};
        const std::string op = ops[pick(5)];
        // Cases 8 and 9 share one form, so two bounds on a key come up in about one atom out of
        // five. Only 7 reaches the default.
        switch (pick(10)) {
        case 8:
        // The second operator skips "=" by starting at index 1, so it is a range bound, while the
        // first may still be an equality. The two may contradict each other, as in v > 4 AND v <
        // 1, and must then give no rows.
        case 9:
            // Two bounds on one key, which the scan merges.
            return v + ".v " + op + " " + number() + " AND " + v + ".v " + ops[1 + pick(4)] + " " + number();
        case 0:
            // v holds numbers, strings and booleans: a string bound meets them all.
            return v + (pick(2) ? ".s " : ".v ") + op + " '" + std::string(1, static_cast<char>('a' + pick(4))) + "'";
        case 1:
            return v + ".v = $p";
        case 2:
            return v + ".w = null";
        case 3:
            return number() + " " + op + " " + v + ".v";
        case 4:
            return v + ".w " + op + " " + std::to_string(pick(4));
        case 5:
            // Two negations leave the result of the comparison as it was, including a null one, so
            // rewriting must not change which rows pass.
            return "NOT (NOT (" + v + ".v " + op + " " + number() + "))";
        case 6:
            // Neither side may become a scan filter by itself, since that would lose the rows that
            // pass only through the other side.
            return "(" + v + ".v " + op + " " + number() + " OR " + v + ".w = 1)";
        default:
            return v + ".v " + op + " " + number();
        }
    }

    std::string condition() {
        std::string text = atom();
        // Adds up to two more atoms. The constant true in some of them must neither drop rows nor
        // stop the other conditions from applying.
        for (size_t n = pick(3); n > 0; --n)
            text += pick(6) == 0 ? " AND true AND " + atom() : " AND " + atom();
        return text;
    }

    std::mt19937_64 &random_;
    // The names in scope for the statement being built, in the order RETURN lists them; next()
    // sets them anew for each statement.
    std::vector<std::string> variables_;
};

// The rewrite never changes the rows: for random statements over a random
// graph the optimized plan returns what the plan as built returns, before
// and after indexes (label, single-key and composite) come into service.
TEST_F(OptimizedRowsTest, OptimizedPlansReturnTheRowsOfThePlanAsBuilt) {
    // One seed drives the graph, the statements and the parameters, and it is part of the trace,
    // so a failing statement can be found again.
    const uint64_t seed = 20261215;
    std::mt19937_64 random(seed);
    buildRandomGraph(random);

    StatementGenerator generator(random);
    // The null and the list let $p take values for which an ordinary key lookup does not do, and
    // 2, 2.0 and "2" tell number equality from text.
    const PropertyValue parameters[] = {
        PropertyValue(int64_t{2}), PropertyValue(2.0), PropertyValue(0.5),
        PropertyValue(),           PropertyValue("a"), PropertyValue(PropertyList{PropertyValue(int64_t{1})}),
        PropertyValue("2")};
    // Keeps the rows of the plan as built, without indexes, as the reference for the second pass,
    // together with the parameter they were computed with.
    struct Statement {
        std::string text;
        PropertyValue p;
        Rows rows;
    };
    std::vector<Statement> statements;
    for (int i = 0; i < 250; ++i) {
        // A braced list is evaluated from left to right, so the text is drawn before its
        // parameter.
        Statement statement{generator.next(), parameters[random() % std::size(parameters)], {}};
        context_.parameters["p"] = statement.p;
        SCOPED_TRACE("seed " + std::to_string(seed) + ", statement " + std::to_string(i) + ": " + statement.text +
                     " with $p = " + valueToString(statement.p));
        // Only the message about an unsupported operator leads to a skip; any other runtime error
        // ends the test. A skipped statement is not stored, so the second pass does not see it.
        try {
            statement.rows = rowsOf(*unoptimizedPlan(statement.text));
        } catch (const std::runtime_error &error) {
            // Kinds the converter cannot run yet (a cartesian product) are
            // skipped until it can.
            ASSERT_NE(std::string(error.what()).find("unsupported logical operator"), std::string::npos)
                << error.what();
            continue;
        }
        EXPECT_EQ(rowsOf(*optimized(statement.text)), statement.rows) << planText(optimized(statement.text).get());
        statements.push_back(std::move(statement));
    }

    // Guards against too many skips. One pattern in four is a cartesian product, so of 250
    // statements about 188 should remain.
    EXPECT_GE(statements.size(), 150u);

    // Created only now, so the first pass ran without any index. The mix gives the optimizer a
    // label index, single keys on two labels and a composite to choose from.
    createIndex("A", {});
    createIndex("A", {"v"});
    createIndex("B", {"w"});
    createIndex("A", {"s"});
    createIndex("A", {"v", "w"});
    std::set<std::string> accessPaths;
    for (size_t i = 0; i < statements.size(); ++i) {
        const Statement &statement = statements[i];
        // The parameter has to be restored, since the context still holds the value of the
        // statement that ran last.
        context_.parameters["p"] = statement.p;
        SCOPED_TRACE("with indexes, statement " + std::to_string(i) + ": " + statement.text +
                     " with $p = " + valueToString(statement.p));
        std::string operators;
        EXPECT_EQ(rowsOf(*optimized(statement.text), &operators), statement.rows) << operators;
        // The plan as built runs again as well, so a change in the stored rows caused by creating
        // the indexes would show here and not be blamed on the optimizer.
        EXPECT_EQ(rowsOf(*unoptimizedPlan(statement.text)), statement.rows);
        // A set counts each kind of scan once, however many statements use it.
        for (const char *path : {"LabelScan", "IndexScan", "RangeScan", "CompositeScan"})
            if (operators.find(path) != std::string::npos)
                accessPaths.insert(path);
    }
    // The statements reach every indexed road.
    EXPECT_EQ(accessPaths.size(), 4u);
}

} // namespace
} // namespace graph::query::testing
