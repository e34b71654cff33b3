// A statement that runs past its time-out or memory limit is stopped while it
// writes, plans or builds values, and leaves the graph as it was: the undo of
// what it wrote is complete. Each case runs in a child process under a wall
// bound, so one that no check stops ends the child, not the suite.
// QOB_LIMIT_SWEEP=1 adds a sweep that reports, per shape, how long the
// statement ran and how far memory grew (figures only, nothing asserted);
// QOB_LIMIT_SWEEP=<text> runs only the shapes whose names contain it.
#include "DriverDatabase.hpp"

#include "core/ProcessMemory.hpp"
#include "support/BoundedChild.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace qob::testing {
namespace {

// Parameters a host builds; freed with the holder.
class Params {
public:
    Params() { EXPECT_EQ(qob_driver_params_create(&params_, nullptr), 0); }
    ~Params() { qob_driver_params_free(params_); }
    Params(const Params &) = delete;
    Params &operator=(const Params &) = delete;

    qob_driver_params *get() const { return params_; }

    // $name: a map of entries k0..k<entries-1> holding their numbers.
    void numberedMap(const char *name, std::int64_t entries) {
        qob_driver_value *map = nullptr;
        EXPECT_EQ(qob_driver_value_map_create(&map, nullptr), 0);
        for (std::int64_t i = 0; i < entries; ++i)
            EXPECT_EQ(qob_driver_value_map_set_int64(map, ("k" + std::to_string(i)).c_str(), i, nullptr), 0);
        EXPECT_EQ(qob_driver_params_set_value(params_, name, map, nullptr), 0);
        qob_driver_value_free(map, nullptr);
    }

    // $name: rows maps {i: <number>, s: <text of textLength random letters>},
    // as an import sends them.
    void importRows(const char *name, std::int64_t rows, std::size_t textLength) {
        std::mt19937 random(7);
        qob_driver_value *list = nullptr;
        EXPECT_EQ(qob_driver_value_list_create(&list, nullptr), 0);
        // Each row's text is a window of a random pool, which is cheaper to make.
        std::string pool(textLength + 4096, ' ');
        for (char &c : pool)
            c = static_cast<char>('a' + random() % 26);
        std::string text;
        for (std::int64_t i = 0; i < rows; ++i) {
            text.assign(pool, static_cast<std::size_t>(random() % 4096), textLength);
            qob_driver_value *map = nullptr;
            EXPECT_EQ(qob_driver_value_map_create(&map, nullptr), 0);
            EXPECT_EQ(qob_driver_value_map_set_int64(map, "i", i, nullptr), 0);
            EXPECT_EQ(qob_driver_value_map_set_string(map, "s", text.c_str(), nullptr), 0);
            EXPECT_EQ(qob_driver_value_list_append_value(list, map, nullptr), 0);
            qob_driver_value_free(map, nullptr);
        }
        EXPECT_EQ(qob_driver_params_set_value(params_, name, list, nullptr), 0);
        qob_driver_value_free(list, nullptr);
    }

    // $name: the ids 0..count-1, as integers or as their texts.
    void ids(const char *name, std::int64_t count, bool asText) {
        qob_driver_value *list = nullptr;
        EXPECT_EQ(qob_driver_value_list_create(&list, nullptr), 0);
        for (std::int64_t i = 0; i < count; ++i)
            EXPECT_EQ(asText ? qob_driver_value_list_append_string(list, std::to_string(i).c_str(), nullptr)
                             : qob_driver_value_list_append_int64(list, i, nullptr),
                      0);
        EXPECT_EQ(qob_driver_params_set_value(params_, name, list, nullptr), 0);
        qob_driver_value_free(list, nullptr);
    }

    // $name: text of length copies of 'a'.
    void text(const char *name, std::size_t length) {
        EXPECT_EQ(qob_driver_params_set_string(params_, name, std::string(length, 'a').c_str(), nullptr), 0);
    }

private:
    qob_driver_params *params_ = nullptr;
};

std::string joined(std::size_t count, const std::function<std::string(std::size_t)> &item, const char *separator) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i == 0 ? "" : separator) + item(i);
    return text;
}

std::string fixed(std::size_t i) { return std::to_string(i); }

struct LimitCase {
    const char *name;
    // The graph before the statement (run without limits).
    std::function<void(DriverDatabase &)> fixture;
    std::function<std::string()> text;
    std::function<void(Params &)> params;
    std::int64_t timeoutMs = 0;
    std::int64_t maxMemoryMb = 0;
    std::string expected; // the start of the error
    // A statement that must succeed once the limits are lifted again, or null.
    const char *afterwards = nullptr;
};

// A failing row is named, not dumped as bytes.
void PrintTo(const LimitCase &c, std::ostream *out) { *out << c.name; }

const char *const kTimedOut = "Query exceeded timeout of ";
const char *const kOverMemory = "Query exceeded memory limit of ";

// Inputs large enough that an optimized build runs far past each case's
// limit. The sanitizer builds run every step several times slower, so a
// fraction of the input is as far past there; QOB_LIMIT_SWEEP runs the full
// sizes in every build.
std::int64_t sized(std::int64_t full, std::int64_t underSanitizers) {
#if defined(__SANITIZE_ADDRESS__)
    if (std::getenv("QOB_LIMIT_SWEEP") == nullptr)
        return underSanitizers;
#endif
    (void)underSanitizers;
    return full;
}

