#pragma once

#include "query/ExecutionContext.hpp"
#include "query/PlanCache.hpp"
#include "query/PreparedPlan.hpp"
#include "query/QueryResult.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace graph::storage {
class FileStorage;
}
namespace graph::storage::constraints {
class ConstraintManager;
}
namespace graph::query::indexes {
class IndexManager;
}
namespace graph::parser::cypher {
class CypherParserImpl;
}
namespace graph::concurrent {
class ThreadPool;
}
namespace graph::config {
class SystemConfigManager;
}

namespace graph::query {

class QueryPlanner;
class QueryGuard;

// The front door for query text of one open database: owns its index manager,
// constraint manager, planner (optimizer and graph projections) and Cypher parser, caches prepared plans by exact text
// (with the physical trees of read-only plans, reused while the indexes and the stored data they were converted
// against stand), and runs a plan under the configured limits. Made by graph::Database at the
// first query or read-write transaction; any thread may call it. The plan cache
// has its own mutex; the parser serializes its parses; the pool and
// configuration pointers are set by the database and outlive every run.
class QueryEngine {
public:
    static constexpr int kCypher = 0;

    // Initializes the index manager (which registers itself as an observer) and
    // the constraint manager (registered as the validator).
    explicit QueryEngine(std::shared_ptr<storage::FileStorage> storage);
    ~QueryEngine();
    QueryEngine(const QueryEngine &) = delete;
    QueryEngine &operator=(const QueryEngine &) = delete;

    // The plan for text: a clone of the cached one, or a fresh parse (cached
    // when cacheable; a plan that changes the schema empties the cache first).
    // Parse errors propagate. language other than 0: "Unsupported query language.".
    // A parse runs under guard when one is given (see makeGuard).
    PreparedPlan prepare(const std::string &text, int language = kCypher, QueryGuard *guard = nullptr);
    // Refuses a write plan in a read-only context ("Read-only transaction cannot
    // execute write queries"), converts (or takes the tree the plan carries
    // when its stamp is current), binds and runs it to the end; a read-only
    // plan of reusable operators gives its tree back to the cache after. The
    // run gets the context's parameters and mode with the given guard (a fresh
    // one when null; none for a plan that runsOutsideLimits) and the
    // configured depth limit.
    QueryResult executePlan(PreparedPlan plan, ExecutionContext context, QueryGuard *guard = nullptr);
    // Whether plan runs outside the time-out and memory limit (see
    // PreparedPlan::settingsOnly), given the text its key parameter holds
    // (null when the parameter is missing or holds no text).
    static bool runsOutsideLimits(const PreparedPlan &plan, const std::string *keyParameter);
    // The limits of one statement from the configuration as it is now. A
    // caller that prepares and runs in two steps makes one first and hands
    // it to both, so the time-out counts from the start of the parse.
    std::unique_ptr<QueryGuard> makeGuard() const;
    // makeGuard, prepare (timed as "parse"), then executePlan.
    QueryResult execute(const std::string &text, ExecutionContext context, int language = kCypher);

    // Used by the runs and handed to the vector indexes, which keep it between
    // runs; the caller sets the new pool here before destroying the old one.
    void setThreadPool(concurrent::ThreadPool *pool);
    void setConfigManager(config::SystemConfigManager *config) { configManager_.store(config); }

    const std::shared_ptr<indexes::IndexManager> &getIndexManager() const { return indexManager_; }
    const std::shared_ptr<storage::constraints::ConstraintManager> &getConstraintManager() const {
        return constraintManager_;
    }
    const PlanCache &getPlanCache() const { return planCache_; }

private:
    // What a physical tree converted now depends on (see PlanStamp).
    PlanStamp currentStamp() const;

    std::shared_ptr<storage::FileStorage> storage_;
    std::shared_ptr<indexes::IndexManager> indexManager_;
    std::shared_ptr<storage::constraints::ConstraintManager> constraintManager_;
    std::unique_ptr<QueryPlanner> planner_;
    // Holds a pointer to planner_ (its rewrite hook); destroyed first.
    std::unique_ptr<parser::cypher::CypherParserImpl> parser_;
    std::atomic<concurrent::ThreadPool *> threadPool_{nullptr};
    std::atomic<config::SystemConfigManager *> configManager_{nullptr};
    PlanCache planCache_;
};

} // namespace graph::query
