// Runs against the shared library a host links, through the C API alone: a
// failing statement must come back as an error in every build type, inside a
// transaction as well as outside, and the transaction must go on.
#include "qob_driver.h"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// What a statement came back with: the status of the execute call, the error text if there was
// one, and the first cell of each row in row order, as text.
struct Answer {
    int status;
    std::string message;
    std::vector<std::string> firstColumn;
};

// Tries the cell as an integer first, then as a string; a cell that is neither gives "?", so an
// expectation on it fails visibly instead of matching by chance. The text is copied into the
// returned string, so it outlives the row it came from.
std::string cellText(qob_driver_result *result) {
    int64_t number = 0;
    if (qob_driver_result_get_int64(result, 0, &number, nullptr) == QOB_DRIVER_OK)
        return std::to_string(number);
    const char *text = nullptr;
    if (qob_driver_result_get_string(result, 0, &text, nullptr) == QOB_DRIVER_OK && text)
        return text;
    return "?";
}

// Takes the call to make as a function of the two out-pointers, so the handle and the transaction
// road share one way of reading rows and freeing what came back.
template <typename Execute>
Answer answerOf(Execute &&execute) {
    qob_driver_result *result = nullptr;
    qob_driver_error *error = nullptr;
    // The order inside the braces matters: a braced list is evaluated left to right, so execute
    // has filled error before the message is read from it. The message is copied here, ahead of
    // the free below.
    Answer answer{execute(&result, &error), error ? qob_driver_error_message(error) : "", {}};
    if (result) {
        while (qob_driver_result_next(result, nullptr) == QOB_DRIVER_ROW)
            answer.firstColumn.push_back(cellText(result));
        qob_driver_result_free(result);
    }
    qob_driver_error_free(error);
    return answer;
}

Answer run(qob_driver_db *db, const char *text) {
    return answerOf([&](qob_driver_result **result, qob_driver_error **error) {
        return qob_driver_db_execute(db, text, nullptr, result, error);
    });
}

Answer runIn(qob_driver_txn *txn, const char *text) {
    return answerOf([&](qob_driver_result **result, qob_driver_error **error) {
        return qob_driver_txn_execute(txn, text, nullptr, result, error);
    });
}

// One row of the table below. The statement is a std::string and not a pointer because one case
// builds its text at run time, and the table has to own it.
struct FailingCase {
    const char *name;
    const char *setup; // run before the transaction, or null
    std::string statement;
    // The start the header promises for the kind, so a host can tell a
    // time-out from a constraint without parsing more; otherwise a part.
    const char *start;
    const char *part;
};

// Gives "RETURN " followed by 300 opening and 300 closing brackets. They balance, so the depth is
// what the parser has to object to.
std::string nestedTooDeeply() { return "RETURN " + std::string(300, '[') + std::string(300, ']'); }

