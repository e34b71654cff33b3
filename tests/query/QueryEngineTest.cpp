#include "query/QueryEngine.hpp"

#include "core/Database.hpp"
#include "core/SystemConfigManager.hpp"
#include "query/QueryExceptions.hpp"
#include "query/QueryGuard.hpp"
#include "storage/FileStorage.hpp"
#include "storage/data/DataManager.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace graph::query {
namespace {

using Count = std::pair<std::uint64_t, std::uint64_t>;

class QueryEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        database_.emplace(dir_.file("engine.qob"), storage::FileStorage::OpenOrCreate, 10000);
        database_->open();
        engine_ = database_->getQueryEngine();
    }

    const PlanCache &cache() const { return engine_->getPlanCache(); }

    // hits and misses since the last call.
    Count counted() {
        const Count now{cache().hits(), cache().misses()};
        const Count delta{now.first - last_.first, now.second - last_.second};
        last_ = now;
        return delta;
    }

    QueryResult run(const std::string &text, ExecutionContext context = {}) {
        storage::Transaction txn = database_->beginReadOnlyTransaction();
        context.transactionMode = ExecutionContext::TRANSACTION_MODE_READ_ONLY;
        QueryResult result = engine_->execute(text, std::move(context));
        txn.commit();
        return result;
    }

    graph::testing::TempDir dir_;
    std::optional<Database> database_;
    std::shared_ptr<QueryEngine> engine_;
    Count last_{0, 0};
};

TEST_F(QueryEngineTest, HitsAreIndependentCopiesOfExactTexts) {
    PreparedPlan first = engine_->prepare("RETURN 1 AS x");
    EXPECT_EQ(counted(), Count(0, 1));
    PreparedPlan second = engine_->prepare("RETURN 1 AS x");
    PreparedPlan third = engine_->prepare("RETURN 1 AS x");
    EXPECT_EQ(counted(), Count(2, 0));
    ASSERT_TRUE(second.root && third.root);
    EXPECT_NE(second.root.get(), third.root.get());
    // A caller that consumes its copy leaves the cached plan whole.
    second.root.reset();
    EXPECT_TRUE(engine_->prepare("RETURN 1 AS x").root);

    for (const char *text : {"RETURN 1  AS x", "return 1 AS x", "RETURN 1 AS x "})
        engine_->prepare(text);
    EXPECT_EQ(counted(), Count(1, 3)) << "white space and case make other entries";
}

TEST_F(QueryEngineTest, LeastRecentlyUsedEvictionAndAHitProtects) {
    auto text = [](int i) { return "RETURN " + std::to_string(i) + " AS x"; };
    for (int i = 0; i < 128; ++i)
        engine_->prepare(text(i));
    EXPECT_EQ(cache().size(), 128u);
    engine_->prepare(text(0)); // now the most recently used
    engine_->prepare(text(128));
    EXPECT_EQ(cache().size(), 128u);
    EXPECT_TRUE(cache().contains(text(0)));
    EXPECT_FALSE(cache().contains(text(1)));
    EXPECT_TRUE(cache().contains(text(2)));
    EXPECT_TRUE(cache().contains(text(128)));
}

TEST_F(QueryEngineTest, SchemaChangeClearsExplainIsNotCached) {
    engine_->prepare("RETURN 1 AS x");
    engine_->prepare("MATCH (n) RETURN n");
    counted();
    PreparedPlan schema = engine_->prepare("CREATE INDEX idx ON :Person(name)");
    EXPECT_TRUE(schema.hasSchemaChanges);
    EXPECT_EQ(cache().size(), 0u);
    engine_->prepare("RETURN 1 AS x");
    EXPECT_EQ(counted(), Count(0, 2)) << "the counters keep counting";

    engine_->prepare("EXPLAIN MATCH (n) RETURN n");
    engine_->prepare("EXPLAIN MATCH (n) RETURN n");
    EXPECT_EQ(counted(), Count(0, 2));
    EXPECT_FALSE(cache().contains("EXPLAIN MATCH (n) RETURN n"));
}

TEST_F(QueryEngineTest, ParametersAreNotPartOfTheKey) {
    for (int64_t x : {1, 2}) {
        ExecutionContext context;
        context.parameters["x"] = PropertyValue(x);
        const QueryResult result = run("RETURN $x AS x", context);
        ASSERT_EQ(result.rows.size(), 1u);
        EXPECT_EQ(std::get<PropertyValue>(result.rows[0].at(0)), PropertyValue(x));
    }
    EXPECT_EQ(counted(), Count(1, 1));
}

TEST_F(QueryEngineTest, RefusalsBeforeAnythingRuns) {
    try {
        engine_->prepare("RETURN 1", 1);
        ADD_FAILURE() << "language 1 accepted";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "Unsupported query language.");
    }
    ExecutionContext readOnly;
    readOnly.transactionMode = ExecutionContext::TRANSACTION_MODE_READ_ONLY;
    try {
        engine_->executePlan(engine_->prepare("CREATE (n:X)"), readOnly);
        ADD_FAILURE() << "write plan ran read-only";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "Read-only transaction cannot execute write queries");
    }
    EXPECT_EQ(run("MATCH (n) RETURN n").rows.size(), 0u);
}

// The time-out counts from the start of the parse: a caller's guard stops the
// parse itself, and a statement's one guard spans its parse and its run.
TEST_F(QueryEngineTest, TheTimeOutCoversParsingAndPlanning) {
    QueryGuard expired(1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_THROW(engine_->prepare("RETURN 1 AS fresh", QueryEngine::kCypher, &expired), QueryTimeoutException);
    EXPECT_EQ(cache().size(), 0u);
    EXPECT_THROW(engine_->executePlan(engine_->prepare("RETURN 1"), {}, &expired), QueryTimeoutException);
    EXPECT_EQ(run("RETURN 1 AS one").rows.size(), 1u);
}

// The configured depth limit reaches variable-length patterns on every run.
TEST_F(QueryEngineTest, ConfiguredDepthReachesTheOperators) {
    {
        storage::Transaction txn = database_->beginTransaction();
        auto data = database_->getStorage()->getDataManager();
        const std::int64_t type = data->getOrCreateTokenId("NEXT");
        std::int64_t previous = 0;
        for (int i = 0; i < 3; ++i) {
            Node node(0, 0);
            data->addNode(node);
            if (previous != 0) {
                Edge edge(0, previous, node.id, type);
                data->addEdge(edge);
            }
            previous = node.id;
        }
        txn.commit();
    }
    const std::string text = "MATCH (a)-[*]->(b) RETURN b";
    EXPECT_EQ(run(text).rows.size(), 3u);
    {
        storage::Transaction txn = database_->beginTransaction();
        database_->getConfigManager()->setConfig("query.max_var_length_depth", PropertyValue(int64_t{1}));
        database_->getConfigManager()->setConfig("query.timeout_ms", PropertyValue(int64_t{0}));
        txn.commit();
    }
    EXPECT_EQ(run("MATCH (a)-[*1..1]->(b) RETURN b").rows.size(), 2u);
    EXPECT_THROW(run(text), std::runtime_error) << "the cap cuts a walk that goes on";
}

} // namespace
} // namespace graph::query
