#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "query/QueryGuard.hpp"
#include "values/PropertyValue.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query {

// What every operator of one run reads: the parameters, the transaction mode,
// the run's guard and the depth limit of variable-length patterns. The C API
// builds one without a guard; the query engine copies it and adds the guard.
// The guard is not owned and outlives the context.
class ExecutionContext {
public:
    static constexpr int TRANSACTION_MODE_NONE = 0;
    static constexpr int TRANSACTION_MODE_READ_ONLY = 2;

    std::unordered_map<std::string, PropertyValue> parameters;
    int transactionMode = TRANSACTION_MODE_NONE;
    QueryGuard *guard = nullptr;
    // The store the run reads; path elements leaving for the host are read
    // from it. Set by the query engine for each run, not owned.
    storage::DataManager *dataManager = nullptr;
    int32_t maxVarLengthDepth = 50;
    // The one folder LOAD CSV may read from; empty turns LOAD CSV off. The
    // engine sets it from the configuration for each run.
    std::string csvFolder;
    // The folder that holds the database file: csvFolder must lie inside it,
    // whatever query text or the file's stored settings say.
    std::string csvFolderBoundary;
    // Set by the engine where a plan may end or start the caller's
    // transaction: runs BEGIN (0), COMMIT (1) or ROLLBACK (2) and throws when
    // it cannot. Unset, transaction statements in a plan fail rather than
    // claim an effect they did not have.
    std::function<void(int32_t command)> transactionControl;

    // One tick of the guard; does nothing without a guard. Safe to call from
    // several threads at once.
    void checkLimits() const {
        if (guard != nullptr)
            guard->tick();
    }
};

} // namespace graph::query
