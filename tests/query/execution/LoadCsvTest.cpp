/*
 * Checks CSV loading from the inside out: one record split into fields, records read from a file,
 * and then LOAD CSV statements whose rows feed reads and writes. File tests write their input
 * through the fixture, and statements usually get its path as the url parameter. A record arrives
 * as a list of strings, or as a map when a header gives the keys; a statement converts the strings
 * itself. Limits come from a QueryGuard, handed to the reader or set on the context, and must take
 * effect while input is still being read.
 */
#include "ClauseFixture.hpp"

#include "query/QueryExceptions.hpp"
#include "query/QueryGuard.hpp"
#include "query/execution/operators/CsvReader.hpp"
#include "query/execution/operators/LoadCsvOperator.hpp"
#include "query/expressions/LiteralExpression.hpp"

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace graph::query::testing {
namespace {

using namespace execution::operators;
using Fields = std::vector<std::string>;
using Strings = std::vector<std::string>;

// Drains the reader from where it stands; an empty file gives an empty list.
std::vector<Fields> readAll(CsvReader &reader) {
    std::vector<Fields> records;
    while (reader.hasNext())
        records.push_back(reader.next());
    return records;
}

Fields listFields(const PropertyValue &value) {
    Fields out;
    for (const PropertyValue &field : value.asList())
        out.push_back(field.asString());
    return out;
}

TEST(CsvReaderTest, SplitsFieldsOfOneRecord) {
    struct Case {
        const char *name;
        std::string text;
        std::string delimiter;
        Fields expected;
    };
    // A quote opens a quoted part only as the first character of a field; elsewhere it is plain
    // text, and so is what follows the closing quote. With the delimiter "| the text a"|b"|"c"|"d
    // is cut after a and b. The third field starts with a quote, so the quote after c closes it
    // instead of starting a delimiter, and |"d is added as text, giving c|"d. A field follows each
    // delimiter, hence the empty one after a trailing comma.
    const std::vector<Case> cases = {
        {"plain", "a,b,c", ",", {"a", "b", "c"}},
        {"quoted comma and empty field", "a,b,,\"c,d\"", ",", {"a", "b", "", "c,d"}},
        {"doubled quotes", "\"\"\"hi\"\"\"", ",", {"\"hi\""}},
        {"empty record", "", ",", {""}},
        {"trailing delimiter", "a,", ",", {"a", ""}},
        {"space before quote is literal", "a, \"b\"", ",", {"a", " \"b\""}},
        {"quote inside a field is literal", "ab\"c,d", ",", {"ab\"c", "d"}},
        {"text after closing quote", "\"ab\"cd,e", ",", {"abcd", "e"}},
        {"text after empty quotes", "\"\"ab\"c,\"\",d", ",", {"ab\"c", "", "d"}},
        {"delimiter opening with a quote", "a\"|b\"|\"c\"|\"d", "\"|", {"a", "b", "c|\"d"}},
        {"two-character delimiter", "a;;b;c", ";;", {"a", "b;c"}},
        {"tab delimiter", "a\tb,c", "\t", {"a", "b,c"}},
        {"delimiter inside quotes", "\"a;;b\";;c", ";;", {"a;;b", "c"}},
        {"empty delimiter never splits", "a,b", "", {"a,b"}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(CsvReader::splitRecord(tc.text, tc.delimiter), tc.expected);
    }
}

class CsvFileTest : public ClauseFixture {
protected:
    void SetUp() override {
        ClauseFixture::SetUp();
        context_.csvFolder = dir_.path().string();
    }
};

TEST_F(CsvFileTest, ReadsRecordsAcrossLines) {
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<Fields> expected;
    };
    // A line feed ends a record rather than separating two, so the four lines a, empty, b, empty
    // make four records and the last line feed adds none. Inside quotes a line break is data, with
    // CRLF stored as LF. A quote still open at the end of the file is no error: the rest of the
    // text becomes the field. Spaces are not trimmed.
    const std::vector<Case> cases = {
        {"final line feed adds no record", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
        {"no final line feed", "a,b\nc", {{"a", "b"}, {"c"}}},
        {"CRLF equals LF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"empty lines are records", "a\n\nb\n\n", {{"a"}, {""}, {"b"}, {""}}},
        {"quoted line break", "x,\"one\ntwo\",y\nz\n", {{"x", "one\ntwo", "y"}, {"z"}}},
        {"quoted CRLF becomes LF", "\"one\r\ntwo\"\r\n", {{"one\ntwo"}}},
        {"open quote runs to the end", "a\n\"b,c\nd", {{"a"}, {"b,c\nd"}}},
        {"empty file", "", {}},
        {"bytes kept as they are", "\xEF\xBB\xBFid, x \n", {{"\xEF\xBB\xBFid", " x "}}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        CsvReader reader(writeFile("in.csv", tc.bytes), ",");
        EXPECT_EQ(readAll(reader), tc.expected);
        // The inner catch checks the text and rethrows, so that the outer macro can check the type
        // as well.
        EXPECT_THROW(
            {
                try {
                    reader.next();
                } catch (const std::runtime_error &e) {
                    EXPECT_STREQ(e.what(), "CsvReader: no more rows");
                    throw;
                }
            },
            std::runtime_error);
    }
}

TEST_F(CsvFileTest, ReadsPastOneBufferOfInput) {
    std::string bytes;
    // Record 7 is written as 7,"v""7" and read back as 7 and v"7. All records together take about
    // 318 KB, so that reading has to carry a record over from one buffer to the next.
    for (int i = 0; i < 20000; ++i)
        bytes += std::to_string(i) + ",\"v\"\"" + std::to_string(i) + "\"\n";
    CsvReader reader(writeFile("big.csv", bytes), ",");
    const std::vector<Fields> records = readAll(reader);
    ASSERT_EQ(records.size(), 20000u);
    EXPECT_EQ(records[12345], (Fields{"12345", "v\"12345"}));
    EXPECT_EQ(records.back(), (Fields{"19999", "v\"19999"}));
}

TEST_F(CsvFileTest, RefusesWhatIsNotARegularFile) {
    // Opening a pipe for reading normally blocks until a writer comes, so a reader that did so
    // before checking the file type would hang the test instead of failing it.
    const std::string fifo = dir_.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir_.file("folder"));
    struct Case {
        const char *name;
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing", dir_.file("absent.csv"), "CsvReader: cannot open file: " + dir_.file("absent.csv")},
        {"fifo without writer", fifo, "CsvReader: not a regular file: " + fifo},
        {"directory", dir_.file("folder"), "CsvReader: not a regular file: " + dir_.file("folder")},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        try {
            CsvReader reader(tc.path, ",");
            // Unlike FAIL this does not return, so the remaining cases still run.
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), tc.message);
        }
    }
}

TEST_F(CsvFileTest, BoundsTheLengthOfOneRecord) {
    // A stray quote would otherwise join the rest of the file into one record.
    CsvReader reader(writeFile("long.csv", "ok\n\"open\n" + std::string(300, 'x') + "\nmore\n"), ",", 256);
    ASSERT_TRUE(reader.hasNext());
    EXPECT_EQ(reader.next(), Fields{"ok"});
    try {
        reader.hasNext();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "CsvReader: record at line 3 is longer than 256 bytes");
    }
    // The bound does not count the line break: 257 bytes fail even without one, while 256 bytes
    // and a line feed pass.
    CsvReader plain(writeFile("line.csv", std::string(257, 'y')), ",", 256);
    EXPECT_THROW(plain.hasNext(), std::runtime_error);
    CsvReader exact(writeFile("exact.csv", std::string(256, 'y') + "\n"), ",", 256);
    EXPECT_EQ(readAll(exact).size(), 1u);
    // splitRecord takes an empty delimiter and never splits, but the reader refuses it on
    // construction.
    EXPECT_THROW(CsvReader(writeFile("e.csv", "a"), ""), std::invalid_argument);
}

// A statement's limits stop a long line while it is read, and a wide record
// while its fields are made, not once the record is whole: a guard whose
// deadline has passed ends the read of a line longer than the record bound
// with its time-out, before the bound is reached.
TEST_F(CsvFileTest, LongLinesAndWideRecordsMeetTheLimitsWhileRead) {
    QueryGuard expired(1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A bound of 2 MiB meets a line of 3 MiB: without a guard the length error ends the read, with
    // the expired guard the time-out has to come first.
    const size_t bound = size_t{2} << 20;
    const std::string longLine = writeFile("long.csv", std::string(3u << 20, 'x') + "\n");
    CsvReader unguarded(longLine, ",", bound);
    EXPECT_THROW(unguarded.hasNext(), std::runtime_error);
    CsvReader guarded(longLine, ",", bound, &expired);
    EXPECT_THROW(guarded.hasNext(), QueryTimeoutException);

    std::string wide;
    for (int i = 0; i < 3000; ++i)
        wide += std::string(1000, 'y') + ",";
    // 3000 delimiters make 3001 fields, the last one empty.
    EXPECT_EQ(CsvReader::splitRecord(wide, ",").size(), 3001u);
    EXPECT_THROW(CsvReader::splitRecord(wide, ",", &expired), QueryTimeoutException);
    // Zero limits never expire, so passing this guard must give the same fields as passing none.
    QueryGuard unlimited(0, 0);
    EXPECT_EQ(CsvReader::splitRecord(wide, ",", &unlimited).size(), 3001u);
}

TEST(LoadCsvPathTest, DerivesFilePathFromSource) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"file:///data/in.csv", "data/in.csv"}, {"file:////srv/in.csv", "srv/in.csv"},
        {"file:///D:/in.csv", "D:/in.csv"},     {"/abs/in.csv", "/abs/in.csv"},
        {"FILE:///x.csv", "FILE:///x.csv"},     {"file://host/x.csv", "file://host/x.csv"},
    };
    for (const auto &[source, path] : cases)
        EXPECT_EQ(LoadCsvOperator::pathOf(source), path) << source;
}

