// The README's list of what the dialect does differently: every example it
// gives, and the form it says to write instead, runs through the C API and
// answers as the list says; every line of the list has at least one.
#include "support/CApiQueryHook.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The bullets of the README section, each joined into one line.
std::vector<std::string> dialectBullets() {
    std::ifstream file(QOB_README_FILE);
    EXPECT_TRUE(file.is_open()) << QOB_README_FILE;
    std::vector<std::string> bullets;
    bool inside = false;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("## ", 0) == 0) {
            inside = line == "## What the system does not do";
            continue;
        }
        if (!inside)
            continue;
        if (line.rfind("- ", 0) == 0)
            bullets.push_back(line.substr(2));
        else if (!bullets.empty() && line.rfind("  ", 0) == 0)
            bullets.back() += " " + line.substr(line.find_first_not_of(' '));
    }
    EXPECT_GE(bullets.size(), 20u);
    return bullets;
}

struct DialectCase {
    const char *written;   // the example as the README writes it
    const char *statement; // what runs
    const char *expected;  // the first row's cells joined by " | ", or "error: " and part of the message
    graph::testing::QueryParameters parameters = {};
};

// One node Person:A (id 1, key 1) linked to one node B (id 2).
const char *const kGraph = "CREATE (:Person:A {key: 1, name: 'a'})-[:R]->(:B {name: 'b'})";

