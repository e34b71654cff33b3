/*
 * Runs whole statements through lexer and parser and checks what is accepted, what is refused and
 * how the first error reads. Each row of the two statement tables becomes a test named after its
 * text: accepted rows must parse without an error up to the end of input, and refused rows must
 * give the stated line, column and start of message. Separate tests look at how expected tokens
 * are listed, at the recognizer's tables and at parsing on several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "parser/cypher/grammar/CypherTestSupport.hpp"

namespace graph::testing {
namespace {

// Statements the grammar accepts, grouped by what they exercise.
const char *const kAccepted[] = {
    // Statement kinds and the entry rule.
    "RETURN 1",
    "RETURN 1;",
    "  /* lead */ RETURN 1 // trail",
    "EXPLAIN MATCH (n) RETURN n",
    "PROFILE SHOW INDEXES",
    "EXPLAIN BEGIN",
    "begin",
    "BEGIN TRANSACTION",
    "Commit",
    "COMMIT transaction",
    "ROLLBACK TRANSACTION",
    // Index statements.
    "SHOW INDEX",
    "show indexes",
    "DROP INDEX idx",
    "DROP INDEX ON :Person(name)",
    "CREATE INDEX FOR (n:Person) ON (n.name, n.age)",
    "CREATE INDEX idx FOR (n:Person) ON (n.name)",
    "CREATE INDEX index FOR (n:L) ON (n.p)",
    "CREATE INDEX ON :Person(name)",
    "CREATE INDEX idx ON :Person(name)",
    "CREATE VECTOR INDEX v ON :Doc(embedding) OPTIONS {}",
    "CREATE VECTOR INDEX ON :Doc(embedding) OPTIONS {dimension: 4, metric: 'L2'}",
    "CREATE VECTOR INDEX v ON :Doc(embedding)",
    // Constraint statements.
    "SHOW CONSTRAINT",
    "CREATE CONSTRAINT c FOR (n:Person) REQUIRE n.email IS UNIQUE",
    "CREATE CONSTRAINT c FOR ()-[r:KNOWS]-() REQUIRE r.since IS NOT NULL",
    "CREATE CONSTRAINT c FOR (n:P) REQUIRE n.age IS :: INTEGER",
    "CREATE CONSTRAINT c FOR (n:P) REQUIRE n.age IS :: boolean",
    "CREATE CONSTRAINT c FOR (n:P) REQUIRE (n.a, n.b) IS NODE KEY",
    "CREATE CONSTRAINT c FOR (n:P) REQUIRE (n.a) IS NODE KEY",
    "DROP CONSTRAINT c",
    "DROP CONSTRAINT c IF EXISTS",
    // The six shapes of a single query.
    "WITH 1 AS x RETURN x",
    "WITH 1 AS x MATCH (n) RETURN n",
    "WITH 1 AS x CREATE (n) RETURN n",
    "WITH 1 AS x UNWIND [x] AS y CREATE (n)",
    "MATCH (a) WITH a MATCH (b) RETURN a, b",
    "MATCH (a) WITH a WITH a RETURN a",
    "MATCH (a) WITH a SET a.x = 1",
    "MATCH (a) UNWIND [1] AS x WITH a, x MATCH (b) DELETE b RETURN a",
    "MATCH (n) RETURN n",
    "MATCH (n) OPTIONAL MATCH (n)-->(m) RETURN n, m",
    "CREATE (n)",
    "MATCH (n) DELETE n",
    "MATCH (n) SET n.a = 1 REMOVE n.b DELETE n RETURN count(*)",
    // UNION and CALL.
    "RETURN 1 UNION ALL RETURN 2 UNION RETURN 3",
    "CALL dbms.listConfig",
    "CALL dbms.listConfig()",
    "CALL dbms.listConfig() YIELD *",
    "CALL db.labels() YIELD label AS l, count WHERE l <> 'x'",
    "CALL dbms.listConfig() YIELD x RETURN x",
    "CALL db.idx.query('a', 1) YIELD node WHERE node.x > 1 RETURN node",
    "CALL { MATCH (n) RETURN n } RETURN 1",
    "CALL { MATCH (n) RETURN n } IN TRANSACTIONS RETURN 1",
    "CALL { MATCH (n) RETURN n } IN TRANSACTIONS OF 100 ROWS RETURN 1",
    // Clauses.
    "UNWIND [1, 2] AS x RETURN x",
    "MERGE (n:L) ON MATCH SET n.a = 1 ON CREATE SET n.b = 2 ON MATCH SET n.c = 3",
    "MATCH (n) SET n += {a: 1}, n:A:B, n.p.q = 2, n = {}",
    "MATCH (n) SET n + = {a: 1}",
    "MATCH (n) DETACH DELETE n, n",
    "MATCH (n) REMOVE n:A:B, n.p",
    "FOREACH (x IN [1] | CREATE (:N) FOREACH (y IN x | MERGE (:M)))",
    "LOAD CSV WITH HEADERS FROM $url AS row FIELDTERMINATOR ';' RETURN row",
    "LOAD CSV FROM 'file.csv' AS row CREATE (:R {v: row[0]})",
    // Projections.
    "RETURN DISTINCT n ORDER BY n SKIP 1 LIMIT 2",
    "RETURN n ORDER BY n.a ASC, n.b DESCENDING, n.c desc, n.d ascending",
    "RETURN *",
    "MATCH (n) WITH * WHERE n.x > 1 RETURN n AS m LIMIT $l",
    // Patterns.
    "MATCH p = (a)-[r:T|:U|V*2..5 {w: 1}]->(b), (c) RETURN p",
    "MATCH (a)<-->(b)--(c)<--(d)-->(e) RETURN a",
    "MATCH ((a)-[*]->(b)) RETURN a",
    "MATCH (a)-[*..3]-(b)-[*2]-(c)-[*2..]-(d)-[*0x1..0o7]-(e) RETURN a",
    "MATCH (n:A:B {x: 1}) RETURN n",
    "MATCH (n $props) RETURN n",
    "MATCH (a)-[* $p]->(b) RETURN a",
    "MATCH (index:Match) RETURN index",
    "MATCH (n:TRUE {return: 1}) RETURN n.match",
    // Expressions.
    "RETURN a OR b XOR c AND NOT d",
    "RETURN a < b <= c <> d = e >= f > g",
    "RETURN a =~ 'x' AND b IN [1] AND c STARTS WITH 'a' AND d ENDS WITH 'b' AND e CONTAINS 'c'",
    "RETURN a IS NULL, b IS NOT NULL, a < b IS NULL",
    "RETURN a BETWEEN 1 AND 5 AND b",
    "RETURN 1 + 2 * 3 - 4 / 5 % 6 ^ 7 ^ 8",
    "RETURN -2 ^ 2, +x, -(-2)",
    "RETURN NOT (NOT x)",
    "RETURN x.a[0][1..][..2][..][]",
    "RETURN count(*), count(x), count(DISTINCT x)",
    "RETURN [x IN list], [x IN list WHERE x > 1], [x IN list | x + 1], [x IN l WHERE x > 1 | x]",
    "RETURN all(x IN list WHERE x > 0), any(x IN l WHERE x), none(x IN l WHERE x), single(x IN l WHERE x)",
    "RETURN all(x IN list)",
    "RETURN exists(n.name), exists((n)-[:R]->()), exists((n)), exists((n)-->(m) WHERE m.x = 1)",
    "RETURN reduce(acc = 0, x IN list | acc + x)",
    "RETURN CASE WHEN a THEN 1 ELSE 2 END, CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END",
    "RETURN shortestPath((a)-[*]-(b)), allShortestPaths((a)-[:R*]->(b))",
    "RETURN n {.*, .name, age: n.age + 1}",
    "RETURN [(a)-->(b) | b], [(a)-->(b) WHERE b.x | b.y]",
    "RETURN $0, $name, $match",
    "RETURN {}, [], {a: 1, b: [1, 'x', null, true, FALSE]}",
    "RETURN db.fn.call(1, 2), match(1), ns.index.x()",
    "RETURN (a)--(b)",
    "RETURN 0x1F, 0o17, 1.5e3, .5, 'a', \"b\"",
    // Keywords as names.
    "MATCH (match:return)-[where:with]->(filter) RETURN match.order AS order",
    "WITH 1 AS extract, 2 AS do, 3 AS mandatory, 4 AS scalar, 5 AS add RETURN extract + do",
    "UNWIND [1] AS count RETURN count",
    "CALL match.return.index() YIELD create AS delete RETURN delete",
};

