/*
 * Checks the registry that turns names into numbers and back. A token's number is the head of a
 * blob chain holding the name, and a tree leads from name to number; the tree's root is kept in
 * system state so a reopened database can find it. The tests compare the registry's answers with
 * what is stored, then try the cases where its cache could mislead: discarded changes, read-only
 * transactions and several threads.
 */
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

#include "query/indexes/IndexTreeManager.hpp"
#include "storage/FileStorage.hpp"
#include "storage/data/BlobManager.hpp"
#include "storage/data/CommittedSnapshot.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/data/PendingWriteRegistry.hpp"
#include "storage/data/PersistenceManager.hpp"
#include "storage/data/TokenRegistry.hpp"
#include "storage/state/SystemStateManager.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace graph::storage {
namespace {

class TokenRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { db_.open(); }
    void TearDown() override { db_.close(); }
    void reopen() { db_.reopen(); }
    DataManager &data() { return db_.data(); }
    TokenRegistry &tokens() { return *data().getTokenRegistry(); }
    // Builds its own state manager for each call and so reads the stored root, not the one the
    // registry remembers. 0 means that none has been written.
    std::int64_t storedRoot() {
        return state::SystemStateManager(db_.storage->getDataManager())
            .getInt(TokenRegistry::kRootKey, TokenRegistry::kRootField, 0);
    }

    // Must stay above db_: members are made in this order, and db_ takes its path from dir_. They
    // are destroyed in reverse, so the directory outlasts the database.
    graph::testing::TempDir dir_;
    graph::testing::TestDatabase db_{dir_.file("tokens.db")};
};

// Opening reads no system state (the log may still have to repair it); the root
// is loaded or made at the registry's first use.
TEST_F(TokenRegistryTest, NewDatabaseGetsItsRootAtFirstUse) {
    ASSERT_NE(data().getTokenRegistry(), nullptr);
    EXPECT_EQ(storedRoot(), 0);
    // A mere lookup makes the root although it finds no token; the stored root is 0 before this
    // call and not after it.
    EXPECT_EQ(tokens().getId("Person"), 0);
    EXPECT_NE(storedRoot(), 0);
    EXPECT_EQ(storedRoot(), tokens().getRootId());
    // The empty name and the number 0 stand for each other, and asking to create the empty name
    // makes no token.
    EXPECT_EQ(tokens().getOrCreateId(""), 0);
    EXPECT_EQ(tokens().getId(""), 0);
    EXPECT_EQ(tokens().getName(0), "");
    EXPECT_EQ(tokens().getId("Person"), 0) << "lookup never creates";
    EXPECT_EQ(tokens().getId("Person"), 0);
}

TEST_F(TokenRegistryTest, TokensAreChainHeadsAndSurviveReopen) {
    const std::int64_t person = tokens().getOrCreateId("Person");
    ASSERT_NE(person, 0);
    EXPECT_EQ(tokens().getOrCreateId("Person"), person);
    // Reads the chain directly, past the registry, to show that the number itself leads to the
    // name.
    EXPECT_EQ(data().getBlobManager()->readBlobChain(person), "Person");
    EXPECT_EQ(tokens().getName(person), "Person");
    // Enough names to split the tree's root more than once.
    std::map<std::string, std::int64_t> made;
    for (int i = 0; i < 300; ++i)
        made["label_" + std::to_string(i)] = tokens().getOrCreateId("label_" + std::to_string(i));
    // A split moves the root to another node. If system state kept the old one, a reopened
    // registry would start from the wrong place.
    EXPECT_EQ(storedRoot(), tokens().getRootId()) << "a split root is written to system state";

    reopen();
    EXPECT_EQ(tokens().getId("Person"), person);
    EXPECT_EQ(tokens().getName(person), "Person");
    for (const auto &[name, id] : made)
        ASSERT_EQ(tokens().getId(name), id) << name;
    // After the reopen, asking to create a known name must find the stored token and not make a
    // second one.
    EXPECT_EQ(tokens().getOrCreateId("label_7"), made["label_7"]);
}