const std::vector<DialectCase> &dialectCases() {
    static const std::vector<DialectCase> cases = {
        // Leading WITH, runs of WITH, reads after writes.
        {"`WITH 1 AS x RETURN x`", "WITH 1 AS x RETURN x", "error: A query cannot start with WITH: start it with UNWIND or RETURN"},
        {"`UNWIND [1] AS x RETURN x`", "UNWIND [1] AS x RETURN x", "1"},
        {"`MATCH ... WITH ... MATCH ... WITH ... MATCH`", "MATCH (a) WITH a MATCH (b) WITH a, b MATCH (c) RETURN c",
         "error: Syntax Error"},
        {"put consecutive WITH", "MATCH (a) WITH a WITH a MATCH (b) RETURN count(*) AS c", "4"},
        {"`CREATE (a) WITH a MATCH ...`", "CREATE (a) WITH a MATCH (b) RETURN b", "error: Syntax Error"},
        // Predicates and subqueries.
        {"`WHERE n:Person`", "MATCH (n) WHERE n:Person RETURN n", "error: Syntax Error"},
        {"`WHERE (a)-->(b)`", "MATCH (a), (b) WHERE (a)-->(b) RETURN a", "error: Syntax Error"},
        {"`'Person' IN labels(n)`", "MATCH (n) WHERE 'Person' IN labels(n) RETURN n.name", "'a'"},
        {"`exists((a)-->(b))`", "MATCH (a:Person), (b:B) WHERE exists((a)-->(b)) RETURN b.name", "'b'"},
        {"`EXISTS { }`", "MATCH (a) WHERE EXISTS { (a)-->() } RETURN a", "error: Syntax Error"},
        {"`size([(a)-->(b) | b])`", "MATCH (a:Person) RETURN size([(a)-->(b) | b])", "1"},
        {"`MERGE p = (...)`", "MERGE p = (:M)-[:R]->(:M) RETURN p", "error: "},
        {"`SET n:$label`", "MATCH (n) SET n:$label", "error: Syntax Error"},
        {"`-[*1..3]->`", "MATCH (:Person)-[*1..3]->(b) RETURN b.name", "'b'"},
        {"temporal model", "RETURN localdatetime() AS t", "error: Unknown function: localdatetime"},
        // Numbers.
        {"`7 / 2` is 3.5", "RETURN 7 / 2", "3.5"},
        {"`toInteger(7 / 2)`", "RETURN toInteger(7 / 2)", "3"},
        {"`5.5 % 2` is 1", "RETURN 5.5 % 2", "1"},
        {"Division by zero is an error, also for floats", "RETURN 1.0 / 0", "error: Division by zero"},
        // Entities inside values; procedure arguments.
        {"`collect(a)`", "MATCH (a:Person) RETURN [a], collect(a)", "[1] | [1]"},
        {"`collect(a.name)`", "MATCH (a:Person) RETURN collect(a.name)", "['a']"},
        {"Procedure arguments are constants or parameters",
         "MATCH (a:Person) CALL algo.shortestPath(id(a), 2) YIELD step RETURN step",
         "error: procedure arguments must be constants or parameters"},
        {"Procedure arguments are constants or parameters", "CALL algo.shortestPath($from, 2) YIELD step RETURN step",
         "0", {{"from", graph::PropertyValue(std::int64_t{1})}}},
        // null inside values and quantifiers.
        {"`[null] = [null]` is true", "RETURN [null] = [null]", "true"},
        {"`all(x IN [null] WHERE x = null)` is false", "RETURN all(x IN [null] WHERE x = null)", "false"},
        {"`[x IN [null, 1] WHERE x = null]` fails", "RETURN [x IN [null, 1] WHERE x = null]",
         "error: WHERE clause must return a boolean value"},
        {"`all(x IN [null] WHERE x IS NULL)` is true", "RETURN all(x IN [null] WHERE x IS NULL)", "true"},
        // Precedence and orders.
        {"`IS NULL` binds after comparisons", "RETURN 1 < 2 IS NULL", "false"},
        {"`^` groups to the right", "RETURN 2 ^ 3 ^ 2", "512.0"},
        {"one fixed order of kinds", "UNWIND [1, 'a'] AS x RETURN min(x), max(x)", "1 | 'a'"},
        // Conditions and conversions.
        {"`WHERE 1`", "UNWIND [1, 2] AS x WITH x WHERE 1 RETURN count(*)", "2"},
        {"`WHERE 'no'`", "UNWIND [1, 2] AS x WITH x WHERE 'no' RETURN count(*)", "2"},
        {"`WHERE [0]`", "UNWIND [1, 2] AS x WITH x WHERE [0] RETURN count(*)", "2"},
        {"`123 AND true` is true", "RETURN 123 AND true", "true"},
        {"`true + 1` is 2.0", "RETURN true + 1", "2.0"},
        {"`WHERE x <> 0`", "UNWIND [0, 1] AS x WITH x WHERE x <> 0 RETURN count(*)", "1"},
        {"`'a' + [1]` is `'a[1]'`", "RETURN 'a' + [1]", "'a[1]'"},
        {"`[1] + [2]` fails \"Cannot convert LIST to DOUBLE\"", "RETURN [1] + [2]", "error: Cannot convert LIST to DOUBLE"},
        {"`UNWIND [[1], [2]] AS l UNWIND l AS x RETURN collect(x)`", "UNWIND [[1], [2]] AS l UNWIND l AS x RETURN collect(x)",
         "[1, 2]"},
        {"`LIMIT $n` is refused", "UNWIND [1, 2] AS x RETURN x LIMIT $n", "error: LIMIT requires an integer literal",
         {{"n", graph::PropertyValue(std::int64_t{1})}}},
        {"`LIMIT 10`", "UNWIND [1, 2] AS x RETURN x LIMIT 10", "1"},
        {"`n['key']` fails", "MATCH (n:Person) RETURN n['key']", "error: "},
        {"`n.key`", "MATCH (n:Person) RETURN n.key", "1"},
        {"`properties(n)['key']`", "MATCH (n:Person) RETURN properties(n)['key']", "1"},
        {"`keys({a: 1})`", "RETURN keys({a: 1})", "error: keys() requires a variable reference argument"},
        {"`{a: 1, a: 2}`", "RETURN {a: 1, a: 2} AS m", "error: Map key `a` is written twice in one map"},
        {"`__`", "UNWIND [1] AS __x RETURN __x", "error: Variable name `__x` is reserved"},
        {"`MATCH (n) RETURN keys(n)`", "MATCH (n:Person) RETURN 'key' IN keys(n) AND 'name' IN keys(n)", "true"},
        {"`[x IN collect(y) | x]`", "UNWIND [1, 2] AS y RETURN [x IN collect(y) | x]",
         "error: Plan generation failed: Aggregate function collect() cannot be used inside a list comprehension"},
        {"`collect(x)[0]`", "UNWIND [1, 2] AS x RETURN collect(x)[0]",
         "error: Plan generation failed: Aggregate function collect() cannot be used inside an index or a slice"},
        {"`UNWIND [1, 2] AS y WITH collect(y) AS c RETURN c[0]`", "UNWIND [1, 2] AS y WITH collect(y) AS c RETURN c[0]",
         "1"},
        {"`123 STARTS WITH '12'` is true", "RETURN 123 STARTS WITH '12'", "true"},
        {"`x = toString(x) AND`", "UNWIND [123] AS x RETURN x = toString(x) AND x STARTS WITH '12'", "false"},
        {"`toString([1, 2])` is `'[1, 2]'`", "RETURN toString([1, 2])", "'[1, 2]'"},
        {"`[x IN [1, 2] | toString(x)]`", "RETURN [x IN [1, 2] | toString(x)]", "['1', '2']"},
        {"`sum()` of no values is null", "UNWIND [] AS x RETURN sum(x), stDev(x)", "null | null"},
        {"`stDev()` of one value", "UNWIND [1] AS x RETURN stDev(x)", "null"},
        {"`coalesce(sum(x), 0)`", "UNWIND [] AS x RETURN coalesce(sum(x), 0)", "0"},
        // Entities.
        {"`startNode()`", "MATCH ()-[r]->() RETURN startNode(r)", "error: Unknown function: startNode"},
        {"`endNode()`", "MATCH ()-[r]->() RETURN endNode(r)", "error: Unknown function: endNode"},
        {"`elementId()`", "MATCH (n) RETURN elementId(n)", "error: Unknown function: elementId"},
        {"`MATCH (a)-[r]->(b) RETURN a, b`", "MATCH (a)-[r]->(b) RETURN a.name, b.name", "'a' | 'b'"},
        {"`MATCH p = shortestPath(...)` is a syntax error",
         "MATCH (a:A), (b:B) MATCH p = shortestPath((a)-[*]-(b)) RETURN p", "error: Syntax Error"},
        {"`MATCH (a:A), (b:B) RETURN shortestPath((a)-[*]-(b)) AS p`",
         "MATCH (a:A), (b:B) RETURN length(shortestPath((a)-[*]-(b))) AS l", "1"},
        {"`UNWIND [1] AS x CALL { CREATE (:C) }` is a syntax error", "UNWIND [1] AS x CALL { CREATE (:C) }",
         "error: Syntax Error"},
        {"`UNWIND [1] AS x CALL { CREATE (:C) } RETURN x`", "UNWIND [1] AS x CALL { CREATE (:C) } RETURN x", "1"},
        {"`SET b = a`", "MATCH (a:Person), (b:B) SET b = a", "error: "},
        {"`SET b = properties(a)`", "MATCH (a:Person), (b:B) SET b = properties(a) RETURN b.key", "1"},
        {"`CREATE p = (:X)-[:R]->(:Y) RETURN p` fails", "CREATE p = (:X)-[:R]->(:Y) RETURN p",
         "error: Undefined variable: p"},
        {"`WHERE n = 1` holds for the node of id 1", "MATCH (n) WHERE n = 1 RETURN n.name", "'a'"},
        {"`n < m` orders by id", "MATCH (n), (m) WHERE n < m RETURN id(n), id(m)", "1 | 2"},
        {"`id(n) = 1`", "MATCH (n) WHERE id(n) = 1 RETURN n.name", "'a'"},
        {"`UNION` inside `CALL { }` is refused", "CALL { RETURN 1 AS x UNION RETURN 2 AS x } RETURN x",
         "error: Syntax Error"},
        {"`RETURN 1 AS x UNION RETURN 2 AS x`", "RETURN 1 AS x UNION RETURN 2 AS x", "1"},
    };
    return cases;
}

