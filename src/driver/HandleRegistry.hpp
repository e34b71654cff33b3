#pragma once

#include "driver/Handles.hpp"

#include <string>

// The process-wide registry of the C API's database handles and of the
// databases they share: one graph::Database per file, however many handles
// name it, so one storage, one log writer, one recovery and one transaction
// manager serve them all.
//
// It also knows which database and transaction handles are live, so a call on
// a closed or freed one is refused instead of reading freed memory (while the
// allocator has not handed the address to a new handle).
//
// Locking: the open-files mutex is held while a database opens or closes (an
// open of the same file waits for it); the live-handles mutex is a leaf held
// only to admit or finish a call. Neither is held while a statement runs.
namespace qob {

// A new handle on the database at path, opened here or already open in this
// process. ifExists: null when the path does not exist. Throws when the open fails.
qob_driver_db *openHandle(const std::string &path, bool ifExists);

// Waits for the handle's running calls, then closes it: the database too when
// it was the file's last handle. Answers 100 for a handle that is closed or not
// one, 300 while the handle's transactions are open; a failing close of the
// database leaves the handle open. Writes the error through out_error.
int closeHandle(qob_driver_db *db, qob_driver_error **out_error) noexcept;

// Admits one call on a database or transaction handle for its lifetime: a
// closed, closing or unknown handle is refused (the pointer is not read), and
// closing the handle waits until the call has finished.
template <typename Handle>
class LiveCall {
public:
    explicit LiveCall(Handle *handle) noexcept;
    ~LiveCall();
    LiveCall(const LiveCall &) = delete;
    LiveCall &operator=(const LiveCall &) = delete;

    bool admitted() const { return admitted_; }
    // 100 "database handle is closed or invalid" (NULL: "db must not be null"),
    // or the same for a transaction handle ("txn"); 100 "handle belongs to the
    // process that opened it, ..." for a handle a forked child inherited.
    int refuse(qob_driver_error **out_error) const noexcept;

private:
    Handle *handle_;
    bool admitted_ = false;
    // A live handle of the process this one was forked from.
    bool inherited_ = false;
};

using HandleCall = LiveCall<qob_driver_db>;
using TxnCall = LiveCall<qob_driver_txn>;

// Makes a new transaction handle known, so calls on it are admitted.
void registerTxn(qob_driver_txn *txn);
// Refuses further calls on txn and waits for the running ones; false when txn
// is not a live handle of this process (closed, freed, never one, inherited
// through fork()) or another close has it. The
// caller then frees it.
bool retireTxn(qob_driver_txn *txn) noexcept;

} // namespace qob
