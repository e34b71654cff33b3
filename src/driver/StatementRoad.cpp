// The two statement roads: qob_driver_db_execute (transaction statements,
// implicit transactions, joining the handle's write transaction, the
// slow-query line) and qob_driver_txn_execute (inside the host's driver transaction).
#include "driver/Errors.hpp"
#include "driver/HandleRegistry.hpp"
#include "driver/Handles.hpp"

#include "core/Logger.hpp"
#include "core/SystemConfigManager.hpp"
#include "query/QueryEngine.hpp"
#include "storage/FileStorage.hpp"
#include "storage/data/DataManager.hpp"

#include <cctype>
#include <chrono>
#include <cmath>

namespace qob {
namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Where the first word of text ends (after leading white space).
std::size_t endOfFirstWord(const std::string &text) {
    std::size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    while (at < text.size() && isWordChar(text[at]))
        ++at;
    return at;
}

// A transaction statement may be followed only by white space and one
// semicolon: "COMMIT; MATCH (n) DELETE n" must not commit and drop the rest.
void requireNothingAfter(const std::string &text, const char *keyword) {
    std::size_t at = endOfFirstWord(text);
    // The grammar allows the word TRANSACTION after each keyword.
    std::size_t word = at;
    while (word < text.size() && isBlank(text[word]))
        ++word;
    std::size_t wordEnd = word;
    while (wordEnd < text.size() && isWordChar(text[wordEnd]))
        ++wordEnd;
    std::string next = text.substr(word, wordEnd - word);
    for (char &c : next)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (word > at && next == "TRANSACTION")
        at = wordEnd;
    bool semicolon = false;
    for (; at < text.size(); ++at) {
        if (isBlank(text[at]))
            continue;
        if (text[at] == ';' && !semicolon) {
            semicolon = true;
            continue;
        }
        throw std::runtime_error(std::string(keyword) +
                                 " must stand alone (at most one semicolon may follow); found: " + text.substr(at));
    }
}

std::unique_ptr<ResultSet> controlAnswer(const char *text, Clock::time_point start) {
    graph::query::QueryResult answer;
    answer.columns = {"result"};
    answer.rows.push_back({graph::PropertyValue(text)});
    answer.elapsedMs = millisecondsSince(start);
    return makeResultSet(std::move(answer), nullptr);
}

constexpr const char *kReadOnlyHandle =
    "Cannot run a write statement: the handle's transaction is read-only (commit or roll it back first)";

// Whether the handle has an open or beginning driver transaction; call with
// the statement lock held.
bool hasDriverTransaction(qob_driver_db &db) {
    std::lock_guard registration(db.mutex);
    return !db.transactions.empty();
}

// A failure of a transaction statement that the transaction's state caused.
[[noreturn]] void transactionStateError(const std::string &message) {
    throw ApiError(QOB_DRIVER_TRANSACTION_ERROR, message);
}

std::unique_ptr<ResultSet> runControlStatement(qob_driver_db &db, int kind, const std::string &text) {
    const Clock::time_point start = Clock::now();
    graph::Database &database = *db.database;
    if (kind == 1) {
        requireNothingAfter(text, "BEGIN");
        {
            // Refused at once when the handle's own transaction would make the
            // begin wait for the lock word.
            std::lock_guard lock(db.statementMutex);
            if (db.sharedWriteOpen() || db.beginning || hasDriverTransaction(db))
                transactionStateError("Nested transactions are not supported: transaction already active");
            db.beginning = true;
        }
        // Waits for the writer lock without the statement lock, which the
        // current writer's statements may need.
        std::optional<graph::storage::Transaction> transaction;
        try {
            transaction.emplace(database.beginTransaction());
        } catch (...) {
            std::lock_guard lock(db.statementMutex);
            db.beginning = false;
            throw;
        }
        std::lock_guard lock(db.statementMutex);
        db.beginning = false;
        db.explicitTransaction.emplace(std::move(*transaction));
        return controlAnswer("Transaction started", start);
    }
    if (kind == 2) {
        requireNothingAfter(text, "COMMIT");
        std::lock_guard lock(db.statementMutex);
        auto &transaction = db.explicitTransaction;
        if (!transaction)
            transactionStateError("No active transaction to commit");
        try {
            transaction->commit();
        } catch (const std::exception &error) {
            // A commit that failed after its commit record has ended the
            // transaction; statements must not keep joining it.
            if (!transaction->isActive())
                transaction.reset();
            transactionStateError(error.what());
        } catch (...) {
            if (!transaction->isActive())
                transaction.reset();
            throw;
        }
        transaction.reset();
        return controlAnswer("Transaction committed", start);
    }
    requireNothingAfter(text, "ROLLBACK");
    std::lock_guard lock(db.statementMutex);
    auto &transaction = db.explicitTransaction;
    if (!transaction)
        transactionStateError("No active transaction to rollback");
    transaction.reset();
    return controlAnswer("Transaction rolled back", start);
}

void logIfSlow(graph::Database &database, double elapsedMs, const std::string &text) {
    graph::config::SystemConfigManager *config = database.getConfigManager();
    if (!config)
        return;
    const graph::config::QuerySettings settings = config->querySettings();
    if (settings.slowLogEnabled && elapsedMs > static_cast<double>(settings.slowLogThresholdMs))
        graph::Logger::warn("Slow query ({}ms): {}", static_cast<std::int64_t>(std::floor(elapsedMs)), text);
}

std::unique_ptr<ResultSet> failedSet(const char *message, int code = 0) {
    auto set = makeResultSet({}, nullptr);
    set->error_message = (message && *message) ? message : "Unknown error";
    set->error_code = code;
    return set;
}

// The status of a statement's failure on the database road: the codes the
// header names for a transaction's state and the read-only refusal, else 201.
int statementErrorCode(std::string_view message) {
    static constexpr const char *kTransactionState[] = {"Transaction begin timed out",
                                                        "Read-only transaction begin timed out"};
    if (message.find("Read-only transaction cannot execute write queries") != std::string::npos)
        return QOB_DRIVER_READ_ONLY_VIOLATION;
    for (const char *prefix : kTransactionState)
        if (message.rfind(prefix, 0) == 0)
            return QOB_DRIVER_TRANSACTION_ERROR;
    return QOB_DRIVER_EXECUTION_ERROR;
}

graph::storage::DataManager *dataOf(graph::Database &database) { return database.getStorage()->getDataManager().get(); }

// Runs one statement of a shared write transaction (its statement lock held):
// a statement that fails leaves none of its changes behind, and the
// transaction goes on.
template <typename Run>
graph::query::QueryResult asOneStatement(graph::Database &database, Run &&run) {
    if (const auto &hook = database.statementHookForTesting())
        hook();
    graph::storage::DataManager &data = *database.getStorage()->getDataManager();
    if (!data.getTransactionContext().isActive())
        return run();
    const graph::storage::TransactionContext::Mark mark = data.beginStatement();
    try {
        graph::query::QueryResult result = run();
        data.endStatement();
        return result;
    } catch (...) {
        try {
            data.rollbackStatement(mark);
        } catch (...) {
        }
        throw;
    }
}

// As the engine decides it from the converted parameters.
bool runsOutsideLimits(const graph::query::PreparedPlan &plan, const qob_driver_params *params) {
    const std::string *keyParameter = nullptr;
    if (params != nullptr && !plan.settingsKeyParameter.empty())
        if (const auto key = params->values.find(plan.settingsKeyParameter); key != params->values.end())
            keyParameter = std::get_if<std::string>(&key->second.data);
    return graph::query::QueryEngine::runsOutsideLimits(plan, keyParameter);
}

} // namespace

