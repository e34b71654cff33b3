#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "values/PropertyValue.hpp"

namespace graph::storage {
class DataManager;
}
namespace graph::query::indexes {
class IndexManager;
}
namespace graph::query::algorithm {
class GraphProjectionManager;
}
namespace graph::query::execution {
class PhysicalOperator;
}

namespace graph::query::planner {

// What a procedure factory is handed when a CALL is converted; it lives only
// while the factory runs.
struct ProcedureContext {
    std::shared_ptr<storage::DataManager> dataManager;
    std::shared_ptr<indexes::IndexManager> indexManager;
    std::shared_ptr<algorithm::GraphProjectionManager> projectionManager;
    uint64_t planCacheHits = 0;
    uint64_t planCacheMisses = 0;
    // Node columns the statement reads only through these property keys (or
    // by identity); a column absent here is needed with its whole map.
    std::map<std::string, std::vector<std::string>> nodeKeys;
};

// Checks the arguments and builds the operator that runs the procedure.
using ProcedureFactory = std::function<std::unique_ptr<execution::PhysicalOperator>(
    const ProcedureContext &, const std::vector<PropertyValue> &)>;

// isWrite: running the procedure writes data; isSchema: it changes the
// schema. The planner reads the flags; the converter calls the factory.
// columns are the operator's output columns, known before the factory runs
// (an operator whose arguments wait for the run's parameters needs them).
// arguments is the signature users read ("name :: TYPE, opt = default :: TYPE").
struct ProcedureEntry {
    ProcedureFactory factory;
    bool isWrite = false;
    bool isSchema = false;
    std::vector<std::string> columns;
    std::string arguments;
};

// The table of the CALL procedures the engine knows, by exact name. One
// instance per process, built on first use with every procedure's flags and
// only read afterwards, so lookups take no lock. A name registered without a
// factory is known to the planner but not yet runnable.
class ProcedureRegistry {
public:
    static ProcedureRegistry &instance();

    ProcedureRegistry();

    // Adds the entry, or replaces the factory and flags of the one there.
    void registerProcedure(const std::string &name, ProcedureFactory factory, bool isWrite, bool isSchema);
    // The entry whose name equals name byte for byte, or null.
    const ProcedureEntry *findProcedure(const std::string &name) const;

    std::map<std::string, ProcedureEntry> procedures;
};

// Gives the registered names their factories and columns; defined beside the
// procedure operators. A name it does not know keeps an empty factory.
void installProcedureFactories(ProcedureRegistry &registry);

} // namespace graph::query::planner
