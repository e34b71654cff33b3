#pragma once

#include "driver/DriverValue.hpp"
#include "driver/ResultSet.hpp"
#include "qob_driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qob::testing {

// What a call reported: its status, and the code and message of the error
// object it stored (0 and "" when it stored none).
struct Outcome {
    int status;
    int code;
    std::string message;
    friend bool operator==(const Outcome &, const Outcome &) = default;
    friend void PrintTo(const Outcome &o, std::ostream *os) {
        *os << "{status " << o.status << ", code " << o.code << ", \"" << o.message << "\"}";
    }
};

inline Outcome ok() { return {0, 0, ""}; }
inline Outcome failed(int code, std::string message) { return {code, code, std::move(message)}; }

// A statement time-out far above what any test statement needs on a loaded
// sanitizer build: tests that are not about the time-out set it, so only the
// outcome decides, never the machine's speed.
inline constexpr int kPatientTimeoutMs = 900000;

// Runs call(out_error) with a slot that already holds an unfreed error object,
// as a careless host leaves it: the call must clear it before anything else.
template <typename Call>
Outcome outcomeOf(Call &&call) {
    qob_driver_error *stale = nullptr;
    qob_driver_value_int64_create(0, nullptr, &stale);
    qob_driver_error *error = stale;
    const int status = call(&error);
    Outcome outcome{status, qob_driver_error_code(error), qob_driver_error_message(error)};
    if (error == stale)
        outcome.message += " (earlier error left in the slot)";
    qob_driver_error_free(error);
    qob_driver_error_free(stale);
    return outcome;
}

struct ValueDeleter {
    void operator()(qob_driver_value *value) const { qob_driver_value_free(value, nullptr); }
};
using ValuePtr = std::unique_ptr<qob_driver_value, ValueDeleter>;

struct ParamsDeleter {
    void operator()(qob_driver_params *params) const { qob_driver_params_free(params); }
};
using ParamsPtr = std::unique_ptr<qob_driver_params, ParamsDeleter>;

inline ParamsPtr newParams() {
    qob_driver_params *params = nullptr;
    EXPECT_EQ(qob_driver_params_create(&params, nullptr), 0);
    return ParamsPtr(params);
}

struct ResultDeleter {
    void operator()(qob_driver_result *result) const { qob_driver_result_free(result); }
};
using ResultPtr = std::unique_ptr<qob_driver_result, ResultDeleter>;
// A row's cells by column name; a column the row does not name is null.
using Row = std::unordered_map<std::string, graph::query::ResultValue>;

// A registered result over rows, as the execution road hands it to the host.
// names (may be null) resolves label and edge-type tokens.
inline ResultPtr makeResult(std::vector<std::string> columns, std::vector<Row> rows,
                            graph::storage::DataManager *names = nullptr) {
    graph::query::QueryResult result;
    for (const Row &row : rows) {
        graph::query::ResultRow &cells = result.rows.emplace_back();
        for (const std::string &column : columns) {
            const auto found = row.find(column);
            cells.push_back(found != row.end() ? found->second : graph::query::ResultValue(graph::PropertyValue()));
        }
    }
    result.columns = std::move(columns);
    qob_driver_result *handle = newResult(makeResultSet(std::move(result), names));
    registerResult(handle);
    return ResultPtr(handle);
}

// Token names for results built without a database.
inline void setTokenNames(qob_driver_result *result, TokenNames names) {
    const std::lock_guard lock(result->core->mutex);
    result->core->result_set->token_names = std::move(names);
}

// A result with one column "v" and one row holding cell, placed on that row.
inline ResultPtr cellResult(graph::query::ResultValue cell, TokenNames names = {}) {
    ResultPtr result = makeResult({"v"}, {Row{{"v", std::move(cell)}}});
    setTokenNames(result.get(), std::move(names));
    EXPECT_EQ(qob_driver_result_next(result.get(), nullptr), QOB_DRIVER_ROW);
    return result;
}

inline qob_driver_value_ref refToCell(qob_driver_result *result, std::uint32_t column = 0) {
    qob_driver_value_ref ref{};
    EXPECT_EQ(qob_driver_result_get_value(result, column, &ref, nullptr), 0);
    return ref;
}

} // namespace qob::testing
