#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "values/PropertyValue.hpp"

namespace graph::testing {

using QueryParameters = std::map<std::string, PropertyValue>;

// What one statement gave: its column names and rows, each cell written as
// valueText / nodeText / edgeText write it (QueryValueText.hpp), or the
// message of the error that ended it.
struct QueryOutcome {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::optional<std::string> error;
};

// The way the query test files reach a database: one implementation per road
// into the engine, each owning its database for the life of one file.
class QueryHook {
public:
    virtual ~QueryHook() = default;
    // Runs one statement in a transaction of its own; every failure is
    // reported as the outcome's error, never thrown.
    virtual QueryOutcome run(const std::string &statement, const QueryParameters &parameters) = 0;
    // The same inside a read-only transaction, whatever the statement does.
    virtual QueryOutcome runReadOnly(const std::string &statement, const QueryParameters &parameters) = 0;
    // Closes the database cleanly and opens the same files again.
    virtual void reopen() = 0;
};

} // namespace graph::testing
