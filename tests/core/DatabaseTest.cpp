/*
 * Checks what a Database leaves on disk and in memory as it opens, commits, closes and changes its
 * thread pool. Each test works in its own temporary directory and reaches nodes, tokens and vector
 * indexes through the storage or query engine the database hands out. Writes are made inside a
 * Transaction and committed before the test goes on to check them. The debug flag is process-wide
 * state, so the fixture switches it off after each test.
 */
#include "core/Database.hpp"
#include "core/Logger.hpp"
#include "core/SystemConfigManager.hpp"
#include "core/ThreadPool.hpp"
#include "query/QueryEngine.hpp"
#include "query/indexes/IndexManager.hpp"
#include "query/indexes/VectorIndexManager.hpp"
#include "storage/FileStorage.hpp"
#include "storage/data/DataManager.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace graph {
namespace {

struct DatabaseTest : ::testing::Test {
    void TearDown() override { Logger::debugEnabled = false; }
    testing::TempDir dir;
};

// A commit whose file writes never reached the disk lives only in the log; a
// reopen must replay it before the configuration, tokens or nodes are read.
TEST_F(DatabaseTest, OpenReplaysTheLogBeforeReadingAnything) {
    const std::string path = dir.file("a.qob");
    const std::string copy = dir.file("copy.qob");
    Database database(path, storage::FileStorage::OpenOrCreate, 10000);
    database.open();
    std::int64_t nodeId = 0;
    {
        storage::Transaction txn = database.beginTransaction();
        // Writing this key switches Logger::debugEnabled on in this process at once, and also puts
        // a value in the log for the replay to bring back.
        database.getConfigManager()->setConfig("log.level", PropertyValue("debug"));
        auto data = database.getStorage()->getDataManager();
        Node node(0, data->getOrCreateTokenId("Replayed"));
        data->addNode(node);
        nodeId = node.id;
        txn.commit();
    }
    // Back to false, or the check after the reopen would pass on the flag this process set itself.
    Logger::debugEnabled = false;
    // What a killed process leaves: the file as written so far and the log.
    std::filesystem::copy_file(path, copy);
    std::filesystem::copy_file(path + "-wal", copy + "-wal");

    Database reopened(copy, storage::FileStorage::Open, 10000);
    ::testing::internal::CaptureStdout();
    reopened.open();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Logger::debugEnabled) << "the configuration was read before the replay";
    auto data = reopened.getStorage()->getDataManager();
    const Node node = data->getNode(nodeId);
    ASSERT_EQ(node.id, nodeId);
    // The label is held as a token id, so its name resolves only if the token came back along with
    // the node.
    EXPECT_EQ(data->getTokenName(node.getLabels().at(0)), "Replayed");
    reopened.close();
    database.close();
}

TEST_F(DatabaseTest, CloseDeletesTheLogAndReopenFindsTheData) {
    const std::string path = dir.file("b.qob");
    Database database(path, storage::FileStorage::OpenOrCreate, 10000);
    database.open();
    {
        storage::Transaction txn = database.beginTransaction();
        // addNode replaces the id 0 given here; the first node of a new file gets 1, which the
        // last line looks up.
        Node node(0, 0);
        database.getStorage()->getDataManager()->addNode(node);
        txn.commit();
    }
    EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
    database.save();
    database.close();
    EXPECT_FALSE(database.isOpen());
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    // The log is gone by now, so the node can only come from the database file.
    database.open();
    EXPECT_EQ(database.getStorage()->getDataManager()->getNode(1).id, 1);
}

TEST_F(DatabaseTest, OpenIfExistsCreatesNothing) {
    Database database(dir.file("missing.qob"), storage::FileStorage::OpenOrCreate, 10000);
    // Returns false even though the mode is OpenOrCreate, with which open() would make the file.
    EXPECT_FALSE(database.openIfExists());
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.qob")));
    EXPECT_EQ(database.getQueryEngine(), nullptr);
}

// The vector indexes keep the pool between statements; a resize that left them
// the old one would have them run on threads already joined.
TEST_F(DatabaseTest, ResizedThreadPoolReachesTheVectorIndexes) {
    Database database(dir.file("v.qob"), storage::FileStorage::OpenOrCreate, 10000);
    database.open();
    const auto engine = database.getQueryEngine();
    ASSERT_NE(engine, nullptr);
    {
        storage::Transaction txn = database.beginTransaction();
        engine->execute("CREATE VECTOR INDEX emb ON :Doc(e) OPTIONS {dimension: 4, metric: 'L2'}", {});
        txn.commit();
    }
    auto &vectors = *engine->getIndexManager()->getVectorIndexManager();
    ASSERT_NE(vectors.getIndex("emb"), nullptr);
    EXPECT_EQ(vectors.threadPool(), database.getThreadPool()) << "the first pool";
    // Two changes in a row, one growing the pool and one shrinking it: the pointer must follow the
    // second as well as the first.
    for (std::uint64_t threads : {3u, 2u}) {
        database.setThreadPoolSize(threads);
        EXPECT_EQ(vectors.threadPool(), database.getThreadPool()) << threads << " threads";
        EXPECT_EQ(database.getThreadPool()->getThreadCount(), threads);
    }
    database.close();
}

} // namespace
} // namespace graph
