/*
 * The C interface of the qob graph database: the only header a host includes
 * and the only symbols libqobdb exports.
 *
 * Conventions shared by every call:
 * - A call that can fail returns an int status (QOB_DRIVER_OK on success) and
 *   takes `qob_driver_error **out_error` as its last argument. The pointer it
 *   designates is set to NULL on entry; on failure it receives an error object
 *   that the host frees with qob_driver_error_free. out_error may be NULL.
 * - Output pointers (out_db, out_result, out_value, ...) are written only on
 *   success, except that handle outputs are set to NULL once their own check
 *   has passed.
 * - Every handle the host receives is the host's to free with the matching
 *   call. Text returned from a result or a value reference stays valid until
 *   that result's next qob_driver_result_next or qob_driver_result_free.
 * - Indices are unsigned 32-bit; an index above INT32_MAX (what a negative int
 *   becomes) is an argument error, an index past the end is out of range.
 *
 * Transactions:
 * - A statement run outside a transaction commits on its own when it succeeds
 *   and changes nothing when it fails; once it succeeded its commit is
 *   durable, whatever befalls the save that follows (see
 *   qob_driver_txn_commit).
 * - Inside a transaction (qob_driver_txn_begin, or BEGIN as query text), a
 *   failing statement undoes only its own changes: the transaction stays open,
 *   and a later commit keeps what the earlier statements wrote. Roll back to
 *   drop those too.
 * - The engine has one writer at a time: while a write transaction is open,
 *   the statements of other handles (reads included) wait for it to end; while
 *   a read-only transaction is open, the writes of other handles wait for it
 *   to end. The wait is a fixed 30 seconds, whatever the setting
 *   query.timeout_ms says; then the statement fails with
 *   QOB_DRIVER_TRANSACTION_ERROR ("Transaction begin timed out: ..." or
 *   "Read-only transaction begin timed out: ...").
 * - A write statement through qob_driver_db_execute on a handle whose own
 *   read-only transaction is open fails at once with
 *   QOB_DRIVER_READ_ONLY_VIOLATION ("Cannot run a write statement: the
 *   handle's transaction is read-only ..."), instead of waiting for itself.
 * - Direct creation calls (qob_driver_db_create_node, ..._with_labels,
 *   qob_driver_db_create_edge) are refused with QOB_DRIVER_TRANSACTION_ERROR
 *   while the handle has a transaction open, and each commits on its own: a
 *   commit per call. Load many entities with one statement over a parameter
 *   list instead: UNWIND $rows AS row CREATE (:Person {name: row.name}).
 *
 * Which code a failure gets (qob_driver_db_execute and qob_driver_txn_execute;
 * the message tells the kind apart where the code does not, by the fixed
 * start given here):
 * - QOB_DRIVER_EXECUTION_ERROR (201): the statement failed. Its message starts
 *   with "Syntax Error at line " for text that does not parse, "Plan generation
 *   failed: " for a statement refused before it runs (unknown function or
 *   variable, misplaced aggregate, a wrong number of arguments, ...), "Constraint violation: " for a write a
 *   constraint refused, "Query exceeded timeout of " for the time-out
 *   (query.timeout_ms; the same statement may succeed when retried with more
 *   time), "Query exceeded memory limit of " for the memory limit
 *   (query.max_memory_mb; both limits are checked while a statement converts
 *   its parameters, builds an index, and checks, merges, encodes and
 *   compresses a value it stores, but a copy of one whole value is not checked
 *   part-way: a statement that stores one large map or text may run past the
 *   time-out by the time one copy of that value takes, and past the memory
 *   limit by that value's size), "Query is nested too deeply" for the nesting bound
 *   or a thread short of stack, "Query is too long" for the bounds on the
 *   text's length (1 MiB) and on the relationships of one MATCH or MERGE
 *   clause (1,000); any other text is an error of the statement's
 *   data (a type error, division by zero, a missing procedure graph, ...)
 *   but "Missing query parameter: $name", which comes before any row, whatever
 *   the data, for a parameter the statement names and the call does not give.
 *   QOB_DRIVER_PARSE_ERROR (200) and QOB_DRIVER_IO_ERROR (500) are reserved and
 *   never returned: syntax errors come as 201.
 * - QOB_DRIVER_TRANSACTION_ERROR (300): the transaction's state refused the
 *   statement (BEGIN inside a transaction, COMMIT without one, ...) or the
 *   30-second wait for another handle's transaction ran out; retrying later
 *   may succeed.
 * - QOB_DRIVER_READ_ONLY_VIOLATION (301): a write in a read-only transaction.
 * - QOB_DRIVER_OUT_OF_MEMORY (600): an allocation failed (not the memory limit
 *   above, which is 201).
 * - QOB_DRIVER_INVALID_ARGUMENT (100): a NULL or invalid argument of the call.
 *
 * Limits: a statement runs under query.timeout_ms and query.max_memory_mb as
 * they stand when it starts; a change of them (CALL dbms.setConfig) holds
 * from the next statement on, for every handle. A statement that is only
 * CALL dbms.setConfig(key, value), the key naming one of the engine's
 * settings (a text literal, or a parameter holding the name) and the value a
 * literal or a parameter, runs outside both limits (its work is bounded), so
 * a host can always lift a limit that a statement lowered. The memory limit
 * counts what the threads running a statement allocate less what they free
 * while it runs, so statements on other threads never count toward it; the
 * library exports the global operator new and delete to see those
 * allocations, and in a host that defines its own the limit measures the
 * process's resident growth during the statement instead. A host whose users' statements must not
 * change the limits runs them in a read-only transaction, which refuses
 * dbms.setConfig.
 *
 * Threads and processes:
 * - One process at a time opens a database file: it holds a lock on the file
 *   (covering its log and compaction journal) from open to close, and a second
 *   process's open fails with QOB_DRIVER_OPEN_FAILED ("Database file is in
 *   use ..."). The system drops the lock when the process dies.
 * - fork(): a child inherits the parent's handles but none of its databases.
 *   Every call on an inherited database or transaction handle, a close
 *   included, fails with QOB_DRIVER_INVALID_ARGUMENT ("handle belongs to the
 *   process that opened it, ..."), and nothing reaches the file; the child's
 *   qob_driver_db_open of a file the parent holds fails with
 *   QOB_DRIVER_OPEN_FAILED ("Database file is in use ..."), as in any other
 *   process. The child may open other files, and should exec or _exit() as
 *   usual. Its copy of the lock's descriptor keeps the file locked until it
 *   execs or exits, so a parent that closes the file meanwhile cannot open it
 *   again until then. Fork while no call of the library runs on another
 *   thread, or a call in the child may wait forever for a lock that thread held.
 * - A database handle is one session. Its explicit transaction (a Cypher BEGIN
 *   or a read-write qob_driver_txn_begin) is shared by every thread using the
 *   handle: while it is open, every qob_driver_db_execute on that handle, from
 *   any thread, runs inside it. A host wanting independent transactions per
 *   thread opens one handle per thread: further opens of a file already open in
 *   the process attach to the same database, each with its own transaction;
 *   one handle's uncommitted work is invisible to the others, whose statements
 *   wait for it to end (the engine has one writer at a time).
 * - A begin on a handle whose transaction is open, or is being begun, fails at
 *   once with QOB_DRIVER_TRANSACTION_ERROR; so does a read-write begin while a
 *   read-only transaction of the handle is open.
 * - Calls on one handle may come from several threads at once. A transaction
 *   handle, a result and the value references into it are used by one thread
 *   at a time; a read-only transaction from the thread that began it.
 * - qob_driver_db_close waits for the calls running on the handle to end and
 *   is refused while the handle's transaction is open. After close, calls on
 *   the handle that the library can still recognise fail with
 *   QOB_DRIVER_INVALID_ARGUMENT ("database handle is closed or invalid").
 *   Results stay readable after their database is closed.
 * - Likewise qob_driver_txn_close waits for the calls running on the
 *   transaction handle; after it, calls on that handle, a second close
 *   included, fail with QOB_DRIVER_INVALID_ARGUMENT ("transaction handle is
 *   closed or invalid") while the library can recognise the handle. It cannot
 *   once a new handle reuses the freed address: never use a handle after
 *   closing it.
 * - qob_driver_db_set_thread_pool_size may be called while queries run.
 * - Stack: a statement runs on the calling thread, and parsing, planning and
 *   evaluation recurse once per level of real nesting (brackets, CASE,
 *   subqueries; at most 256 levels). Measured on this library as released, a
 *   statement at the full bound needs at most 656 KiB of stack (a sanitizer
 *   build: 1 MiB), so a thread of 1 MiB or more runs every statement nested
 *   up to the bound; 8 MiB, the usual default for a process's first thread
 *   and for new threads, leaves ample room, also for statements of thousands
 *   of clauses, UNION parts or hops. Each recursive step checks the stack left
 *   on its thread: with less stack a statement fails with "Query is nested
 *   too deeply for the stack left on this thread (...)" instead of
 *   overflowing.
 * - Threads the library starts itself (its worker pool, sized by
 *   qob_driver_db_set_thread_pool_size) get 16 MiB stacks, whatever the
 *   process default.
 */
