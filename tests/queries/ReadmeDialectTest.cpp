// The README's list of what the dialect does differently: every example it
// gives, and the form it says to write instead, runs through the C API and
// answers as the list says; every line of the list has at least one.
#include "support/CApiQueryHook.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The bullets of the README section, each joined into one line.
std::vector<std::string> dialectBullets() {
    // The check is EXPECT and not ASSERT because ASSERT returns without a value, which does not
    // compile in a function that returns a vector. If the file does not open, the loop reads
    // nothing and the size check below fails as well.
    std::ifstream file(QOB_README_FILE);
    EXPECT_TRUE(file.is_open()) << QOB_README_FILE;
    std::vector<std::string> bullets;
    bool inside = false;
    for (std::string line; std::getline(file, line);) {
        // Searching backwards from position 0 can only match at position 0, so this tests for a
        // prefix. A third-level heading does not match, since its third character is another # and
        // not a space; it leaves the state as it is.
        if (line.rfind("## ", 0) == 0) {
            // Each second-level heading sets the flag anew, so the next one ends the section. The
            // title must match exactly: after a renamed heading no bullet is collected.
            inside = line == "## What the system does not do";
            continue;
        }
        if (!inside)
            continue;
        // A bullet starts in the first column. A line indented by two spaces or more continues the
        // last bullet, with its indent replaced by one space: '- a is' and '  refused' become 'a
        // is refused'. A nested bullet is thus joined to its parent, dash included. Empty lines
        // and unindented text are dropped, and so is an indented line before the first bullet, as
        // back() needs an element.
        if (line.rfind("- ", 0) == 0)
            bullets.push_back(line.substr(2));
        else if (!bullets.empty() && line.rfind("  ", 0) == 0)
            bullets.back() += " " + line.substr(line.find_first_not_of(' '));
    }
    // A floor, not the exact count, so bullets can be added freely. It catches a heading or bullet
    // style that no longer matches the parser: with an empty list, the coverage loop at the end of
    // the test would have nothing to check and would pass.
    EXPECT_GE(bullets.size(), 20u);
    return bullets;
}

// One example and its answer. The members are filled by position in the table, so their order
// matters, and a member added before parameters would shift the rows that pass some.
struct DialectCase {
    // Searched for as a plain substring of a joined bullet, backticks and case included. It must
    // lie within one bullet, with a line break in the README written as one space. It may be a
    // fragment that stops in the middle of an example.
    const char *written;   // the example as the README writes it
    // Often the example completed so that it can run alone: a bare predicate gets a MATCH and a
    // RETURN, and a placeholder such as (...) gets real nodes.
    const char *statement; // what runs
    // Cells are in the hook's text form, where strings have quotes and 512.0 is a double. Since
    // just the first row counts, a statement that returns 1 and then 2 expects 1; the ORDER BY
    // rows rely on this to show which value comes first. A result without rows is written (no
    // rows), and 'error: ' with nothing after it accepts any message.
    const char *expected;  // the first row's cells joined by " | ", or "error: " and part of the message
    // Keyed by name without the dollar sign: props for $props. The default lets rows without
    // parameters leave it out.
    graph::testing::QueryParameters parameters = {};
};

// Text of 8 MB that compresses to more than 5 MB: 64 letters from a fixed
// pseudo-random sequence, six bits of entropy each.
std::string incompressibleText() {
    // 26 + 26 + 10 + 2 characters make 64, one for each value of six bits. A shorter string would
    // let the index below run past its end.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
    // 8 << 20 is 8,388,608 characters. At six bits each that is 6,291,456 bytes, so even a coder
    // that packs each letter perfectly stays above 5 MB, which the row that stores $doc needs to
    // reach the size limit.
    std::string text(8u << 20, ' ');
    // A fixed start value gives the same text on every run, so the size after compression does not
    // vary between runs.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (char &c : text) {
        // A linear congruential generator modulo 2^64. The step relies on wrap-around, which is
        // well defined because the type is unsigned.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Shifting by 58 leaves the top six bits, a number from 0 to 63. The low bits would not
        // do: multiplier and increment are both odd, so the lowest bit just alternates between 0
        // and 1 and the text would compress better.
        c = kLetters[state >> 58];
    }
    return text;
}