TEST_F(TokenRegistryTest, UnknownIdHasNoName) { EXPECT_EQ(tokens().getName(987654), ""); }

TEST_F(TokenRegistryTest, UncachedRegistryGivesTheSameAnswers) {
    const std::int64_t knows = tokens().getOrCreateId("KNOWS");
    // A second registry over the same data, with a cache size of 0, so its answers have to come
    // from the stored tree and chains. Agreement shows that the cache does not change results.
    auto state = std::make_shared<state::SystemStateManager>(db_.storage->getDataManager());
    TokenRegistry uncached(db_.storage->getDataManager(), state, 0);
    EXPECT_EQ(uncached.getRootId(), tokens().getRootId());
    EXPECT_EQ(uncached.getId("KNOWS"), knows);
    EXPECT_EQ(uncached.getName(knows), "KNOWS");
    EXPECT_EQ(uncached.getOrCreateId("KNOWS"), knows);
}

// A token made on a thread inside a read-only transaction is written against
// the live state and survives the save.
TEST_F(TokenRegistryTest, TokenMadeDuringReadOnlyQueryIsKept) {
    tokens().getOrCreateId("Before");
    // Both variables belong to the thread and outlive the test. They are set back before the
    // reopen, so that neither it nor a later test on this thread runs as a read-only transaction.
    tlsReadOnlyTransaction = true;
    tlsReadSnapshot = std::make_shared<CommittedSnapshot>();
    const std::int64_t id = tokens().getOrCreateId("MadeWhileReading");
    EXPECT_EQ(tokens().getId("MadeWhileReading"), id);
    tlsReadSnapshot.reset();
    tlsReadOnlyTransaction = false;
    reopen();
    EXPECT_EQ(tokens().getId("MadeWhileReading"), id);
    EXPECT_NE(tokens().getId("Before"), 0);
}

// A rollback discards unsaved tokens with every other pending change; no cached
// number may outlive its name.
TEST_F(TokenRegistryTest, DiscardedTokensAreNotServedFromTheCache) {
    const std::int64_t kept = tokens().getOrCreateId("Kept");
    // Divides the two tokens: "Kept" is saved and must survive the discard, "Ghost" is still
    // pending and must not.
    db_.storage->save();
    const std::int64_t ghost = tokens().getOrCreateId("Ghost");
    data().getPendingWrites()->discardAll();
    data().getPersistenceManager()->clearAll();

    // The registry has just handed out a number for this name, so an answer from a stale cache
    // would be non-zero here.
    EXPECT_EQ(tokens().getId("Ghost"), 0);
    // The new number is not compared with the first, since it may or may not be the same; what
    // counts is that it leads to the name, also after the reopen.
    const std::int64_t again = tokens().getOrCreateId("Ghost");
    EXPECT_EQ(tokens().getName(again), "Ghost");
    EXPECT_EQ(tokens().getId("Kept"), kept);
    reopen();
    EXPECT_EQ(tokens().getName(again), "Ghost");
    EXPECT_EQ(tokens().getId("Ghost"), again);
    (void)ghost;
}

TEST_F(TokenRegistryTest, ConcurrentFirstUsesMakeOneToken) {
    // Sized before the threads start, so the outer vector does not move and each thread appends to
    // its own list without a lock.
    std::vector<std::vector<std::int64_t>> seen(8);
    std::vector<std::thread> threads;
    // t is captured by value, because the loop variable changes while the threads run. All threads
    // ask for the same 60 names in the same order, which makes them meet on first use.
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i)
                seen[t].push_back(tokens().getOrCreateId("name_" + std::to_string(i)));
        });
    for (auto &thread : threads)
        thread.join();
    // Equal lists mean that every thread got the same number for a name. The set below adds that
    // no two names share one.
    for (std::size_t t = 1; t < seen.size(); ++t)
        EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(std::set<std::int64_t>(seen[0].begin(), seen[0].end()).size(), 60u);
}

} // namespace
} // namespace graph::storage
