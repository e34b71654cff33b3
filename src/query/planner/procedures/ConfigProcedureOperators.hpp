#pragma once

#include <memory>
#include <string>
#include <vector>

#include "query/planner/procedures/ProcedureOperator.hpp"
#include "values/PropertyValue.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query::execution::operators {

// Stores one configuration field in "sys.config" through the configuration
// manager, which refuses a null value, a list, map or temporal value and a
// known key given a type its reader would ignore; nothing is written then.
// One row: key, value (as stored) and status "OK".
class SetConfigOperator : public ProcedureOperator {
public:
    SetConfigOperator(std::shared_ptr<storage::DataManager> dataManager, std::string key, PropertyValue value);
    std::vector<std::string> getOutputVariables() const override { return {"key", "value", "status"}; }
    std::string toString() const override { return "SetConfig(" + key_ + ")"; }

protected:
    size_t run() override;
    Record row(size_t i) const override;

private:
    std::shared_ptr<storage::DataManager> dataManager_;
    std::string key_;
    PropertyValue value_;
};

// The stored configuration fields as rows of key and value, in the state
// map's order; with a key, only that field (exact match). Keys never set are
// not listed, so an unset key gives no row.
class ListConfigOperator : public ProcedureOperator {
public:
    ListConfigOperator(std::shared_ptr<storage::DataManager> dataManager, std::string key);
    std::vector<std::string> getOutputVariables() const override { return {"key", "value"}; }
    std::string toString() const override { return "ListConfig()"; }

protected:
    size_t run() override;
    Record row(size_t i) const override;
    void release() override { fields_ = {}; }

private:
    std::shared_ptr<storage::DataManager> dataManager_;
    std::string key_;
    std::vector<std::pair<std::string, PropertyValue>> fields_;
};

} // namespace graph::query::execution::operators
