#pragma once

#include "core/Database.hpp"
#include "driver/DriverValue.hpp"
#include "driver/Errors.hpp"
#include "driver/ResultSet.hpp"
#include "query/ExecutionContext.hpp"
#include "storage/Transaction.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

// The host's database handle: one session on a database that every handle of
// this process on the same file shares (HandleRegistry). The session's
// explicit transaction (a Cypher BEGIN or a driver read-write transaction) is
// shared by every thread that uses the handle; other handles never join it.
//
// Locking: statementMutex guards the explicit transaction, driverWriter and
// beginning, and serializes the statements of the session's write
// transaction; it is never held while waiting for the transaction lock word.
// `mutex` guards `transactions` only and may be taken inside statementMutex,
// never the reverse. running and closing are guarded by the handle registry.
struct qob_driver_db {
    // Declared first so that it goes last: the explicit transaction rolls back
    // into an engine that still exists.
    std::shared_ptr<graph::Database> database;
    // The registry's name of the file (its canonical path).
    std::string file_key;

    std::mutex mutex;
    std::unordered_set<qob_driver_txn *> transactions;

    std::mutex statementMutex;
    std::optional<graph::storage::Transaction> explicitTransaction;
    // A driver read-write transaction of this handle is open.
    bool driverWriter = false;
    // A read-write begin of this handle waits for the lock word: a second one
    // must fail at once, not wait behind it.
    bool beginning = false;

    int running = 0;
    bool closing = false;
    // The process that opened it; a child made by fork() may not use it.
    std::int64_t process = 0;

    // Under statementMutex: a statement now would join the session's write transaction.
    bool sharedWriteOpen() const { return explicitTransaction.has_value() || driverWriter; }
};

namespace qob {

// The engine transaction behind a driver transaction, with the root that began
// it. A read-write one is its handle's shared writer while it is active, so
// statements on that handle join it.
struct EngineTransaction {
    EngineTransaction(graph::storage::Transaction tx, graph::Database *db, qob_driver_db *owner, bool sharedWriter)
        : transaction(std::move(tx)), database(db), session(owner), shared(sharedWriter) {}
    // Rolls back when still active (errors swallowed).
    ~EngineTransaction();

    graph::storage::Transaction transaction;
    graph::Database *database;
    qob_driver_db *session;
    // Still the session's shared writer.
    bool shared;
};

} // namespace qob

// A driver transaction. Used by one host thread at a time; a finalized one
// refuses every call but close. running and closing are guarded by the handle
// registry, which admits every call on it.
struct qob_driver_txn {
    std::unique_ptr<qob::EngineTransaction> binding;
    qob_driver_db *db = nullptr;
    bool finalized = false;

    int running = 0;
    bool closing = false;
    std::int64_t process = 0;
};

namespace qob {

inline int argumentError(qob_driver_error **out_error, const char *message) noexcept {
    return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, message);
}

// 300 "database has active transactions" when the handle has a driver
// transaction registered or its explicit transaction open.
int checkNoActiveTransactions(qob_driver_db *db, qob_driver_error **out_error) noexcept;
bool engineHasActiveTransaction(qob_driver_db &db);

// The statement roads; they never throw for engine failures, they return a set
// whose error_message (and error_code, when not an execution error) is set.
std::unique_ptr<ResultSet> executeStatement(qob_driver_db &db, const std::string &text,
                                            const qob_driver_params *params);
std::unique_ptr<ResultSet> executeInTransaction(qob_driver_txn &txn, const std::string &text,
                                                const qob_driver_params *params);

// 0 other, 1 BEGIN, 2 COMMIT, 3 ROLLBACK (the first word, any letter case).
int classifyControlStatement(const std::string &text);
// The statement's parameters, converted as the work of guard's statement (when given).
graph::query::ExecutionContext buildExecutionContext(const qob_driver_params *params,
                                                     graph::query::QueryGuard *guard = nullptr);
// 301 for the read-only refusal, 300 when the text mentions a transaction, else 201.
int errorCodeFromMessage(std::string_view text);
// 301 for the read-only refusal, else 300.
int transactionErrorCode(std::string_view text);

} // namespace qob
