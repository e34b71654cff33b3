// Driver transactions: begin (read-write or read-only), commit, rollback, close.
#include "driver/Errors.hpp"
#include "driver/HandleRegistry.hpp"
#include "driver/Handles.hpp"

#include <stdexcept>

namespace qob {

// Covers a binding dropped while still shared, as when registerTxn throws in beginTransaction. It
// takes statementMutex itself, so the binding must be destroyed with that lock free. After
// endEngineTransaction has cleared shared, it returns at once.
EngineTransaction::~EngineTransaction() {
    if (!shared)
        return;
    // Still the session's shared writer: roll back with joining statements
    // held off, then stop being it.
    std::lock_guard lock(session->statementMutex);
    if (transaction.isActive()) {
        try {
            // An exception leaving a destructor would terminate the process, so a failed rollback
            // is swallowed and driverWriter is still cleared below.
            transaction.rollback();
        } catch (...) {
        }
    }
    session->driverWriter = false;
}

namespace {

constexpr const char *kAlreadyOpen = "A transaction is already open on this database handle";

// Registers txn on its handle, or refuses at once when the handle's own open
// transaction would make the begin wait for the lock word: any begin while its
// write transaction is open or beginning, a read-write one while any is open.
void reserveBegin(qob_driver_db &db, qob_driver_txn *txn, bool readOnly) {
    // Lock order is statementMutex first, then db.mutex, as in cancelBegin and
    // hasDriverTransaction. Holding the first across check and insert keeps two begins from both
    // passing.
    std::lock_guard lock(db.statementMutex);
    if (db.sharedWriteOpen() || db.beginning)
        throw ApiError(QOB_DRIVER_TRANSACTION_ERROR, kAlreadyOpen);
    {
        std::lock_guard registration(db.mutex);
        // With one read-only transaction open, a second read-only begin passes and the set grows
        // to two, while a read-write begin throws.
        if (!readOnly && !db.transactions.empty())
            throw ApiError(QOB_DRIVER_TRANSACTION_ERROR, kAlreadyOpen);
        db.transactions.insert(txn);
    }
    db.beginning = !readOnly;
}

// Undoes reserveBegin. Clearing beginning after a failed read-only begin cannot wipe out another
// begin's flag: while txn is in transactions, read-write begins and BEGIN statements are refused,
// so none can have set it.
void cancelBegin(qob_driver_db &db, qob_driver_txn *txn) noexcept {
    std::lock_guard lock(db.statementMutex);
    db.beginning = false;
    std::lock_guard registration(db.mutex);
    db.transactions.erase(txn);
}

std::unique_ptr<EngineTransaction> beginEngineTransaction(qob_driver_db &db, bool readOnly) {
    graph::Database &database = *db.database;
    database.open();
    if (readOnly)
        return std::make_unique<EngineTransaction>(database.beginReadOnlyTransaction(), &database, &db, false);
    // May wait for the writer lock, so statementMutex is not held yet: the current writer's
    // statements may need it. The binding starts unshared, so its destructor leaves the session
    // alone until the flags below are set.
    auto binding = std::make_unique<EngineTransaction>(database.beginTransaction(), &database, &db, false);
    // beginning falls and driverWriter rises under one lock, so no statement or other begin sees a
    // moment with neither set.
    std::lock_guard lock(db.statementMutex);
    db.beginning = false;
    db.driverWriter = true;
    binding->shared = true;
    return binding;
}

// Ends the shared writer of txn's binding; call with the statement lock held,
// once its transaction is no longer active.
void leaveSharedLocked(EngineTransaction &binding) {
    // A commit that threw but left the transaction active keeps the binding shared, so statements
    // go on joining it until a later commit, rollback or close.
    if (binding.shared && !binding.transaction.isActive()) {
        binding.session->driverWriter = false;
        binding.shared = false;
    }
}

// Runs end (commit or rollback) on txn's engine transaction with the statements
// that join it held off.
template <typename End>
void endEngineTransaction(qob_driver_txn &txn, const char *uninitialized, End &&end) {
    if (!txn.binding)
        throw std::runtime_error(uninitialized);
    EngineTransaction &binding = *txn.binding;
    // Read-only transactions are never shared and no statement on the handle joins them, so they
    // end without statementMutex.
    if (!binding.shared) {
        end(binding.transaction);
        return;
    }
    std::lock_guard lock(binding.session->statementMutex);
    try {
        end(binding.transaction);
    } catch (...) {
        leaveSharedLocked(binding);
        throw;
    }
    leaveSharedLocked(binding);
}

void finalizeTransaction(qob_driver_txn *txn) {
    // Makes a repeated call harmless: close after a successful commit comes here again, when db is
    // already null.
    if (!txn || txn->finalized)
        return;
    if (txn->db) {
        std::lock_guard lock(txn->db->mutex);
        txn->db->transactions.erase(txn);
    }
    txn->db = nullptr;
    txn->finalized = true;
}

bool isTransactionActive(const qob_driver_txn &txn) { return txn.binding && txn.binding->transaction.isActive(); }

int beginTransaction(qob_driver_db *db, qob_driver_txn **out_txn, qob_driver_error **out_error,
                     bool readOnly) noexcept {
    clearError(out_error);
    if (!out_txn)
        return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "out_txn must not be null");
    *out_txn = nullptr;
    const HandleCall call(db);
    if (!call.admitted())
        return call.refuse(out_error);
    return guardedCall(out_error, QOB_DRIVER_TRANSACTION_ERROR, [&]() -> int {
        auto txn = std::make_unique<qob_driver_txn>();
        txn->db = db;
        // Stays outside the try: a refused begin has reserved nothing, and cancelBegin would clear
        // the beginning flag of the begin that caused the refusal.
        reserveBegin(*db, txn.get(), readOnly);
        try {
            txn->binding = beginEngineTransaction(*db, readOnly);
            registerTxn(txn.get());
        } catch (...) {
            // The engine transaction ends before cancelBegin drops the registration, so no new
            // begin is admitted while this one still holds the engine's lock. The destructor and
            // cancelBegin each take statementMutex in turn.
            txn->binding.reset();
            cancelBegin(*db, txn.get());
            throw;
        }
        *out_txn = txn.release();
        return QOB_DRIVER_OK;
    });
}

// Handler of commit, rollback and close: 301 for the read-only refusal, else 300.
template <typename Body>
int transactionCall(qob_driver_error **out_error, Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        const ExceptionStatus status = currentExceptionStatus(QOB_DRIVER_TRANSACTION_ERROR, transactionErrorCode);
        return makeError(out_error, status.code, status.text);
    }
}

} // namespace
} // namespace qob