// One node Person:A (id 1, key 1) linked to one node B (id 2).
const char *const kGraph = "CREATE (:Person:A {key: 1, name: 'a'})-[:R]->(:B {name: 'b'})";

// Some answers follow from the two-node graph. Two unlinked MATCH clauses pair 2 nodes with 2,
// hence count 4 for the repeated WITH. NOT n.key IN [2] counts 2: for node B the key is null, null
// IN [2] is false and NOT turns it into true; with the IS NOT NULL test just the Person is left.
// [10, 20, 30][a] gives 20, as a stands for its id 1 and indexes count from 0.
const std::vector<DialectCase> &dialectCases() {
    // Each row runs on its own copy of kGraph, so no row may rely on another's writes, and ids 1
    // and 2 hold for all. A refused form often stands next to the form to write instead. The
    // percentile rows show such a pair in numbers: over 1..10 the function gives 9 for 0.99, while
    // ceil(0.99 * 10) - 1 is index 9, where the sorted list holds 10. Being static, the list is
    // built once, on the first call, 8 MB text included.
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
        {"`MERGE p = (...)`", "MERGE p = (:M)-[:R]->(:M) RETURN p", "error: MERGE cannot bind a path"},
        {"`MERGE p = (...)`", "MERGE p = (:M)-[:R]->(:M)", "error: MERGE cannot bind a path"},
        {"`MATCH (n $props)`", "MATCH (n $props) RETURN n", "error: MATCH cannot take a parameter map",
         {{"props", graph::PropertyValue(graph::PropertyMap{{"key", graph::PropertyValue(std::int64_t{1})}})}}},
        {"`CREATE (n $props)`", "CREATE (n $props) RETURN n.k", "5",
         {{"props", graph::PropertyValue(graph::PropertyMap{{"k", graph::PropertyValue(std::int64_t{5})}})}}},
        {"`SET n:$label`", "MATCH (n) SET n:$label", "error: Syntax Error"},
        {"`-[*1..3]->`", "MATCH (:Person)-[*1..3]->(b) RETURN b.name", "'b'"},
        // Label alternatives, patterns as values, parameters in variable-length maps.
        {"`MATCH (n:A|B)`", "MATCH (n:A|B) RETURN n", "error: Syntax Error"},
        {"`MATCH (n) WHERE any(l IN labels(n) WHERE l IN ['A', 'B'])`",
         "MATCH (n) WHERE any(l IN labels(n) WHERE l IN ['A', 'B']) RETURN count(n)", "2"},
        {"`size((a)-->())`", "MATCH (a:Person) RETURN size((a)-->())", "error: Syntax Error"},
        {"`[:R*1..2 {w: $w}]` fails", "MATCH (a)-[:R*1..2 {w: $w}]->(b) RETURN b",
         "error: Property expressions on a variable-length relationship are not supported",
         {{"w", graph::PropertyValue(std::int64_t{2})}}},
        {"`MATCH p = (a)-[:R*1..2]->(b) WHERE all(r IN relationships(p) WHERE r.w = $w)`",
         "MATCH p = (a)-[:R*1..2]->(b) WHERE all(r IN relationships(p) WHERE coalesce(r.w, 2) = $w) RETURN b.name",
         "'b'", {{"w", graph::PropertyValue(std::int64_t{2})}}},
        // Names outside ASCII.
        {"`CREATE (:Ünïcode)` fails \"token recognition error\"", "CREATE (:Ünïcode)",
         "error: token recognition error"},
        {"``CREATE (:`Ünïcode`)``", "CREATE (n:`Ünïcode`) RETURN labels(n)", "['Ünïcode']"},
        {"temporal model", "RETURN localdatetime() AS t", "error: Unknown function: localdatetime"},
        {"`P1.5D` is refused", "RETURN duration('P1.5D')", "error: only seconds take a fraction"},
        {"`'P1DT12H'`", "RETURN duration('P1DT12H') = duration({days: 1, hours: 12})", "true"},
        {"`duration({days: 1.5})` is refused", "RETURN duration({days: 1.5})", "error: must be a whole number"},
        {"`duration('PT48H') < duration('P1D')` is true", "RETURN duration('PT48H') < duration('P1D')", "true"},
        {"`duration('P1D') =", "RETURN duration('P1D') = duration('PT24H')", "false"},
        {"`duration('PT90M').seconds` is 5400", "RETURN duration('PT90M').seconds", "5400"},
        {"`d.week`", "RETURN date('2024-05-01').week",
         "error: A DATE has no component 'week': its components are year, month, day, epochDays"},
        {"`duration('PT2H').hours`", "RETURN duration('PT2H').hours",
         "error: its components are months, days, seconds, nanoseconds"},
        {"`duration('PT2H').seconds / 3600`", "RETURN duration('PT2H').seconds / 3600", "2"},
        {"`millisecond` and `epochMillis`", "RETURN datetime('2024-05-01T10:30:00.250').millisecond", "250"},
        {"`nanoseconds` (duration)", "RETURN duration({weeks: 1, nanoseconds: 5}).nanoseconds", "5"},
        // Numbers.
        {"`7 / 2` is 3.5", "RETURN 7 / 2", "3.5"},
        {"`toInteger(7 / 2)`", "RETURN toInteger(7 / 2)", "3"},
        {"`5.5 % 2` is 1", "RETURN 5.5 % 2", "1"},
        {"Division by zero is an error, also for floats", "RETURN 1.0 / 0", "error: Division by zero"},
        {"`degrees()`", "RETURN degrees(1)", "error: Unknown function: degrees"},
        {"`radians()`", "RETURN radians(1)", "error: Unknown function: radians"},
        {"`haversin()`", "RETURN haversin(1)", "error: Unknown function: haversin"},
        {"`cot()`", "RETURN cot(1)", "error: Unknown function: cot"},
        {"`x * 180 / pi()`, `x * pi() / 180`, `(1 - cos(x)) / 2` and `1 / tan(x)`",
         "UNWIND [pi() / 4] AS x RETURN toInteger(round(x * 180 / pi())), toInteger(round(45 * pi() / 180 * 100000)), "
         "toInteger(round((1 - cos(x)) / 2 * 100000)), toInteger(round(1 / tan(x) * 100000))",
         "45 | 78540 | 14645 | 100000"},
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
        {"`[1, null] < [1, 2]` is true", "RETURN [1, null] < [1, 2], [null] < [-5]", "true | true"},
        {"ORDER BY lists `[1, 2]` first", "UNWIND [[1, null], [1, 2]] AS l RETURN toString(l) ORDER BY l", "'[1, 2]'"},
        {"`max()` gives `[1, null]`", "UNWIND [[1, null], [1, 2]] AS l RETURN toString(min(l)), toString(max(l))",
         "'[1, 2]' | '[1, null]'"},
        {"`[x IN l | coalesce(x, 0)]`",
         "UNWIND [[1, null], [1, 2]] AS l WITH [x IN l | coalesce(x, 0)] AS l RETURN toString(l), l < [1, 2] ORDER BY l",
         "'[1, 0]' | true"},
        // Precedence and orders.
        {"`IS NULL` binds after comparisons", "RETURN 1 < 2 IS NULL", "false"},
        {"`^` groups to the right", "RETURN 2 ^ 3 ^ 2", "512.0"},
        {"one fixed order of kinds", "UNWIND [1, 'a'] AS x RETURN min(x), max(x)", "1 | 'a'"},
        {"`NOT NOT x`", "RETURN NOT NOT true", "error: Syntax Error"},
        {"`- -1`", "RETURN - -1", "error: Syntax Error"},
        {"`NOT (NOT x)`", "RETURN NOT (NOT true)", "true"},
        {"`-(-1)`", "RETURN -(-1)", "1"},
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
        {"`MATCH (n) FOREACH (n IN [1, 2] | CREATE (:Log {v: n}))` fails \"already bound\"",
         "MATCH (n) FOREACH (n IN [1, 2] | CREATE (:Log {v: n}))", "error: Variable `n` is already bound"},
        {"`FOREACH (x IN [1, 2] | CREATE (:Log {v: x}))`",
         "MATCH (n:Person) FOREACH (x IN [1, 2] | CREATE (:Log {v: x})) RETURN n.name", "'a'"},
        {"`n['key']` fails", "MATCH (n:Person) RETURN n['key']", "error: "},
        {"`n.key`", "MATCH (n:Person) RETURN n.key", "1"},
        {"`properties(n)['key']`", "MATCH (n:Person) RETURN properties(n)['key']", "1"},
        {"`'abc'[0]` fails \"Cannot slice non-list value\"", "RETURN 'abc'[0]", "error: Cannot slice non-list value"},
        {"`substring('abc', 0, 1)`", "RETURN substring('abc', 0, 1)", "'a'"},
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
        {"`{c: count(*)}`", "UNWIND [1, 2] AS y RETURN {c: count(*)}", "error: cannot be used inside a map"},
        {"`size(collect(y))`", "UNWIND [1, 2] AS y RETURN size(collect(y)), count(y) + 1", "2 | 3"},
        {"`RETURN v.k AS x, count(*) AS c ORDER BY [x IN [1] | v.k]`",
         "UNWIND [{k: 1}] AS v RETURN v.k AS x, count(*) AS c ORDER BY [x IN [1] | v.k]",
         "error: ORDER BY after aggregation can read only the projected columns, not `v.k`"},
        {"`ORDER BY [y IN [1] | v.k]`", "UNWIND [{k: 1}] AS v RETURN v.k AS x, count(*) AS c ORDER BY [y IN [1] | v.k]",
         "1 | 1"},
        {"`123 STARTS WITH '12'` is true", "RETURN 123 STARTS WITH '12'", "true"},
        {"`x = toString(x) AND`", "UNWIND [123] AS x RETURN x = toString(x) AND x STARTS WITH '12'", "false"},
        {"`toString([1, 2])` is `'[1, 2]'`", "RETURN toString([1, 2])", "'[1, 2]'"},
        {"`[x IN [1, 2] | toString(x)]`", "RETURN [x IN [1, 2] | toString(x)]", "['1', '2']"},
        {"`sum()` of no values is null", "UNWIND [] AS x RETURN sum(x), stDev(x)", "null | null"},
        {"`stDev()` of one value", "UNWIND [1] AS x RETURN stDev(x)", "null"},
        {"`coalesce(sum(x), 0)`", "UNWIND [] AS x RETURN coalesce(sum(x), 0)", "0"},
        {"`stDevP()` of no values", "UNWIND [] AS x RETURN stDevP(x)", "null"},
        {"`sqrt(-1)` and `log(0)` are null", "RETURN sqrt(-1), log(0)", "null | null"},
        {"`CASE WHEN x > 0 THEN log(x) END`", "UNWIND [0] AS x RETURN CASE WHEN x > 0 THEN log(x) END", "null"},
        {"`percentileDisc(x, 0.99)` over 1..10 is 9",
         "UNWIND range(1, 10) AS x RETURN percentileDisc(x, 0.99), percentileDisc(x, 0.5), percentileDisc(x, 1.0)",
         "9 | 5 | 10"},
        {"xs[toInteger(ceil(0.99 * size(xs))) - 1]` is 10",
         "UNWIND range(1, 10) AS x WITH x ORDER BY x WITH collect(x) AS xs RETURN xs[toInteger(ceil(0.99 * size(xs))) - 1]",
         "10"},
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
        {"`SET (n).name = 'x'` fails", "MATCH (n:B) SET (n).name = 'x'",
         "error: SET supports one property step on a variable"},
        {"write `SET n.name = 'x'`", "MATCH (n:B) SET n.name = 'x' RETURN n.name", "'x'"},
        {"`WITH DISTINCT a.name AS name WHERE a.name = 'a'` fails",
         "MATCH (a:Person) WITH DISTINCT a.name AS name WHERE a.name = 'a' RETURN name",
         "error: Undefined variable: a"},
        {"(`WHERE name = 'a'`)", "MATCH (a:Person) WITH DISTINCT a.name AS name WHERE name = 'a' RETURN name", "'a'"},
        {"filter in the MATCH's WHERE before the WITH",
         "MATCH (a:Person) WHERE a.name = 'a' WITH DISTINCT a.name AS name RETURN name", "'a'"},
        {"`SET b = a`", "MATCH (a:Person), (b:B) SET b = a", "error: "},
        {"`SET b = properties(a)`", "MATCH (a:Person), (b:B) SET b = properties(a) RETURN b.key", "1"},
        {"`CREATE p = (:X)-[:R]->(:Y) RETURN p` fails", "CREATE p = (:X)-[:R]->(:Y) RETURN p",
         "error: Undefined variable: p"},
        {"`WHERE n = 1` holds for the node of id 1", "MATCH (n) WHERE n = 1 RETURN n.name", "'a'"},
        {"`n < m` orders by id", "MATCH (n), (m) WHERE n < m RETURN id(n), id(m)", "1 | 2"},
        {"`id(n) = 1`", "MATCH (n) WHERE id(n) = 1 RETURN n.name", "'a'"},
        {"`a + 1`", "MATCH (a:Person) RETURN a + 1, toString(a), [10, 20, 30][a]", "2 | '1' | 20"},
        // Plain-value comparisons, matching, null lists.
        {"`null IN [1, 2]` is false", "RETURN null IN [1, 2]", "false"},
        {"`WHERE NOT n.k IN [2]`", "MATCH (n) WHERE NOT n.key IN [2] RETURN count(n)", "2"},
        {"`WHERE n.k IS NOT NULL AND NOT n.k IN [2]`",
         "MATCH (n) WHERE n.key IS NOT NULL AND NOT n.key IN [2] RETURN count(n)", "1"},
        {"`12 =~ '1.*'` is true", "RETURN 12 =~ '1.*'", "true"},
        {"`x = toString(x) AND`", "UNWIND [12] AS x RETURN x = toString(x) AND x =~ '1.*'", "false"},
        {"`[x IN n.tags | x]`", "MATCH (n:B) RETURN [x IN n.tags | x]", "error: List comprehension requires a list value"},
        {"`coalesce(n.tags, [])`", "MATCH (n:B) RETURN [x IN coalesce(n.tags, []) | x]", "[]"},
        // Stored values and their bounds.
        {"`SET n.m = {a: 1}`", "MATCH (n:B) SET n.m = {a: 1}, n.l = [{a: 1}] RETURN n.m, n.l", "{a: 1} | [{a: 1}]"},
        {"`CREATE (:L1:L2:L3:L4:L5:L6:L7)` is refused", "CREATE (:L1:L2:L3:L4:L5:L6:L7)",
         "error: Cannot create a node with more than 6 labels"},
        {"`SET n.tags = ['t7']`", "MATCH (n:B) SET n.tags = ['t7'] RETURN n.tags", "['t7']"},
        {"\"Compressed data exceeds maximum size limit of 5MB\"", "MATCH (n:B) SET n.doc = $doc",
         "error: Compressed data exceeds maximum size limit of 5MB", {{"doc", graph::PropertyValue(incompressibleText())}}},
        // Paths at the host.
        {"`MATCH p = (n) RETURN p`", "MATCH p = (n:B) SET n._id = 77 RETURN p",
         "[{_id: 2, _type: 'node', name: 'b'}]"},
        {"`nodes(p)[0]._id`", "MATCH p = (n:B) SET n._id = 77 RETURN nodes(p)[0]._id", "77"},
        {"`UNION` inside `CALL { }` is refused", "CALL { RETURN 1 AS x UNION RETURN 2 AS x } RETURN x",
         "error: Syntax Error"},
        {"`RETURN 1 AS x UNION RETURN 2 AS x`", "RETURN 1 AS x UNION RETURN 2 AS x", "1"},
        // Schema commands.
        {"take no `IF NOT EXISTS`", "CREATE INDEX i IF NOT EXISTS FOR (n:A) ON (n.key)", "error: Syntax Error"},
        {"take no `IF NOT EXISTS`", "CREATE CONSTRAINT c IF NOT EXISTS FOR (n:A) REQUIRE n.key IS UNIQUE",
         "error: Syntax Error"},
        {"DROP INDEX no `IF EXISTS`", "DROP INDEX i IF EXISTS", "error: Syntax Error"},
        {"DROP CONSTRAINT takes `IF EXISTS`", "DROP CONSTRAINT c IF EXISTS", "(no rows)"},
        {"fails \"Index 'i' does not", "DROP INDEX i", "error: Index 'i' does not exist"},
        {"read `SHOW CONSTRAINT` or `SHOW INDEXES`", "SHOW CONSTRAINT", "(no rows)"},
        {"read `SHOW CONSTRAINT` or `SHOW INDEXES`", "SHOW INDEXES", "(no rows)"},
        {"`SHOW CONSTRAINTS` is a syntax error", "SHOW CONSTRAINTS", "error: Syntax Error"},
        {"`SHOW INDEX` and `SHOW INDEXES` both work", "SHOW INDEX", "(no rows)"},
    };
    return cases;
}