TEST_F(CsvFileTest, LoadsRowsWithAndWithoutHeaders) {
    // The records are complete, too long, too short and an empty line. With headers the surplus
    // field is dropped, and a missing field leaves its key out of the map instead of storing null.
    // The empty line is a record of one empty field, so it sets name to the empty string.
    context_.parameters["url"] = PropertyValue(writeFile("people.csv", "name,age\nAnn,31\nBob,27,extra\nCid\n\n"));
    const auto rows = query("LOAD CSV WITH HEADERS FROM $url AS row RETURN row");
    ASSERT_EQ(rows.size(), 4u);
    const PropertyMap ann{{"name", PropertyValue("Ann")}, {"age", PropertyValue("31")}};
    const PropertyMap bob{{"name", PropertyValue("Bob")}, {"age", PropertyValue("27")}};
    const PropertyMap cid{{"name", PropertyValue("Cid")}};
    const PropertyMap empty{{"name", PropertyValue("")}};
    EXPECT_EQ(*rows[0].getValue("row"), PropertyValue(ann));
    EXPECT_EQ(*rows[1].getValue("row"), PropertyValue(bob));
    EXPECT_EQ(*rows[2].getValue("row"), PropertyValue(cid));
    EXPECT_EQ(*rows[3].getValue("row"), PropertyValue(empty));

    const auto lists = query("LOAD CSV FROM $url AS row RETURN row");
    // Without headers the first line is data too, so there are five rows instead of four.
    ASSERT_EQ(lists.size(), 5u);
    EXPECT_EQ(listFields(*lists[0].getValue("row")), (Fields{"name", "age"}));
    EXPECT_EQ(listFields(*lists[4].getValue("row")), Fields{""});
}

