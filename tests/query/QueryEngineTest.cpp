/*
 * Tests how the query engine prepares, caches and runs statements on a real database in a
 * temporary directory. Text goes through prepare, which looks it up in the plan cache or parses
 * it, and then through execution, which may leave a physical tree with the cache entry for the
 * next run. The first tests cover the cache's keys, eviction, clearing and counters; the middle
 * ones cover refusals, time-outs and the depth limit. The last ones check that kept trees give the
 * right rows after parameters, indexes or labels change.
 */
#include "query/QueryEngine.hpp"

#include "core/Database.hpp"
#include "core/SystemConfigManager.hpp"
#include "query/QueryExceptions.hpp"
#include "query/QueryGuard.hpp"
#include "query/execution/operators/RowShapingOperators.hpp"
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

// Gives each test a new database and so an empty plan cache, which lets the tests expect exact
// counts and sizes.
class QueryEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        database_.emplace(dir_.file("engine.qob"), storage::FileStorage::OpenOrCreate, 10000);
        // The database has to be open before it is asked for its engine.
        database_->open();
        engine_ = database_->getQueryEngine();
    }

    const PlanCache &cache() const { return engine_->getPlanCache(); }

    // hits and misses since the last call.
    Count counted() {
        // The cache's counters just keep growing, so the figures are differences from the last
        // mark. Each call moves the mark, and a call whose result is ignored therefore serves as a
        // reset.
        const Count now{cache().hits(), cache().misses()};
        const Count delta{now.first - last_.first, now.second - last_.second};
        last_ = now;
        return delta;
    }

    QueryResult run(const std::string &text, ExecutionContext context = {}) {
        // The mode in the context is set to match the transaction, over whatever the caller
        // passed. If execute throws, the commit is skipped and the exception reaches the test.
        storage::Transaction txn = database_->beginReadOnlyTransaction();
        context.transactionMode = ExecutionContext::TRANSACTION_MODE_READ_ONLY;
        QueryResult result = engine_->execute(text, std::move(context));
        txn.commit();
        return result;
    }

    // Runs text in a write transaction of its own.
    QueryResult write(const std::string &text) {
        storage::Transaction txn = database_->beginTransaction();
        QueryResult result = engine_->execute(text, {});
        txn.commit();
        return result;
    }

    // The cells of a result that holds only values, row by row.
    static std::vector<std::vector<PropertyValue>> values(const QueryResult &result) {
        // std::get throws for a cell that holds anything but a PropertyValue, so a query that
        // returns nodes or edges cannot be read this way.
        std::vector<std::vector<PropertyValue>> rows;
        for (const ResultRow &row : result.rows) {
            std::vector<PropertyValue> &cells = rows.emplace_back();
            for (const ResultValue &cell : row)
                cells.push_back(std::get<PropertyValue>(cell));
        }
        return rows;
    }

    static ExecutionContext withParameter(const std::string &name, std::int64_t value) {
        ExecutionContext context;
        context.parameters[name] = PropertyValue(value);
        return context;
    }

    // Persons 1..6 (an index on id), each knowing the next two.
    void loadPersons() {
        // The index comes first, so the persons are indexed as they are created. The last
        // statement makes nine edges: 1 to 4 know two persons each, 5 knows only 6, and 6 knows
        // nobody.
        write("CREATE INDEX person_id ON :P(id)");
        write("UNWIND range(1, 6) AS i CREATE (:P {id: i, name: 'p' + toString(i)})");
        write("MATCH (a:P), (b:P) WHERE b.id = a.id + 1 OR b.id = a.id + 2 CREATE (a)-[:K]->(b)");
    }

    // Members are destroyed in reverse order: the engine pointer goes first, then the database,
    // and the directory with its files last.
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
    // Different addresses show that each hit gets a plan tree of its own.
    EXPECT_NE(second.root.get(), third.root.get());
    // A caller that consumes its copy leaves the cached plan whole.
    second.root.reset();
    EXPECT_TRUE(engine_->prepare("RETURN 1 AS x").root);

    for (const char *text : {"RETURN 1  AS x", "return 1 AS x", "RETURN 1 AS x "})
        engine_->prepare(text);
    // The single hit is the prepare made after the reset above; the three misses are the variants
    // in the loop.
    EXPECT_EQ(counted(), Count(1, 3)) << "white space and case make other entries";
}