std::string firstRowOrError(const graph::testing::QueryOutcome &outcome) {
    // An error is reported before rows are looked at, so a failed statement is not taken for one
    // that returned nothing.
    if (outcome.error)
        return "error: " + *outcome.error;
    // front() below needs a row. A command that succeeds without one, such as DROP CONSTRAINT c IF
    // EXISTS, gets a text of its own.
    if (outcome.rows.empty())
        return "(no rows)";
    std::string text;
    // The separator goes in front of a cell once there is text before it: 2, '1' and 20 become 2 |
    // '1' | 20.
    for (const std::string &cell : outcome.rows.front())
        text += (text.empty() ? "" : " | ") + cell;
    return text;
}

// Checks the list in both directions. Each case must be found in a bullet and then give its answer
// on a new database; after the last case, each bullet must have been found by at least one.
// Editing the README wording can therefore fail this test without a change to the engine.
TEST(ReadmeDialectTest, EveryExampleAnswersAsTheListSays) {
    const std::vector<std::string> bullets = dialectBullets();
    // Shares its index with bullets and gathers marks over all cases, so it can be judged only
    // after the loop.
    std::vector<bool> covered(bullets.size(), false);
    for (const DialectCase &c : dialectCases()) {
        // Adds the statement to each failure reported in this round, as the checks below do not
        // name it themselves.
        SCOPED_TRACE(c.statement);
        bool found = false;
        // Does not stop at the first hit: a fragment that several bullets contain covers each of
        // them. Choose a fragment particular to its bullet, or it also marks others that then need
        // no example of their own.
        for (size_t i = 0; i < bullets.size(); ++i)
            if (bullets[i].find(c.written) != std::string::npos)
                found = covered[i] = true;
        // Not fatal: the statement still runs, so one pass shows both outdated wording and a
        // changed answer.
        EXPECT_TRUE(found) << "the README's list does not write " << c.written;

        // A fresh database each time: some examples write.
        graph::testing::TempDir dir;
        // Declared after the directory, so the hook is destroyed first and the directory object
        // outlives it.
        graph::testing::CApiQueryHook hook(dir.file("dialect.db"));
        // Without the graph no answer would mean anything. ASSERT leaves the whole test function,
        // so a failure here also skips the remaining cases and the coverage check.
        ASSERT_FALSE(hook.run(kGraph, {}).error);
        const std::string got = firstRowOrError(hook.run(c.statement, c.parameters));
        const std::string expected = c.expected;
        // Errors match by part, rows exactly. 7 is the length of 'error: ', so for 'error: Unknown
        // function: cot' the result must contain 'Unknown function: cot'. It must also start with
        // the prefix, or a row holding the same words would pass. When nothing follows the prefix,
        // find() of an empty string succeeds and any error is accepted.
        if (expected.rfind("error: ", 0) == 0)
            EXPECT_TRUE(got.rfind("error: ", 0) == 0 && got.find(expected.substr(7)) != std::string::npos) << got;
        else
            EXPECT_EQ(got, expected);
    }
    // Reports each uncovered bullet by its text and goes on, so all gaps show in one run. A new
    // bullet in the section needs at least one row in the table.
    for (size_t i = 0; i < bullets.size(); ++i)
        EXPECT_TRUE(covered[i]) << "no example runs for: " << bullets[i];
}

} // namespace
