#pragma once

#include "driver/Handles.hpp"

#include <string>

// The process-wide registry of the C API's database handles and of the
// databases they share: one graph::Database per file, however many handles
// name it, so one storage, one log writer, one recovery and one transaction
// manager serve them all.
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

// Admits one call on a handle for its lifetime: a closed, closing or unknown
// handle is refused (the pointer is not read), and close waits until the call
// has finished.
class HandleCall {
public:
    explicit HandleCall(qob_driver_db *db) noexcept;
    ~HandleCall();
    HandleCall(const HandleCall &) = delete;
    HandleCall &operator=(const HandleCall &) = delete;

    bool admitted() const { return admitted_; }
    // 100 "database handle is closed or invalid" (NULL: "db must not be null").
    int refuse(qob_driver_error **out_error) const noexcept;

private:
    qob_driver_db *db_;
    bool admitted_ = false;
};

} // namespace qob
