/*
 * A small host program for the qob graph database, using only the public C
 * header: it opens the database at the given path (creating it when there is
 * none), adds a tiny social graph unless an earlier run did, queries it with
 * parameters, prints the result tables, changes a value inside a transaction,
 * then closes and reopens the file to show that everything survived.
 *
 * It never deletes a database: a file at the path holds someone's data, and
 * maybe commits that only its write-ahead log (<path>-wal) holds, left by a
 * process that stopped without closing; the open replays them. A file deleted
 * without its log leaves commits no open can take.
 *
 * Usage: example_host [database path]   (default: example.qob)
 */
#include "qob_driver.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

/* Prints the error of a failed call, frees it and stops the program. Call it
 * with the status kept in a variable first: C leaves the order in which the
 * arguments of one call are evaluated open, so check(qob_driver_x(..., &error),
 * error, ...) may read error before the call has set it. */
static void check(int status, qob_driver_error *error, const char *what) {
    if (status == QOB_DRIVER_OK)
        return;
    fprintf(stderr, "%s failed (%d): %s\n", what, status, qob_driver_error_message(error));
    qob_driver_error_free(error);
    exit(1);
}

/* Writes one cell of the current row as text. */
static void print_cell(qob_driver_result *result, uint32_t column) {
    qob_driver_error *error = NULL;
    int status;
    switch (qob_driver_result_value_type(result, column)) {
    case QOB_DRIVER_TYPE_NULL:
        printf("%-14s", "null");
        break;
    case QOB_DRIVER_TYPE_BOOL: {
        bool value = false;
        status = qob_driver_result_get_bool(result, column, &value, &error);
        check(status, error, "get_bool");
        printf("%-14s", value ? "true" : "false");
        break;
    }
    case QOB_DRIVER_TYPE_INT64: {
        int64_t value = 0;
        status = qob_driver_result_get_int64(result, column, &value, &error);
        check(status, error, "get_int64");
        printf("%-14" PRId64, value);
        break;
    }
    case QOB_DRIVER_TYPE_DOUBLE: {
        double value = 0;
        status = qob_driver_result_get_double(result, column, &value, &error);
        check(status, error, "get_double");
        printf("%-14g", value);
        break;
    }
    case QOB_DRIVER_TYPE_STRING: {
        const char *value = NULL;
        status = qob_driver_result_get_string(result, column, &value, &error);
        check(status, error, "get_string");
        printf("%-14s", value);
        break;
    }
    case QOB_DRIVER_TYPE_NODE: {
        int64_t id = 0;
        status = qob_driver_result_get_node_id(result, column, &id, &error);
        check(status, error, "get_node_id");
        printf("(node %-6" PRId64 ")", id);
        break;
    }
    default:
        printf("%-14s", "...");
        break;
    }
}

/* Runs a statement on the database and prints its rows as a table. */
static void run_and_print(qob_driver_db *db, const char *cypher, const qob_driver_params *params) {
    qob_driver_result *result = NULL;
    qob_driver_error *error = NULL;
    int status = qob_driver_db_execute(db, cypher, params, &result, &error);
    check(status, error, cypher);

    printf("\n%s\n", cypher);
    const int columns = qob_driver_result_column_count(result);
    for (int c = 0; c < columns; ++c)
        printf("%-14s", qob_driver_result_column_name(result, (uint32_t)c));
    printf("\n");
    for (int c = 0; c < columns; ++c)
        printf("------------- ");
    printf("\n");

    while ((status = qob_driver_result_next(result, &error)) == QOB_DRIVER_ROW) {
        for (int c = 0; c < columns; ++c)
            print_cell(result, (uint32_t)c);
        printf("\n");
    }
    check(status == QOB_DRIVER_DONE ? QOB_DRIVER_OK : status, error, "result_next");
    qob_driver_result_free(result);
}

/* Runs a statement that answers one integer, and returns it. */
static int64_t single_int(qob_driver_db *db, const char *cypher) {
    qob_driver_result *result = NULL;
    qob_driver_error *error = NULL;
    int status = qob_driver_db_execute(db, cypher, NULL, &result, &error);
    check(status, error, cypher);
    int64_t value = 0;
    status = qob_driver_result_next(result, &error);
    check(status == QOB_DRIVER_ROW ? QOB_DRIVER_OK : status, error, "result_next");
    status = qob_driver_result_get_int64(result, 0, &value, &error);
    check(status, error, "get_int64");
    qob_driver_result_free(result);
    return value;
}