#ifndef QOB_DRIVER_H
#define QOB_DRIVER_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define QOB_DRIVER_API __attribute__((visibility("default")))
#else
#define QOB_DRIVER_API
#endif

/* Every export is noexcept: failures are reported through status codes. */
#ifdef __cplusplus
#define QOB_DRIVER_NOEXCEPT noexcept
#else
#define QOB_DRIVER_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. 1 and 2 are the two answers of qob_driver_result_next. */
#define QOB_DRIVER_OK 0
#define QOB_DRIVER_ROW 1
#define QOB_DRIVER_DONE 2
#define QOB_DRIVER_INVALID_ARGUMENT 100
#define QOB_DRIVER_NOT_FOUND 101
#define QOB_DRIVER_OPEN_FAILED 102
#define QOB_DRIVER_PARSE_ERROR 200 /* reserved */
#define QOB_DRIVER_EXECUTION_ERROR 201
#define QOB_DRIVER_TRANSACTION_ERROR 300
#define QOB_DRIVER_READ_ONLY_VIOLATION 301
#define QOB_DRIVER_TYPE_MISMATCH 400
#define QOB_DRIVER_OUT_OF_RANGE 401
#define QOB_DRIVER_IO_ERROR 500 /* reserved */
#define QOB_DRIVER_OUT_OF_MEMORY 600
#define QOB_DRIVER_INTERNAL_ERROR 900

