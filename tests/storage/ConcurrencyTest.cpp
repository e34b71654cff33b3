// Saves, checkpoints and transactions from several threads: a save never writes
// an open transaction's changes, a waiting writer gets in under steady reads,
// and a mixed load keeps every invariant readers check, in memory and after
// reopen.
#include "TransactionFixture.hpp"
#include "support/AdjacencyCheck.hpp"

#include "core/ThreadPool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <random>
#include <thread>

namespace graph::storage::testing {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;
using Clock = std::chrono::steady_clock;

PropertyMap balance(std::int64_t amount) { return {{"balance", PropertyValue(amount)}}; }

std::int64_t settingOr(const char *name, std::int64_t fallback) {
    const char *value = std::getenv(name);
    return value != nullptr ? std::strtoll(value, nullptr, 10) : fallback;
}

// What another thread does to the storage while a write transaction is open.
struct HostCall {
    const char *name;
    std::function<void(FileStorage &)> call;
};

void PrintTo(const HostCall &call, std::ostream *out) { *out << call.name; }

const HostCall kHostCalls[] = {
    {"Save", [](FileStorage &s) { s.save(); }},
    {"HostFlush", [](FileStorage &s) { s.checkedFlush(); }},
    {"AutomaticFlush", [](FileStorage &s) { s.flush(); }},
    {"Checkpoint", [](FileStorage &s) { s.checkpointLog(); }},
};

class SaveDuringTransactionTest : public TransactionTest, public ::testing::WithParamInterface<HostCall> {
protected:
    // A committed account with balance 100, a second node and an edge between
    // them, the writes held in memory as small commits leave them.
    void SetUp() override {
        TransactionTest::SetUp();
        auto txn = manager_->beginTransaction();
        account_ = addNode(balance(100));
        other_ = addNode();
        addEdge(account_, other_);
        txn.commit();
    }

    // Opens a write transaction that changes the balance and adds a node with
    // an edge, runs the host call on another thread, and returns the open
    // transaction.
    Transaction changeAndCallFromAnotherThread() {
        auto txn = manager_->beginTransaction();
        data().addNodeProperties(account_, balance(999));
        const std::int64_t added = addNode(balance(5));
        addEdge(added, account_);
        std::async(std::launch::async, [&] { GetParam().call(*storage_); }).get();
        return txn;
    }

    std::int64_t balanceOf(std::int64_t id) { return data().getNodeProperties(id).at("balance").asInteger(); }

    // The database file alone, as a power loss that lost the log would leave it.
    GraphDump fileAloneAfterCrash() {
        const std::string copy = dir_.file("alone.db");
        crashCopy(copy);
        std::filesystem::remove(copy + "-wal");
        auto storage = std::make_shared<FileStorage>(copy, 1000, FileStorage::Open);
        storage->open();
        std::swap(storage, storage_);
        GraphDump out = dump();
        std::swap(storage, storage_);
        storage->close();
        return out;
    }