static uint64_t add_person(qob_driver_db *db, const char *name, int64_t age, const char *city) {
    qob_driver_params *props = NULL;
    qob_driver_error *error = NULL;
    int status = qob_driver_params_create(&props, &error);
    check(status, error, "params_create");
    status = qob_driver_params_set_string(props, "name", name, &error);
    check(status, error, "set name");
    status = qob_driver_params_set_int64(props, "age", age, &error);
    check(status, error, "set age");
    status = qob_driver_params_set_string(props, "city", city, &error);
    check(status, error, "set city");
    uint64_t id = 0;
    status = qob_driver_db_create_node(db, "Person", props, &id, &error);
    check(status, error, "create_node");
    qob_driver_params_free(props);
    return id;
}

static void add_knows(qob_driver_db *db, uint64_t from, uint64_t to, int64_t since) {
    qob_driver_params *props = NULL;
    qob_driver_error *error = NULL;
    int status = qob_driver_params_create(&props, &error);
    check(status, error, "params_create");
    status = qob_driver_params_set_int64(props, "since", since, &error);
    check(status, error, "set since");
    uint64_t id = 0;
    status = qob_driver_db_create_edge(db, from, to, "KNOWS", props, &id, &error);
    check(status, error, "create_edge");
    qob_driver_params_free(props);
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "example.qob";
    qob_driver_error *error = NULL;
    qob_driver_db *db = NULL;

    /* Opens the file that is there, or creates it. */
    printf("qob %s: opening %s\n", qob_driver_runtime_version(), path);
    int status = qob_driver_db_open(path, &db, &error);
    check(status, error, "db_open");

    if (single_int(db, "MATCH (p:Person {name: 'Ada'}) RETURN count(p)") == 0) {
        uint64_t ada = add_person(db, "Ada", 36, "London");
        uint64_t ben = add_person(db, "Ben", 29, "Paris");
        uint64_t cleo = add_person(db, "Cleo", 41, "London");
        add_knows(db, ada, ben, 2015);
        add_knows(db, ada, cleo, 2019);
        add_knows(db, ben, cleo, 2021);
    } else {
        printf("%s already holds the people: each run adds a year to Ada's age\n", path);
    }

    qob_driver_params *params = NULL;
    status = qob_driver_params_create(&params, &error);
    check(status, error, "params_create");
    status = qob_driver_params_set_string(params, "city", "London", &error);
    check(status, error, "set city");
    run_and_print(db, "MATCH (p:Person) WHERE p.city = $city RETURN p.name AS name, p.age AS age", params);
    status = qob_driver_params_set_string(params, "name", "Ada", &error);
    check(status, error, "set name");
    run_and_print(db, "MATCH (a:Person {name: $name})-[k:KNOWS]->(b) RETURN b.name AS friend, k.since AS since",
                  params);

    /* A birthday, inside a transaction: nothing is visible to others until the commit. */
    qob_driver_txn *txn = NULL;
    qob_driver_result *result = NULL;
    status = qob_driver_txn_begin(db, &txn, &error);
    check(status, error, "txn_begin");
    status =
        qob_driver_txn_execute(txn, "MATCH (p:Person {name: $name}) SET p.age = p.age + 1", params, &result, &error);
    check(status, error, "txn_execute");
    qob_driver_result_free(result);
    status = qob_driver_txn_commit(txn, &error);
    check(status, error, "txn_commit");
    status = qob_driver_txn_close(txn, &error);
    check(status, error, "txn_close");

    /* Close, reopen, and read back what was written. */
    status = qob_driver_db_close(db, &error);
    check(status, error, "db_close");
    db = NULL;
    printf("\nreopened %s\n", path);
    status = qob_driver_db_open_if_exists(path, &db, &error);
    check(status, error, "db_open_if_exists");
    run_and_print(db, "MATCH (p:Person) RETURN p.name AS name, p.age AS age, p.city AS city", NULL);

    qob_driver_params_free(params);
    status = qob_driver_db_close(db, &error);
    check(status, error, "db_close");
    return 0;
}
