#pragma once

#include <deque>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"

namespace graph::query::execution::operators {

// Base of the operators that change the graph or the schema. The whole work
// of a run happens in open(): the input is drained and every row written
// before any row goes up, so no later operator (a LIMIT, an empty side of a
// product) can cut a write short, and an operator opened after this one
// reads what it wrote. next() then hands out the rows produced, in input
// order. Without an input a run handles one empty row. Owns its input; used
// by the thread running the query.
class WriteOperator : public PhysicalOperator {
public:
    void open() final;
    Batch produce() final;
    void close() final;
    std::vector<std::string> getOutputVariables() const override;
    std::vector<PhysicalOperator *> getChildren() const final;
    void setChild(PhysicalPlan child) final { child_ = std::move(child); }
    // Rows no one reads are not kept: an import of millions of rows would
    // otherwise hold a copy of each until the run ends.
    void setRowsRead(bool read) final { rowsRead_ = read; }

protected:
    WriteOperator() = default;

    // Per run, before the input is opened: reset state, resolve tokens.
    virtual void begin() {}
    // One non-empty input batch (or the single empty row of a run without input).
    virtual void consume(RecordBatch rows) = 0;
    // After the last batch; may still emit rows or throw.
    virtual void finish() {}
    // Whether a run without input handles the one empty row (else produces nothing).
    virtual bool actsWithoutInput() const { return true; }
    // Queues rows for next(); an empty batch is dropped.
    void emit(RecordBatch rows);

    PhysicalPlan child_;

private:
    std::deque<RecordBatch> produced_;
    bool rowsRead_ = true;
};

} // namespace graph::query::execution::operators
