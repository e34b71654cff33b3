#pragma once

#include <memory>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"

namespace graph::storage {
class DataManager;
}
namespace graph::query::expressions {
class Expression;
}

namespace graph::query::execution::operators {

class RecordInjectorOperator;

// FOREACH (x IN list | updates): for every input row, runs body once per
// element of the list (evaluated against the row, with the run's parameters),
// with x bound to the element in the injected row, and passes the input rows
// through unchanged. A null or non-list value runs nothing. The body is
// opened, drained and closed per element, so every run starts from fresh
// operator state. Owns input and body; the injector lives inside body.
class ForeachOperator : public PhysicalOperator {
public:
    ForeachOperator(PhysicalPlan input, std::string variable, std::shared_ptr<expressions::Expression> listExpression,
                    PhysicalPlan body, RecordInjectorOperator *injector, storage::DataManager *dataManager = nullptr);
    ~ForeachOperator() override;

    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override { return "ForeachOperator(" + variable_ + ")"; }
    std::vector<PhysicalOperator *> getChildren() const override;

private:
    void refreshEntities(Record &row) const;
    void runBody(const Record &row);

    PhysicalPlan input_;
    std::string variable_;
    std::shared_ptr<expressions::Expression> listExpression_;
    PhysicalPlan body_;
    RecordInjectorOperator *injector_;
    storage::DataManager *dataManager_;
    bool ranWithoutInput_ = false;
};

} // namespace graph::query::execution::operators