// A header is the key list of every row's map: a column named twice is
// refused as a map literal naming a key twice is, and an empty column name is
// a key no statement could name as a property, so storing it is refused.
TEST_F(CsvFileTest, HeadersGiveKeysAStatementCouldWrite) {
    query("CREATE (:P {id: 0})");
    // Turns the outcome into text, so a statement that unexpectedly succeeds shows up as a
    // mismatch with "no error".
    const auto failure = [&](const std::string &statement) {
        try {
            query(statement);
        } catch (const std::runtime_error &e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    context_.parameters["url"] = PropertyValue(writeFile("twice.csv", "id,,name,name\n1,x,Ann,Bob\n"));
    EXPECT_EQ(failure("LOAD CSV WITH HEADERS FROM $url AS row RETURN row"),
              "LOAD CSV: the header names the column `name` twice");
    EXPECT_EQ(listFields(*query("LOAD CSV FROM $url AS row RETURN row")[0].getValue("row")),
              (Fields{"id", "", "name", "name"}))
        << "without headers the first record is a row like any other";

    context_.parameters["url"] = PropertyValue(writeFile("empty.csv", "id,,name\n1,x,Ann\n"));
    // Reading the column with the empty name works through an index; storing the whole map is what
    // fails, for SET with = as well as with +=.
    EXPECT_EQ(strings(query("LOAD CSV WITH HEADERS FROM $url AS row RETURN row[''] AS v"), "v"), Strings{"x"});
    for (const char *write : {"SET n = row", "SET n += row"}) {
        SCOPED_TRACE(write);
        EXPECT_EQ(failure(std::string("LOAD CSV WITH HEADERS FROM $url AS row MATCH (n:P) ") + write),
                  "A property name cannot be empty: the map of properties has the key ''");
    }
    // A refused write leaves no part behind: the node still has one key, although the map also
    // held a name.
    EXPECT_EQ(strings(query("MATCH (n:P) RETURN size(keys(n)) AS c"), "c"), Strings{"1"});
}

TEST_F(CsvFileTest, FieldTerminatorFromTheStatement) {
    context_.parameters["url"] = PropertyValue(writeFile("t.csv", "a\tb,c\n"));
    // The doubled backslash puts a backslash and a t into the statement, and the statement's own
    // string literal turns them into a tab.
    EXPECT_EQ(listFields(*query("LOAD CSV FROM $url AS r FIELDTERMINATOR '\\t' RETURN r")[0].getValue("r")),
              (Fields{"a", "b,c"}));
    // A terminator may have several characters and contain a comma: cutting the line at "b,"
    // leaves a with its tab, and c.
    EXPECT_EQ(listFields(*query("LOAD CSV FROM $url AS r FIELDTERMINATOR 'b,' RETURN r")[0].getValue("r")),
              (Fields{"a\t", "c"}));
    try {
        query("LOAD CSV FROM $url AS r FIELDTERMINATOR '' RETURN r");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "LOAD CSV: field terminator must not be empty");
    }
}

TEST_F(CsvFileTest, SourceErrors) {
    struct Case {
        const char *name;
        std::string statement;
        std::string message;
    };
    // This path starts with a slash, so the source below has four; they are stripped and the rest
    // is looked up under the CSV folder. The expected text needs substr(1) because operator/ on
    // paths drops the left side when the right one is absolute.
    const std::string missing = dir_.file("none.csv");
    // A null source is an error like a number and does not yield zero rows; an unset parameter has
    // a message of its own.
    const std::vector<Case> cases = {
        {"number", "LOAD CSV FROM 42 AS r RETURN r", "LOAD CSV: URL expression must evaluate to a string"},
        {"null", "LOAD CSV FROM null AS r RETURN r", "LOAD CSV: URL expression must evaluate to a string"},
        {"integer parameter", "LOAD CSV FROM $other AS r RETURN r",
         "LOAD CSV: URL expression must evaluate to a string"},
        {"unset parameter", "LOAD CSV FROM $nope AS r RETURN r", "Missing query parameter: $nope"},
        {"missing file", "LOAD CSV FROM 'file:///" + missing + "' AS r RETURN r",
         "CsvReader: cannot open file: " + (dir_.path() / missing.substr(1)).string()},
    };
    context_.parameters["other"] = PropertyValue(1);
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        try {
            query(tc.statement);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), tc.message);
        }
    }
}

