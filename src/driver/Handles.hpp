#pragma once

#include "core/Database.hpp"
#include "driver/DriverValue.hpp"
#include "driver/Errors.hpp"
#include "driver/ResultSet.hpp"
#include "query/ExecutionContext.hpp"
#include "storage/Transaction.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

// The host's database handle: owns the engine root and tracks the driver
// transactions begun on it, so that it cannot be closed under them. `mutex`
// guards `transactions` only.
struct qob_driver_db {
    std::unique_ptr<graph::Database> database;
    std::mutex mutex;
    std::unordered_set<qob_driver_txn *> transactions;
};

namespace qob {

// The engine transaction behind a driver transaction, with the root that began
// it. A read-write one is counted as a shared writer of its database while it
// is active, so statements of other callers join it.
struct EngineTransaction {
    EngineTransaction(graph::storage::Transaction tx, graph::Database *db, bool sharedWriter)
        : transaction(std::move(tx)), database(db), shared(sharedWriter) {}
    // Rolls back when still active (errors swallowed).
    ~EngineTransaction();

    graph::storage::Transaction transaction;
    graph::Database *database;
    // Still counted in the database's shared writers.
    bool shared;
};

} // namespace qob

// A driver transaction. Used by one host thread at a time; a finalized one
// refuses every call but close.
struct qob_driver_txn {
    std::unique_ptr<qob::EngineTransaction> binding;
    qob_driver_db *db = nullptr;
    bool finalized = false;
};

namespace qob {

inline int argumentError(qob_driver_error **out_error, const char *message) noexcept {
    return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, message);
}

// 300 "database has active transactions" when a driver transaction is
// registered, a write transaction is active or a Cypher BEGIN is open.
int checkNoActiveTransactions(qob_driver_db *db, qob_driver_error **out_error) noexcept;
bool engineHasActiveTransaction(graph::Database &database);

// The statement roads; they never throw for engine failures, they return a set
// whose error_message is set.
std::unique_ptr<ResultSet> executeStatement(graph::Database &database, const std::string &text,
                                            const qob_driver_params *params);
std::unique_ptr<ResultSet> executeInTransaction(qob_driver_txn &txn, const std::string &text,
                                                const qob_driver_params *params);

// 0 other, 1 BEGIN, 2 COMMIT, 3 ROLLBACK (the first word, any letter case).
int classifyControlStatement(const std::string &text);
graph::query::ExecutionContext buildExecutionContext(const qob_driver_params *params);
// 301 for the read-only refusal, 300 when the text mentions a transaction, else 201.
int errorCodeFromMessage(const std::string &text);
// 301 for the read-only refusal, else 300.
int transactionErrorCode(const std::exception &error);

} // namespace qob
