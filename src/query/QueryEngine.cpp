#include "query/QueryEngine.hpp"

#include "core/SystemConfigManager.hpp"
#include "core/TimingStatistics.hpp"
#include "parser/cypher/CypherParserImpl.hpp"
#include "query/QueryGuard.hpp"
#include "query/algorithm/GraphProjectionManager.hpp"
#include "query/execution/PhysicalPlanConverter.hpp"
#include "query/execution/QueryExecutor.hpp"
#include "query/execution/StatementWrites.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/indexes/IndexManager.hpp"
#include "query/indexes/VectorIndexManager.hpp"
#include "query/optimizer/QueryPlanner.hpp"
#include "storage/FileStorage.hpp"
#include "storage/constraints/ConstraintManager.hpp"
#include "storage/data/DataManager.hpp"
#include "core/WorkMeter.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace graph::query {

namespace {

// The checks of one write statement (constraints', vector indexes'), deferred
// to its end; a run that fails before finish ends them unchecked (its writes
// are undone).
template <typename Manager>
class DeferredChecks {
public:
    explicit DeferredChecks(Manager *manager)
        : manager_(manager != nullptr && manager->beginStatementChecks() ? manager : nullptr) {}
    ~DeferredChecks() {
        if (manager_ == nullptr)
            return;
        const WorkMeter::Deferral unchecked;
        try {
            manager_->abandonStatementChecks();
        } catch (...) {
            // The run's own error is on its way out; begin starts afresh.
        }
    }
    DeferredChecks(const DeferredChecks &) = delete;
    DeferredChecks &operator=(const DeferredChecks &) = delete;

    void finish() {
        if (Manager *manager = std::exchange(manager_, nullptr))
            manager->finishStatementChecks();
    }

private:
    Manager *manager_;
};

} // namespace

QueryEngine::QueryEngine(std::shared_ptr<storage::FileStorage> storage) : storage_(std::move(storage)) {
    if (!storage_ || !storage_->isOpen())
        throw std::invalid_argument("QueryEngine needs an open storage");
    {
        // Loading the indexes and constraints takes their locks and then reads
        // the stored data; the index manager is a compaction listener from its
        // initialize on, so the data layer's gate is entered first, as everywhere.
        const storage::PassGate::Operation passage(storage_->getDataManager()->getPassGate());
        indexManager_ = std::make_shared<indexes::IndexManager>(storage_);
        indexManager_->initialize();
        constraintManager_ = std::make_shared<storage::constraints::ConstraintManager>(storage_, indexManager_);
        constraintManager_->initialize();
    }
    storage_->getDataManager()->getEventDispatcher().registerValidator(constraintManager_);
    planner_ = std::make_unique<QueryPlanner>(storage_->getDataManager(), indexManager_, constraintManager_,
                                              std::make_shared<algorithm::GraphProjectionManager>());
    parser_ = std::make_unique<parser::cypher::CypherParserImpl>();
    // The optimizer sees every plan the parser hands out before it is cached.
    parser_->setRewrite(&QueryPlanner::rewrite, planner_.get());
}

QueryEngine::~QueryEngine() = default;

void QueryEngine::setThreadPool(concurrent::ThreadPool *pool) {
    threadPool_.store(pool);
    if (const auto &vectors = indexManager_->getVectorIndexManager())
        vectors->setThreadPool(pool);
}

std::unique_ptr<QueryGuard> QueryEngine::makeGuard() const {
    config::QuerySettings settings;
    if (config::SystemConfigManager *config = configManager_.load())
        settings = config->querySettings();
    return std::make_unique<QueryGuard>(settings.timeoutMs, settings.maxMemoryMb);
}

PreparedPlan QueryEngine::prepare(const std::string &text, int language, QueryGuard *guard) {
    if (language != kCypher)
        throw std::runtime_error("Unsupported query language.");
    if (std::optional<PreparedPlan> cached = planCache_.lookup(text, currentStamp()))
        return std::move(*cached);
    PreparedPlan plan = parser_->parseToLogicalPlan(text, guard);
    if (plan.root) {
        if (plan.hasSchemaChanges)
            planCache_.clear();
        if (plan.cacheable)
            if (const std::uint64_t serial = planCache_.put(text, plan)) {
                plan.cacheKey = text;
                plan.cacheSerial = serial;
            }
    }
    return plan;
}

bool QueryEngine::runsOutsideLimits(const PreparedPlan &plan, const std::string *keyParameter) {
    if (plan.settingsOnly)
        return true;
    return !plan.settingsKeyParameter.empty() && keyParameter != nullptr &&
           config::SystemConfigManager::findKey(*keyParameter) != nullptr;
}

PlanStamp QueryEngine::currentStamp() const {
    const std::shared_ptr<storage::DataManager> &data = storage_->getDataManager();
    return PlanStamp{indexManager_->schemaVersion(), data ? data->storedGeneration() : 0};
}