TEST_F(QueryEngineTest, LeastRecentlyUsedEvictionAndAHitProtects) {
    auto text = [](int i) { return "RETURN " + std::to_string(i) + " AS x"; };
    for (int i = 0; i < 128; ++i)
        engine_->prepare(text(i));
    // Exactly full: one more text has to push another out.
    EXPECT_EQ(cache().size(), 128u);
    engine_->prepare(text(0)); // now the most recently used
    // The 129th text. Since text 0 was just used again, text 1 is now the oldest and has to go.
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
    // Called for its side effect: it drops the two misses above from the next count.
    counted();
    // Preparing the statement is enough to empty the cache; it is never executed here. Its own
    // plan is not kept either, as the size of 0 shows.
    PreparedPlan schema = engine_->prepare("CREATE INDEX idx ON :Person(name)");
    EXPECT_TRUE(schema.hasSchemaChanges);
    EXPECT_EQ(cache().size(), 0u);
    engine_->prepare("RETURN 1 AS x");
    // The two misses are the CREATE INDEX text and the RETURN text, which was cached before the
    // clearing and had to be parsed again.
    EXPECT_EQ(counted(), Count(0, 2)) << "the counters keep counting";

    engine_->prepare("EXPLAIN MATCH (n) RETURN n");
    engine_->prepare("EXPLAIN MATCH (n) RETURN n");
    EXPECT_EQ(counted(), Count(0, 2));
    EXPECT_FALSE(cache().contains("EXPLAIN MATCH (n) RETURN n"));
}

TEST_F(QueryEngineTest, ParametersAreNotPartOfTheKey) {
    // The text stays the same while the value changes: the first run misses, the second hits, and
    // each must still return its own value.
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
        // The refusal rests on the mode in the context alone, as no transaction is open here.
        engine_->executePlan(engine_->prepare("CREATE (n:X)"), readOnly);
        ADD_FAILURE() << "write plan ran read-only";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "Read-only transaction cannot execute write queries");
    }
    // Confirms that the refused CREATE left no node behind.
    EXPECT_EQ(run("MATCH (n) RETURN n").rows.size(), 0u);
}