    std::int64_t account_ = 0, other_ = 0;
};

TEST_P(SaveDuringTransactionTest, WritesOnlyTheCommittedStateAndRollbackTakesEverythingBack) {
    const GraphDump committed = dump();
    auto txn = changeAndCallFromAnotherThread();
    // The file alone holds the committed state: held writes of the earlier
    // commit went out, nothing of the open transaction did.
    expectSameGraph(fileAloneAfterCrash(), committed);
    txn.rollback();
    EXPECT_EQ(balanceOf(account_), 100);
    expectSameGraph(dump(), committed);
    expectAdjacencyConsistent();

    const std::string copy = dir_.file("crash.db");
    crashCopy(copy);
    close();
    open(copy);
    expectSameGraph(dump(), committed);
    close();
    open(path_);
    expectSameGraph(dump(), committed);
}

TEST_P(SaveDuringTransactionTest, CommitAfterTheCallKeepsTheWholeTransaction) {
    auto txn = changeAndCallFromAnotherThread();
    txn.commit();
    const GraphDump committed = dump();
    EXPECT_EQ(balanceOf(account_), 999);
    EXPECT_EQ(committed.nodes.size(), 3u);

    const std::string copy = dir_.file("crash.db");
    crashCopy(copy);
    close();
    open(copy);
    expectSameGraph(dump(), committed);
    expectAdjacencyConsistent();
}

INSTANTIATE_TEST_SUITE_P(HostCalls, SaveDuringTransactionTest, ::testing::ValuesIn(kHostCalls),
                         [](const auto &info) { return std::string(info.param.name); });

// The writer's own thread saving inside its transaction is held to the same rule.
TEST_F(TransactionTest, SaveOnTheWritersThreadLeavesTheOpenTransactionOut) {
    std::int64_t account;
    {
        auto txn = manager_->beginTransaction();
        account = addNode(balance(100));
        txn.commit();
    }
    const GraphDump committed = dump();
    auto txn = manager_->beginTransaction();
    data().addNodeProperties(account, balance(999));
    addNode();
    storage_->save();
    storage_->checkedFlush();
    txn.rollback();
    expectSameGraph(dump(), committed);
    close();
    open(path_);
    expectSameGraph(dump(), committed);
}

// Saves racing rollbacks with nothing ordering them: the save must neither
// write the changes nor read the transaction's state unguarded (a data race the
// thread sanitizer reports).
TEST_F(TransactionTest, SavesRacingRollbacksLeaveTheCommittedState) {
    std::int64_t account;
    {
        auto txn = manager_->beginTransaction();
        account = addNode(balance(100));
        txn.commit();
    }
    for (int round = 0; round < 20; ++round) {
        auto txn = manager_->beginTransaction();
        data().addNodeProperties(account, balance(999));
        Node node = data().getNode(addNode());
        data().deleteNode(node);
        std::atomic<bool> go{false};
        auto saver = std::async(std::launch::async, [&] {
            while (!go.load())
                std::this_thread::yield();
            storage_->save();
        });
        go = true;
        txn.rollback();
        saver.get();
        ASSERT_EQ(data().getNodeProperties(account).at("balance").asInteger(), 100) << "round " << round;
    }
    close();
    open(path_);
    EXPECT_EQ(data().getNodeProperties(account).at("balance").asInteger(), 100);
    EXPECT_EQ(dump().nodes.size(), 1u);
}

TEST_F(TransactionTest, NewReadersWaitBehindAWaitingWriterWhileReadersInsideGoOn) {
    std::int64_t a;
    {
        auto txn = manager_->beginTransaction();
        a = addNode(balance(1));
        txn.commit();
    }
    auto inside = manager_->beginReadOnlyTransaction();
    auto writer = std::async(std::launch::async, [&] {
        // Far past what a loaded machine needs: the writer waits only for
        // the reader inside, which commits below.
        auto txn = manager_->beginTransactionWithTimeout(600000);
        data().addNodeProperties(a, balance(2));
        txn.commit();
    });
    const auto deadline = Clock::now() + std::chrono::seconds(600);
    while (manager_->writersWaiting() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(manager_->writersWaiting(), 1);

    EXPECT_THAT([&] { manager_->beginReadOnlyTransactionWithTimeout(20); },
                ThrowsMessage<std::runtime_error>(StrEq(kReaderTimeout)));
    EXPECT_EQ(data().getNodeProperties(a).at("balance").asInteger(), 1) << "the reader inside goes on";
    inside.commit();
    writer.get();
    EXPECT_EQ(manager_->writersWaiting(), 0);
    auto after = manager_->beginReadOnlyTransactionWithTimeout(0);
    EXPECT_EQ(data().getNodeProperties(a).at("balance").asInteger(), 2);
}

TEST_F(TransactionTest, WriterBeginsWithinABoundedTimeUnderSteadyReads) {
    constexpr int kReaders = 6;
    constexpr int kCommits = 20;
    // A writer starved by the readers waits for ever; one served in turn
    // needs far less, even on a loaded machine.
    constexpr std::int64_t kBeginTimeoutMs = 30000;
    {
        auto txn = manager_->beginTransaction();
        addNode(balance(0));
        txn.commit();
    }
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> reads{0};
    std::vector<std::future<void>> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.push_back(std::async(std::launch::async, [&] {
            while (!stop.load()) {
                auto txn = manager_->beginReadOnlyTransaction();
                data().getNodeProperties(1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                txn.commit();
                reads.fetch_add(1);
            }
        }));
    // Readers back to back overlap: without priority the lock word rarely
    // drops to zero for the writer.
    while (reads.load() < kReaders)
        std::this_thread::yield();
    int timedOut = 0;
    for (int i = 1; i <= kCommits; ++i) {
        try {
            auto txn = manager_->beginTransactionWithTimeout(kBeginTimeoutMs);
            data().addNodeProperties(1, balance(i));
            txn.commit();
        } catch (const std::runtime_error &) {
            ++timedOut;
        }
    }
    stop = true;
    for (auto &reader : readers)
        reader.get();
    EXPECT_EQ(timedOut, 0);
    EXPECT_GT(reads.load(), kReaders);
    EXPECT_EQ(data().getNodeProperties(1).at("balance").asInteger(), kCommits - timedOut);
}

// One writer moves amounts between a fixed set of accounts (their sum stays
// constant), adds and deletes other nodes with edges to the accounts and rolls
// some transactions back; readers check the sum and adjacency inside their
// snapshots; another thread saves, flushes and checkpoints; saves run their
// update jobs on a pool of 4. CONCURRENCY_SEED and CONCURRENCY_SECONDS make it
// longer locally.
class MixedLoadTest : public TransactionTest {
protected:
    static constexpr int kAccounts = 16;
    static constexpr std::int64_t kOpening = 100;
    static constexpr int kReaders = 3;
    static constexpr std::size_t kMaxOthers = 40;
    static constexpr std::int64_t kBeginTimeoutMs = 30000;

    struct Counts {
        std::atomic<std::int64_t> commits{0}, rollbacks{0}, reads{0}, hostCalls{0}, timeouts{0}, broken{0};
    };

    void runWriter(std::uint64_t seed, Clock::time_point until) {
        std::mt19937_64 random(seed);
        std::vector<std::int64_t> others;
        while (Clock::now() < until) {
            Transaction txn = [&] {
                try {
                    return manager_->beginTransactionWithTimeout(kBeginTimeoutMs);
                } catch (const std::runtime_error &) {
                    counts_.timeouts.fetch_add(1);
                    throw;
                }
            }();
            std::vector<std::int64_t> kept = others;
            const int steps = 1 + static_cast<int>(random() % 3);
            for (int step = 0; step < steps; ++step) {
                const auto kind = random() % 4;
                if (kind <= 1) {
                    const std::int64_t from = accounts_[random() % kAccounts];
                    const std::int64_t to = accounts_[random() % kAccounts];
                    const std::int64_t amount = static_cast<std::int64_t>(random() % 50);
                    const std::int64_t fromBalance = data().getNodeProperties(from).at("balance").asInteger();
                    data().addNodeProperties(from, balance(fromBalance - amount));
                    const std::int64_t toBalance = data().getNodeProperties(to).at("balance").asInteger();
                    data().addNodeProperties(to, balance(toBalance + amount));
                } else if (kind == 2 && others.size() < kMaxOthers) {
                    const std::int64_t node = addNode();
                    addEdge(node, accounts_[random() % kAccounts]);
                    addEdge(accounts_[random() % kAccounts], node, balance(7));
                    others.push_back(node);
                } else if (!others.empty()) {
                    const std::size_t at = random() % others.size();
                    Node node = data().getNode(others[at]);
                    data().deleteNode(node);
                    others.erase(others.begin() + static_cast<std::ptrdiff_t>(at));
                }
            }
            // Held open a moment, so that the host's calls meet open transactions.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
            if (random() % 4 == 0) {
                txn.rollback();
                others = std::move(kept);
                counts_.rollbacks.fetch_add(1);
            } else {
                txn.commit();
                counts_.commits.fetch_add(1);
            }
        }
    }

    void runReader(Clock::time_point until) {
        while (Clock::now() < until) {
            auto txn = [&] {
                try {
                    return manager_->beginReadOnlyTransactionWithTimeout(kBeginTimeoutMs);
                } catch (const std::runtime_error &) {
                    counts_.timeouts.fetch_add(1);
                    throw;
                }
            }();
            std::int64_t sum = 0;
            for (std::int64_t account : accounts_)
                sum += data().getNodeProperties(account).at("balance").asInteger();
            if (sum != kAccounts * kOpening) {
                counts_.broken.fetch_add(1);
                ADD_FAILURE() << "a reader saw the accounts sum to " << sum;
                return;
            }
            expectAdjacencyConsistent();
            txn.commit();
            counts_.reads.fetch_add(1);
        }
    }

    void runHost(std::uint64_t seed, Clock::time_point until) {
        std::mt19937_64 random(seed);
        while (Clock::now() < until) {
            switch (random() % 4) {
            case 0:
                storage_->save();
                break;
            case 1:
                storage_->checkedFlush();
                break;
            case 2:
                storage_->flush();
                break;
            default:
                storage_->checkpointLog();
                break;
            }
            counts_.hostCalls.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        }
    }

    std::vector<std::int64_t> accounts_;
    Counts counts_;
};

TEST_F(MixedLoadTest, EveryReaderSeesTheInvariantsAndReopenSeesTheLastCommit) {
    const auto seed = static_cast<std::uint64_t>(settingOr("CONCURRENCY_SEED", 1));
    const auto seconds = settingOr("CONCURRENCY_SECONDS", 3);
    concurrent::ThreadPool pool(4);
    storage_->setThreadPool(&pool);
    // Small checkpoints, so that the run crosses many of them.
    log_->setCheckpointThreshold(64 * 1024);
    {
        auto txn = manager_->beginTransaction();
        for (int i = 0; i < kAccounts; ++i)
            accounts_.push_back(addNode(balance(kOpening)));
        txn.commit();
    }

    const auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::future<void>> threads;
    threads.push_back(std::async(std::launch::async, [&] { runWriter(seed, until); }));
    for (int i = 0; i < kReaders; ++i)
        threads.push_back(std::async(std::launch::async, [&] { runReader(until); }));
    threads.push_back(std::async(std::launch::async, [&] { runHost(seed * 31 + 7, until); }));
    for (auto &thread : threads) {
        try {
            thread.get();
        } catch (const std::exception &e) {
            ADD_FAILURE() << "a thread stopped: " << e.what();
        }
    }
    std::cout << "seed " << seed << ", " << seconds << " s: " << counts_.commits << " commits, " << counts_.rollbacks
              << " rollbacks, " << counts_.reads << " read transactions, " << counts_.hostCalls
              << " saves/flushes/checkpoints" << std::endl;
    EXPECT_EQ(counts_.timeouts.load(), 0);
    EXPECT_EQ(counts_.broken.load(), 0);
    EXPECT_GT(counts_.commits.load(), 0);
    EXPECT_GT(counts_.reads.load(), 0);
    EXPECT_GT(counts_.hostCalls.load(), 0);

    const GraphDump last = dump();
    expectAdjacencyConsistent();
    storage_->setThreadPool(nullptr);
    const std::string copy = dir_.file("crash.db");
    crashCopy(copy);
    close();
    open(copy);
    expectSameGraph(dump(), last);
    close();
    open(path_);
    expectSameGraph(dump(), last);
}

} // namespace
} // namespace graph::storage::testing