// Each statement fails in its own way; every one is an execution error (201),
// and the kinds the header names start with their fixed text.
const FailingCase kCases[] = {
    {"ConstraintViolation", nullptr, "UNWIND [2, 3, 1] AS i CREATE (:K {id: i})", "Constraint violation: ", ""},
    {"DivisionByZero", nullptr, "RETURN 1 / 0", "", "zero"},
    {"MissingParameter", nullptr, "RETURN $missing", "", "missing"},
    {"UnknownFunction", nullptr, "RETURN noSuchFunction(1)", "Plan generation failed: ", "noSuchFunction"},
    {"UnknownVariable", nullptr, "MATCH (n:K) RETURN m", "Plan generation failed: ", "m"},
    {"UndefinedInsideExists", nullptr, "MATCH (n:K) WHERE exists((m)-->()) RETURN n", "Plan generation failed: ",
     "Undefined variable: m"},
    {"UndefinedBackQuotedName", nullptr, "MATCH (n:K) RETURN coalesce(` n`, 5)", "Plan generation failed: ",
     "Undefined variable:  n"},
    {"AggregateInsideAList", nullptr, "UNWIND [1, 2] AS y RETURN [collect(y)]", "Plan generation failed: ",
     "collect"},
    {"AggregateInsideAMap", nullptr, "MATCH (n:K) RETURN {c: count(n)}", "Plan generation failed: ", "count"},
    {"AggregateInsideASlice", nullptr, "UNWIND [1, 2] AS y RETURN collect(y)[0]", "Plan generation failed: ",
     "collect"},
    {"TypeError", nullptr, "UNWIND [1] AS x RETURN x + {a: 1}", "", ""},
    {"ProcedureArgumentType", nullptr, "CALL dbms.getConfig(1)", "", "dbms.getConfig(key :: STRING)"},
    {"TemporalComponent", nullptr, "RETURN duration('P1D').hours", "", "DURATION has no component 'hours'"},
    {"DateText", nullptr, "RETURN date('2015-07-21 junk')", "", "Invalid date"},
    {"SyntaxError", nullptr, "RETURN (", "Syntax Error at line ", ""},
    {"TimeOut", "CALL dbms.setConfig('query.timeout_ms', 1000)",
     "UNWIND range(1, 100000) AS a UNWIND range(1, 100000) AS b RETURN count(*)", "Query exceeded timeout of ", ""},
    {"MemoryLimit", "CALL dbms.setConfig('query.max_memory_mb', 32)",
     "UNWIND range(1, 10000000) AS x RETURN collect(x)", "Query exceeded memory limit of ", ""},
    {"NestedTooDeeply", nullptr, nestedTooDeeply(), "Query is nested too deeply", ""},
};

// Runs each test below once per case. GoogleTest builds a new fixture for every run, so each
// starts from its own directory and database holding a unique constraint on K.id and one node with
// id 1.
class FailingStatement : public ::testing::TestWithParam<FailingCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(qob_driver_db_open(dir_.file("db.qob").c_str(), &db_, nullptr), QOB_DRIVER_OK);
        ASSERT_EQ(run(db_, "CREATE CONSTRAINT c FOR (n:K) REQUIRE n.id IS UNIQUE").status, QOB_DRIVER_OK);
        ASSERT_EQ(run(db_, "CREATE (:K {id: 1})").status, QOB_DRIVER_OK);
        // Runs last, so the constraint and the first node are made before a case lowers the time
        // or memory limit.
        if (GetParam().setup) {
            ASSERT_EQ(run(db_, GetParam().setup).status, QOB_DRIVER_OK);
        }
    }
    void TearDown() override { qob_driver_db_close(db_, nullptr); }

    // Checks the code and the text together. The text must be there, must begin with the case's
    // start and must contain its part somewhere.
    void expectFailure(const Answer &answer) const {
        EXPECT_EQ(answer.status, QOB_DRIVER_EXECUTION_ERROR) << answer.message;
        EXPECT_FALSE(answer.message.empty());
        // A search backwards from position 0 can match only at position 0, so this is a prefix
        // test; a mismatch gives npos.
        EXPECT_EQ(answer.message.rfind(GetParam().start, 0), 0u) << answer.message;
        EXPECT_NE(answer.message.find(GetParam().part), std::string::npos) << answer.message;
    }

    // Shows what a failure left behind. The constraint case creates ids 2 and 3 before 1 collides
    // with the node from SetUp, so a statement undone only in part would show up here as an extra
    // 2 or 3. The ordering makes the list comparable.
    std::vector<std::string> ids() const { return run(db_, "MATCH (n:K) RETURN n.id ORDER BY n.id").firstColumn; }

    graph::testing::TempDir dir_;
    qob_driver_db *db_ = nullptr;
};

// Without a transaction the failed statement must leave the data as SetUp made it, and the handle
// must take the next statement.
TEST_P(FailingStatement, OutsideATransaction) {
    expectFailure(run(db_, GetParam().statement.c_str()));
    EXPECT_EQ(run(db_, "RETURN 1").status, QOB_DRIVER_OK);
    EXPECT_EQ(ids(), std::vector<std::string>{"1"});
}

