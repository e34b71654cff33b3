/*
 * Generates long and deep queries and checks which ones the parser refuses for nesting or for too
 * many relationships. The helpers repeat small pieces, mostly to sizes computed from the limits,
 * so the rows follow when a limit changes. outcomeOfParse reduces each parse to "ok" or the error
 * text, which the tests compare in full.
 */
#include <gtest/gtest.h>

#include <string>

#include "parser/cypher/CypherParserImpl.hpp"
#include "query/QueryLimits.hpp"

namespace {

using graph::parser::cypher::CypherParserImpl;
using graph::query::kMaxNestingDepth;

// "k0: 1, k1: 1, ...": map entries, each key written once.
std::string mapEntries(std::size_t count) {
    std::string out;
    // Every entry ends in a comma, so the caller has to add a last one, as the table does with b:
    // 2.
    for (std::size_t i = 0; i < count; ++i)
        out += "k" + std::to_string(i) + ": 1, ";
    return out;
}

// A count of 0 gives an empty text; times("[", 3) gives "[[[".
std::string times(const std::string &piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// Makes count + 1 items, since c0 comes first: projection(2) is "RETURN 0 AS c0, 1 + 1 AS c1, 1 +
// 2 AS c2". The numbering keeps the aliases distinct.
std::string projection(std::size_t count) {
    std::string out = "RETURN 0 AS c0";
    for (std::size_t i = 1; i <= count; ++i)
        out += ", 1 + " + std::to_string(i) + " AS c" + std::to_string(i);
    return out;
}

// Each clause binds a new name and ends in a space, so the next clause can be appended directly.
std::string unwinds(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += "UNWIND [1] AS x" + std::to_string(i) + " ";
    return out;
}

// Creates a parser per call, so no row depends on what an earlier row left behind.
std::string outcomeOfParse(const std::string &text) {
    CypherParserImpl parser;
    try {
        parser.parseToLogicalPlan(text);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "ok";
}

// The bound counts real nesting, one level per bracket or CASE; sequences
// (siblings, pattern parts, clauses, operator chains) never add up. Chains
// the plan keeps nested on their target (index and property steps) still
// count past the bound.
TEST(NestingCheckTest, OnlyRealNestingCounts) {
    // Above the limit on purpose: if siblings added up, every sequence of this length would be
    // refused.
    const std::size_t many = kMaxNestingDepth + 16;
    const std::size_t deepest = kMaxNestingDepth;
    const std::string refused =
        "Query is nested too deeply (limit: " + std::to_string(kMaxNestingDepth) + " levels)";
    struct Case {
        const char *name;
        // Owned strings, because the texts are put together at run time.
        std::string text;
        std::string expected;
    };
    // The bound itself passes and one level more is refused, which pins the limit exactly. The
    // relationship count runs over all parts of one MATCH: with an even limit L, the two parts
    // have L/2 + 1 and L/2 hops, so neither is too long alone but together they make L + 1.
    // Separate MATCH clauses are counted apart, and the CREATE row passes with 2000 relationships.
    const Case cases[] = {
        {"list elements", "RETURN [" + times("1, ", many) + "1] AS l", "ok"},
        {"nested list elements", "UNWIND [" + times("[1, [2]], ", many) + "[]] AS l RETURN l", "ok"},
        {"map entries", "RETURN {" + mapEntries(many) + "b: 2} AS m", "ok"},
        {"arguments", "RETURN coalesce(" + times("null, ", many) + "1) AS c", "ok"},
        {"projection items", projection(many), "ok"},
        {"CASE alternatives", "RETURN CASE 1" + times(" WHEN 2 THEN 3", many) + " ELSE 4 END AS c", "ok"},
        {"STARTS WITH is no clause", "RETURN 'a' STARTS WITH 'a' AND 'b' ENDS WITH 'b' AS t", "ok"},
        {"pattern parts", "MATCH (a)" + times(", (a)", many) + " RETURN a", "ok"},
        {"hops", "MATCH (a)" + times("-->()", many) + " RETURN a", "ok"},
        {"sum", "RETURN 0" + times(" + 1", many), "ok"},
        {"conjunction", "RETURN true" + times(" AND true", many), "ok"},
        {"clauses", unwinds(many) + "RETURN 1", "ok"},
        {"UNION parts", "RETURN 1 AS x" + times(" UNION RETURN 1 AS x", many), "ok"},
        {"chain inside a list element", "RETURN [1, 0" + times(" + 1", many) + "]", "ok"},
        {"CALL body pattern parts", "CALL { MATCH (a)" + times(", (a)", many) + " RETURN a } RETURN a", "ok"},
        {"lists at the bound", "RETURN " + times("[", deepest) + "1" + times("]", deepest), "ok"},
        {"lists past the bound", "RETURN " + times("[", deepest + 1) + "1" + times("]", deepest + 1), refused},
        {"CASE past the bound",
         "RETURN " + times("CASE WHEN true THEN ", deepest + 1) + "1" + times(" END", deepest + 1), refused},
        {"relationships of one MATCH at their bound",
         "MATCH (a)" + times("-->()", graph::query::kMaxPatternRelationships) + " RETURN a", "ok"},
        {"relationships of one MATCH past their bound",
         "MATCH (a)" + times("-->()", graph::query::kMaxPatternRelationships / 2 + 1) + ", (b)" +
             times("<--({k: 1, j: 2})", graph::query::kMaxPatternRelationships / 2) + " RETURN a",
         "Query is too long: a pattern has too many relationships (limit: " +
             std::to_string(graph::query::kMaxPatternRelationships) +
             " per MATCH or MERGE clause)"},
        {"relationships of many clauses", times("MATCH (a)" + times("-->()", 600) + " ", 2) + "RETURN a", "ok"},
        {"relationships of one CREATE", "CREATE (a)" + times("-[:R]->()", 2000) + " RETURN a", "ok"},
        {"index chain", "RETURN [[1]]" + times("[0]", many), refused},
        {"property chain", "UNWIND [{}] AS m RETURN m" + times(".a", many), refused},
    };
    for (const Case &c : cases) {
        // Adds the row's name to any failure reported in this round.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomeOfParse(c.text), c.expected);
    }
}

// Both texts contain a character the lexer rejects. The shallow one reports that character, but
// the deep one must report its nesting, so the depth has to be measured before the lexer error is
// raised. The brackets stay unclosed, so opening ones alone are enough to reach the limit.
TEST(NestingCheckTest, NestingBeforeALexerErrorIsMeasured) {
    EXPECT_EQ(outcomeOfParse("RETURN 1 ~ 2"), "Syntax Error at line 1:9 - token recognition error at: '~'");
    EXPECT_EQ(outcomeOfParse("RETURN " + times("(", kMaxNestingDepth + 1) + "~"),
              "Query is nested too deeply (limit: " + std::to_string(kMaxNestingDepth) + " levels)");
}

} // namespace