// A node :N holding k0..k19999.
void wideNode(DriverDatabase &db) {
    Params params;
    params.numberedMap("m", 20000);
    ASSERT_EQ(db.run("CREATE (n:N) SET n = $m", params.get()).outcome, ok());
}

void twoNodes(DriverDatabase &db) { ASSERT_EQ(db.run("CREATE (:A {p: 0}), (:B {p: 0})").outcome, ok()); }

void linkedPairs(DriverDatabase &db) {
    ASSERT_EQ(db.run("UNWIND range(1, " + std::to_string(sized(5000, 1500)) +
                     ") AS i CREATE (:D {i: i})-[:R {i: i}]->(:D {i: i})")
                  .outcome,
              ok());
}

void textNode(DriverDatabase &db) { ASSERT_EQ(db.run("CREATE (:T {s: 'a'})").outcome, ok()); }

void emptyGraph(DriverDatabase &) {}

void idNodes(DriverDatabase &db) {
    ASSERT_EQ(db.run("UNWIND range(1, 2000) AS i CREATE (:P {id: i * 50, s: toString(i * 50)})").outcome, ok());
}

// count :X nodes, each with the keys y and z, a vector v of two numbers and
// four more labels.
void labelledNodes(DriverDatabase &db, std::int64_t count) {
    ASSERT_EQ(db.run("UNWIND range(1, " + std::to_string(count) +
                     ") AS i CREATE (:X:A:B:C:D {y: i, z: i % 7, v: [toFloat(i % 13), toFloat(i % 5)]})")
                  .outcome,
              ok());
}

// :G nodes numbered j = 1.. for the semi-joins.
void groupNodes(DriverDatabase &db) {
    ASSERT_EQ(db.run("UNWIND range(1, " + std::to_string(sized(100000, 10000)) + ") AS i CREATE (:G {j: i})").outcome,
              ok());
}

// Enough that building any index over them runs far past a short time-out.
void indexableNodes(DriverDatabase &db) { labelledNodes(db, sized(100000, 10000)); }

// :V nodes with a vector of eight numbers under the vector index ve, and the
// :T node of textNode; the database is opened again, so the index is not
// loaded until a statement uses it.
void vectorNodes(DriverDatabase &db) {
    textNode(db);
    ASSERT_EQ(db.run("CREATE VECTOR INDEX ve ON :V(v) OPTIONS {dimension: 8}").outcome, ok());
    ASSERT_EQ(db.run("UNWIND range(1, " + std::to_string(sized(100000, 5000)) +
                     ") AS i CREATE (:V {v: [toFloat(i % 13), toFloat(i % 7), toFloat(i % 5), toFloat(i % 11), "
                     "toFloat(i % 3), toFloat(i % 17), toFloat(i % 19), toFloat(i % 23)]})")
                  .outcome,
              ok());
    db.reopen();
}

const char *const kVectorQuery = "CALL db.index.vector.queryNodes('ve', 10, [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5]) "
                                 "YIELD node, score";

// :Z nodes, each with y, z and a text of 1,000 letters, beside the :T node
// of textNode.
void scannedNodes(DriverDatabase &db) {
    textNode(db);
    ASSERT_EQ(db.run("UNWIND [reduce(s = '', k IN range(1, 100) | s + '0123456789')] AS s UNWIND range(1, " +
                     std::to_string(sized(100000, 10000)) + ") AS i CREATE (:Z {y: (i * 7919) % 100003, z: i % 7, s: s})")
                  .outcome,
              ok());
}

std::string unwindChain(std::size_t clauses, const std::string &list) {
    return joined(
        clauses, [&](std::size_t i) { return "UNWIND " + list + " AS v" + fixed(i); }, " ");
}

// Long chains of clauses inside CALL { }, and scans and sorts over many
// nodes: the limits are checked inside the nested pulls, per node scanned
// and per comparison, not only between the batches handed on. Each statement
// writes only once its reads are done.
void addChainAndScanCases(std::vector<LimitCase> &cases) {
    const std::string endless = "UNWIND range(1, 1000000000) AS x ";
    const auto sort = [] { return std::string("MATCH (n:Z) WITH n ORDER BY n.y LIMIT 1 SET n.hit = 1"); };
    const auto product = [] {
        return std::string("MATCH (a:Z), (b:Z {z: 5}) WITH count(a.s) AS c MATCH (t:T) SET t.c = c");
    };
    const auto perOuterRow = [=](const char *item) {
        return [=] {
            return endless + "CALL { MATCH (n:Z) RETURN " + item + " AS y } WITH count(y) AS c MATCH (t:T) SET t.c = c";
        };
    };
    const std::vector<LimitCase> added = {
        // Each outer row runs the whole chain; the levels are checked as
        // they pull.
        {"a 600-clause chain in CALL, row after row", textNode,
         [=] {
             return "MATCH (n:T) " + endless + "CALL { " + unwindChain(600, "[1]") + " RETURN 1 AS one } SET n.hit = x";
         },
         nullptr, 500, 0, kTimedOut},
        // The subquery's rows for one outer row are gathered before any
        // leaves: their growth is seen inside the chain.
        {"a chain in CALL gathering its rows", textNode,
         [] {
             return "MATCH (n:T) CALL { " + unwindChain(100, "range(1, 10)") +
                    " RETURN v0 AS one } WITH count(*) AS c MATCH (t:T) SET t.c = c";
         },
         nullptr, 0, 16, kOverMemory},
        {"ORDER BY over many nodes, time-out", scannedNodes, sort, nullptr, 20, 0, kTimedOut},
        {"ORDER BY over many nodes, memory", scannedNodes, sort, nullptr, 0, 8, kOverMemory},
        // Nothing held: the scan alone must see the time-out.
        {"count over many nodes", scannedNodes, [] { return "MATCH (n:Z) WITH count(n) AS c MATCH (t:T) SET t.c = c"; },
         nullptr, 20, 0, kTimedOut},
        {"a Cartesian product over many nodes, time-out", scannedNodes, product, nullptr, 20, 0, kTimedOut},
        {"a Cartesian product over many nodes, memory", scannedNodes, product, nullptr, 0, 8, kOverMemory},
        {"a scan in CALL per outer row, time-out", scannedNodes, perOuterRow("n.y"), nullptr, 20, 0, kTimedOut},
        {"a scan in CALL per outer row, memory", scannedNodes, perOuterRow("n.s"), nullptr, 0, 8, kOverMemory},
    };
    cases.insert(cases.end(), added.begin(), added.end());
}