int classifyControlStatement(const std::string &text) {
    std::size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin]))
        ++begin;
    std::string word = text.substr(begin, endOfFirstWord(text) - begin);
    for (char &c : word)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (word == "BEGIN")
        return 1;
    if (word == "COMMIT")
        return 2;
    if (word == "ROLLBACK")
        return 3;
    return 0;
}

graph::query::ExecutionContext buildExecutionContext(const qob_driver_params *params,
                                                     graph::query::QueryGuard *guard) {
    graph::query::ExecutionContext context;
    // The engine's copy of the parameters is the statement's memory.
    const graph::HeldMemory::Scope held(guard != nullptr ? guard->heldMemory() : nullptr);
    if (params)
        for (const auto &[name, value] : params->values)
            context.parameters.insert_or_assign(name, toEngineValue(value, guard));
    if (guard != nullptr)
        guard->check();
    return context;
}

int errorCodeFromMessage(std::string_view text) {
    if (text.find("Read-only transaction cannot execute write queries") != std::string::npos)
        return QOB_DRIVER_READ_ONLY_VIOLATION;
    if (text.find("Transaction") != std::string::npos || text.find("transaction") != std::string::npos)
        return QOB_DRIVER_TRANSACTION_ERROR;
    return QOB_DRIVER_EXECUTION_ERROR;
}

