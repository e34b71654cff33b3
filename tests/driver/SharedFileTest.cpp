// One database file used by several processes, handles and threads through the
// C API: a second process is locked out, handles of one process share the
// database but not their transactions, close and pool resizing wait for or
// survive running statements.
#include "DriverDatabase.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace qob::testing {
namespace {

Outcome openOutcome(const std::string &path, qob_driver_db **db) {
    return outcomeOf([&](qob_driver_error **error) { return qob_driver_db_open(path.c_str(), db, error); });
}

// The single cell of a one-row, one-column answer ("" when it is not one).
std::string single(qob_driver_db *db, const std::string &text) {
    const Ran ran = runOn(db, text);
    return ran.rows.size() == 1 && ran.rows[0].size() == 1 ? ran.rows[0][0] : "";
}

std::string countOf(qob_driver_db *db, const char *label) {
    return single(db, std::string("MATCH (n:") + label + ") RETURN count(n) AS c");
}

// A child process opens the file, commits nodes and reports how many; then it
// closes when told to (or is killed). The parent's open is refused while the
// child holds the file and succeeds once it closed or died, with every commit.
TEST(SharedFileTest, ASecondProcessIsRefusedUntilTheFirstClosesOrDies) {
    constexpr std::int32_t kCommits = 12;
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "killed with SIGKILL" : "closed");
        graph::testing::TempDir dir;
        const std::string path = dir.file("locked.qob");
        int toParent[2], toChild[2];
        ASSERT_EQ(pipe(toParent), 0);
        ASSERT_EQ(pipe(toChild), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(toParent[0]);
            close(toChild[1]);
            qob_driver_db *db = nullptr;
            std::int32_t report = -1;
            if (qob_driver_db_open(path.c_str(), &db, nullptr) == 0) {
                for (report = 0; report < kCommits; ++report) {
                    std::uint64_t id = 0;
                    if (qob_driver_db_create_node(db, "P", nullptr, &id, nullptr) != 0)
                        break;
                }
            }
            if (write(toParent[1], &report, sizeof report) != sizeof report)
                _exit(2);
            char command = 0;
            if (read(toChild[0], &command, 1) != 1)
                _exit(3);
            report = qob_driver_db_close(db, nullptr);
            _exit(write(toParent[1], &report, sizeof report) == sizeof report ? 0 : 4);
        }
        close(toParent[1]);
        close(toChild[0]);
        std::int32_t committed = 0;
        ASSERT_EQ(read(toParent[0], &committed, sizeof committed), static_cast<ssize_t>(sizeof committed));
        ASSERT_EQ(committed, kCommits);

        qob_driver_db *db = nullptr;
        const Outcome refused = openOutcome(path, &db);
        EXPECT_EQ(refused.status, QOB_DRIVER_OPEN_FAILED);
        EXPECT_NE(refused.message.find("in use"), std::string::npos) << refused.message;
        EXPECT_EQ(db, nullptr);

