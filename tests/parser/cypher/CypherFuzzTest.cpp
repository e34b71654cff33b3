/*
 * Builds statements by damaging well-formed ones and feeds them to the parser until a time limit
 * passes. Each round picks a seed, makes one to four random edits and asks for a logical plan. A
 * returned plan counts as success, and a std::runtime_error is accepted only if its message starts
 * with one of two fixed prefixes. One parser object serves all rounds, so state left by a failed
 * statement can reach the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "parser/cypher/CypherParserImpl.hpp"

namespace {

// Random and mutated statements through parse and planning: the only
// outcomes allowed are a plan, a syntax error or a planning failure; a crash,
// a sanitizer report or a hang fails the run. QOB_FUZZ_SECONDS sets the
// duration (30 s by default).
TEST(CypherFuzz, OnlyPlansOrReportedErrors) {
    // Used both as starting points and as tails spliced in by the last kind of edit.
    const char *seeds[] = {
        "MATCH (a:Person {name: 'Ann'})-[r:KNOWS|LIKES*1..3]->(b) WHERE b.age > 30 RETURN b.name AS n ORDER BY n "
        "DESC SKIP 1 LIMIT 5",
        "UNWIND [1, 2, 3] AS x WITH x, x * 2 AS y WHERE y > 2 RETURN collect(DISTINCT x), count(*)",
        "MERGE (n:L {k: 1}) ON CREATE SET n.c = timestamp() ON MATCH SET n += {a: 1}, n:A:B",
        "MATCH (n) OPTIONAL MATCH (n)-->(m) DETACH DELETE m REMOVE n.x, n:A",
        "CALL { MATCH (n) RETURN n LIMIT 1 } IN TRANSACTIONS OF 10 ROWS RETURN n",
        "FOREACH (i IN range(1, 3) | CREATE (:N {v: i}))",
        "RETURN CASE WHEN 1 < 2 < 3 THEN [x IN [1, 2] | x ^ 2] ELSE reduce(a = 0, y IN [1] | a + y) END",
        "MATCH p = shortestPath((a)-[*..4]->(b)) RETURN p, [(a)-->(c) WHERE c.x = 1 | c.y], a{.name, .*}",
        "CREATE INDEX idx FOR (p:Person) ON (p.name, p.age)",
        "CREATE CONSTRAINT c FOR ()-[r:R]-() REQUIRE r.since IS NOT NULL",
        "EXPLAIN MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m",
        "LOAD CSV WITH HEADERS FROM $url AS row FIELDTERMINATOR ';' CREATE (n $row)",
        "CALL db.index.vector.queryNodes('v', 5, [1.0, 2.0]) YIELD node, score AS s RETURN node, s",
    };
    // Besides keywords and punctuation this holds literals at the edge: the smallest 64-bit
    // integer and 1e400, which is beyond the range of a double.
    const char *dictionary[] = {"MATCH", "RETURN", "WITH",     "(",      ")",       "[",   "]",
                                "{",     "}",      "-",        "->",     "<-",      "*",   "..",
                                ":",     ",",      ".",        "$p",     "'s'",     "1",   "-9223372036854775808",
                                "1e400", "n",      "x",        "IN",     "AND",     "NOT", "IS NULL",
                                "CASE",  "WHEN",   "THEN",     "END",    "|",       "=",   "<",
                                "+",     "^",      "count(*)", "EXISTS", "\\u00e9", "`q`", ";",
                                "UNION", "CALL",   "SET"};
    int seconds = 30;
    if (const char *env = std::getenv("QOB_FUZZ_SECONDS"))
        seconds = std::atoi(env);
    // The fixed seed gives the same sequence of statements each run; only how far it gets depends
    // on speed.
    std::mt19937_64 random(12345);
    graph::parser::cypher::CypherParserImpl parser;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    uint64_t runs = 0;
    // The clock is read between statements only, so a parse that never returns is not cut short
    // here.
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = seeds[random() % std::size(seeds)];
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            // May equal the length, one past the last character: inserting there appends and
            // erasing removes nothing, but overwriting needs the check below.
            const size_t at = random() % (text.size() + 1);
            switch (random() % 4) {
            case 0:
                text.insert(at, std::string(" ") + dictionary[random() % std::size(dictionary)] + " ");
                break;
            case 1:
                text.erase(at, 1 + random() % 6);
                break;
            case 2:
                // Replaces one character with printable ASCII, codes 32 to 126.
                if (at < text.size())
                    text[at] = static_cast<char>(32 + random() % 95);
                break;
            default:
                text = text.substr(0, at) + " " + seeds[random() % std::size(seeds)];
                break;
            }
        }
        // An exception of another type is not caught here and fails the test through GoogleTest.
        try {
            parser.parseToLogicalPlan(text);
        } catch (const std::runtime_error &e) {
            const std::string message = e.what();
            const bool allowed =
                message.rfind("Syntax Error at line ", 0) == 0 || message.rfind("Plan generation failed: ", 0) == 0;
            ASSERT_TRUE(allowed) << text << "\n -> " << message;
        }
        ++runs;
    }
    std::printf("fuzz: %llu statements\n", static_cast<unsigned long long>(runs));
}

} // namespace