TEST_F(CsvFileTest, BatchesOfAThousandRecords) {
    std::string bytes;
    for (int i = 0; i < 2500; ++i)
        bytes += std::to_string(i) + "\n";
    context_.parameters["url"] = PropertyValue(writeFile("n.csv", bytes));
    std::vector<size_t> sizes;
    const auto rows = query("LOAD CSV FROM $url AS r RETURN r", nullptr, &sizes);
    // 2500 records fill two batches of 1000 and a rest of 500, with no empty batch behind them.
    EXPECT_EQ(sizes, (std::vector<size_t>{1000, 1000, 500}));
    ASSERT_EQ(rows.size(), 2500u);
    EXPECT_EQ(listFields(*rows[2499].getValue("r")), Fields{"2499"});
}

TEST_F(CsvFileTest, RecordsFeedWrites) {
    std::string bytes = "id,name\n";
    for (int i = 0; i < 2500; ++i)
        bytes += std::to_string(i) + ",\"p, " + std::to_string(i) + "\"\n";
    context_.parameters["url"] = PropertyValue(writeFile("p.csv", bytes));
    query("LOAD CSV WITH HEADERS FROM $url AS row CREATE (:P {id: toInteger(row.id), name: row.name})");
    EXPECT_EQ(strings(query("MATCH (p:P) RETURN count(p) AS c"), "c"), Strings{"2500"});
    // Found by an integer id, so toInteger took effect, since the field itself is a string. Record
    // 1234 lies in the second thousand, and its name keeps the quoted comma.
    EXPECT_EQ(strings(query("MATCH (p:P {id: 1234}) RETURN p.name AS name"), "name"), Strings{"p, 1234"});
}

