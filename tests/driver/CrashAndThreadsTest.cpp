#include "DriverDatabase.hpp"

#include "support/KillHarness.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qob::testing {
namespace {

std::vector<std::int64_t> idsOf(const Ran &ran) {
    std::vector<std::int64_t> ids;
    for (const auto &row : ran.rows)
        ids.push_back(std::stoll(row.at(0)));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// ids must be 0, 1, ..., n-1: a committed prefix of the writer's sequence.
bool isPrefix(const std::vector<std::int64_t> &ids) {
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] != static_cast<std::int64_t>(i))
            return false;
    return true;
}

// A child commits nodes one call at a time through the C API and is killed
// with SIGKILL; after reopening, the first call is a query, and every
// reported commit is there, through the label index and through a full scan.
TEST(CApiCrashTest, CommittedCallsSurviveSigkill) {
    graph::testing::TempDir dir;
    const std::string path = dir.file("crash.qob");
    const auto child = [&](int reportFd) {
        qob_driver_db *db = nullptr;
        if (qob_driver_db_open(path.c_str(), &db, nullptr) != 0)
            _exit(3);
        for (std::int32_t i = 0;; ++i) {
            qob_driver_params *props = nullptr;
            qob_driver_params_create(&props, nullptr);
            qob_driver_params_set_int64(props, "i", i, nullptr);
            std::uint64_t id = 0;
            const int status = qob_driver_db_create_node(db, "P", props, &id, nullptr);
            qob_driver_params_free(props);
            if (status != 0)
                _exit(4);
            if (write(reportFd, &i, sizeof i) != sizeof i)
                _exit(5);
        }
    };
    const auto outcome = graph::testing::runAndKill(child, 40, std::chrono::microseconds(1500));
    ASSERT_TRUE(outcome.killed) << "exit code " << outcome.exitCode;

    qob_driver_db *db = nullptr;
    ASSERT_EQ(qob_driver_db_open(path.c_str(), &db, nullptr), 0);
    qob_driver_result *result = nullptr;
    ASSERT_EQ(qob_driver_db_execute(db, "MATCH (n:P) RETURN n.i AS i", nullptr, &result, nullptr), 0);
    const std::vector<std::int64_t> byLabel = idsOf(drain(ok(), result));
    ASSERT_EQ(qob_driver_db_execute(db, "MATCH (n) RETURN n.i AS i", nullptr, &result, nullptr), 0);
    const std::vector<std::int64_t> byScan = idsOf(drain(ok(), result));
    EXPECT_EQ(byLabel, byScan);
    EXPECT_TRUE(isPrefix(byScan));
    // The commit in flight at the kill may or may not have made it.
    EXPECT_GE(byScan.size(), outcome.reports);
    EXPECT_LE(byScan.size(), outcome.reports + 1);
    EXPECT_EQ(qob_driver_db_close(db, nullptr), 0);
}

// Host threads read while one writes, all through the C API: every read sees
// a committed state (a prefix of the writes), never less than an earlier read.
TEST(CApiThreadsTest, ReadsSeeCommittedStatesWhileOneThreadWrites) {
    DriverDatabase database;
    constexpr int kWrites = 60;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread writer([&] {
        for (std::int64_t i = 0; i < kWrites; ++i) {
            qob_driver_params *props = nullptr;
            qob_driver_params_create(&props, nullptr);
            qob_driver_params_set_int64(props, "i", i, nullptr);
            std::uint64_t id = 0;
            if (qob_driver_db_create_node(database.get(), "P", props, &id, nullptr) != 0)
                ++failures;
            qob_driver_params_free(props);
        }
        done = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> reads{0};
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            std::size_t seen = 0;
            while (!done) {
                qob_driver_result *result = nullptr;
                if (qob_driver_db_execute(database.get(), "MATCH (n:P) RETURN n.i AS i", nullptr, &result, nullptr) !=
                    0) {
                    ++failures;
                    continue;
                }
                const std::vector<std::int64_t> ids = idsOf(drain(ok(), result));
                if (!isPrefix(ids) || ids.size() < seen)
                    ++failures;
                seen = ids.size();
                ++reads;
            }
        });
    writer.join();
    for (auto &reader : readers)
        reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(database.run("MATCH (n:P) RETURN n.i AS i").rows.size(), static_cast<std::size_t>(kWrites));
}

// Statements of one shared write transaction run one at a time. The first
// statement is held inside the statement lock; a second statement from
// another thread must not enter until it is let go.
TEST(CApiThreadsTest, StatementsOfASharedTransactionRunOneAtATime) {
    struct Case {
        const char *name;
        bool driverTransaction; // else a Cypher BEGIN
    };
    for (const Case &c : {Case{"BEGIN", false}, Case{"driver transaction", true}}) {
        SCOPED_TRACE(c.name);
        DriverDatabase database;
        qob_driver_txn *txn = nullptr;
        if (c.driverTransaction)
            ASSERT_EQ(qob_driver_txn_begin(database.get(), &txn, nullptr), 0);
        else
            ASSERT_EQ(database.run("BEGIN").outcome, ok());

        std::mutex mutex;
        std::condition_variable changed;
        int inside = 0, entered = 0, mostInside = 0;
        bool letGo = false;
        database.engine().statementHookForTesting() = [&] {
            std::unique_lock lock(mutex);
            mostInside = std::max(mostInside, ++inside);
            ++entered;
            changed.notify_all();
            // The first waits to be let go, or for a second one to get in (the fault).
            if (entered == 1)
                changed.wait(lock, [&] { return letGo || inside > 1; });
            --inside;
        };
        std::thread first([&] {
            const Ran ran = txn ? database.runIn(txn, "CREATE (:T {k: 1})") : database.run("CREATE (:T {k: 1})");
            EXPECT_EQ(ran.outcome, ok());
        });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return entered == 1; });
        }
        EXPECT_FALSE(database.get()->statementMutex.try_lock()) << "the running statement holds the lock";
        std::thread second([&] { EXPECT_EQ(database.run("CREATE (:T {k: 2})").outcome, ok()); });
        {
            std::unique_lock lock(mutex);
            EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return entered > 1; }))
                << "the second statement ran beside the first";
            letGo = true;
            changed.notify_all();
        }
        first.join();
        second.join();
        database.engine().statementHookForTesting() = nullptr;
        EXPECT_EQ(mostInside, 1);
        EXPECT_EQ(entered, 2);
        if (txn) {
            EXPECT_EQ(qob_driver_txn_commit(txn, nullptr), 0);
            EXPECT_EQ(qob_driver_txn_close(txn, nullptr), 0);
        } else {
            EXPECT_EQ(database.run("COMMIT").outcome, ok());
        }
        EXPECT_EQ(database.run("MATCH (n:T) RETURN n.k").rows.size(), 2u);
    }
}

} // namespace
} // namespace qob::testing