int transactionErrorCode(std::string_view text) {
    return text.find("Read-only transaction cannot execute write queries") != std::string::npos
               ? QOB_DRIVER_READ_ONLY_VIOLATION
               : QOB_DRIVER_TRANSACTION_ERROR;
}

std::unique_ptr<ResultSet> executeStatement(qob_driver_db &db, const std::string &text,
                                            const qob_driver_params *params) {
    graph::Database &database = *db.database;
    try {
        database.open();
        if (const int kind = classifyControlStatement(text); kind != 0)
            return runControlStatement(db, kind, text);

        const std::shared_ptr<graph::query::QueryEngine> engine = database.getQueryEngine();
        const std::unique_ptr<graph::query::QueryGuard> guard = engine->makeGuard();
        graph::query::PreparedPlan plan = engine->prepare(text, graph::query::QueryEngine::kCypher, guard.get());
        const bool readOnly = !plan.hasWrites && !plan.hasSchemaChanges;
        // A settings-only call runs outside the limits (see PreparedPlan).
        graph::query::ExecutionContext context =
            buildExecutionContext(params, runsOutsideLimits(plan, params) ? nullptr : guard.get());

        graph::query::QueryResult result;
        {
            std::unique_lock lock(db.statementMutex);
            if (db.sharedWriteOpen()) {
                // Joins the handle's write transaction: its statements run one at a time.
                const Clock::time_point start = Clock::now();
                result =
                    asOneStatement(database, [&] { return engine->executePlan(std::move(plan), std::move(context), guard.get()); });
                result.elapsedMs = millisecondsSince(start);
                lock.unlock();
                logIfSlow(database, result.elapsedMs, text);
                return makeResultSet(std::move(result), dataOf(database));
            }
            // The handle's own read-only transaction holds the lock word for
            // reading: a write would wait for it to end, that is for itself.
            if (!readOnly && !db.beginning && hasDriverTransaction(db))
                throw ApiError(QOB_DRIVER_READ_ONLY_VIOLATION, kReadOnlyHandle);
        }
        // An implicit transaction of its own; another handle's transaction or
        // another caller's implicit write transaction is waited for, never joined.
        graph::storage::Transaction transaction =
            readOnly ? database.beginReadOnlyTransaction() : database.beginTransaction();
        const Clock::time_point start = Clock::now();
        if (readOnly)
            context.transactionMode = graph::query::ExecutionContext::TRANSACTION_MODE_READ_ONLY;
        result = engine->executePlan(std::move(plan), std::move(context), guard.get());
        result.elapsedMs = millisecondsSince(start);
        logIfSlow(database, result.elapsedMs, text);
        transaction.commit();
        return makeResultSet(std::move(result), dataOf(database));
    } catch (...) {
        const ExceptionStatus status = currentExceptionStatus(QOB_DRIVER_EXECUTION_ERROR, statementErrorCode);
        return failedSet(status.text, status.code);
    }
}

