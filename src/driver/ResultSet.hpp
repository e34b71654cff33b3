#pragma once

#include "driver/DriverValue.hpp"
#include "query/QueryResult.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace graph::storage {
class DataManager;
}

namespace qob {

// Label and edge-type token names, resolved when the result set is built.
using TokenNames = std::unordered_map<std::int64_t, std::string>;

// The rows of one statement behind a forward-only cursor. Holds no reference
// into the database: token names are resolved up front, so a result stays
// readable after the database is closed.
struct ResultSet {
    graph::query::QueryResult query_result;
    // Absent when the set was built without a data manager: nodes then have no
    // labels and edges no type.
    std::optional<TokenNames> token_names;
    std::uint64_t current_row = 0;
    bool started = false;
    // The columns in the order the host sees them.
    std::vector<std::string> columns;
    // The execution error; empty on success.
    std::string error_message;
    // Its status code when the road knows it; 0 leaves it to the caller.
    int error_code = 0;

    int columnCount() const;
    // Empty for an index that is negative or not below the count.
    std::string columnName(std::int64_t index) const;
};

// Takes the engine's result over. names (may be null) is read only during the
// call, to resolve the token names of every node and edge cell.
std::unique_ptr<ResultSet> makeResultSet(graph::query::QueryResult result, graph::storage::DataManager *names);

std::shared_ptr<Node> toDriverNode(const graph::Node &node, const std::optional<TokenNames> &names);
std::shared_ptr<Edge> toDriverEdge(const graph::Edge &edge, const std::optional<TokenNames> &names);

// The state of one result, shared between its handle and the value-reference
// calls that found it through the registry, so a reference checked while the
// result is freed on another thread never reads freed memory. `mutex` guards
// every field; it is never held together with the registry mutex, and two
// results' mutexes are only taken together through std::lock.
struct ResultCore {
    std::mutex mutex;
    std::unique_ptr<ResultSet> result_set;
    // Texts and values handed out since the last row change; later inserts
    // never move stored elements. Equal texts are stored once, so a host
    // that reads one cell again and again gets the same pointer and the
    // store stays as large as the row's distinct texts.
    std::unordered_set<std::string> string_store;
    std::deque<qob_driver_value> value_slots;
    // The current row's cells as converted for the host, each at its first
    // read: a getter that reads one element of a long list costs that
    // element, not a conversion of the whole cell. Cleared with the row.
    std::vector<std::optional<qob_driver_value>> cells;
    // Registry key and second number; 0 while not registered.
    std::uint64_t id = 0;
    std::uint64_t token = 0;
    // Row generation; never 0 while registered.
    std::uint64_t generation = 1;
};

// Everything below that takes a ResultCore expects its mutex to be held.
// The current row's cell, converted once per row; null past the row.
const qob_driver_value &cellValue(ResultCore &core, std::int64_t column);
const char *storeString(ResultCore &core, std::string text);
std::uint64_t storeValue(ResultCore &core, qob_driver_value value);
// The all-zero reference when the result is not registered.
qob_driver_value_ref makeValueRef(const ResultCore &core, std::uint64_t slot);

// The registered result with this id, or null. Takes only the registry mutex.
std::shared_ptr<ResultCore> findRegisteredResult(std::uint64_t id);
// The core of a registered result handle, or null (the handle is not read).
std::shared_ptr<ResultCore> findRegisteredHandle(const qob_driver_result *result);

} // namespace qob

// The host's result handle. Allocated by the execution road, freed only by
// qob_driver_result_free.
struct qob_driver_result {
    std::shared_ptr<qob::ResultCore> core = std::make_shared<qob::ResultCore>();
};

namespace qob {

// A new, unregistered handle holding set.
qob_driver_result *newResult(std::unique_ptr<ResultSet> set);
// Gives the result its id, token and generation 1 and enters it in the registry.
void registerResult(qob_driver_result *result);
void unregisterResult(qob_driver_result *result);
bool resultSucceeded(qob_driver_result *result);
std::string resultErrorText(qob_driver_result *result);

} // namespace qob
