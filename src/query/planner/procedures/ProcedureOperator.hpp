#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"

namespace graph::query::execution::operators {

// Base of the procedure operators: leaves that do their whole work once per
// open, on the first next, and then hand the rows up in batches. Used by the
// one thread running the query.
class ProcedureOperator : public PhysicalOperator {
public:
    void open() override;
    Batch produce() override;
    void close() override {}
    std::vector<PhysicalOperator *> getChildren() const override { return {}; }

protected:
    // The procedure's work; returns how many rows it has to give.
    virtual size_t run() = 0;
    // Row i of the last run, i < run().
    virtual Record row(size_t i) const = 0;
    // Frees what run() kept once every row is out.
    virtual void release() {}

private:
    bool ran_ = false;
    size_t rows_ = 0;
    size_t cursor_ = 0;
};

} // namespace graph::query::execution::operators