// Here the transaction belongs to the handle. Node 5 is written before the failure and node 6
// after it: losing 5 would mean the failure rolled back more than its own statement, and an error
// at 6 or at COMMIT would mean it ended the transaction.
TEST_P(FailingStatement, AfterCypherBegin) {
    ASSERT_EQ(run(db_, "BEGIN").status, QOB_DRIVER_OK);
    ASSERT_EQ(run(db_, "CREATE (:K {id: 5})").status, QOB_DRIVER_OK);
    expectFailure(run(db_, GetParam().statement.c_str()));
    ASSERT_EQ(run(db_, "CREATE (:K {id: 6})").status, QOB_DRIVER_OK);
    ASSERT_EQ(run(db_, "COMMIT").status, QOB_DRIVER_OK);
    EXPECT_EQ(ids(), (std::vector<std::string>{"1", "5", "6"}));
}

// The same sequence with the transaction held in an object of its own. The final read goes through
// db_, so 5 and 6 appear only if the commit made them visible outside txn.
TEST_P(FailingStatement, InsideADriverTransaction) {
    qob_driver_txn *txn = nullptr;
    ASSERT_EQ(qob_driver_txn_begin(db_, &txn, nullptr), QOB_DRIVER_OK);
    ASSERT_EQ(runIn(txn, "CREATE (:K {id: 5})").status, QOB_DRIVER_OK);
    expectFailure(runIn(txn, GetParam().statement.c_str()));
    ASSERT_EQ(runIn(txn, "CREATE (:K {id: 6})").status, QOB_DRIVER_OK);
    ASSERT_EQ(qob_driver_txn_commit(txn, nullptr), QOB_DRIVER_OK);
    qob_driver_txn_close(txn, nullptr);
    EXPECT_EQ(ids(), (std::vector<std::string>{"1", "5", "6"}));
}

// The case name becomes part of the test name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FailingStatement, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FailingCase> &info) { return info.param.name; });

// Failures the header gives codes of their own: a host retries or reports
// on the code alone.
TEST(SharedLibraryTest, TransactionStateReadOnlyAndArgumentFailuresHaveTheirCodes) {
    graph::testing::TempDir dir;
    qob_driver_db *db = nullptr;
    ASSERT_EQ(qob_driver_db_open(dir.file("db.qob").c_str(), &db, nullptr), QOB_DRIVER_OK);

    // No transaction is open yet, so there is nothing to commit or roll back.
    EXPECT_EQ(run(db, "COMMIT").status, QOB_DRIVER_TRANSACTION_ERROR);
    EXPECT_EQ(run(db, "ROLLBACK").status, QOB_DRIVER_TRANSACTION_ERROR);
    ASSERT_EQ(run(db, "BEGIN").status, QOB_DRIVER_OK);
    // The second BEGIN is refused but must not end the first: the CREATE and COMMIT that follow
    // still succeed and leave the single T node counted further down.
    EXPECT_EQ(run(db, "BEGIN").status, QOB_DRIVER_TRANSACTION_ERROR);
    EXPECT_EQ(run(db, "CREATE (:T)").status, QOB_DRIVER_OK) << "the transaction goes on";
    ASSERT_EQ(run(db, "COMMIT").status, QOB_DRIVER_OK);

    qob_driver_txn *reader = nullptr;
    ASSERT_EQ(qob_driver_txn_begin_read_only(db, &reader, nullptr), QOB_DRIVER_OK);
    const Answer inReader = runIn(reader, "CREATE (:T)");
    EXPECT_EQ(inReader.status, QOB_DRIVER_READ_ONLY_VIOLATION) << inReader.message;
    // While the reader is open, a write through the handle is refused with the same code as one
    // inside the reader. Both counts of T staying at 1 shows that neither write took effect.
    const Answer besideReader = run(db, "CREATE (:T)");
    EXPECT_EQ(besideReader.status, QOB_DRIVER_READ_ONLY_VIOLATION) << besideReader.message;
    EXPECT_EQ(runIn(reader, "MATCH (t:T) RETURN count(t)").firstColumn, std::vector<std::string>{"1"});
    qob_driver_txn_close(reader, nullptr);

    // A null text must come back as a code.
    EXPECT_EQ(run(db, nullptr).status, QOB_DRIVER_INVALID_ARGUMENT);
    EXPECT_EQ(run(db, "MATCH (t:T) RETURN count(t)").firstColumn, std::vector<std::string>{"1"});
    qob_driver_db_close(db, nullptr);
}