// A :Hub with 500 :R edges to :M nodes numbered i and 500 :S edges to one :O
// node, beside the :T node of textNode; and k.csv, a header and 500 records,
// in the database's folder (the one LOAD CSV reads by default).
void hubNodes(DriverDatabase &db) {
    textNode(db);
    ASSERT_EQ(db.run("CREATE (:Hub), (:O)").outcome, ok());
    ASSERT_EQ(db.run("MATCH (h:Hub), (o:O) UNWIND range(1, 500) AS i CREATE (h)-[:R]->(:M {i: i}), (h)-[:S]->(o)")
                  .outcome,
              ok());
    std::FILE *file = std::fopen((std::filesystem::path(db.path()).parent_path() / "k.csv").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(("k\n" + joined(500, fixed, "\n") + "\n").c_str(), file);
    std::fclose(file);
}

// Rows carrying a text of 1 MB, each made into a few hundred rows by one of
// the operators that copy a row per row they make: a copy charges what it
// duplicates, so a few hundred copies are far past a short time-out and a
// small memory limit. Each statement writes per row it made.
void addRowCopyCases(std::vector<LimitCase> &cases) {
    const std::string big = "MATCH (t:T), (h:Hub) WITH t, h, $s AS big ";
    const std::string write = " SET t.c = size(big)";
    const std::vector<std::pair<const char *, std::string>> shapes = {
        {"CALL { } rows", big + "CALL { UNWIND range(1, 500) AS k RETURN k }" + write},
        {"an expansion", big + "MATCH (h)-[:R]->(m)" + write},
        {"an OPTIONAL MATCH expansion", big + "OPTIONAL MATCH (h)-[:R]->(m)" + write},
        {"a variable-length expansion", big + "MATCH (h)-[:R*1..2]->(m)" + write},
        {"MERGE of a node matching many", big + "MERGE (m:M)" + write},
        {"MERGE of a pattern matching many", big + "MERGE (h)-[:R]->(m:M)" + write},
        {"MERGE of a relationship matching many",
         "MATCH (t:T), (h:Hub), (o:O) WITH t, h, o, $s AS big MERGE (h)-[:S]->(o)" + write},
        {"MERGE creating per expanded row", big + "MATCH (h)-[:R]->(m) MERGE (m)-[:Q]->(:Z {i: m.i})" + write},
        {"UNION ALL branches",
         big + "MATCH (h)-[:R]->(m)" + write + " RETURN count(*) AS n UNION ALL " + big + "MATCH (h)-[:S]->(m)" +
             write + " RETURN count(*) AS n"},
        {"LOAD CSV records", big + "LOAD CSV WITH HEADERS FROM 'k.csv' AS r" + write},
    };
    // The names outlive the table (a deque keeps them in place as it grows).
    static std::deque<std::string> names;
    for (const auto &[shape, text] : shapes)
        for (const bool memory : {false, true}) {
            names.push_back(std::string("a row carrying 1 MB of text, ") + shape + (memory ? ", memory" : ", time-out"));
            cases.push_back({names.back().c_str(), hubNodes, [text] { return text; },
                             [](Params &p) { p.text("s", std::size_t{1} << 20); }, memory ? 0 : 20, memory ? 64 : 0,
                             memory ? kOverMemory : kTimedOut});
        }
}

// Each case's work is far past its limit on any machine, and its limit far
// above the start-up of a sanitizer build, so the outcome is certain.
std::vector<LimitCase> limitCases() {
    const std::string endless = "UNWIND range(1, 1000000000) AS x ";
    std::vector<LimitCase> cases = {
        {"REMOVE of many properties per row", wideNode,
         [=] { return endless + "MATCH (n:N) REMOVE " + joined(3000, [](std::size_t i) { return "n.k" + fixed(i); }, ", "); },
         nullptr, 500, 0, kTimedOut},
        {"SET items alternating between two nodes", twoNodes,
         [=] { return endless + "MATCH (a:A), (b:B) SET " +
                      joined(2000, [](std::size_t i) { return "a.p" + fixed(i) + " = x, b.p" + fixed(i) + " = x"; },
                             ", "); },
         nullptr, 500, 0, kTimedOut},
        {"SET items each reading the last", twoNodes,
         [=] { return endless + "MATCH (a:A) SET " +
                      joined(3000, [](std::size_t i) { return "a.p" + fixed(i + 1) + " = a.p" + fixed(i) + " + 1"; },
                             ", ") +
                      ", a.p = a.p0"; },
         nullptr, 500, 0, kTimedOut},
        {"SET of a growing map on a wide node", wideNode,
         [=] { return endless + "MATCH (n:N) SET n += {x: x}, n.y = n.x + 1"; }, nullptr, 500, 0, kTimedOut},
        {"UNWIND of a large parameter into CREATE, time-out", emptyGraph,
         [] { return "UNWIND $l AS r UNWIND range(1, 1000) AS y CREATE (:I {i: r.i, s: r.s})"; },
         [](Params &p) { p.importRows("l", 20000, 100); }, 500, 0, kTimedOut},
        {"UNWIND of a large parameter into CREATE, memory", emptyGraph,
         [] { return "UNWIND $l AS r UNWIND range(1, 20) AS y CREATE (:I {i: r.i, s: r.s})"; },
         [](Params &p) { p.importRows("l", 20000, 1000); }, 0, 64, kOverMemory},
        // An import as a host sends it: the parameter is converted, unwound
        // and created within the statement's limits.
        {"UNWIND of 200,000 maps into CREATE, time-out", emptyGraph,
         [] { return "UNWIND $l AS r CREATE (:I {i: r.i, s: r.s})"; },
         [](Params &p) { p.importRows("l", sized(200000, 50000), 100); }, 200, 0, kTimedOut},
        {"UNWIND of 200,000 maps into CREATE, memory", emptyGraph,
         [] { return "UNWIND $l AS r CREATE (:I {i: r.i, s: r.s})"; },
         [](Params &p) { p.importRows("l", sized(200000, 100000), 100); }, 0, 64, kOverMemory},
        {"text grown a letter at a time", textNode,
         [] { return "MATCH (n:T) SET n.s = 'b' RETURN size(reduce(s = '', i IN range(1, 1000000) | s + 'x')) AS l"; },
         nullptr, 300, 0, kTimedOut},
        {"a text parameter added to itself", textNode,
         [] { return "MATCH (n:T) SET n.s = 'b' RETURN size($s + $s + $s + $s) AS l"; },
         [](Params &p) { p.text("s", std::size_t{24} << 20); }, 0, 64, kOverMemory},
        // Storing a large value (encoding and compressing it) is checked as it goes.
        {"a large text parameter stored by CREATE", emptyGraph, [] { return "CREATE (n:Big {s: $s})"; },
         [](Params &p) { p.text("s", std::size_t{64} << 20); }, 100, 0, kTimedOut},
        {"a large text parameter stored over a node's text", textNode, [] { return "MATCH (n:T) SET n.s = $s"; },
         [](Params &p) { p.text("s", std::size_t{64} << 20); }, 100, 0, kTimedOut},
        {"text doubled in a value", textNode,
         [] { return "MATCH (n:T) SET n.s = 'b' RETURN size(reduce(s = n.s, i IN range(1, 40) | s + s)) AS l"; },
         nullptr, 0, 256, kOverMemory},
        {"a large collect written", textNode,
         [] { return "UNWIND range(1, 20000000) AS i WITH collect(i) AS c MATCH (n:T) SET n.s = 'b', n.c = c"; },
         nullptr, 0, 64, kOverMemory},
        {"10,000 OPTIONAL MATCH clauses", emptyGraph,
         [] { return joined(10000, [](std::size_t i) { return "OPTIONAL MATCH (a" + fixed(i) + ":Q)"; }, " ") +
                     " CREATE (:Q)"; },
         nullptr, 300, 0, kTimedOut},
        {"DETACH DELETE of many nodes, then more rows", linkedPairs,
         [=] { return endless + "MATCH (n:D) DETACH DELETE n"; }, nullptr, 500, 0, kTimedOut},
        {"10,000-hop CREATE paths, row after row", emptyGraph,
         [=] { return endless + "CREATE p = (:H)" + joined(10000, [](std::size_t) { return "-[:R]->(:H)"; }, ""); },
         nullptr, 500, 0, kTimedOut},
        // A large list or map parameter read by expressions, row after row:
        // tens of reads a row, so reads that copy unchecked would run minutes
        // (a sanitizer build) before the first check.
        {"a list parameter read by a function", textNode,
         [=] { return endless + "MATCH (n:T) SET n.hit = x RETURN sum(" +
                      joined(40, [](std::size_t) { return "size($l)"; }, " + ") + ") AS s"; },
         [](Params &p) { p.importRows("l", 20000, 10); }, 300, 0, kTimedOut},
        {"a list parameter in a comparison", textNode,
         [=] { return endless + "MATCH (n:T) WHERE " + joined(40, [](std::size_t) { return "$l <> [x]"; }, " AND ") +
                      " SET n.hit = x"; },
         [](Params &p) { p.importRows("l", 20000, 10); }, 300, 0, kTimedOut},
        {"a list parameter projected by WITH", textNode,
         [=] { return endless + "WITH x, " + joined(30, [](std::size_t i) { return "$l AS l" + fixed(i); }, ", ") +
                      " RETURN count(*) AS c"; },
         [](Params &p) { p.importRows("l", 20000, 10); }, 300, 0, kTimedOut},
        {"a list parameter in a projection", textNode, [=] { return endless + "RETURN x, $l AS l"; },
         [](Params &p) { p.importRows("l", 20000, 10); }, 0, 64, kOverMemory},
        {"a map parameter in a projection", textNode, [=] { return endless + "RETURN x, $m AS m"; },
         [](Params &p) { p.numberedMap("m", 20000); }, 0, 64, kOverMemory},
        {"a map parameter read by key", textNode,
         [=] { return endless + "MATCH (n:T) SET n.hit = x RETURN sum(" +
                      joined(60, [](std::size_t) { return "$m.k7"; }, " + ") + ") AS s"; },
         [](Params &p) { p.numberedMap("m", 20000); }, 300, 0, kTimedOut},
        // IN over 100,000 ids, as hosts pass them, row after row.
        {"IN over 100,000 integer ids", idNodes,
         [=] { return endless + "MATCH (n:P) WHERE n.id IN $ids SET n.hit = x"; },
         [](Params &p) { p.ids("ids", 100000, false); }, 300, 0, kTimedOut},
        {"IN over 100,000 text ids", idNodes, [=] { return endless + "MATCH (n:P) WHERE n.s IN $ids SET n.hit = x"; },
         [](Params &p) { p.ids("ids", 100000, true); }, 300, 0, kTimedOut},
        {"IN over 100,000 ids computed once", idNodes,
         [=] { return endless + "MATCH (n:P) WHERE n.id IN range(0, 100000) SET n.hit = x"; }, nullptr, 300, 0,
         kTimedOut},
        {"IN over 100,000 text ids built per row", idNodes,
         [=] { return endless + "WITH x, [i IN range(0, 100000) | toString(i)] AS ids MATCH (n:P) WHERE n.s IN ids "
                                "SET n.hit = x"; },
         nullptr, 0, 64, kOverMemory},
        // Index builds pass over every node as one step of the statement;
        // what they built is undone with the schema change.
        {"CREATE INDEX on one key over many nodes", indexableNodes,
         [] { return "CREATE INDEX FOR (n:X) ON (n.y)"; }, nullptr, 20, 0, kTimedOut},
        {"CREATE INDEX on two keys over many nodes", indexableNodes,
         [] { return "CREATE INDEX FOR (n:X) ON (n.y, n.z)"; }, nullptr, 20, 0, kTimedOut},
        {"the label index over many nodes", indexableNodes, [] { return "CALL dbms.createLabelIndex()"; }, nullptr,
         20, 0, kTimedOut},
        // Past the pass that checks the vectors, into the one that inserts them.
        {"a vector index over many nodes", indexableNodes,
         [] { return "CREATE VECTOR INDEX ON :X(v) OPTIONS {dimension: 2}"; }, nullptr, 500, 0, kTimedOut},
        // A constraint's backing index is built, and the stored entities are
        // checked, as steps of the statement; the limit's error is not
        // reworded as the constraint's.
        {"a unique constraint's index over many nodes", indexableNodes,
         [] { return "CREATE CONSTRAINT u FOR (n:X) REQUIRE n.y IS UNIQUE"; }, nullptr, 20, 0, kTimedOut},
        {"a node key's indexes over many nodes", indexableNodes,
         [] { return "CREATE CONSTRAINT k FOR (n:X) REQUIRE (n.y, n.z) IS NODE KEY"; }, nullptr, 20, 0, kTimedOut},
        {"a type constraint checked over many nodes", indexableNodes,
         [] { return "CREATE CONSTRAINT t FOR (n:X) REQUIRE n.z IS :: INTEGER"; }, nullptr, 20, 0, kTimedOut},
        // The first use of a vector index loads it, node by node, as the
        // work of that statement; a load that was stopped is made again by
        // the next use.
        {"the first query of a vector index over many nodes", vectorNodes,
         [] { return std::string(kVectorQuery) + " WITH count(node) AS c MATCH (t:T) SET t.c = c"; }, nullptr, 20, 0,
         kTimedOut, kVectorQuery},
        {"training a vector index over many nodes", vectorNodes,
         [] { return "CALL db.index.vector.train('ve') YIELD status MATCH (t:T) SET t.s = status"; }, nullptr, 20, 0,
         kTimedOut, kVectorQuery},
        // One step over one huge map: converted, merged, checked against the
        // value cap and encoded.
        {"SET n = $m with a map of many keys", textNode, [] { return "MATCH (n:T) SET n = $m"; },
         [](Params &p) { p.numberedMap("m", sized(1000000, 200000)); }, 100, 0, kTimedOut},
        {"CREATE (n:T $m) with a map of many keys", emptyGraph, [] { return "CREATE (n:T $m)"; },
         [](Params &p) { p.numberedMap("m", sized(1000000, 200000)); }, 100, 0, kTimedOut},
        {"SET n = $m with a map of many keys, memory", textNode, [] { return "MATCH (n:T) SET n = $m"; },
         [](Params &p) { p.numberedMap("m", sized(1000000, 200000)); }, 0, 32, kOverMemory},
        // Large lists carried by rows and copied out of them: a slice copies
        // its elements within the limits, a comparison counts the elements
        // it compares, and a row that carries a collected list shares it
        // with the rows made from it.
        {"a slice of a large list parameter, row after row", textNode,
         [=] { return endless + "RETURN size($l[x % 100..]) AS s"; },
         [](Params &p) { p.importRows("l", sized(200000, 50000), 10); }, 300, 0, kTimedOut},
        {"slices of a large list parameter collected", textNode,
         [=] { return endless + "WITH collect($l[x % 100..]) AS c RETURN size(c) AS s"; },
         [](Params &p) { p.importRows("l", sized(200000, 50000), 10); }, 0, 64, kOverMemory},
        {"a large list parameter compared with itself", textNode,
         [=] { return endless + "WITH x WHERE $l = $l RETURN count(x) AS c"; },
         [](Params &p) { p.importRows("l", sized(200000, 50000), 10); }, 300, 0, kTimedOut},
        {"a collect-then-MATCH semi-join, its rows unwound", groupNodes,
         [] { return "MATCH (n:G) WITH collect(n.j) AS js MATCH (m:G) WHERE m.j IN js "
                     "UNWIND range(1, 1000000000) AS k RETURN count(k) AS c"; },
         nullptr, 300, 0, kTimedOut},
        {"a semi-join over collected nodes, its rows unwound", groupNodes,
         [] { return "MATCH (n:G) WITH collect(n) AS ns MATCH (m:G) WHERE m IN ns "
                     "UNWIND range(1, 1000000000) AS k RETURN count(k) AS c"; },
         nullptr, 300, 0, kTimedOut},
        {"a collect-then-MATCH semi-join, its rows unwound and collected", groupNodes,
         [] { return "MATCH (n:G) WITH collect(n.j) AS js MATCH (m:G) WHERE m.j IN js "
                     "UNWIND range(1, 1000000000) AS k RETURN size(collect(k)) AS c"; },
         nullptr, 0, 64, kOverMemory},
        {"UNWIND of rows carrying a large list", emptyGraph,
         [] { return "UNWIND [1] AS u WITH [x IN range(1, " + std::to_string(sized(100000, 20000)) +
                     ") | toString(x)] AS l UNWIND range(1, 1000000000) AS k RETURN count(k) AS c"; },
         nullptr, 300, 0, kTimedOut},
        {"UNWIND of rows carrying a large list, collected", emptyGraph,
         [] { return "UNWIND [1] AS u WITH [x IN range(1, " + std::to_string(sized(100000, 20000)) +
                     ") | toString(x)] AS l UNWIND range(1, 1000000000) AS k RETURN size(collect(l)) AS c"; },
         nullptr, 0, 64, kOverMemory},
    };
    addChainAndScanCases(cases);
    addRowCopyCases(cases);
    return cases;
}

// What identifies the graph's content and schema for these cases.
std::string graphSummary(DriverDatabase &db) {
    const Ran nodes = db.run("MATCH (n) RETURN count(n) AS n, sum(size(keys(n))) AS k, sum(size(labels(n))) AS l, "
                             "sum(size(coalesce(n.s, ''))) AS s");
    const Ran edges = db.run("MATCH ()-[r]->() RETURN count(r) AS r, sum(size(keys(r))) AS k");
    const Ran indexes = db.run("SHOW INDEXES");
    const Ran constraints = db.run("SHOW CONSTRAINT");
    if (nodes.outcome != ok() || edges.outcome != ok() || indexes.outcome != ok() || constraints.outcome != ok())
        return "unreadable: " + nodes.outcome.message + edges.outcome.message + indexes.outcome.message +
               constraints.outcome.message;
    std::string text;
    for (const Ran *ran : {&nodes, &edges})
        for (const std::string &cell : ran->rows.at(0))
            text += cell + " ";
    // The schema: every index and constraint, sorted, as the listings' order
    // is not fixed.
    std::vector<std::string> schema;
    for (const Ran *listing : {&indexes, &constraints})
        for (const std::vector<std::string> &row : listing->rows)
            schema.push_back(joined(
                row.size(), [&](std::size_t i) { return row[i]; }, ","));
    std::sort(schema.begin(), schema.end());
    for (const std::string &index : schema)
        text += index + " ";
    return text;
}

struct CaseRun {
    std::string error;
    std::string before;
    std::string after;
};

// Runs c in a fresh database; the report is
// "<error>\n<before>\n<after>\n<ms>\n<grown MB>\n<resets>". The resets must
// succeed whatever the statement did: a host lifts its limits the same way.
std::string runCase(const LimitCase &c) {
    DriverDatabase db;
    // The set-up runs without limits: on a busy machine a large fixture can
    // outlast the default time-out. The setting is stored, so it holds across
    // a fixture's reopen too.
    for (const char *lift :
         {"CALL dbms.setConfig('query.timeout_ms', 0)", "CALL dbms.setConfig('query.max_memory_mb', 0)"})
        if (const Ran lifted = db.run(lift); !(lifted.outcome == ok()))
            return std::string("lifting the limits for the set-up: ") + lifted.outcome.message;
    c.fixture(db);
    Params params;
    if (c.params)
        c.params(params);
    const std::string before = graphSummary(db);
    const std::string text = c.text();
    db.run("CALL dbms.setConfig('query.timeout_ms', " + std::to_string(c.timeoutMs) + ")");
    db.run("CALL dbms.setConfig('query.max_memory_mb', " + std::to_string(c.maxMemoryMb) + ")");
    const std::uint64_t baseline = graph::ProcessMemory::residentBytes();
    const auto start = std::chrono::steady_clock::now();
    const Ran ran = db.run(text, params.get());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::string resets;
    for (const char *reset : {"CALL dbms.setConfig('query.timeout_ms', 0)", "CALL dbms.setConfig('query.max_memory_mb', 0)"}) {
        const Ran lifted = db.run(reset);
        resets += lifted.outcome == ok() ? "ok " : lifted.outcome.message.substr(0, 200) + " ";
    }
    if (c.afterwards != nullptr) {
        const Ran next = db.run(c.afterwards);
        resets += next.outcome == ok() && !next.rows.empty() ? "ok " : "afterwards: " + next.outcome.message + " ";
    }
    const std::string error = ran.outcome == ok() ? "ok" : ran.outcome.message.substr(0, 200);
    return error + "\n" + before + "\n" + graphSummary(db) + "\n" + std::to_string(took.count()) + "\n" +
           std::to_string(baseline >> 20) + "\n" + resets;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        out.push_back(text.substr(from, at - from));
    out.push_back(text.substr(from));
    return out;
}

// One test per row, so each runs as its own ctest entry within its own
// time-out, however loaded the machine.
class StoppedStatementTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(StoppedStatementTest, StopsAtItsLimitAndLeavesTheGraphAsItWas) {
    const LimitCase &c = GetParam();
    const graph::testing::BoundedRun run =
        graph::testing::runBounded([&] { return runCase(c); }, std::chrono::minutes(3));
    ASSERT_TRUE(run.finished) << "signal " << run.signal << ", exit " << run.exitCode
                              << (run.timedOut ? ", killed at the wall bound" : "");
    const std::vector<std::string> report = lines(run.report);
    ASSERT_EQ(report.size(), 6u) << run.report;
    EXPECT_EQ(report[0].rfind(c.expected, 0), 0u) << report[0];
    EXPECT_EQ(report[2], report[1]) << "the graph changed";
    EXPECT_EQ(report[5], c.afterwards == nullptr ? "ok ok " : "ok ok ok ") << "the limits were not lifted";
}

// A row's name as a test name: its letters and digits, the rest as '_'.
std::string rowName(const ::testing::TestParamInfo<LimitCase> &info) {
    std::string name;
    for (const char c : std::string(info.param.name)) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (kept)
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryShape, StoppedStatementTest, ::testing::ValuesIn(limitCases()), rowName);

// Not a check: how soon each shape stops past its limit, for the notes.
TEST(StoppedStatementSweep, HowSoonEachShapeStops) {
    if (std::getenv("QOB_LIMIT_SWEEP") == nullptr)
        GTEST_SKIP() << "set QOB_LIMIT_SWEEP=1 to run the sweep";
    std::vector<LimitCase> cases = limitCases();
    const auto wideRemove = [](std::size_t items) {
        return [items] { return "MATCH (n:N) REMOVE " + joined(items, [](std::size_t i) { return "n.k" + fixed(i); }, ", "); };
    };
    cases.push_back({"one row: 3,000 REMOVE items on 20,000 keys (2 s)", wideNode, wideRemove(3000), nullptr, 2000, 0,
                     "ok"});
    cases.push_back({"one row: 20,000 REMOVE items on 20,000 keys (30 s)", wideNode, wideRemove(20000), nullptr, 30000,
                     0, "ok"});
    cases.push_back({"one row: 3,000 SET items alternating (2 s)", twoNodes,
                     [] { return "MATCH (a:A), (b:B) SET " +
                                 joined(1500, [](std::size_t i) { return "a.p" + fixed(i) + " = 1, b.p" + fixed(i) + " = 1"; }, ", "); },
                     nullptr, 2000, 0, "ok"});
    cases.push_back({"one row: 3,000 SET items reading the last (2 s)", twoNodes,
                     [] { return "MATCH (a:A) SET " +
                                 joined(3000, [](std::size_t i) { return "a.p" + fixed(i + 1) + " = a.p" + fixed(i) + " + 1"; }, ", "); },
                     nullptr, 2000, 0, "ok"});
    for (const std::int64_t limit : {2000, 0})
        cases.push_back({"UNWIND of 200,000 maps into CREATE", emptyGraph,
                         [] { return "UNWIND $l AS r CREATE (:I {i: r.i, s: r.s})"; },
                         [](Params &p) { p.importRows("l", 200000, 100); }, limit == 0 ? 0 : limit, limit == 0 ? 64 : 0,
                         ""});
    cases.push_back({"a 100 MB text parameter into CREATE (2 s)", emptyGraph,
                     [] { return "CREATE (n:Big {s: $s})"; }, [](Params &p) { p.text("s", 100u << 20); }, 2000, 0, ""});
    cases.push_back({"a 100 MB text parameter SET on a node (2 s)", textNode, [] { return "MATCH (n:T) SET n.s = $s"; },
                     [](Params &p) { p.text("s", 100u << 20); }, 2000, 0, ""});
    cases.push_back({"text doubled by WITH per step, 1,000 MB", emptyGraph,
                     [] { return "UNWIND [1] AS x WITH 'x' AS s " +
                                 joined(40, [](std::size_t) { return "WITH s + s AS s"; }, " ") + " RETURN size(s) AS l"; },
                     nullptr, 0, 1000, ""});
    cases.push_back({"text doubled, 2 s and 3,000 MB", emptyGraph,
                     [] { return "RETURN size(reduce(s = 'a', i IN range(1, 40) | s + s)) AS l"; }, nullptr, 2000, 3000,
                     ""});
    const auto optionalMatches = [](std::size_t clauses) {
        return joined(clauses, [](std::size_t i) { return "OPTIONAL MATCH (a" + fixed(i) + ":Q)"; }, " ");
    };
    for (const std::size_t clauses : {1000, 10000}) {
        cases.push_back({clauses == 1000 ? "1,000 OPTIONAL MATCH clauses (1 s)" : "10,000 OPTIONAL MATCH clauses (1 s)",
                         emptyGraph, [=] { return optionalMatches(clauses) + " RETURN 1 AS one"; }, nullptr, 1000, 0,
                         ""});
    }
    // No row reaches the clauses: what is left is planning.
    for (const std::size_t clauses : {1000, 10000, 20000}) {
        cases.push_back({clauses == 1000    ? "planning 1,000 OPTIONAL MATCH clauses"
                         : clauses == 10000 ? "planning 10,000 OPTIONAL MATCH clauses"
                                            : "planning 20,000 OPTIONAL MATCH clauses",
                         emptyGraph, [=] { return "UNWIND [] AS x " + optionalMatches(clauses) + " RETURN 1 AS one"; },
                         nullptr, 0, 0, ""});
    }
    // Stored text grows slowly here (each step stores and reads it whole), too
    // slowly for the table on a sanitizer build.
    cases.push_back({"text doubled into a stored value", textNode,
                     [] { return "MATCH (n:T) UNWIND range(1, 40) AS i SET n.s = n.s + n.s"; }, nullptr, 0, 256,
                     kOverMemory});
    cases.push_back({"text doubled, 1,000 MB", textNode,
                     [] { return "RETURN size(reduce(s = 'a', i IN range(1, 40) | s + s)) AS l"; }, nullptr, 0, 1000,
                     ""});
    cases.push_back({"20,000 OPTIONAL MATCH clauses (30 s)", emptyGraph,
                     [] { return joined(20000, [](std::size_t i) { return "OPTIONAL MATCH (a" + fixed(i) + ":Q)"; }, " ") +
                                 " RETURN 1 AS one"; },
                     nullptr, 30000, 0, ""});
    cases.push_back({"DETACH DELETE of 200,000 nodes (1 s)",
                     [](DriverDatabase &db) {
                         ASSERT_EQ(db.run("UNWIND range(1, 100000) AS i CREATE (:D {i: i})-[:R]->(:D {i: i})").outcome,
                                   ok());
                     },
                     [] { return "MATCH (n:D) DETACH DELETE n"; }, nullptr, 1000, 0, ""});
    for (const std::int64_t limit : {1000, 0})
        cases.push_back({limit == 0 ? "a 10,000-hop CREATE path (no limit)" : "a 10,000-hop CREATE path (1 s)",
                         emptyGraph,
                         [] { return "CREATE p = (:H)" + joined(10000, [](std::size_t) { return "-[:R]->(:H)"; }, ""); },
                         nullptr, limit, 0, ""});
    // One step over one map of a million keys, and one large value stored.
    for (const std::int64_t limit : {2000, 0}) {
        cases.push_back({limit == 0 ? "one map: SET n = $m, a million keys (no limit)"
                                    : "one map: SET n = $m, a million keys (2 s)",
                         textNode, [] { return "MATCH (n:T) SET n = $m"; },
                         [](Params &p) { p.numberedMap("m", 1000000); }, limit, 0, ""});
        cases.push_back({limit == 0 ? "one map: CREATE (n:T $m), a million keys (no limit)"
                                    : "one map: CREATE (n:T $m), a million keys (2 s)",
                         emptyGraph, [] { return "CREATE (n:T $m)"; }, [](Params &p) { p.numberedMap("m", 1000000); },
                         limit, 0, ""});
    }
    cases.push_back({"one map: a 64 MB text stored by CREATE (20 ms)", emptyGraph,
                     [] { return "CREATE (n:Big {s: $s})"; }, [](Params &p) { p.text("s", std::size_t{64} << 20); }, 20,
                     0, ""});
    // A value other than 1 picks the shapes whose names contain it.
    const std::string only = std::getenv("QOB_LIMIT_SWEEP");
    for (const LimitCase &c : cases) {
        if (only != "1" && std::string(c.name).find(only) == std::string::npos)
            continue;
        const graph::testing::BoundedRun run =
            graph::testing::runBounded([&] { return runCase(c); }, std::chrono::minutes(10));
        const std::vector<std::string> report = lines(run.report);
        if (report.size() != 6) {
            std::printf("%-55s did not finish (signal %d)\n", c.name, run.signal);
            std::fflush(stdout);
            continue;
        }
        std::printf("%-55s limit %6lld ms %5lld MB: %7s ms, peak %6ld MB (start %s MB), %s\n", c.name,
                    static_cast<long long>(c.timeoutMs), static_cast<long long>(c.maxMemoryMb), report[3].c_str(),
                    run.peakRssKb >> 10, report[4].c_str(), report[0].substr(0, 60).c_str());
        // Before the next fork, which would copy what is still buffered.
        std::fflush(stdout);
    }
}

} // namespace
} // namespace qob::testing