QueryResult QueryEngine::executePlan(PreparedPlan plan, ExecutionContext context, QueryGuard *guard) {
    if (context.transactionMode == ExecutionContext::TRANSACTION_MODE_READ_ONLY &&
        (plan.hasWrites || plan.hasSchemaChanges))
        throw std::runtime_error("Read-only transaction cannot execute write queries");
    if (!plan.root)
        return {};
    // Known from the text alone: no data, plan or other side of AND/OR may hide it.
    for (const std::string &name : plan.parameters)
        if (!context.parameters.contains(name))
            throw expressions::ExpressionEvaluationException("Missing query parameter: $" + name);

    const std::shared_ptr<storage::DataManager> data = storage_->getDataManager();
    if (!data)
        throw std::runtime_error("Database is not open");
    const std::string *keyParameter = nullptr;
    if (!plan.settingsKeyParameter.empty())
        if (const auto key = context.parameters.find(plan.settingsKeyParameter);
            key != context.parameters.end() && key->second.getType() == PropertyType::STRING)
            keyParameter = &key->second.asString();
    std::unique_ptr<QueryGuard> ownGuard;
    if (runsOutsideLimits(plan, keyParameter)) {
        ownGuard = std::make_unique<QueryGuard>(0, 0);
        guard = ownGuard.get();
    } else if (guard == nullptr) {
        ownGuard = makeGuard();
        guard = ownGuard.get();
    }
    // A tree kept from an earlier run serves while what it was converted
    // against stands; the stamp is read before converting, so a change that
    // lands during the conversion leaves the new tree stale, never wrong.
    const PlanStamp stamp = currentStamp();
    execution::PhysicalPlan root;
    if (plan.physical && plan.physicalStamp == stamp)
        root = std::move(plan.physical);
    plan.physical.reset();
    bool keep = root != nullptr;
    if (!root) {
        const auto clamp = [](std::uint64_t count) {
            return static_cast<int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<int64_t>::max()));
        };
        PhysicalPlanConverter converter(data, indexManager_, constraintManager_, planner_->getProjectionManager(),
                                        clamp(planCache_.hits()), clamp(planCache_.misses()));
        const QueryGuard::ThreadScope planning(guard);
        root = converter.convert(plan.root.get());
        if (!root)
            return {};
        keep = !plan.cacheKey.empty() && !plan.hasWrites && !plan.hasSchemaChanges && converter.reusable(root.get());
    }

    guard->check();
    // Storage work on large values checks the statement's limits through it.
    const QueryGuard::ThreadScope running(guard);

    int64_t depth = 50;
    std::string csvFolder;
    if (config::SystemConfigManager *config = configManager_.load()) {
        config::QuerySettings settings = config->querySettings();
        depth = settings.maxVarLengthDepth;
        csvFolder = std::move(settings.loadCsvFolder);
    } else {
        csvFolder = config::folderOfFile(storage_->getPath());
    }
    // The caller's context becomes the run's: parameter lists can be large.
    ExecutionContext &run = context;
    run.guard = guard;
    run.dataManager = data.get();
    run.csvFolder = std::move(csvFolder);
    run.csvFolderBoundary = config::folderOfFile(storage_->getPath());
    run.maxVarLengthDepth = static_cast<int32_t>(
        std::clamp<int64_t>(depth, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));

    execution::bindThreadPool(root.get(), threadPool_.load());
    execution::bindExecutionContext(root.get(), &run);
    // A write statement reads what it wrote, through to storage, and its
    // constraints judge what it leaves.
    std::optional<execution::StatementWrites> writes;
    if (plan.hasWrites)
        writes.emplace(*data);
    const execution::StatementWrites::Scope writesScope(writes ? &*writes : nullptr);
    DeferredChecks<storage::constraints::ConstraintManager> checks(plan.hasWrites ? constraintManager_.get() : nullptr);
    DeferredChecks<indexes::VectorIndexManager> vectorChecks(
        plan.hasWrites ? indexManager_->getVectorIndexManager().get() : nullptr);
    if (!keep) {
        QueryResult result = execution::QueryExecutor::execute(std::move(root), plan.returnsRows);
        vectorChecks.finish();
        checks.finish();
        return result;
    }
    // A failed run leaves the tree half-run: it is destroyed with root.
    QueryResult result = execution::QueryExecutor::run(*root, plan.returnsRows);
    vectorChecks.finish();
    checks.finish();
    execution::bindExecutionContext(root.get(), nullptr);
    plan.physical = std::move(root);
    plan.physicalStamp = stamp;
    planCache_.giveBack(std::move(plan));
    return result;
}

QueryResult QueryEngine::execute(const std::string &text, ExecutionContext context, int language) {
    const auto start = std::chrono::steady_clock::now();
    const std::unique_ptr<QueryGuard> guard = makeGuard();
    PreparedPlan plan = prepare(text, language, guard.get());
    TimingStatistics::record("parse", TimingStatistics::nanosSince(start));
    return executePlan(std::move(plan), std::move(context), guard.get());
}

} // namespace graph::query