using namespace qob;

extern "C" {

int qob_driver_txn_begin(qob_driver_db *db, qob_driver_txn **out_txn, qob_driver_error **out_error) noexcept {
    return beginTransaction(db, out_txn, out_error, false);
}

int qob_driver_txn_begin_read_only(qob_driver_db *db, qob_driver_txn **out_txn, qob_driver_error **out_error) noexcept {
    return beginTransaction(db, out_txn, out_error, true);
}

int qob_driver_txn_commit(qob_driver_txn *txn, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    const TxnCall call(txn);
    if (!call.admitted())
        return call.refuse(out_error);
    if (txn->finalized)
        return makeError(out_error, QOB_DRIVER_TRANSACTION_ERROR, "transaction is already finalized");
    return transactionCall(out_error, [&]() -> int {
        endEngineTransaction(*txn, "Transaction not initialized",
                             [](graph::storage::Transaction &transaction) { transaction.commit(); });
        // Reached only when the commit succeeded. After a failure the handle stays unfinalized and
        // registered, so the host can still roll back or close it.
        finalizeTransaction(txn);
        return QOB_DRIVER_OK;
    });
}

int qob_driver_txn_rollback(qob_driver_txn *txn, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    const TxnCall call(txn);
    if (!call.admitted())
        return call.refuse(out_error);
    if (txn->finalized)
        return makeError(out_error, QOB_DRIVER_TRANSACTION_ERROR, "transaction is already finalized");
    return transactionCall(out_error, [&]() -> int {
        // A commit that failed but ended the transaction leaves nothing to roll back; the call
        // then only finalizes and returns OK.
        if (isTransactionActive(*txn))
            endEngineTransaction(*txn, "Transaction not initialized",
                                 [](graph::storage::Transaction &transaction) { transaction.rollback(); });
        finalizeTransaction(txn);
        return QOB_DRIVER_OK;
    });
}

int qob_driver_txn_close(qob_driver_txn *txn, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!txn)
        return QOB_DRIVER_OK;
    if (!retireTxn(txn))
        return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, "transaction handle is closed or invalid");
    // Ownership is taken only after retireTxn accepts the pointer. From here the handle is freed
    // on every path, even when an error is returned.
    std::unique_ptr<qob_driver_txn> owned(txn);
    return transactionCall(out_error, [&]() -> int {
        int status = QOB_DRIVER_OK;
        // A failed rollback is kept in status instead of leaving the lambda, so the binding is
        // still released and the handle unregistered before the error is returned.
        try {
            if (!txn->finalized && isTransactionActive(*txn))
                endEngineTransaction(*txn, "Transaction not initialized",
                                     [](graph::storage::Transaction &transaction) { transaction.rollback(); });
        } catch (...) {
            const ExceptionStatus failure =
                currentExceptionStatus(QOB_DRIVER_TRANSACTION_ERROR, transactionErrorCode);
            status = makeError(out_error, failure.code, failure.text);
        }
        // Ended while the handle still counts it, so its database handle
        // cannot close under the last rollback.
        txn->binding.reset();
        finalizeTransaction(txn);
        return status;
    });
}

} // extern "C"