std::string firstRowOrError(const graph::testing::QueryOutcome &outcome) {
    if (outcome.error)
        return "error: " + *outcome.error;
    if (outcome.rows.empty())
        return "(no rows)";
    std::string text;
    for (const std::string &cell : outcome.rows.front())
        text += (text.empty() ? "" : " | ") + cell;
    return text;
}

TEST(ReadmeDialectTest, EveryExampleAnswersAsTheListSays) {
    const std::vector<std::string> bullets = dialectBullets();
    std::vector<bool> covered(bullets.size(), false);
    for (const DialectCase &c : dialectCases()) {
        SCOPED_TRACE(c.statement);
        bool found = false;
        for (size_t i = 0; i < bullets.size(); ++i)
            if (bullets[i].find(c.written) != std::string::npos)
                found = covered[i] = true;
        EXPECT_TRUE(found) << "the README's list does not write " << c.written;

        // A fresh database each time: some examples write.
        graph::testing::TempDir dir;
        graph::testing::CApiQueryHook hook(dir.file("dialect.db"));
        ASSERT_FALSE(hook.run(kGraph, {}).error);
        const std::string got = firstRowOrError(hook.run(c.statement, c.parameters));
        const std::string expected = c.expected;
        if (expected.rfind("error: ", 0) == 0)
            EXPECT_TRUE(got.rfind("error: ", 0) == 0 && got.find(expected.substr(7)) != std::string::npos) << got;
        else
            EXPECT_EQ(got, expected);
    }
    for (size_t i = 0; i < bullets.size(); ++i)
        EXPECT_TRUE(covered[i]) << "no example runs for: " << bullets[i];
}

} // namespace
