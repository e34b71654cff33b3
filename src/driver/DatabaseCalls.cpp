// Database calls: open, close, save, thread pool size, active-transaction test.
#include "driver/Errors.hpp"
#include "driver/HandleRegistry.hpp"
#include "driver/Handles.hpp"

#include <filesystem>
#include <system_error>

namespace qob {

// Asks the engine first, then the handle's own explicit transaction under its mutex.
// checkNoActiveTransactions below differs: it reads just this handle's state, and also counts a
// transaction that is still beginning.
bool engineHasActiveTransaction(qob_driver_db &db) {
    if (db.database->hasActiveTransaction())
        return true;
    std::lock_guard lock(db.statementMutex);
    return db.explicitTransaction.has_value();
}

// The two mutexes are taken one after the other, never nested, so this call sets no lock order
// between them. The answer holds only for the moment it was read: another thread may begin a
// transaction right after, which is why inWriteTransaction looks again under statementMutex.
int checkNoActiveTransactions(qob_driver_db *db, qob_driver_error **out_error) noexcept {
    return guardedCall(out_error, QOB_DRIVER_INTERNAL_ERROR, [&]() -> int {
        bool busy;
        {
            std::lock_guard lock(db->statementMutex);
            busy = db->explicitTransaction.has_value() || db->beginning;
        }
        {
            std::lock_guard lock(db->mutex);
            busy = busy || !db->transactions.empty();
        }
        if (busy)
            return makeError(out_error, QOB_DRIVER_TRANSACTION_ERROR, "database has active transactions");
        return QOB_DRIVER_OK;
    });
}

namespace {

// Shared body of both open calls. *out_db is nulled before the path is looked at, so after any
// later failure the host reads null and not a leftover pointer.
int openDatabase(const char *path, qob_driver_db **out_db, qob_driver_error **out_error, bool ifExists) noexcept {
    clearError(out_error);
    if (!out_db)
        return argumentError(out_error, "out_db must not be null");
    *out_db = nullptr;
    if (!path)
        return argumentError(out_error, "path must not be null");
    return guardedCall(out_error, QOB_DRIVER_OPEN_FAILED, [&]() -> int {
        if (ifExists) {
            // The error_code overload keeps "could not tell" (say, a directory that may not be
            // searched) apart from "not there": the first is reported as OPEN_FAILED, the second
            // as NOT_FOUND.
            std::error_code error;
            const bool exists = std::filesystem::exists(path, error);
            if (error)
                return makeError(out_error, QOB_DRIVER_OPEN_FAILED, error.message().c_str());
            if (!exists)
                return makeError(out_error, QOB_DRIVER_NOT_FOUND, "database path does not exist");
        }
        // The path can vanish between the test above and this call, so ifExists is passed on and a
        // null handle is reported as NOT_FOUND too.
        qob_driver_db *handle = openHandle(path, ifExists);
        if (!handle)
            return makeError(out_error, QOB_DRIVER_NOT_FOUND, "database path does not exist");
        *out_db = handle;
        return QOB_DRIVER_OK;
    });
}

} // namespace
} // namespace qob

using namespace qob;

extern "C" {

int qob_driver_db_open(const char *path, qob_driver_db **out_db, qob_driver_error **out_error) noexcept {
    return openDatabase(path, out_db, out_error, false);
}

int qob_driver_db_open_if_exists(const char *path, qob_driver_db **out_db, qob_driver_error **out_error) noexcept {
    return openDatabase(path, out_db, out_error, true);
}

int qob_driver_db_close(qob_driver_db *db, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    // Closing null succeeds, so host cleanup code need not test first. Unlike the calls below,
    // close makes no HandleCall of its own and leaves the handle to closeHandle.
    if (!db)
        return QOB_DRIVER_OK;
    return closeHandle(db, out_error);
}

int qob_driver_db_save(qob_driver_db *db, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    // Admission is settled before db is dereferenced, and call stays in scope until the function
    // returns, so it spans the whole save.
    const HandleCall call(db);
    if (!call.admitted())
        return call.refuse(out_error);
    // The function is noexcept: an exception from save() that got out of here would end the
    // process, so the work runs inside guardedCall.
    return guardedCall(out_error, QOB_DRIVER_INTERNAL_ERROR, [&]() -> int {
        db->database->save();
        return QOB_DRIVER_OK;
    });
}

int qob_driver_db_set_thread_pool_size(qob_driver_db *db, uint32_t thread_count,
                                       qob_driver_error **out_error) noexcept {
    clearError(out_error);
    const HandleCall call(db);
    if (!call.admitted())
        return call.refuse(out_error);
    return guardedCall(out_error, QOB_DRIVER_INTERNAL_ERROR, [&]() -> int {
        db->database->setThreadPoolSize(thread_count);
        return QOB_DRIVER_OK;
    });
}

int qob_driver_db_has_active_transaction(qob_driver_db *db, bool *out_value, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    const HandleCall call(db);
    if (!call.admitted())
        return call.refuse(out_error);
    // Checked after admission, so a refused handle is reported ahead of a null out_value.
    if (!out_value)
        return argumentError(out_error, "out_value must not be null");
    return guardedCall(out_error, QOB_DRIVER_INTERNAL_ERROR, [&]() -> int {
        *out_value = engineHasActiveTransaction(*db);
        return QOB_DRIVER_OK;
    });
}

} // extern "C"