// The time-out counts from the start of the parse: a caller's guard stops the
// parse itself, and a statement's one guard spans its parse and its run.
TEST_F(QueryEngineTest, TheTimeOutCoversParsingAndPlanning) {
    // The guard's time starts when it is built, so after a sleep of 5 milliseconds its limit of 1
    // has passed before any work begins.
    QueryGuard expired(1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_THROW(engine_->prepare("RETURN 1 AS fresh", QueryEngine::kCypher, &expired), QueryTimeoutException);
    // The stopped parse must not leave an entry behind.
    EXPECT_EQ(cache().size(), 0u);
    // Here prepare gets no guard and succeeds, so the exception can come only from the run.
    EXPECT_THROW(engine_->executePlan(engine_->prepare("RETURN 1"), {}, &expired), QueryTimeoutException);
    // An ordinary query still works after both time-outs.
    EXPECT_EQ(run("RETURN 1 AS one").rows.size(), 1u);
}

// The configured depth limit reaches variable-length patterns on every run.
TEST_F(QueryEngineTest, ConfiguredDepthReachesTheOperators) {
    {
        storage::Transaction txn = database_->beginTransaction();
        auto data = database_->getStorage()->getDataManager();
        const std::int64_t type = data->getOrCreateTokenId("NEXT");
        // Zero means that there is no earlier node yet. The loop makes a chain of three nodes
        // joined by two edges.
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
    // Three pairs are connected: first to second, first to third by two steps, and second to
    // third. This run also puts the plan into the cache before the limit changes.
    EXPECT_EQ(run(text).rows.size(), 3u);
    {
        storage::Transaction txn = database_->beginTransaction();
        database_->getConfigManager()->setConfig("query.max_var_length_depth", PropertyValue(int64_t{1}));
        database_->getConfigManager()->setConfig("query.timeout_ms", PropertyValue(int64_t{0}));
        txn.commit();
    }
    // A pattern of exactly one step stays within the limit of 1 and finds both edges.
    EXPECT_EQ(run("MATCH (a)-[*1..1]->(b) RETURN b").rows.size(), 2u);
    // The same text as before the change, so the new limit has to reach a plan that was already
    // cached. From the first node the walk could go on past depth 1, and the run fails instead of
    // returning fewer rows.
    EXPECT_THROW(run(text), std::runtime_error) << "the cap cuts a walk that goes on";
}

// A read-only plan keeps its physical tree between runs; each run of the kept
// tree gives the rows of a fresh conversion (the same text with trailing
// spaces is another entry, so its first run converts anew), whatever the
// parameters of the runs before.
TEST_F(QueryEngineTest, KeptTreesGiveTheRowsOfAFreshConversion) {
    loadPersons();
    // Chosen for steps that gather state while they run, such as counting, DISTINCT, sorting, SKIP
    // with LIMIT, and collect; anything left over from an earlier run would show up in the rows.
    // For $p = 3 the fifth text gives parity 0 with [2] and parity 1 with [1, 3].
    const char *const texts[] = {
        "MATCH (p:P {id: $p}) RETURN p.name AS name",
        "MATCH (a:P {id: $p})-[:K]->(b) RETURN count(b) AS c",
        "MATCH (a:P {id: $p})-[:K]->()-[:K]->(c) RETURN count(DISTINCT c) AS c",
        "MATCH (a:P)-[:K]->(b) WHERE a.id >= $p RETURN DISTINCT b.id AS id ORDER BY id SKIP 1 LIMIT 3",
        "MATCH (p:P) WHERE p.id <= $p RETURN p.id % 2 AS parity, collect(p.id) AS ids ORDER BY parity",
        "UNWIND range(1, $p) AS x WITH x WHERE x > 1 RETURN x * 2 AS y ORDER BY y DESC",
    };
    // Grows across all texts and parameters, so no spaced text is used twice and each is a new
    // cache key.
    int fresh = 0;
    for (const char *text : texts) {
        // The value 3 comes back after 1 to show leftovers from a run with other rows, and 0
        // matches no person, so a run on empty input comes before the one with 5.
        for (const std::int64_t p : {3, 1, 3, 0, 5}) {
            const QueryResult kept = run(text, withParameter("p", p));
            const QueryResult converted = run(text + std::string(++fresh, ' '), withParameter("p", p));
            EXPECT_EQ(values(kept), values(converted)) << text << " with $p = " << p;
        }
        // The five runs came one after another, so a single tree was taken out and given back each
        // time.
        EXPECT_EQ(cache().readyRuns(text), 1u) << text;
    }
}

// What a kept tree chose from the indexes and label tokens is retired when
// they change: an index dropped or made (also inside a transaction, where no
// save follows), a rollback that takes an index back, a label that had no
// token when the tree was made.
TEST_F(QueryEngineTest, KeptTreesFollowIndexesRollbacksAndNewLabels) {
    loadPersons();
    using Rows = std::vector<std::vector<PropertyValue>>;
    // The first text can use the index on id, the second the index on name that exists only inside
    // the transaction below.
    const std::string byId = "MATCH (p:P {id: $p}) RETURN p.name AS name";
    const std::string byName = "MATCH (p:P {name: $n}) RETURN p.id AS id";
    ExecutionContext name2;
    name2.parameters["n"] = PropertyValue("p2");
    const Rows p4{{PropertyValue("p4")}}, id2{{PropertyValue(std::int64_t{2})}};
    const auto &indexes = engine_->getIndexManager();
    EXPECT_EQ(values(run(byId, withParameter("p", 4))), p4);
    // Makes sure that a tree is really being kept, so that dropping the index has something to
    // retire.
    EXPECT_EQ(cache().readyRuns(byId), 1u);
    ASSERT_TRUE(indexes->dropIndexByName("person_id"));
    EXPECT_EQ(values(run(byId, withParameter("p", 4))), p4) << "index dropped";
    ASSERT_TRUE(indexes->createIndex("person_id", "node", "P", "id"));
    EXPECT_EQ(values(run(byId, withParameter("p", 4))), p4) << "index made again";

    {
        storage::Transaction txn = database_->beginTransaction();
        // Leaves a tree made with the index on id in place, right before that index is dropped
        // inside the open transaction.
        EXPECT_EQ(values(engine_->execute(byId, withParameter("p", 4))), p4);
        ASSERT_TRUE(indexes->dropIndexByName("person_id"));
        EXPECT_EQ(values(engine_->execute(byId, withParameter("p", 4))), p4) << "index dropped in a transaction";
        ASSERT_TRUE(indexes->createIndex("by_name", "node", "P", "name"));
        // Run while the index on name exists, so the tree kept from it may depend on an index that
        // the rollback takes away.
        EXPECT_EQ(values(engine_->execute(byName, name2)), id2);
        txn.rollback();
    }
    EXPECT_EQ(values(run(byName, name2)), id2) << "index on name rolled back";
    EXPECT_EQ(values(run(byId, withParameter("p", 4))), p4) << "index on id back after the rollback";

    // Nothing has used the label Q so far. Person 1 knows 2 and 3, so giving 2 the label must
    // raise the count from 0 to 1.
    const std::string labelled = "MATCH (a:P {id: 1})-[:K]->(b:Q) RETURN count(b) AS c";
    storage::Transaction txn = database_->beginTransaction();
    // Count returns one row with 0 when nothing matches, so the result is a row and not an empty
    // list.
    EXPECT_EQ(values(engine_->execute(labelled, {})), Rows{{PropertyValue(std::int64_t{0})}});
    engine_->execute("MATCH (b:P {id: 2}) SET b:Q", {});
    EXPECT_EQ(values(engine_->execute(labelled, {})), Rows{{PropertyValue(std::int64_t{1})}})
        << "label Q had no token when the tree was made";
    txn.commit();
}

// Ready runs belong to one entry (key and serial) and one stamp: a hit under
// another stamp drops them, a replaced entry refuses the old ones, and an
// entry keeps at most kReadyPerEntry.
TEST_F(QueryEngineTest, ReadyRunsBelongToTheirEntryAndStamp) {
    // A cache of its own, so the engine's runs do not mix with the ones counted here.
    PlanCache plans;
    const PreparedPlan parsed = engine_->prepare("RETURN 1 AS x");
    const PlanStamp now{1, 1}, later{1, 2};
    // Plays a finished run: it takes the plan from the cache, which ties it to the current entry,
    // and then attaches a tree and a stamp. The key "q" must be present, because the result of
    // lookup is dereferenced without a check.
    const auto runOf = [&](const PlanStamp &stamp) {
        PreparedPlan plan = std::move(*plans.lookup("q", stamp));
        EXPECT_EQ(plan.cacheKey, "q");
        plan.physical = std::make_unique<execution::operators::SingleRowOperator>();
        plan.physicalStamp = stamp;
        return plan;
    };
    plans.put("q", parsed);
    plans.giveBack(runOf(now));
    EXPECT_EQ(plans.readyRuns("q"), 1u);
    // The kept tree leaves the cache with this temporary plan, which is why another run is given
    // back before the next check.
    EXPECT_TRUE(plans.lookup("q", now)->physical) << "same stamp: the kept tree";
    plans.giveBack(runOf(now));
    EXPECT_FALSE(plans.lookup("q", later)->physical) << "other stamp: a fresh clone";
    EXPECT_EQ(plans.readyRuns("q"), 0u);

    std::vector<PreparedPlan> runs;
    // Takes one run more than the limit, all before any is given back. Returned one by one they
    // would be handed out again at once, and the count would never pass 1.
    for (std::size_t i = 0; i <= PlanCache::kReadyPerEntry; ++i)
        runs.push_back(runOf(now));
    for (PreparedPlan &plan : runs)
        plans.giveBack(std::move(plan));
    EXPECT_EQ(plans.readyRuns("q"), PlanCache::kReadyPerEntry);

    // Held while the entry is replaced. The new entry has the same key, so only the serial can
    // tell that this run is out of date.
    PreparedPlan old = runOf(now);
    plans.put("q", parsed);
    EXPECT_EQ(plans.readyRuns("q"), 0u) << "a replaced entry drops its runs";
    plans.giveBack(std::move(old));
    EXPECT_EQ(plans.readyRuns("q"), 0u) << "and refuses those of the entry it replaced";
    // This run belongs to the current entry, so clear has a kept run to drop along with it.
    plans.giveBack(runOf(now));
    plans.clear();
    EXPECT_EQ(plans.readyRuns("q"), 0u);
}

} // namespace
} // namespace graph::query