        if (kill) {
            ::kill(child, SIGKILL);
        } else {
            ASSERT_EQ(write(toChild[1], "c", 1), 1);
            std::int32_t closed = -1;
            ASSERT_EQ(read(toParent[0], &closed, sizeof closed), static_cast<ssize_t>(sizeof closed));
            EXPECT_EQ(closed, 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(toParent[0]);
        close(toChild[1]);

        ASSERT_EQ(openOutcome(path, &db), ok());
        EXPECT_EQ(countOf(db, "P"), std::to_string(kCommits));
        EXPECT_EQ(qob_driver_db_close(db, nullptr), 0);
    }
}

// A child made by fork() after the open copies the parent's registry of open
// files and its handles: its own open of the file is refused as in any other
// process, and the inherited handle refuses statements and close, so the
// parent's file takes no write from the child.
TEST(SharedFileTest, AForkedChildNeitherOpensNorUsesItsParentsFile) {
    DriverDatabase database;
    ASSERT_EQ(database.run("UNWIND range(1, 1000) AS i CREATE (:P {i: i})").outcome, ok());
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toParent[0]);
        qob_driver_db *own = nullptr;
        const Outcome open = openOutcome(database.path(), &own);
        const Outcome statement = runOn(database.get(), "CREATE (:Child)").outcome;
        const Outcome closed =
            outcomeOf([&](qob_driver_error **error) { return qob_driver_db_close(database.get(), error); });
        std::string report;
        for (const Outcome &o : {open, statement, closed})
            report += std::to_string(o.status) + " " + o.message + "\n";
        if (own != nullptr)
            report += "opened\n";
        const bool sent = write(toParent[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        _exit(sent ? 0 : 2);
    }
    close(toParent[1]);
    std::string report;
    char buffer[512];
    for (ssize_t got; (got = read(toParent[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(got));
    close(toParent[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;

    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = report.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(report.substr(at, end - at));
    ASSERT_EQ(lines.size(), 3u) << report;
    EXPECT_EQ(lines[0].rfind(std::to_string(QOB_DRIVER_OPEN_FAILED) + " Database file is in use", 0), 0u) << lines[0];
    for (const std::string &line : {lines[1], lines[2]})
        EXPECT_EQ(line.rfind(std::to_string(QOB_DRIVER_INVALID_ARGUMENT) + " handle belongs to the process", 0), 0u)
            << line;

    ASSERT_EQ(database.run("CREATE (:Q)").outcome, ok());
    database.reopen();
    EXPECT_EQ(single(database.get(), "MATCH (n:P) RETURN count(n) + sum(n.i) AS c"), std::to_string(1000 + 500500));
    EXPECT_EQ(countOf(database.get(), "Q"), "1");
    EXPECT_EQ(countOf(database.get(), "Child"), "0");
}

// Two handles on one file, one per thread. While the first holds an open
// transaction with a write in it, the second handle's statement waits for it
// instead of joining it (a read does not see the write) and survives the
// first's rollback.
TEST(SharedFileTest, HandlesKeepTheirOwnTransactions) {
    struct Case {
        std::string name;
        std::string seed;      // committed first, on the second handle
        std::string statement; // on the second handle while the first's transaction is open
        std::string check;     // afterwards, on both handles
        std::string expected;  // a cell the check must answer
    };
    const auto cases = [](const std::string &tag) {
        return std::vector<Case>{
            {"read", "", "MATCH (n:Mark) RETURN count(n) AS c", "MATCH (n:Mark) RETURN count(n) AS c", "0"},
            {"CREATE", "", "CREATE (:Made" + tag + ")", "MATCH (n:Made" + tag + ") RETURN count(n) AS c", "1"},
            {"DELETE", "CREATE (:Victim" + tag + ")", "MATCH (n:Victim" + tag + ") DELETE n",
             "MATCH (n:Victim" + tag + ") RETURN count(n) AS c", "0"},
            {"MERGE", "CREATE (:Counter" + tag + " {n: 0})", "MERGE (c:Counter" + tag + ") SET c.n = c.n + 1",
             "MATCH (c:Counter" + tag + ") RETURN c.n AS n", "1"},
            {"schema", "", "CREATE INDEX made" + tag + " FOR (n:Made" + tag + ") ON (n.k" + tag + ")", "SHOW INDEXES",
             "made" + tag},
        };
    };
    DriverDatabase database;
    qob_driver_db *first = database.get();
    qob_driver_db *second = nullptr;
    ASSERT_EQ(openOutcome(database.path(), &second), ok());

    for (const bool driverTransaction : {false, true}) {
        SCOPED_TRACE(driverTransaction ? "driver transaction" : "Cypher BEGIN");
        for (const Case &c : cases(driverTransaction ? "D" : "B")) {
            SCOPED_TRACE(c.name);
            if (!c.seed.empty()) {
                ASSERT_EQ(runOn(second, c.seed).outcome, ok());
            }
            qob_driver_txn *txn = nullptr;
            if (driverTransaction) {
                ASSERT_EQ(qob_driver_txn_begin(first, &txn, nullptr), 0);
                ASSERT_EQ(database.runIn(txn, "CREATE (:Mark)").outcome, ok());
            } else {
                ASSERT_EQ(runOn(first, "BEGIN").outcome, ok());
                ASSERT_EQ(runOn(first, "CREATE (:Mark)").outcome, ok());
            }
            EXPECT_EQ(countOf(first, "Mark"), "1") << "the handle's own statements join its transaction";
            Ran answer;
            std::thread other([&] { answer = runOn(second, c.statement); });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (driverTransaction) {
                EXPECT_EQ(qob_driver_txn_rollback(txn, nullptr), 0);
                EXPECT_EQ(qob_driver_txn_close(txn, nullptr), 0);
            } else {
                EXPECT_EQ(runOn(first, "ROLLBACK").outcome, ok());
            }
            other.join();
            ASSERT_EQ(answer.outcome, ok());
            for (qob_driver_db *db : {first, second}) {
                const Ran check = runOn(db, c.check);
                ASSERT_EQ(check.outcome, ok());
                EXPECT_TRUE(std::any_of(check.rows.begin(), check.rows.end(), [&](const auto &row) {
                    return std::find(row.begin(), row.end(), c.expected) != row.end();
                })) << c.check;
                EXPECT_EQ(countOf(db, "Mark"), "0");
            }
        }
    }

    // Commits of either handle are seen by the other; closing one leaves the
    // other working; a reopen after both closed finds every commit.
    ASSERT_EQ(runOn(first, "CREATE (:One)").outcome, ok());
    ASSERT_EQ(runOn(second, "CREATE (:Two)").outcome, ok());
    EXPECT_EQ(countOf(second, "One"), "1");
    EXPECT_EQ(countOf(first, "Two"), "1");
    ASSERT_EQ(qob_driver_db_close(second, nullptr), 0);
    ASSERT_EQ(runOn(first, "CREATE (:Three)").outcome, ok());
    database.reopen();
    for (const char *label : {"One", "Two", "Three", "MadeB", "MadeD"})
        EXPECT_EQ(countOf(database.get(), label), "1") << label;
    EXPECT_EQ(countOf(database.get(), "Mark"), "0");
}

// A begin on a handle whose own transaction is open fails at once instead of
// waiting out the lock time-out behind it.
TEST(SharedFileTest, ABeginOnAHandleWithAnOpenTransactionFailsAtOnce) {
    enum Begin { Cypher, ReadWrite, ReadOnly };
    struct Case {
        const char *name;
        Begin open;
        Begin again;
    };
    const Case cases[] = {
        {"BEGIN, BEGIN", Cypher, Cypher},           {"BEGIN, driver begin", Cypher, ReadWrite},
        {"BEGIN, read-only begin", Cypher, ReadOnly}, {"driver begin, BEGIN", ReadWrite, Cypher},
        {"driver begin twice", ReadWrite, ReadWrite}, {"driver then read-only", ReadWrite, ReadOnly},
        {"read-only then driver", ReadOnly, ReadWrite}, {"read-only then BEGIN", ReadOnly, Cypher},
    };
    DriverDatabase database;
    const auto begin = [&](Begin kind, qob_driver_txn **txn) -> Outcome {
        if (kind == Cypher)
            return database.run("BEGIN").outcome;
        return outcomeOf([&](qob_driver_error **error) {
            return kind == ReadOnly ? qob_driver_txn_begin_read_only(database.get(), txn, error)
                                    : qob_driver_txn_begin(database.get(), txn, error);
        });
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qob_driver_txn *txn = nullptr;
        qob_driver_txn *second = nullptr;
        ASSERT_EQ(begin(c.open, &txn), ok());
        // The handle's own answer, not the lock's time-out after a wait.
        const Outcome again = begin(c.again, &second);
        EXPECT_EQ(again.status, QOB_DRIVER_TRANSACTION_ERROR) << again.message;
        EXPECT_TRUE(again.message == "A transaction is already open on this database handle" ||
                    again.message == "Nested transactions are not supported: transaction already active")
            << again.message;
        EXPECT_EQ(second, nullptr);
        if (txn)
            EXPECT_EQ(qob_driver_txn_close(txn, nullptr), 0);
        else
            EXPECT_EQ(database.run("ROLLBACK").outcome, ok());
    }
    bool active = true;
    EXPECT_EQ(qob_driver_db_has_active_transaction(database.get(), &active, nullptr), 0);
    EXPECT_FALSE(active);
}

// A handle's open read-only transaction holds the database for reading: the
// handle's own write statements fail at once (they would wait for
// themselves), its reads go on, and another handle's write waits for the
// transaction to end, then runs.
TEST(SharedFileTest, AReadOnlyTransactionRefusesItsHandlesWritesAndHoldsOtherHandlesWrites) {
    DriverDatabase database;
    qob_driver_db *first = database.get();
    qob_driver_db *second = nullptr;
    ASSERT_EQ(openOutcome(database.path(), &second), ok());
    ASSERT_EQ(runOn(first, "CREATE (:Seed)").outcome, ok());

    qob_driver_txn *reader = nullptr;
    ASSERT_EQ(qob_driver_txn_begin_read_only(first, &reader, nullptr), 0);
    for (const char *write : {"CREATE (:Mine)", "MATCH (n:Seed) SET n.k = 1", "CREATE INDEX mine FOR (n:Mine) ON (n.k)"}) {
        SCOPED_TRACE(write);
        // Refused, not the lock wait's time-out: the handle does not wait on itself.
        const Outcome refused = runOn(first, write).outcome;
        EXPECT_EQ(refused.status, QOB_DRIVER_READ_ONLY_VIOLATION);
        EXPECT_NE(refused.message.find("the handle's transaction is read-only"), std::string::npos) << refused.message;
    }
    EXPECT_EQ(countOf(first, "Seed"), "1") << "reads of the handle go on";

    Ran other;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        other = runOn(second, "CREATE (:Theirs)");
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done) << "another handle's write waits for the read-only transaction";
    EXPECT_EQ(qob_driver_txn_commit(reader, nullptr), 0);
    EXPECT_EQ(qob_driver_txn_close(reader, nullptr), 0);
    writer.join();
    EXPECT_EQ(other.outcome, ok());
    EXPECT_EQ(runOn(first, "CREATE (:Mine)").outcome, ok()) << "writes run once the transaction ended";
    EXPECT_EQ(countOf(first, "Theirs"), "1");
    EXPECT_EQ(countOf(second, "Mine"), "1");
    ASSERT_EQ(qob_driver_db_close(second, nullptr), 0);
}

// Close while another thread's statement runs: close waits for it, the
// statement answers in full, and calls on the closed handle are refused
// without touching it.
TEST(SharedFileTest, CloseWaitsForARunningStatement) {
    graph::testing::TempDir dir;
    const std::string path = dir.file("close.qob");
    for (int round = 0; round < 3; ++round) {
        qob_driver_db *db = nullptr;
        ASSERT_EQ(openOutcome(path, &db), ok());
        std::atomic<bool> started{false};
        Ran answer;
        std::thread statement([&] {
            started = true;
            answer = runOn(db, "UNWIND range(1, 20000) AS x WITH x WHERE x % 2 = 0 RETURN count(x) AS c");
        });
        while (!started)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(qob_driver_db_close(db, nullptr), 0);
        statement.join();
        // A close that came before the statement got in (a loaded machine)
        // refuses it whole; one that came after waited for its rows.
        const Outcome closed = failed(QOB_DRIVER_INVALID_ARGUMENT, "database handle is closed or invalid");
        if (answer.outcome != closed) {
            EXPECT_EQ(answer.outcome, ok());
            EXPECT_EQ(answer.rows, (std::vector<std::vector<std::string>>{{"10000"}}));
        }
        EXPECT_EQ(runOn(db, "RETURN 1").outcome, closed);
        EXPECT_EQ(outcomeOf([&](qob_driver_error **error) { return qob_driver_db_close(db, error); }), closed);
    }
}

// The same for a transaction handle: its close waits for the statement another
// thread runs in it and rolls it back; every call on the closed handle, a second
// close included, is refused without touching it. A finalized transaction
// closes fine after its database handle is gone.
TEST(SharedFileTest, TransactionCloseWaitsAndClosedTransactionsAreRefused) {
    DriverDatabase database;
    qob_driver_txn *txn = nullptr;
    ASSERT_EQ(qob_driver_txn_begin(database.get(), &txn, nullptr), QOB_DRIVER_OK);
    std::atomic<bool> started{false};
    Ran answer;
    std::thread statement([&] {
        started = true;
        answer = database.runIn(txn, "UNWIND range(1, 20000) AS x CREATE (:W {x: x}) RETURN count(x) AS c");
    });
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(qob_driver_txn_close(txn, nullptr), QOB_DRIVER_OK);
    statement.join();
    // On a loaded machine the close may come before the statement got in; then
    // the statement is refused whole. Either way nothing of it stays.
    const Outcome closed = failed(QOB_DRIVER_INVALID_ARGUMENT, "transaction handle is closed or invalid");
    EXPECT_TRUE(answer.outcome == ok() || answer.outcome == closed) << answer.outcome.message;
    EXPECT_EQ(countOf(database.get(), "W"), "0");

    qob_driver_result *result = nullptr;
    EXPECT_EQ(outcomeOf([&](auto e) { return qob_driver_txn_execute(txn, "RETURN 1", nullptr, &result, e); }),
              closed);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(outcomeOf([&](auto e) { return qob_driver_txn_commit(txn, e); }), closed);
    EXPECT_EQ(outcomeOf([&](auto e) { return qob_driver_txn_rollback(txn, e); }), closed);
    EXPECT_EQ(outcomeOf([&](auto e) { return qob_driver_txn_close(txn, e); }), closed);

    qob_driver_db *second = nullptr;
    ASSERT_EQ(openOutcome(database.path(), &second), ok());
    qob_driver_txn *committed = nullptr;
    ASSERT_EQ(qob_driver_txn_begin(second, &committed, nullptr), QOB_DRIVER_OK);
    ASSERT_EQ(database.runIn(committed, "CREATE (:W)").outcome, ok());
    ASSERT_EQ(qob_driver_txn_commit(committed, nullptr), QOB_DRIVER_OK);
    ASSERT_EQ(qob_driver_db_close(second, nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(outcomeOf([&](auto e) { return qob_driver_txn_commit(committed, e); }),
              failed(QOB_DRIVER_TRANSACTION_ERROR, "transaction is already finalized"));
    EXPECT_EQ(qob_driver_txn_close(committed, nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(countOf(database.get(), "W"), "1");
}

// Resizing the thread pool while parallel scans run: every scan answers in full.
TEST(SharedFileTest, PoolResizeWhileScansRun) {
    DriverDatabase database;
    ASSERT_EQ(database.run("UNWIND range(1, 6000) AS i CREATE (:S {i: i})").outcome, ok());
    ASSERT_EQ(qob_driver_db_set_thread_pool_size(database.get(), 4, nullptr), 0);
    std::atomic<bool> done{false};
    std::atomic<int> scans{0}, wrong{0};
    std::vector<std::thread> scanners;
    for (int t = 0; t < 3; ++t)
        scanners.emplace_back([&] {
            while (!done) {
                if (single(database.get(), "MATCH (n) WHERE n.i > 0 RETURN count(n) AS c") != "6000")
                    ++wrong;
                ++scans;
            }
        });
    for (const std::uint32_t size : {1u, 8u, 2u, 0u, 3u, 1u, 4u, 6u}) {
        EXPECT_EQ(qob_driver_db_set_thread_pool_size(database.get(), size, nullptr), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    done = true;
    for (auto &scanner : scanners)
        scanner.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(scans.load(), 0);
}

// Every spelling of one file reaches the one open database: a bare relative
// name before the file exists and after, and its absolute path. A hard link is
// another name for the open file, refused as such.
TEST(SharedFileTest, OneFileUnderManyNames) {
    graph::testing::TempDir dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    qob_driver_db *first = nullptr, *second = nullptr, *third = nullptr, *linked = nullptr;
    EXPECT_EQ(openOutcome("y.qob", &first), ok());
    EXPECT_EQ(openOutcome("y.qob", &second), ok());
    EXPECT_EQ(openOutcome(dir.file("y.qob"), &third), ok());
    if (first && second && third) {
        EXPECT_EQ(runOn(first, "CREATE (:Named)").outcome, ok());
        EXPECT_EQ(countOf(second, "Named"), "1");
        EXPECT_EQ(countOf(third, "Named"), "1");
    }
    std::filesystem::create_hard_link(dir.file("y.qob"), dir.file("z.qob"));
    const Outcome refused = openOutcome("z.qob", &linked);
    EXPECT_EQ(refused.code, QOB_DRIVER_OPEN_FAILED);
    EXPECT_NE(refused.message.find("already open in this process under another name"), std::string::npos)
        << refused.message;
    for (qob_driver_db *db : {first, second, third})
        EXPECT_EQ(qob_driver_db_close(db, nullptr), 0);
    std::filesystem::current_path(before);
}

} // namespace
} // namespace qob::testing
