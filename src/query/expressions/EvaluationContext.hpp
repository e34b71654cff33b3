#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "query/execution/Record.hpp"
#include "values/PropertyValue.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query {
class QueryGuard;
}

namespace graph::query::expressions {

using ParameterMap = std::unordered_map<std::string, PropertyValue>;

// What one evaluation reads: the row, the data manager (may be null), the
// query parameters (may be null), the run's guard (may be null) and the local
// variables of comprehensions, reduce and quantifiers. Does not own the row,
// data manager, parameters or guard; they outlive it. One thread only.
class EvaluationContext {
public:
    explicit EvaluationContext(const execution::Record &record) : record_(&record) {}
    EvaluationContext(const execution::Record &record, const ParameterMap *parameters)
        : record_(&record), parameters_(parameters) {}
    EvaluationContext(const execution::Record &record, storage::DataManager *dataManager)
        : record_(&record), dataManager_(dataManager) {}
    EvaluationContext(const execution::Record &record, storage::DataManager *dataManager,
                      const ParameterMap *parameters)
        : record_(&record), dataManager_(dataManager), parameters_(parameters) {}

    const execution::Record &getRecord() const { return *record_; }
    // A copy of this context (parameters, data manager, guard and local
    // variables) reading another row.
    EvaluationContext withRecord(const execution::Record &record) const {
        EvaluationContext copy = *this;
        copy.record_ = &record;
        return copy;
    }
    storage::DataManager *getDataManager() const { return dataManager_; }
    const ParameterMap *getParameters() const { return parameters_; }

    // Work done by loops over lists and graph searches ticks the guard, so a
    // time-out or memory limit can stop them.
    void setGuard(QueryGuard *guard) { guard_ = guard; }
    QueryGuard *getGuard() const { return guard_; }
    void checkLimits() const;

    std::optional<PropertyValue> getParameter(const std::string &name) const;
    // key of the map held by a local variable of that name, or of the entity
    // a path element held there names (a local of any other value hides the
    // row's binding), else of the node, the edge, the map value or the path
    // element bound under variable in the row (in-memory property maps; the
    // stored map of an entity the running statement wrote).
    std::optional<PropertyValue> getProperty(const std::string &variable, const std::string &key) const;
    // A local variable, else a node's or edge's identifier as an INTEGER, else
    // a value bound in the row.
    std::optional<PropertyValue> getVariable(const std::string &name) const;
    // Whether name is a node or edge of the row not hidden by a local variable.
    bool isEntity(const std::string &name) const;
    // The value that getVariable would copy out for name, read in place:
    // null for a node or edge, an unbound name, and a local variable unless
    // locals is set (a LocalBinding changes those in place).
    // A list or map is read in place only while the statement has written
    // nothing, as a write may change what a path element inside it reads.
    // Long text and large lists are read where they lie rather than copied
    // for every use.
    const PropertyValue *heldValue(const std::string &name, bool locals) const;
    // The value of parameter name, read in place (parameters never change
    // during a run); null when there is none.
    const PropertyValue *heldParameter(const std::string &name) const;
    // Whether name is a local variable here.
    bool isLocal(const std::string &name) const { return variables_.count(name) != 0; }

private:
    friend class LocalBinding;

    const execution::Record *record_;
    storage::DataManager *dataManager_ = nullptr;
    const ParameterMap *parameters_ = nullptr;
    std::unordered_map<std::string, PropertyValue> variables_;
    QueryGuard *guard_ = nullptr;
};

} // namespace graph::query::expressions