// The parameter is the statement itself, so a new accepted form needs just one more row in
// kAccepted.
class CypherParserAcceptTest : public ::testing::TestWithParam<const char *> {};

TEST_P(CypherParserAcceptTest, Parses) {
    // Adds the statement to the output of any check that fails below.
    SCOPED_TRACE(GetParam());
    ParsedCypher parsed(GetParam());
    // The details are streamed only on failure, when there is at least one error, so front() has
    // an element to return.
    ASSERT_TRUE(parsed.ok()) << parsed.errors().front().line << ":" << parsed.errors().front().column << " "
                             << parsed.errors().front().message;
    // An EOF token in the tree shows that the entry rule consumed the whole statement and did not
    // stop after a valid beginning.
    EXPECT_NE(parsed.tree()->EOF(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Statements, CypherParserAcceptTest, ::testing::ValuesIn(kAccepted), [](const auto &info) {
    // The generator is called for each row, so the names are worked out once and kept. info.index
    // is the row's position in kAccepted, which means statementNames has to return one name per
    // statement in the same order.
    static const auto names = statementNames({std::begin(kAccepted), std::end(kAccepted)});
    return names[info.index];
});

// One refused statement with the position and wording of its first error. Lines count from 1 and
// columns from 0: in "RETURN 1;;" the first semicolon is at column 8 and the offending second one
// at 9.
struct RejectCase {
    const char *text;
    size_t line;
    size_t column;
    // The first report's message starts with this.
    const char *message;
};

// Rows are named by their statement, so a failing row shows its text.
void PrintTo(const RejectCase &c, std::ostream *out) { *out << '"' << c.text << '"'; }

const RejectCase kRejected[] = {
    // Entry rule: one statement, at most one semicolon.
    {"", 1, 0, "mismatched input '<EOF>' expecting {'CALL', 'CREATE',"},
    {"  // only a comment\n", 2, 0, "mismatched input '<EOF>' expecting {'CALL', 'CREATE',"},
    {"RETURN 1;;", 1, 9, "extraneous input ';' expecting <EOF>"},
    {"RETURN 1 RETURN 2", 1, 9, "mismatched input 'RETURN' expecting {<EOF>, ';'}"},
    {"RETURN 1; RETURN 2", 1, 10, "mismatched input 'RETURN' expecting <EOF>"},
    {"MATHC (n) RETURN n", 1, 0, "mismatched input 'MATHC' expecting {'CALL', 'CREATE',"},
    {"EXPLAIN PROFILE RETURN 1", 1, 8, "extraneous input 'PROFILE' expecting {'CALL', 'CREATE',"},
    // Clause order.
    {"MATCH (n)", 1, 9, "no viable alternative at input 'MATCH(n)'"},
    {"MATCH (a) WITH a MATCH (b) WITH b RETURN b", 1, 27, "no viable alternative at input 'MATCH(a)WITHaMATCH(b)WITH'"},
    {"CREATE (a) WITH a RETURN a", 1, 11, "mismatched input 'WITH' expecting {<EOF>, ';'}"},
    {"MATCH (a) SET a.x = 1 MATCH (b) RETURN b", 1, 22, "mismatched input 'MATCH' expecting {<EOF>, ';'}"},
    {"MATCH (n) RETURN n LIMIT 1 SKIP 2", 1, 27, "mismatched input 'SKIP' expecting {<EOF>, ';'}"},
    {"RETURN n\nORDER", 2, 5, "mismatched input '<EOF>' expecting 'BY'"},
    {"RETURN *, n", 1, 8, "mismatched input ',' expecting {<EOF>, ';'}"},
    {"CALL dbms.listConfig YIELD * RETURN x", 1, 29, "mismatched input 'RETURN' expecting {<EOF>, ';'}"},
    {"CALL { RETURN 1 UNION RETURN 2 } RETURN 1", 1, 16, "no viable alternative at input 'CALL{RETURN1UNION'"},
    {"CALL { MATCH (n) RETURN n } IN TRANSACTIONS OF 100 ROWS", 1, 55, "no viable alternative at input"},
    {"MERGE (a), (b)", 1, 9, "mismatched input ',' expecting"},
    {"FOREACH (x IN l | MATCH (n))", 1, 18, "mismatched input 'MATCH' expecting"},
    {"LOAD CSV FROM 'x' AS row FIELDTERMINATOR $t RETURN row", 1, 41, "no viable alternative at input"},
    // Administration statements.
    {"SHOW CONSTRAINTS", 1, 5, "no viable alternative at input 'SHOWCONSTRAINTS'"},
    {"DROP INDEX", 1, 10, "no viable alternative at input 'DROPINDEX'"},
    {"CREATE CONSTRAINT FOR (n:P) REQUIRE n.a IS UNIQUE", 1, 22, "no viable alternative at input"},
    {"CREATE CONSTRAINT c FOR ()-[r:K]->() REQUIRE r.a IS UNIQUE", 1, 33, "extraneous input '>' expecting '('"},
    {"CREATE CONSTRAINT c FOR (n:P) REQUIRE n.a IS NODE KEY", 1, 45, "no viable alternative at input"},
    // Patterns and expressions.
    {"MATCH p = shortestPath((a)-[*]-(b)) RETURN p", 1, 10, "no viable alternative at input 'MATCHp=shortestPath'"},
    {"MATCH (a)-[{w: 1}:T]->(b) RETURN a", 1, 17, "no viable alternative at input"},
    {"MATCH (n) WHERE (a)-->(b) RETURN n", 1, 21, "no viable alternative at input 'MATCH(n)WHERE(a)-->'"},
    {"RETURN --2", 1, 8, "no viable alternative at input '--'"},
    {"RETURN NOT NOT x", 1, 15, "extraneous input 'x' expecting {<EOF>, ';'}"},
    {"RETURN [(a)-->(b)]", 1, 17, "no viable alternative at input '[(a)-->(b)]'"},
    {"RETURN n.*", 1, 9, "no viable alternative at input 'n.*'"},
    {"RETURN n{}", 1, 9, "no viable alternative at input 'n{}'"},
    {"RETURN {'a': 1}", 1, 8, "no viable alternative at input '{'a''"},
    {"RETURN $0x1", 1, 8, "no viable alternative at input '$0x1'"},
    {"RETURN a /* unterminated", 1, 10, "no viable alternative at input 'a/*'"},
    // Lexical errors reach the same listener.
    {"MATCH (n)\nRETURN n.x != 1", 2, 11, "token recognition error at: '!'"},
};

class CypherParserRejectTest : public ::testing::TestWithParam<RejectCase> {};

// Only the first error counts. The parser recovers and may report more, and those later reports
// are not part of what is promised here.
TEST_P(CypherParserRejectTest, ReportsFirstError) {
    const RejectCase &c = GetParam();
    SCOPED_TRACE(c.text);
    ParsedCypher parsed(c.text);
    // Has to be an ASSERT, since front() below needs at least one recorded error.
    ASSERT_FALSE(parsed.ok());
    const SyntaxError &first = parsed.errors().front();
    EXPECT_EQ(first.line, c.line);
    EXPECT_EQ(first.column, c.column);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: the result is 0 when the message begins with the expected text and npos otherwise.
    EXPECT_EQ(first.message.rfind(c.message, 0), 0u) << first.message;
}

INSTANTIATE_TEST_SUITE_P(Statements, CypherParserRejectTest, ::testing::ValuesIn(kRejected), [](const auto &info) {
    // The lambda runs once, when the static is initialised, and collects the statement column of
    // kRejected. Rows and names stay in the same order, which the lookup by info.index depends on.
    static const auto names = [] {
        std::vector<std::string> texts;
        for (const RejectCase &c : kRejected)
            texts.emplace_back(c.text);
        return statementNames(texts);
    }();
    return names[info.index];
});

TEST(CypherParserTest, ExpectedTokensAreNamedByLiteralNameWhenTheyHaveOne) {
    // A bare RETURN stops where an expression could begin. Keywords can serve as names there, so
    // the list of expected tokens includes them along with the punctuation and literals.
    ParsedCypher parsed("RETURN");
    ASSERT_FALSE(parsed.ok());
    const std::string &message = parsed.errors().front().message;
    EXPECT_EQ(message.rfind("mismatched input '<EOF>' expecting {'CALL', 'YIELD', ", 0), 0u) << message;
    EXPECT_NE(message.find(", 'ALLSHORTESTPATHS', K_INDEX, 'ON', "), std::string::npos) << message;
    // find gives the first hit, so equal positions mean that no other symbolic keyword name comes
    // before K_INDEX in the list.
    EXPECT_EQ(message.find("K_"), message.find("K_INDEX")) << "only K_INDEX lacks a literal name";
    // Token kinds with no fixed spelling, such as ID or DecimalInteger, have no literal name
    // either and are listed by symbolic name, without quotes.
    EXPECT_NE(message.find(", '$', HexInteger, OctalInteger, DecimalInteger, DoubleLiteral, ID, StringLiteral}"),
              std::string::npos)
        << message;
}

TEST(CypherParserTest, RecognizerTables) {
    // The stream has no token source. That is enough here because the test only reads tables and
    // parses nothing.
    antlr4::CommonTokenStream tokens(nullptr);
    CypherParser first(&tokens);
    CypherParser second(&tokens);
    // Comparing addresses, not contents, shows that two parsers use the same objects and do not
    // each build their own.
    EXPECT_EQ(&first.getVocabulary(), &second.getVocabulary());
    EXPECT_EQ(&first.getATN(), &second.getATN());
    EXPECT_EQ(first.getGrammarFileName(), "CypherParser.g4");
    // An ASSERT, because the lines below index into the vector by rule constant and would read
    // past its end if it were too short.
    ASSERT_EQ(first.getRuleNames().size(), 99u);
    // The rule keeps its plain grammar name in this table, although the accessor for it in C++ is
    // called namespace_, as the bare word is reserved.
    EXPECT_EQ(first.getRuleNames()[CypherParser::RuleNamespace], "namespace");
    EXPECT_EQ(first.getRuleNames()[CypherParser::RulePatternComprehension], "patternComprehension");
    // The counts of rules and decisions are fixed numbers, so a change to the grammar can fail
    // this test without anything being broken. The numbers then have to be updated along with it.
    EXPECT_EQ(first.getATN().getNumberOfDecisions(), 140u);
    EXPECT_EQ(first.getVocabulary().getLiteralName(CypherParser::K_CALL), "'CALL'");
    EXPECT_EQ(first.getVocabulary().getLiteralName(CypherParser::K_INDEX), "");
    // The table handed to the 4.9 runtime is the version-3 form.
    EXPECT_EQ(first.getSerializedATN().front(), 3u);
}

TEST(CypherParserTest, ParsersOnSeveralThreadsShareTheStaticData) {
    // The statements take different routes through the grammar (patterns, updates, comprehensions,
    // calls and constraints), so the threads work on different parts of the shared tables at the
    // same time.
    const char *statements[] = {
        "MATCH (a)-[:R*1..3]->(b) WHERE a.x > 1 RETURN b ORDER BY b.y LIMIT 3",
        "MERGE (n:L {k: 1}) ON CREATE SET n.c = timestamp() RETURN n",
        "RETURN [x IN range(1, 10) WHERE x % 2 = 0 | x * x]",
        "CALL db.labels() YIELD label RETURN label",
        "CREATE CONSTRAINT c FOR (n:P) REQUIRE (n.a, n.b) IS NODE KEY",
    };
    // Threads only add to this counter, and the check is made once on the main thread. It is
    // atomic because several threads may increment it at the same moment.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Eight threads with five rounds of five statements make 200 parses in total.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // ANTLR parsers of one grammar share a prediction cache that fills while they run. The
            // first round mostly adds to it, and later rounds mostly read what is already there.
            for (int round = 0; round < 5; ++round) {
                for (const char *text : statements) {
                    // Each parse uses its own ParsedCypher, so nothing but the recognizers' static
                    // data is meant to be shared between threads.
                    if (!ParsedCypher(text).ok())
                        ++failures;
                }
            }
        });
    }
    // The lambdas hold references to failures and statements, so the threads have to end before
    // this function returns. Destroying a thread that is still joinable would also terminate the
    // program, and the count is final only after the last join.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace graph::testing