// A record naming a kind and an id is a map like any other: no road that
// takes a node takes it, and the graph stays as it was.
TEST_F(CsvFileTest, RecordsAreNeverEntities) {
    query("CREATE (:A {k: 1, s: 'secret'})-[:R]->(:B)");
    context_.parameters["url"] = PropertyValue(writeFile("forged.csv", "_type,_id\nnode,1\n"));
    const std::string load = "LOAD CSV WITH HEADERS FROM $url AS row ";
    // Fields are strings, so _id is converted here to give the map an integer id, which the raw
    // row cannot offer.
    const std::string forged = load + "WITH {_type: row._type, _id: toInteger(row._id)} AS x ";
    for (const std::string &statement : {
             load + "SET row.s = 'x'",
             forged + "SET x.s = 'x'",
             forged + "SET x:Hacked",
             forged + "REMOVE x.s",
             forged + "DETACH DELETE x",
             forged + "RETURN labels(x) AS l",
             forged + "RETURN properties(x) AS p",
             forged + "MATCH (x)-->(m) RETURN m",
             forged + "MATCH (b:B) CREATE (x)-[:T]->(b)",
         }) {
        SCOPED_TRACE(statement);
        EXPECT_THROW(query(statement), std::runtime_error);
    }
    // Comparing is no error: the map equals no node, so the filter lets nothing through. Reading a
    // key the map lacks gives null in the same way as for other maps.
    EXPECT_TRUE(query(forged + "MATCH (n) WHERE n = x OR n IN [x] RETURN n").empty());
    EXPECT_EQ(strings(query(forged + "RETURN x.s AS s"), "s"), Strings{"null"});
    // Checked after all the refused statements: two nodes, the old value of s and one edge show
    // that none of them left a change.
    EXPECT_EQ(strings(query("MATCH (n) RETURN count(n) AS c"), "c"), Strings{"2"});
    EXPECT_EQ(strings(query("MATCH (n:A)-[:R]->() RETURN n.s AS s"), "s"), Strings{"secret"});
    EXPECT_EQ(strings(query("MATCH ()-[r]->() RETURN count(r) AS c"), "c"), Strings{"1"});
}

