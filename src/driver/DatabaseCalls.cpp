// Database, transaction, execution and direct-creation calls. Their argument
// checks are final; the engine root behind them is not built yet, so past the
// checks they answer 900 "not implemented".
#include "driver/Errors.hpp"

#include <cstdint>

namespace qob {
namespace {

int notImplemented(qob_driver_error **out_error) noexcept {
    return makeError(out_error, QOB_DRIVER_INTERNAL_ERROR, "not implemented");
}

int invalid(qob_driver_error **out_error, const char *message) noexcept {
    return makeError(out_error, QOB_DRIVER_INVALID_ARGUMENT, message);
}

// Engine ids are signed; a larger host id would wrap to a negative one.
bool fitsEngineId(std::uint64_t id) { return id <= static_cast<std::uint64_t>(INT64_MAX); }

int openDatabase(const char *path, qob_driver_db **out_db, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!out_db)
        return invalid(out_error, "out_db must not be null");
    *out_db = nullptr;
    if (!path)
        return invalid(out_error, "path must not be null");
    return notImplemented(out_error);
}

int beginTransaction(qob_driver_db *db, qob_driver_txn **out_txn, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!out_txn)
        return invalid(out_error, "out_txn must not be null");
    *out_txn = nullptr;
    if (!db)
        return invalid(out_error, "db must not be null");
    return notImplemented(out_error);
}

} // namespace
} // namespace qob

using namespace qob;

extern "C" {

int qob_driver_db_open(const char *path, qob_driver_db **out_db, qob_driver_error **out_error) noexcept {
    return openDatabase(path, out_db, out_error);
}

int qob_driver_db_open_if_exists(const char *path, qob_driver_db **out_db, qob_driver_error **out_error) noexcept {
    return openDatabase(path, out_db, out_error);
}

int qob_driver_db_close(qob_driver_db *db, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!db)
        return QOB_DRIVER_OK;
    return notImplemented(out_error);
}

int qob_driver_db_save(qob_driver_db *db, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!db)
        return invalid(out_error, "db must not be null");
    return notImplemented(out_error);
}

int qob_driver_db_set_thread_pool_size(qob_driver_db *db, uint32_t, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!db)
        return invalid(out_error, "db must not be null");
    return notImplemented(out_error);
}

int qob_driver_db_has_active_transaction(qob_driver_db *db, bool *out_value, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!db)
        return invalid(out_error, "db must not be null");
    if (!out_value)
        return invalid(out_error, "out_value must not be null");
    return notImplemented(out_error);
}

int qob_driver_db_execute(qob_driver_db *db, const char *cypher, const qob_driver_params *,
                          qob_driver_result **out_result, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!out_result)
        return invalid(out_error, "out_result must not be null");
    *out_result = nullptr;
    if (!db)
        return invalid(out_error, "db must not be null");
    if (!cypher)
        return invalid(out_error, "cypher must not be null");
    return notImplemented(out_error);
}

int qob_driver_db_create_node(qob_driver_db *db, const char *label, const qob_driver_params *, uint64_t *out_node_id,
                              qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!db)
        return invalid(out_error, "db must not be null");
    if (!label)
        return invalid(out_error, "label must not be null");
    if (!out_node_id)
        return invalid(out_error, "out_node_id must not be null");
    return notImplemented(out_error);
}

int qob_driver_db_create_node_with_labels(qob_driver_db *db, const char *const *labels, uint32_t label_count,
                                          const qob_driver_params *, uint64_t *out_node_id,
                                          qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!db)
        return invalid(out_error, "db must not be null");
    if (!labels)
        return invalid(out_error, "labels must not be null");
    if (label_count == 0)
        return invalid(out_error, "label_count must be greater than zero");
    if (!out_node_id)
        return invalid(out_error, "out_node_id must not be null");
    return notImplemented(out_error);
}

int qob_driver_db_create_edge(qob_driver_db *db, uint64_t source_id, uint64_t target_id, const char *edge_type,
                              const qob_driver_params *, uint64_t *out_edge_id, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!db)
        return invalid(out_error, "db must not be null");
    if (!edge_type)
        return invalid(out_error, "edge_type must not be null");
    if (!out_edge_id)
        return invalid(out_error, "out_edge_id must not be null");
    if (!fitsEngineId(source_id))
        return invalid(out_error, "source_id is out of range");
    if (!fitsEngineId(target_id))
        return invalid(out_error, "target_id is out of range");
    return notImplemented(out_error);
}

int qob_driver_txn_begin(qob_driver_db *db, qob_driver_txn **out_txn, qob_driver_error **out_error) noexcept {
    return beginTransaction(db, out_txn, out_error);
}

int qob_driver_txn_begin_read_only(qob_driver_db *db, qob_driver_txn **out_txn, qob_driver_error **out_error) noexcept {
    return beginTransaction(db, out_txn, out_error);
}

int qob_driver_txn_execute(qob_driver_txn *txn, const char *cypher, const qob_driver_params *,
                           qob_driver_result **out_result, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!out_result)
        return invalid(out_error, "out_result must not be null");
    *out_result = nullptr;
    if (!txn)
        return invalid(out_error, "txn must not be null");
    if (!cypher)
        return invalid(out_error, "cypher must not be null");
    return notImplemented(out_error);
}

int qob_driver_txn_commit(qob_driver_txn *txn, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!txn)
        return invalid(out_error, "txn must not be null");
    return notImplemented(out_error);
}

int qob_driver_txn_rollback(qob_driver_txn *txn, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!txn)
        return invalid(out_error, "txn must not be null");
    return notImplemented(out_error);
}

int qob_driver_txn_close(qob_driver_txn *txn, qob_driver_error **out_error) noexcept {
    clearError(out_error);
    if (!txn)
        return QOB_DRIVER_OK;
    return notImplemented(out_error);
}

} // extern "C"
