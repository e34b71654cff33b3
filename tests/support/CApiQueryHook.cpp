/*
 * Runs statements through the driver's C functions and turns what they hand back into plain text
 * outcomes. Both run methods convert the parameters, execute, and pass status, result and error to
 * outcomeOf, which copies what it needs and frees the driver's object. The hook holds one database
 * handle, which reopen replaces and the destructor closes.
 */
#include "support/CApiQueryHook.hpp"

#include "driver/DriverValue.hpp"
#include "driver/ResultSet.hpp"
#include "support/QueryValueText.hpp"

#include <stdexcept>

namespace graph::testing {

namespace {

// Gives an empty string when the result set has no name table or the token is not in it.
std::string tokenText(const qob::ResultSet &set, int64_t token) {
    if (!set.token_names)
        return {};
    const auto found = set.token_names->find(token);
    return found == set.token_names->end() ? std::string() : found->second;
}

// Labels, types and properties come from the cell and the result set alone, with no further read
// of the database. A cell that is neither node nor edge must hold a PropertyValue, or std::get
// throws.
std::string cellText(const qob::ResultSet &set, const query::ResultValue &cell) {
    if (const auto *node = std::get_if<Node>(&cell)) {
        std::vector<std::string> labels;
        for (const int64_t label : node->getLabels())
            labels.push_back(tokenText(set, label));
        return nodeText(std::move(labels), node->getProperties());
    }
    if (const auto *edge = std::get_if<Edge>(&cell))
        return edgeText(tokenText(set, edge->typeTokenId), edge->getProperties());
    return valueText(std::get<PropertyValue>(cell));
}

} // namespace

CApiQueryHook::CApiQueryHook(std::string path) : path_(std::move(path)) { open(); }

CApiQueryHook::~CApiQueryHook() { qob_driver_db_close(db_, nullptr); }

void CApiQueryHook::open() {
    qob_driver_error *error = nullptr;
    if (qob_driver_db_open(path_.c_str(), &db_, &error) != QOB_DRIVER_OK) {
        // The text is copied before the error that owns it is freed.
        const std::string message = qob_driver_error_message(error);
        qob_driver_error_free(error);
        throw std::runtime_error("open failed: " + message);
    }
}

void CApiQueryHook::reopen() {
    qob_driver_error *error = nullptr;
    if (qob_driver_db_close(db_, &error) != QOB_DRIVER_OK) {
        const std::string message = qob_driver_error_message(error);
        qob_driver_error_free(error);
        throw std::runtime_error("close failed: " + message);
    }
    // The old handle is closed by now. Were it kept and open threw, the destructor would close it
    // a second time.
    db_ = nullptr;
    open();
}

namespace {

// The outcome of one C API call that handed back a result (or an error).
QueryOutcome outcomeOf(int status, qob_driver_result *result, qob_driver_error *error) {
    QueryOutcome outcome;
    // On failure only the error is read, so callers may pass a null result.
    if (status != QOB_DRIVER_OK) {
        outcome.error = qob_driver_error_message(error);
        qob_driver_error_free(error);
        return outcome;
    }
    {
        // The inner block releases the lock before the result is freed, because the mutex is
        // reached through that result.
        const std::lock_guard lock(result->core->mutex);
        const qob::ResultSet &set = *result->core->result_set;
        outcome.columns = set.columns;
        for (const auto &row : set.query_result.rows) {
            std::vector<std::string> cells;
            for (const graph::query::ResultValue &cell : row)
                cells.push_back(cellText(set, cell));
            outcome.rows.push_back(std::move(cells));
        }
    }
    qob_driver_result_free(result);
    return outcome;
}

qob_driver_params driverParams(const QueryParameters &parameters) {
    qob_driver_params params;
    for (const auto &[name, value] : parameters)
        params.values.insert_or_assign(name, qob::toDriverValue(value));
    return params;
}

} // namespace

QueryOutcome CApiQueryHook::run(const std::string &statement, const QueryParameters &parameters) {
    const qob_driver_params params = driverParams(parameters);
    qob_driver_result *result = nullptr;
    qob_driver_error *error = nullptr;
    const int status = qob_driver_db_execute(db_, statement.c_str(), &params, &result, &error);
    return outcomeOf(status, result, error);
}

// When the transaction cannot begin, -1 merely marks failure for outcomeOf, and the message comes
// from the error.
QueryOutcome CApiQueryHook::runReadOnly(const std::string &statement, const QueryParameters &parameters) {
    qob_driver_txn *txn = nullptr;
    qob_driver_error *error = nullptr;
    if (qob_driver_txn_begin_read_only(db_, &txn, &error) != QOB_DRIVER_OK)
        return outcomeOf(-1, nullptr, error);
    const qob_driver_params params = driverParams(parameters);
    qob_driver_result *result = nullptr;
    const int status = qob_driver_txn_execute(txn, statement.c_str(), &params, &result, &error);
    // The outcome is copied to strings before the transaction ends, so it does not depend on the
    // transaction. Commit and close follow a failed statement too.
    QueryOutcome outcome = outcomeOf(status, result, error);
    qob_driver_txn_commit(txn, nullptr);
    qob_driver_txn_close(txn, nullptr);
    return outcome;
}

} // namespace graph::testing