/* Value type codes of result cells and value references. */
#define QOB_DRIVER_TYPE_NULL 0
#define QOB_DRIVER_TYPE_BOOL 1
#define QOB_DRIVER_TYPE_INT64 2
#define QOB_DRIVER_TYPE_DOUBLE 3
#define QOB_DRIVER_TYPE_STRING 4
#define QOB_DRIVER_TYPE_NODE 5
#define QOB_DRIVER_TYPE_EDGE 6
#define QOB_DRIVER_TYPE_LIST 7
#define QOB_DRIVER_TYPE_MAP 8

typedef struct qob_driver_db qob_driver_db;
typedef struct qob_driver_txn qob_driver_txn;
typedef struct qob_driver_result qob_driver_result;
typedef struct qob_driver_params qob_driver_params;
typedef struct qob_driver_value qob_driver_value;
typedef struct qob_driver_error qob_driver_error;

/* Names one value of a result's current row. Passed by value; it stops being
 * usable at the owner's next row ("stale") or when the owner is freed. The
 * all-zero reference is invalid. */
typedef struct qob_driver_value_ref {
    uint64_t owner_id;
    uint64_t owner_token;
    uint64_t generation;
    uint64_t slot;
} qob_driver_value_ref;

/* Errors and versions */
QOB_DRIVER_API int qob_driver_error_code(const qob_driver_error *error) QOB_DRIVER_NOEXCEPT;
/* Never NULL; "" for a NULL error. Valid until the error is freed. */
QOB_DRIVER_API const char *qob_driver_error_message(const qob_driver_error *error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API void qob_driver_error_free(qob_driver_error *error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_abi_version_major(void) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_abi_version_minor(void) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_abi_version_patch(void) QOB_DRIVER_NOEXCEPT;
/* "0.1.27". Changes whenever what a database file holds changes meaning, so a host can tell
 * which versions read each other's files. */
QOB_DRIVER_API const char *qob_driver_runtime_version(void) QOB_DRIVER_NOEXCEPT;

/* Databases */
QOB_DRIVER_API int qob_driver_db_open(const char *path, qob_driver_db **out_db,
                                      qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
/* As qob_driver_db_open, but QOB_DRIVER_NOT_FOUND when the path does not exist. */
QOB_DRIVER_API int qob_driver_db_open_if_exists(const char *path, qob_driver_db **out_db,
                                                qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
/* Waits for the handle's running calls; refused (QOB_DRIVER_TRANSACTION_ERROR)
 * while the handle's transaction is open. The database itself closes with its
 * last handle. NULL db is a no-op. */
QOB_DRIVER_API int qob_driver_db_close(qob_driver_db *db, qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_db_save(qob_driver_db *db, qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_db_set_thread_pool_size(qob_driver_db *db, uint32_t thread_count,
                                                      qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_db_has_active_transaction(qob_driver_db *db, bool *out_value,
                                                        qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
/* params may be NULL (no parameters). Failures: QOB_DRIVER_TRANSACTION_ERROR
 * for BEGIN, COMMIT and ROLLBACK refused by the transaction's state and for a
 * transaction lock that could not be had in 30 seconds,
 * QOB_DRIVER_READ_ONLY_VIOLATION for a write refused as read-only (also a write
 * while the handle's own read-only transaction is open),
 * QOB_DRIVER_EXECUTION_ERROR otherwise (see "Which code a failure gets"). */
QOB_DRIVER_API int qob_driver_db_execute(qob_driver_db *db, const char *cypher, const qob_driver_params *params,
                                         qob_driver_result **out_result,
                                         qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
/* Direct creation: each call commits on its own, and is refused
 * (QOB_DRIVER_TRANSACTION_ERROR) while the handle has a transaction open; for
 * bulk loads run one UNWIND $rows ... CREATE statement instead. props may be
 * NULL (no properties). Ids above INT64_MAX are argument errors. As in a
 * CREATE statement, a label or edge type is a non-empty name and a node holds
 * at most six distinct labels (a repeat counts once): an empty name in the
 * label list or an empty edge type, or a seventh label, is an argument error
 * and creates nothing. qob_driver_db_create_node with the label "" creates a
 * node without labels. */
QOB_DRIVER_API int qob_driver_db_create_node(qob_driver_db *db, const char *label, const qob_driver_params *props,
                                             uint64_t *out_node_id, qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_db_create_node_with_labels(qob_driver_db *db, const char *const *labels,
                                                         uint32_t label_count, const qob_driver_params *props,
                                                         uint64_t *out_node_id,
                                                         qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_db_create_edge(qob_driver_db *db, uint64_t source_id, uint64_t target_id,
                                             const char *edge_type, const qob_driver_params *props,
                                             uint64_t *out_edge_id, qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;

/* Transactions */
QOB_DRIVER_API int qob_driver_txn_begin(qob_driver_db *db, qob_driver_txn **out_txn,
                                        qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_txn_begin_read_only(qob_driver_db *db, qob_driver_txn **out_txn,
                                                  qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_txn_execute(qob_driver_txn *txn, const char *cypher, const qob_driver_params *params,
                                          qob_driver_result **out_result,
                                          qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
/* A commit that returns QOB_DRIVER_OK is durable. One that fails
 * (QOB_DRIVER_TRANSACTION_ERROR; a failed write or sync names the file and
 * the system's reason, e.g. "No space left on device") made nothing of the
 * transaction durable and leaves it open: commit again later, or roll back
 * (a close rolls back). Bringing a durable commit into the database file may
 * fail afterwards (the disk filled up): that is not the commit's failure. It
 * is written as an error line, the write-ahead log keeps the commit, and the
 * next save, commit or close tries again; qob_driver_db_save and
 * qob_driver_db_close return that failure while it lasts, and a write whose
 * start needs that save fails before it changes anything. */
QOB_DRIVER_API int qob_driver_txn_commit(qob_driver_txn *txn, qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_txn_rollback(qob_driver_txn *txn, qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
/* Rolls back when still active and frees the handle; NULL txn is a no-op. */
QOB_DRIVER_API int qob_driver_txn_close(qob_driver_txn *txn, qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;

/* Parameters: a map from name to value; setting a name again replaces it. */
QOB_DRIVER_API int qob_driver_params_create(qob_driver_params **out_params,
                                            qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API void qob_driver_params_free(qob_driver_params *params) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_params_set_null(qob_driver_params *params, const char *key,
                                              qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_params_set_bool(qob_driver_params *params, const char *key, bool value,
                                              qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_params_set_int64(qob_driver_params *params, const char *key, int64_t value,
                                               qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_params_set_double(qob_driver_params *params, const char *key, double value,
                                                qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_params_set_string(qob_driver_params *params, const char *key, const char *value,
                                                qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
/* Reaches a statement as a list of doubles. values may be NULL when count is 0. */
QOB_DRIVER_API int qob_driver_params_set_float_list(qob_driver_params *params, const char *key, const float *values,
                                                    uint32_t count, qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
/* An element that is a plain decimal numeral (an optional '-', digits, an
 * optional fraction and exponent: "-12", "3.5", "1e3") reaches a statement as
 * an integer or, with a fraction or exponent or past the int64 range, a
 * double; every other element (" 42", "0x1A", "inf", "NaN") as the text. A
 * numeral beyond the double range ("1e400", "1e-400") is refused
 * (QOB_DRIVER_INVALID_ARGUMENT); subnormal ones ("4.9e-324") are kept. */
QOB_DRIVER_API int qob_driver_params_set_string_list(qob_driver_params *params, const char *key,
                                                     const char *const *values, uint32_t count,
                                                     qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
/* Stores a deep copy; the host keeps and frees its own value.
 * Every set call refuses (QOB_DRIVER_INVALID_ARGUMENT) a name or text that is
 * not UTF-8 and a value nested more than 256 lists or maps deep. */
QOB_DRIVER_API int qob_driver_params_set_value(qob_driver_params *params, const char *key,
                                               const qob_driver_value *value,
                                               qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;

/* Value builders: values the host owns and frees with qob_driver_value_free.
 * Appending or setting a value stores a deep copy; a copy that would nest
 * more than 256 levels deep is refused. */
QOB_DRIVER_API int qob_driver_value_null_create(qob_driver_value **out_value,
                                                qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_bool_create(bool value, qob_driver_value **out_value,
                                                qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_int64_create(int64_t value, qob_driver_value **out_value,
                                                 qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_double_create(double value, qob_driver_value **out_value,
                                                  qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_string_create(const char *value, qob_driver_value **out_value,
                                                  qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_list_create(qob_driver_value **out_value,
                                                qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_map_create(qob_driver_value **out_value,
                                               qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_list_append_null(qob_driver_value *list,
                                                     qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_list_append_bool(qob_driver_value *list, bool value,
                                                     qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_list_append_int64(qob_driver_value *list, int64_t value,
                                                      qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_list_append_double(qob_driver_value *list, double value,
                                                       qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_list_append_string(qob_driver_value *list, const char *value,
                                                       qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_list_append_value(qob_driver_value *list, const qob_driver_value *value,
                                                      qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_map_set_null(qob_driver_value *map, const char *key,
                                                 qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_map_set_bool(qob_driver_value *map, const char *key, bool value,
                                                 qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_map_set_int64(qob_driver_value *map, const char *key, int64_t value,
                                                  qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_map_set_double(qob_driver_value *map, const char *key, double value,
                                                   qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_map_set_string(qob_driver_value *map, const char *key, const char *value,
                                                   qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_map_set_value(qob_driver_value *map, const char *key, const qob_driver_value *value,
                                                  qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API void qob_driver_value_free(qob_driver_value *value, qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;

/* Results: every row is computed before the result is returned; the cursor
 * starts before the first row. Under PROFILE the columns are the statement's
 * followed by phase, total_time_ms and calls: the statement's rows hold null
 * in those three, then the timing rows hold null in the statement's columns.
 * A statement with a column of one of those three names is refused under
 * PROFILE, with an error naming the column. */
QOB_DRIVER_API int qob_driver_result_column_count(qob_driver_result *result) QOB_DRIVER_NOEXCEPT;
/* NULL for a NULL result or an index past the end. */
QOB_DRIVER_API const char *qob_driver_result_column_name(qob_driver_result *result, uint32_t index) QOB_DRIVER_NOEXCEPT;
/* QOB_DRIVER_ROW when a row is current, QOB_DRIVER_DONE when none follows. */
QOB_DRIVER_API int qob_driver_result_next(qob_driver_result *result, qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API void qob_driver_result_free(qob_driver_result *result) QOB_DRIVER_NOEXCEPT;

/* Typed getters over the current row. None converts between types, except that
 * qob_driver_result_get_list_double accepts int64 elements. A text getter
 * called again on the same row returns the same pointer. No stored text holds
 * a NUL byte (the engine refuses one wherever text comes in), so the C string
 * is the whole text. */
QOB_DRIVER_API int qob_driver_result_value_type(qob_driver_result *result, uint32_t column) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_bool(qob_driver_result *result, uint32_t column, bool *out_value,
                                              qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_int64(qob_driver_result *result, uint32_t column, int64_t *out_value,
                                               qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_double(qob_driver_result *result, uint32_t column, double *out_value,
                                                qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_string(qob_driver_result *result, uint32_t column, const char **out_value,
                                                qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_value(qob_driver_result *result, uint32_t column,
                                               qob_driver_value_ref *out_value,
                                               qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_node_id(qob_driver_result *result, uint32_t column, int64_t *out_value,
                                                 qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_node_label_count(qob_driver_result *result, uint32_t column, int *out_value,
                                                          qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_node_label(qob_driver_result *result, uint32_t column, uint32_t label_index,
                                                    const char **out_value,
                                                    qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_edge_id(qob_driver_result *result, uint32_t column, int64_t *out_value,
                                                 qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_edge_source_id(qob_driver_result *result, uint32_t column, int64_t *out_value,
                                                        qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_edge_target_id(qob_driver_result *result, uint32_t column, int64_t *out_value,
                                                        qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_edge_type(qob_driver_result *result, uint32_t column, const char **out_value,
                                                   qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
/* A JSON object of the node's or edge's properties. Every value keeps its JSON
 * type, nested ones too: numbers, booleans, null, lists as arrays and maps as
 * objects (a double always with a point or an exponent: 2.0, 1e+21); dates,
 * date-times and durations as their text. Keys in the order of a map's text. */
QOB_DRIVER_API int qob_driver_result_get_entity_properties_json(qob_driver_result *result, uint32_t column,
                                                                const char **out_value,
                                                                qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_list_count(qob_driver_result *result, uint32_t column, int *out_value,
                                                    qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_list_value_type(qob_driver_result *result, uint32_t column,
                                                         uint32_t index) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_list_bool(qob_driver_result *result, uint32_t column, uint32_t index,
                                                   bool *out_value, qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_list_int64(qob_driver_result *result, uint32_t column, uint32_t index,
                                                    int64_t *out_value,
                                                    qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_list_double(qob_driver_result *result, uint32_t column, uint32_t index,
                                                     double *out_value,
                                                     qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_result_get_list_string(qob_driver_result *result, uint32_t column, uint32_t index,
                                                     const char **out_value,
                                                     qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;

/* Value references. Calls returning text take a holder: the result whose
 * lifetime the text follows; NULL means the reference's owner. */
QOB_DRIVER_API int qob_driver_value_ref_type(qob_driver_value_ref ref) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_get_bool(qob_driver_value_ref ref, bool *out_value,
                                                 qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_get_int64(qob_driver_value_ref ref, int64_t *out_value,
                                                  qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_get_double(qob_driver_value_ref ref, double *out_value,
                                                   qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_get_string(qob_driver_result *holder, qob_driver_value_ref ref,
                                                   const char **out_value,
                                                   qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_get_node_id(qob_driver_value_ref ref, int64_t *out_value,
                                                    qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_get_node_label_count(qob_driver_value_ref ref, int *out_value,
                                                             qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_get_node_label(qob_driver_result *holder, qob_driver_value_ref ref,
                                                       uint32_t label_index, const char **out_value,
                                                       qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_get_edge_id(qob_driver_value_ref ref, int64_t *out_value,
                                                    qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_get_edge_source_id(qob_driver_value_ref ref, int64_t *out_value,
                                                           qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_get_edge_target_id(qob_driver_value_ref ref, int64_t *out_value,
                                                           qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_get_edge_type(qob_driver_result *holder, qob_driver_value_ref ref,
                                                      const char **out_value,
                                                      qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_get_entity_properties_json(qob_driver_result *holder, qob_driver_value_ref ref,
                                                                   const char **out_value,
                                                                   qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_list_count(qob_driver_value_ref ref, int *out_value,
                                                   qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_list_get(qob_driver_value_ref ref, uint32_t index,
                                                 qob_driver_value_ref *out_value,
                                                 qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_list_get_bool(qob_driver_value_ref ref, uint32_t index, bool *out_value,
                                                      qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_list_get_int64(qob_driver_value_ref ref, uint32_t index, int64_t *out_value,
                                                       qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_list_get_double(qob_driver_value_ref ref, uint32_t index, double *out_value,
                                                        qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_list_get_string(qob_driver_result *holder, qob_driver_value_ref ref,
                                                        uint32_t index, const char **out_value,
                                                        qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_map_count(qob_driver_value_ref ref, int *out_value,
                                                  qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_map_get(qob_driver_value_ref ref, const char *key,
                                                qob_driver_value_ref *out_value,
                                                qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_map_get_bool(qob_driver_value_ref ref, const char *key, bool *out_value,
                                                     qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_map_get_int64(qob_driver_value_ref ref, const char *key, int64_t *out_value,
                                                      qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_map_get_double(qob_driver_value_ref ref, const char *key, double *out_value,
                                                       qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
QOB_DRIVER_API int qob_driver_value_ref_map_get_string(qob_driver_result *holder, qob_driver_value_ref ref,
                                                       const char *key, const char **out_value,
                                                       qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;
/* Keys are numbered in the order of the map's JSON text. A map from a result
 * lists a path element's naming entries first (_type, _id, _reltype, _start,
 * _end, those it has), then its other keys in byte order, as the text of a map
 * does; a map the host built keeps the order in which its keys were first set. */
QOB_DRIVER_API int qob_driver_value_ref_map_key(qob_driver_result *holder, qob_driver_value_ref ref, uint32_t index,
                                                const char **out_key, qob_driver_error **out_error) QOB_DRIVER_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QOB_DRIVER_H */
