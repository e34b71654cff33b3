/*
 * Runs statements through the C API and turns what they give into plain strings, so tests can
 * compare whole results with ==. The run methods catch the call's outcome with outcomeOf, then
 * hand that and the result handle to drain, which walks the rows, reads the cells through cellText
 * and frees the handle. The constructor, reopen and the destructor share db_, and each close is
 * expected to succeed.
 */
#include "DriverDatabase.hpp"

#include <cstdio>

namespace qob::testing {

// Reads the row the result stands on, so drain calls it only after a next that gave a row. The
// type is asked first, so each cell goes to the getter of its own type.
std::string cellText(qob_driver_result *result, std::uint32_t column) {
    switch (qob_driver_result_value_type(result, column)) {
    case QOB_DRIVER_TYPE_BOOL: {
        bool value = false;
        qob_driver_result_get_bool(result, column, &value, nullptr);
        return value ? "true" : "false";
    }
    case QOB_DRIVER_TYPE_INT64: {
        int64_t value = 0;
        qob_driver_result_get_int64(result, column, &value, nullptr);
        return std::to_string(value);
    }
    case QOB_DRIVER_TYPE_DOUBLE: {
        double value = 0;
        qob_driver_result_get_double(result, column, &value, nullptr);
        char text[32];
        // %g keeps six significant digits: 1234567.0 becomes "1.23457e+06", and 2.0 becomes "2",
        // the same text as the integer 2.
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
    case QOB_DRIVER_TYPE_STRING: {
        const char *value = nullptr;
        qob_driver_result_get_string(result, column, &value, nullptr);
        // A std::string must not be built from a null pointer, so that case becomes the empty
        // text.
        return value ? value : "";
    }
    case QOB_DRIVER_TYPE_NODE: {
        int64_t id = 0;
        qob_driver_result_get_node_id(result, column, &id, nullptr);
        return "node:" + std::to_string(id);
    }
    case QOB_DRIVER_TYPE_EDGE: {
        int64_t id = 0;
        qob_driver_result_get_edge_id(result, column, &id, nullptr);
        return "edge:" + std::to_string(id);
    }
    case QOB_DRIVER_TYPE_LIST:
        return "list";
    case QOB_DRIVER_TYPE_MAP:
        return "map";
    default:
        return "null";
    }
}

Ran drain(Outcome outcome, qob_driver_result *result) {
    Ran ran{std::move(outcome), {}, {}};
    // Callers start the handle at null, so a call that stored no result ends here with empty
    // columns and rows.
    if (!result)
        return ran;
    const int columns = qob_driver_result_column_count(result);
    for (int c = 0; c < columns; ++c)
        ran.columns.emplace_back(qob_driver_result_column_name(result, static_cast<std::uint32_t>(c)));
    while (qob_driver_result_next(result, nullptr) == QOB_DRIVER_ROW) {
        auto &row = ran.rows.emplace_back();
        for (int c = 0; c < columns; ++c)
            row.push_back(cellText(result, static_cast<std::uint32_t>(c)));
    }
    // Names and cells are already copied into ran, so nothing in it depends on the handle.
    qob_driver_result_free(result);
    return ran;
}

// dir_ is declared before path_, so the directory exists when the path is built from it.
DriverDatabase::DriverDatabase() : path_(dir_.file("test.qob")) {
    EXPECT_EQ(qob_driver_db_open(path_.c_str(), &db_, nullptr), QOB_DRIVER_OK);
}

DriverDatabase::~DriverDatabase() {
    // The body runs before the members are destroyed, so the database is closed while dir_ is
    // still alive.
    EXPECT_EQ(outcomeOf([&](auto e) { return qob_driver_db_close(db_, e); }), ok());
}

Ran runOn(qob_driver_db *db, const std::string &text, const qob_driver_params *params) {
    qob_driver_result *result = nullptr;
    Outcome outcome = outcomeOf([&](auto e) { return qob_driver_db_execute(db, text.c_str(), params, &result, e); });
    return drain(std::move(outcome), result);
}

Ran DriverDatabase::run(const std::string &text, const qob_driver_params *params) { return runOn(db_, text, params); }

Ran DriverDatabase::runIn(qob_driver_txn *txn, const std::string &text, const qob_driver_params *params) {
    qob_driver_result *result = nullptr;
    Outcome outcome = outcomeOf([&](auto e) { return qob_driver_txn_execute(txn, text.c_str(), params, &result, e); });
    return drain(std::move(outcome), result);
}

void DriverDatabase::reopen() {
    ASSERT_EQ(outcomeOf([&](auto e) { return qob_driver_db_close(db_, e); }), ok());
    // Cleared so that an open that stores nothing does not leave the closed handle in db_.
    db_ = nullptr;
    ASSERT_EQ(qob_driver_db_open(path_.c_str(), &db_, nullptr), QOB_DRIVER_OK);
}

std::uint64_t DriverDatabase::createNode(const std::string &label, const qob_driver_params *props) {
    std::uint64_t id = 0;
    EXPECT_EQ(outcomeOf([&](auto e) { return qob_driver_db_create_node(db_, label.c_str(), props, &id, e); }), ok());
    return id;
}

} // namespace qob::testing