// A host far bigger than the limit still runs statements: the limit counts
// what a statement adds, and the one that passes it leaves the next one,
// and the call that raises the limit, free to run.
TEST(SharedLibraryTest, MemoryLimitCountsWhatTheStatementAdds) {
    graph::testing::TempDir dir;
    qob_driver_db *db = nullptr;
    ASSERT_EQ(qob_driver_db_open(dir.file("db.qob").c_str(), &db, nullptr), QOB_DRIVER_OK);
    ASSERT_EQ(run(db, "CALL dbms.setConfig('query.max_memory_mb', 16)").status, QOB_DRIVER_OK);
    // Four times the 16 MB limit, held while the statements run: if the limit were measured
    // against the whole process, even RETURN 1 would fail.
    const std::vector<char> host(64u << 20, 'h'); // written, so resident

    EXPECT_EQ(run(db, "RETURN 1").firstColumn, std::vector<std::string>{"1"});
    // Ten million collected values in 16 MB would leave less than two bytes for each, so this has
    // to pass the limit.
    const Answer tooBig = run(db, "UNWIND range(1, 10000000) AS x RETURN collect(x)");
    EXPECT_EQ(tooBig.status, QOB_DRIVER_EXECUTION_ERROR);
    // The prefix stops before the amount used, which is not fixed.
    EXPECT_EQ(tooBig.message.rfind("Query exceeded memory limit of 16MB (query used: ", 0), 0u) << tooBig.message;
    EXPECT_EQ(run(db, "RETURN 2").firstColumn, std::vector<std::string>{"2"});
    EXPECT_EQ(run(db, "CALL dbms.setConfig('query.max_memory_mb', 1024)").status, QOB_DRIVER_OK);
    EXPECT_EQ(run(db, "UNWIND range(1, 200000) AS x RETURN size(collect(x))").firstColumn,
              std::vector<std::string>{"200000"});
    EXPECT_EQ(host[host.size() / 2], 'h');
    qob_driver_db_close(db, nullptr);
}

// A zero-length entry in the unwind table can hide the entry of the code at
// the same address, and an exception passing through that code then aborts.
TEST(SharedLibraryTest, UnwindTableHasNoEmptyEntries) {
    const std::string command = std::string("readelf --debug-dump=frames '") + QOB_DRIVER_LIBRARY + "' 2>/dev/null";
    // The deleter closes the pipe on every way out, including the early return of a failed ASSERT.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::size_t entries = 0;
    char line[4096];
    while (fgets(line, sizeof line, pipe.get())) {
        const std::string text(line);
        // Only lines with both marks describe a code range. In "pc=1000..1020" the start is the
        // text between "pc=" and the dots, and the end is what follows them; equal texts mean a
        // range of length zero.
        const std::size_t at = text.find(" FDE ");
        const std::size_t range = text.find("pc=");
        if (at == std::string::npos || range == std::string::npos)
            continue;
        ++entries;
        const std::size_t dots = text.find("..", range);
        ASSERT_NE(dots, std::string::npos) << text;
        std::string end = text.substr(dots + 2);
        // fgets keeps the line break. Left on, it would make the end differ from every start, and
        // an empty entry would pass.
        while (!end.empty() && (end.back() == '\n' || end.back() == '\r'))
            end.pop_back();
        EXPECT_NE(text.substr(range + 3, dots - range - 3), end) << "empty unwind entry: " << text;
    }
    // popen succeeds even if the shell finds no readelf, and the loop then sees no lines. This
    // floor keeps such a run from passing unchecked.
    EXPECT_GT(entries, 1000u) << "readelf listed no unwind entries";
}

} // namespace