// Edges between nodes found by keys computed from each record: each end is
// one index lookup per record, as EXPLAIN shows, and the edges are those a
// plain product and filter would link.
TEST_F(CsvFileTest, RecordKeysFindNodesThroughTheIndex) {
    query("CREATE INDEX ON :P(id)");
    query("UNWIND range(0, 9) AS i CREATE (:P {id: i})");
    std::string bytes = "src,dst,w\n";
    // Record 0 links 0 to 3. Record 1 names 10 as its target, for which there is no node, so its
    // MATCH finds nothing and no edge is made.
    for (int i = 0; i < 1500; ++i)
        bytes += std::to_string(i % 10) + "," + std::to_string((i * 7 + 3) % 12) + "," + std::to_string(i) + "\n";
    context_.parameters["url"] = PropertyValue(writeFile("e.csv", bytes));
    const std::string load = "LOAD CSV WITH HEADERS FROM $url AS row "
                             "MATCH (a:P {id: toInteger(row.src)}), (b:P {id: toInteger(row.dst)}) "
                             "CREATE (a)-[:K {w: toInteger(row.w)}]->(b)";
    // Each end must show its own lookup in the plan details, thus two. EXPLAIN must not run the
    // load, or the count and the sum below would be too high.
    int seeks = 0;
    for (const std::string &detail : strings(query("EXPLAIN " + load), "details"))
        seeks += detail.find(" per row)") != std::string::npos ? 1 : 0;
    EXPECT_EQ(seeks, 2);
    query(load);
    // Ids 10 and 11 do not exist: 2 of every 12 records link nothing.
    int expected = 0;
    int64_t weights = 0;
    // 7 and 12 share no factor, so 12 consecutive records hit each target once. 1500 records are
    // 125 such rounds with 10 hits each, which makes 1250 edges.
    for (int i = 0; i < 1500; ++i)
        if ((i * 7 + 3) % 12 < 10) {
            ++expected;
            weights += i;
        }
    // w is the record number, so the right ends of an edge can be recomputed from it. This count
    // ignores edges with wrong ends; the sum over all edges below would expose them.
    EXPECT_EQ(strings(query("MATCH (a:P)-[k:K]->(b:P) WHERE k.w % 10 = a.id AND (k.w * 7 + 3) % 12 = b.id "
                            "RETURN count(k) AS c, sum(k.w) AS s"),
                      "c"),
              Strings{std::to_string(expected)});
    EXPECT_EQ(strings(query("MATCH ()-[k:K]->() RETURN sum(k.w) AS s"), "s"), Strings{std::to_string(weights)});
}

TEST_F(CsvFileTest, EachInputRowReadsItsOwnSource) {
    context_.parameters["a"] = PropertyValue(writeFile("a.csv", "1\n2\n"));
    context_.parameters["b"] = PropertyValue(writeFile("b.csv", "3\n"));
    std::vector<std::string> columns;
    // The repeated $a has to be read again from its first record, and the rows stay grouped by
    // input row in list order.
    const auto rows = query("UNWIND [$a, $b, $a] AS f LOAD CSV FROM f AS r RETURN f, r", &columns);
    EXPECT_EQ(columns, (std::vector<std::string>{"f", "r"}));
    std::vector<std::string> seen;
    for (const auto &row : rows)
        seen.push_back(row.getValue("f")->asString().substr(dir_.path().string().size() + 1) + ":" +
                       listFields(*row.getValue("r"))[0]);
    EXPECT_EQ(seen, (std::vector<std::string>{"a.csv:1", "a.csv:2", "b.csv:3", "a.csv:1", "a.csv:2"}));
}

TEST_F(CsvFileTest, EveryRecordTicksTheGuard) {
    std::string bytes;
    for (int i = 0; i < 2000; ++i)
        bytes += "x\n";
    const std::string path = writeFile("slow.csv", bytes);
    QueryGuard guard(1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    context_.guard = &guard;
    LoadCsvOperator load(nullptr, std::make_shared<expressions::LiteralExpression>(path), "r", false, ",");
    // One batch of 1000 records: only per-record ticks can reach the guard's
    // check, which runs every 1024th tick.
    EXPECT_THROW(run(load), QueryTimeoutException);
    // Tick 1024 lies beyond the first 1000 records, whereas one tick per batch would come nowhere
    // near it with 2000 records.
    EXPECT_GE(guard.ticks(), 1024u);
}

} // namespace
} // namespace graph::query::testing
