#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/FlatFree.hpp"
#include "query/execution/Record.hpp"

namespace graph::concurrent {
class ThreadPool;
}

namespace graph::query {
class ExecutionContext;
}

namespace graph::query::execution {

// One batch of rows; an absent batch ends a stream, an empty one does not.
using RecordBatch = std::vector<Record>;
using Batch = std::optional<RecordBatch>;

// A step of a running query: a tree of operators, each pulling batches from
// its inputs (children), which it owns. Built per execution by the plan
// converter; every call comes from the thread running the query, and only the
// operator itself may spread one next() over the thread pool. open, next until
// no batch, close may repeat on one instance; open resets all per-run state.
class PhysicalOperator {
public:
    virtual ~PhysicalOperator() = default;
    virtual void open() = 0;
    // The next batch of produce(), whose rows tick the run's guard as they
    // are handed on: no operator can hand rows up unseen by the limits.
    Batch next();
    virtual void close() = 0;
    virtual std::vector<std::string> getOutputVariables() const = 0;
    virtual std::string toString() const = 0;
    // Borrowed pointers to the inputs in input order; never holds a null.
    virtual std::vector<PhysicalOperator *> getChildren() const = 0;
    // Only the writers take an input this way; the rest destroy the offered one.
    virtual void setChild(std::unique_ptr<PhysicalOperator> child);
    // True for an operator whose open() resets all of its run state and whose
    // close() drops what a run gathered, and whose construction read nothing
    // that a write can change: the engine may then keep a whole tree of such
    // operators between runs of a cached plan (one run at a time per tree).
    virtual bool reusable() const { return false; }
    // Told before a run's open() whether anything reads the rows this operator
    // hands up (false for the root of a statement that returns none); an
    // operator that gathers its rows before handing them up may then drop them.
    virtual void setRowsRead(bool) {}

    // Both null until the engine binds them, and the pool stays null without one.
    concurrent::ThreadPool *threadPool = nullptr;
    ExecutionContext *executionContext = nullptr;

protected:
    PhysicalOperator() = default;
    // The operator's own work for next(): the next batch, or none at the end.
    virtual Batch produce() = 0;
};

} // namespace graph::query::execution

GRAPH_FREE_FLAT(graph::query::execution::PhysicalOperator)

namespace graph::query::execution {

using PhysicalPlan = std::unique_ptr<PhysicalOperator>;

inline void PhysicalOperator::setChild(PhysicalPlan child) { child.reset(); }

// The engine's binding walks: the pool (null for none) and then the context
// into every operator reachable through getChildren.
void bindThreadPool(PhysicalOperator *root, concurrent::ThreadPool *pool);
void bindExecutionContext(PhysicalOperator *root, ExecutionContext *context);

} // namespace graph::query::execution
