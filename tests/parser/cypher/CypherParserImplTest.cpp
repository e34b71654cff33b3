/*
 * Feeds Cypher texts to CypherParserImpl and checks what a caller gets back: error texts, plan
 * flags, the shape of the plan, and behaviour under reuse and threads. errorOf turns a parse into
 * its exception text and planText turns a plan tree into indented lines, so the tables can compare
 * whole strings. The tests that parse create one parser and run all their queries on it, so state
 * left behind by one query would show in a later one. The last test also reads a counter that the
 * parser keeps across its parses.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "parser/cypher/CypherParserImpl.hpp"
#include "parser/cypher/SyntaxErrors.hpp"
#include "query/logical/LogicalOperator.hpp"

namespace {

using graph::parser::cypher::CypherParserImpl;

// The whole plan, one operator per line, inputs indented below their user.
std::string planText(const graph::query::logical::LogicalOperator *op, int depth = 0) {
    // A plan without a root gives an empty text, which ends the recursion too.
    if (op == nullptr)
        return "";
    // Two spaces per level: in Project over NodeScan, Project gets none and NodeScan gets two.
    // Each operator ends in a newline, so an expected text must end in one as well.
    std::string text = std::string(static_cast<size_t>(depth) * 2, ' ') + op->toString() + "\n";
    // Children are written in the order getChildren gives them, so the expected texts also fix
    // which input comes first.
    for (auto *child : op->getChildren())
        text += planText(child, depth + 1);
    return text;
}

// Takes any std::exception, so it compares the text and not the exception type. The marker for
// success lets a query that wrongly parses fail as a readable mismatch.
std::string errorOf(CypherParserImpl &parser, const std::string &query) {
    try {
        parser.parseToLogicalPlan(query);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "<no error>";
}

// The keywords a statement may start with, as the runtime lists them.
const std::string kStatementStarts =
    "'CALL', 'CREATE', 'DELETE', 'DETACH', 'MATCH', 'MERGE', 'OPTIONAL', 'REMOVE', 'RETURN', 'SET', 'WITH', "
    "'UNWIND', 'SHOW', 'DROP', 'BEGIN', 'COMMIT', 'ROLLBACK', 'FOREACH', 'LOAD', 'EXPLAIN', 'PROFILE'";

struct SyntaxErrorCase {
    const char *name;
    const char *query;
    // An owned string, because some rows append kStatementStarts at run time.
    std::string message;
};

// Lines count from 1 and columns from 0: the '~' in RETURN 1 ~ 2 is the tenth character and is
// reported at 1:9. A byte order mark takes up no column. An input that ends too early is reported
// at its end, so SHOW gives 1:4.
TEST(CypherSyntaxErrors, ExactTexts) {
    const SyntaxErrorCase cases[] = {
        {"EmptyText", "",
         "Syntax Error at line 1:0 - mismatched input 'end of input' expecting one of: " + kStatementStarts},
        {"MisspeltKeyword", "MATC (n) RETURN n",
         "Syntax Error at line 1:0 - mismatched input 'MATC' expecting one of: " + kStatementStarts},
        {"IncompleteShow", "SHOW", "Syntax Error at line 1:4 - no viable alternative at input 'SHOW'"},
        {"TokenAfterSemicolon", "RETURN 1; RETURN 2",
         "Syntax Error at line 1:10 - mismatched input 'RETURN' expecting end of input"},
        {"BadCharacter", "RETURN 1 ~ 2", "Syntax Error at line 1:9 - token recognition error at: '~'"},
        {"SecondLine", "MATCH (n)\nRETURN n n",
         "Syntax Error at line 2:9 - extraneous input 'n' expecting one of: end of input, ';'"},
        {"BomCountsFromAfterMark", "\xEF\xBB\xBFRETURN ~",
         "Syntax Error at line 1:7 - token recognition error at: '~'"},
        {"InvalidUtf8", "RETURN '\xC3'", "UTF-8 string contains an illegal byte sequence"},
    };
    // Shared by all rows, so every row after the first also parses right after a failure.
    CypherParserImpl parser;
    for (const SyntaxErrorCase &c : cases) {
        const std::string message = errorOf(parser, c.query);
        EXPECT_EQ(message, c.message) << c.name;
    }
}

// Calls the rewriting directly on raw messages. Braces become "one of:", K_INDEX becomes its
// quoted keyword and ID becomes "identifier". DecimalInteger comes back unchanged, so a name
// without a replacement passes through.
TEST(CypherSyntaxErrors, RewritesRuntimeNames) {
    const std::pair<const char *, const char *> cases[] = {
        {"mismatched input '<EOF>' expecting {'CREATE', K_INDEX}",
         "mismatched input 'end of input' expecting one of: 'CREATE', 'INDEX'"},
        {"missing ID at ')'", "missing identifier at ')'"},
        {"extraneous input 'x' expecting StringLiteral", "extraneous input 'x' expecting string"},
        {"expecting DecimalInteger", "expecting DecimalInteger"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(graph::parser::cypher::rewriteSyntaxErrorMessage(in), out);
}

// Comparing the whole text proves that the prefix appears once; a second wrapping would repeat
// "Plan generation failed: " at the front.
TEST(CypherParserImpl, PlanFailuresAreWrappedOnce) {
    CypherParserImpl parser;
    // The literal is 2^63, one more than the largest signed 64-bit value, 9223372036854775807.
    EXPECT_EQ(errorOf(parser, "RETURN 9223372036854775808"),
              "Plan generation failed: The integer literal 9223372036854775808 is out of the range of a 64-bit "
              "integer");
    EXPECT_EQ(errorOf(parser, "MATCH (n) RETURN n LIMIT $n"),
              "Plan generation failed: LIMIT requires an integer literal.");
    EXPECT_EQ(errorOf(parser, "CREATE VECTOR INDEX v ON :Doc(e) OPTIONS {metric: 'IP'}"),
              "Plan generation failed: Vector index needs the option 'dimension' (a positive whole number, e.g. "
              "OPTIONS {dimension: 128})");
}

TEST(CypherParserImpl, UsableAfterErrorsAndKeywordsAsNames) {
    CypherParserImpl parser;
    // Covers lower-case keywords, back-quoted names, keywords as variable, label, property and
    // alias, and a byte order mark with a closing semicolon.
    const char *queries[] = {"match (n:Person) where n.age > 1 return n",
                             "MATCH (`weird name`:`Label`) RETURN `weird name`",
                             "MATCH (match:Return) RETURN match.index AS count", "\xEF\xBB\xBFRETURN 1;"};
    for (const char *query : queries) {
        // Fails on purpose before each good query, so leftovers of the error would break the parse
        // below. The check also proves that the failure took place.
        EXPECT_NE(errorOf(parser, "RETURN ("), "<no error>");
        EXPECT_EQ(errorOf(parser, query), "<no error>") << query;
    }
}

struct PlanCase {
    const char *name;
    const char *query;
    bool writes;
    bool schema;
    bool cacheable;
};

// The three flags vary separately. LOAD CSV counts as a write even when it only returns rows,
// CREATE INDEX is a schema change but not a write, and SHOW INDEX is neither and still not
// cacheable. EXPLAIN makes a cacheable read uncacheable.
TEST(CypherParserImpl, FlagsByStatementKind) {
    const PlanCase cases[] = {
        {"Read", "MATCH (n) RETURN n", false, false, true},
        {"Create", "CREATE (n:A {x: 1})", true, false, true},
        {"Foreach", "FOREACH (x IN [1, 2] | CREATE (:N {v: x}))", true, false, true},
        {"LoadCsv", "LOAD CSV FROM 'f.csv' AS row RETURN row", true, false, true},
        {"CreateIndex", "CREATE INDEX ON :Person(name)", false, true, false},
        {"ShowIndexes", "SHOW INDEX", false, false, false},
        {"Explain", "EXPLAIN MATCH (n) RETURN n", false, false, false},
        {"Begin", "BEGIN TRANSACTION", false, false, false},
    };
    CypherParserImpl parser;
    for (const PlanCase &c : cases) {
        auto plan = parser.parseToLogicalPlan(c.query);
        ASSERT_NE(plan.root, nullptr) << c.name;
        EXPECT_EQ(plan.hasWrites, c.writes) << c.name;
        EXPECT_EQ(plan.hasSchemaChanges, c.schema) << c.name;
        EXPECT_EQ(plan.cacheable, c.cacheable) << c.name;
    }
}

struct TextCase {
    const char *name;
    const char *query;
    // Expected planText output, including the indentation and the last newline.
    const char *plan;
};

// Three UNION ALL parts group to the left: the outer UnionAll has the first two parts as its first
// input and the third as its second. The text of Set and Remove leaves out their items, so those
// rows fix only the tree.
TEST(CypherParserImpl, PlanTexts) {
    const TextCase cases[] = {
        {"UnionLeftDeep", "MATCH (n) RETURN n UNION ALL MATCH (n) RETURN n UNION ALL MATCH (n) RETURN n",
         "UnionAll\n  UnionAll\n    Project(n)\n      NodeScan(n)\n    Project(n)\n      NodeScan(n)\n  Project(n)\n    "
         "NodeScan(n)\n"},
        {"TypeAlternatives", "MATCH (a)-[r:KNOWS|LIKES]->(b) RETURN b",
         "Project(b)\n  Traversal(a-[r:KNOWS|LIKES]->b)\n    NodeScan(a)\n"},
        {"PropertiesParameter", "CREATE (n $props)", "CreateNode(n)\n"},
        {"SetAllLabels", "MATCH (n) SET n:A:B", "Set\n  NodeScan(n)\n"},
        {"RemoveAllLabels", "MATCH (n) REMOVE n:A:B", "Remove\n  NodeScan(n)\n"},
        {"CallSubqueryImports", "MATCH (n) CALL { WITH n RETURN n AS m } RETURN m",
         "Project(m)\n  CallSubquery\n    NodeScan(n)\n    Project(m)\n      Project(n)\n        SingleRow\n"},
        {"RandomPropertyPerRow", "CREATE (n {id: randomUUID()})", "CreateNode(n)\n"},
    };
    CypherParserImpl parser;
    for (const TextCase &c : cases) {
        auto plan = parser.parseToLogicalPlan(c.query);
        EXPECT_EQ(planText(plan.root.get()), c.plan) << c.name;
    }
}

// Four threads run 50 rounds each, and every round makes one parse that must succeed and one that
// must fail. Label and bound differ per thread and round, so the threads work on different texts.
TEST(CypherParserImpl, ConcurrentParsesOnOneInstance) {
    CypherParserImpl parser;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // t is captured by value because the loop changes it while earlier threads are running. The
    // parser and the counter are captured by reference and outlive the threads, which are joined
    // below.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string query =
                    "MATCH (n:L" + std::to_string(t) + ") WHERE n.x > " + std::to_string(i) + " RETURN n.x AS x";
                try {
                    auto plan = parser.parseToLogicalPlan(query);
                    if (plan.root == nullptr)
                        ++failures;
                    parser.parseToLogicalPlan("RETURN (");
                    // Reached only if the broken query did not throw.
                    ++failures;
                } catch (const std::runtime_error &e) {
                    // rfind with position 0 tests for a prefix. A plan failure of the first query
                    // also lands here and is counted, since its text starts differently.
                    if (std::string(e.what()).rfind("Syntax Error", 0) != 0)
                        ++failures;
                }
            }
        });
    // All threads must end before the counter is read and the parser is destroyed.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// Prints the figures quoted when tuning; asserts only that SLL suffices.
TEST(CypherParserImpl, TypicalQueryTimings) {
    const std::string query = "MATCH (p:Person)-[:KNOWS]->(f) WHERE p.age > 30 WITH f, count(*) AS c RETURN f.name, c";
    // Takes the parser by reference, so repeated calls measure the same instance as it warms up.
    auto time = [&](CypherParserImpl &parser) {
        const auto start = std::chrono::steady_clock::now();
        parser.parseToLogicalPlan(query);
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    };
    CypherParserImpl parser;
    // Must run before the loop below, while the parser has not parsed anything yet.
    const double first = time(parser);
    // Starts above any real timing, so the first run replaces it. Taking the minimum drops runs
    // that were slowed by other work on the machine.
    double warm = 1e18;
    for (int i = 0; i < 20; ++i)
        warm = std::min(warm, time(parser));
    std::printf("parse of a 3-clause query: first %.0f us, warm %.0f us\n", first, warm);
    // Covers all 21 parses above, the first one included.
    EXPECT_EQ(parser.fullContextParses(), 0u);
}

} // namespace
