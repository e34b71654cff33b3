#pragma once

#include <memory>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"
#include "query/planner/ProcedureRegistry.hpp"

namespace graph::query::expressions {
class Expression;
}

namespace graph::query::execution::operators {

// A CALL whose arguments wait for the run's parameters: open evaluates them
// (with the bound context's parameters, against an empty row), builds the
// procedure's operator through its factory and runs it in place. So a cached
// plan sees each run's parameters, and argument errors surface at open.
class ParameterizedCallOperator : public PhysicalOperator {
public:
    // expressions has one entry per argument; a null one keeps the folded
    // value of arguments at that index.
    ParameterizedCallOperator(std::string procedureName, planner::ProcedureFactory factory,
                              planner::ProcedureContext context, std::vector<std::string> columns,
                              std::vector<PropertyValue> arguments,
                              std::vector<std::shared_ptr<expressions::Expression>> expressions);
    ~ParameterizedCallOperator() override;

    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override { return columns_; }
    // The built operator's text once open has run, else the procedure's name.
    std::string toString() const override;
    std::vector<PhysicalOperator *> getChildren() const override { return {}; }

private:
    std::string procedureName_;
    planner::ProcedureFactory factory_;
    planner::ProcedureContext context_;
    std::vector<std::string> columns_;
    std::vector<PropertyValue> arguments_;
    std::vector<std::shared_ptr<expressions::Expression>> expressions_;
    PhysicalPlan procedure_;
};

} // namespace graph::query::execution::operators