std::unique_ptr<ResultSet> executeInTransaction(qob_driver_txn &txn, const std::string &text,
                                                const qob_driver_params *params) {
    try {
        if (!txn.binding || !txn.binding->transaction.isActive())
            return failedSet("Transaction is not active");
        graph::Database &database = *txn.binding->database;
        const bool readOnly = txn.binding->transaction.isReadOnly();
        const Clock::time_point start = Clock::now();
        const std::shared_ptr<graph::query::QueryEngine> engine = database.getQueryEngine();
        if (!engine)
            return failedSet("Database is not open");
        // Converting the parameters is the statement's work, as on the database road.
        const std::unique_ptr<graph::query::QueryGuard> guard = engine->makeGuard();
        const auto run = [&] {
            graph::query::PreparedPlan plan = engine->prepare(text, graph::query::QueryEngine::kCypher, guard.get());
            graph::query::ExecutionContext context =
                buildExecutionContext(params, runsOutsideLimits(plan, params) ? nullptr : guard.get());
            if (readOnly)
                context.transactionMode = graph::query::ExecutionContext::TRANSACTION_MODE_READ_ONLY;
            return engine->executePlan(std::move(plan), std::move(context), guard.get());
        };
        graph::query::QueryResult result;
        if (readOnly) {
            result = run();
        } else {
            // Statements on the handle join this transaction; one at a time.
            std::lock_guard lock(txn.binding->session->statementMutex);
            result = asOneStatement(database, run);
        }
        result.elapsedMs = millisecondsSince(start);
        return makeResultSet(std::move(result), dataOf(database));
    } catch (...) {
        const ExceptionStatus status = currentExceptionStatus(QOB_DRIVER_EXECUTION_ERROR, errorCodeFromMessage);
        return failedSet(status.text, status.code);
    }
}

} // namespace qob

using namespace qob;

namespace {

template <typename Road>
int runStatement(const char *cypher, qob_driver_result **out_result, qob_driver_error **out_error,
                 int (*failureCode)(std::string_view), Road &&road) {
    return guardedCall(out_error, QOB_DRIVER_EXECUTION_ERROR, [&]() -> int {
        std::unique_ptr<ResultSet> set = road(std::string(cypher));
        if (!set->error_message.empty()) {
            const int code = set->error_code != 0 ? set->error_code : failureCode(set->error_message);
            return makeErrorFromString(out_error, code, std::move(set->error_message));
        }
        qob_driver_result *result = newResult(std::move(set));
        registerResult(result);
        *out_result = result;
        return QOB_DRIVER_OK;
    });
}

} // namespace

extern "C" {

int qob_driver_db_execute(qob_driver_db *db, const char *cypher, const qob_driver_params *params,
                          qob_driver_result **out_result, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!out_result)
        return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "out_result must not be null");
    *out_result = nullptr;
    const HandleCall call(db);
    if (!call.admitted())
        return call.refuse(out_error);
    if (!cypher)
        return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "cypher must not be null");
    // Failures carry their own code (set by the road); what is left is 201.
    return runStatement(cypher, out_result, out_error, statementErrorCode,
                        [&](const std::string &text) { return executeStatement(*db, text, params); });
}

int qob_driver_txn_execute(qob_driver_txn *txn, const char *cypher, const qob_driver_params *params,
                           qob_driver_result **out_result, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!out_result)
        return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "out_result must not be null");
    *out_result = nullptr;
    const TxnCall call(txn);
    if (!call.admitted())
        return call.refuse(out_error);
    if (txn->finalized)
        return makeError(out_error, QOB_DRIVER_TRANSACTION_ERROR, "transaction is already finalized");
    if (!cypher)
        return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "cypher must not be null");
    return runStatement(cypher, out_result, out_error, errorCodeFromMessage,
                        [&](const std::string &text) { return executeInTransaction(*txn, text, params); });
}

} // extern "C"
