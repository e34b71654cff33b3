/*
 * Stands in a plan for a procedure whose operator can't be built yet, and forwards to that
 * operator once it exists. Each open makes a fresh procedure_, which produce, close and toString
 * then use. Before the first open produce reports the end of rows and close does nothing.
 */
#include "query/planner/procedures/ParameterizedCallOperator.hpp"

#include "query/StackRoom.hpp"

#include "query/execution/operators/OperatorSupport.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"

namespace graph::query::execution::operators {

ParameterizedCallOperator::ParameterizedCallOperator(std::string procedureName, planner::ProcedureFactory factory,
                                                     planner::ProcedureContext context,
                                                     std::vector<std::string> columns,
                                                     std::vector<PropertyValue> arguments,
                                                     std::vector<std::shared_ptr<expressions::Expression>> expressions)
    : procedureName_(std::move(procedureName)), factory_(std::move(factory)), context_(std::move(context)),
      columns_(std::move(columns)), arguments_(std::move(arguments)), expressions_(std::move(expressions)) {}

ParameterizedCallOperator::~ParameterizedCallOperator() = default;

void ParameterizedCallOperator::open() {
    requireStackRoom();
    // Dropped before anything can throw: if an expression or the factory fails below, produce
    // finds no operator left from an earlier run.
    procedure_.reset();
    // A copy, so the folded values in arguments_ are intact for the next open.
    std::vector<PropertyValue> values = arguments_;
    // Only grows the list: one folded value and three expressions give three slots, so values[i]
    // stays in range.
    values.resize(std::max(values.size(), expressions_.size()));
    const Record empty;
    for (size_t i = 0; i < expressions_.size(); ++i)
        if (expressions_[i])
            values[i] = expressions::evaluateExpression(expressions_[i].get(), empty, context_.dataManager.get(),
                                                        parametersOf(executionContext), guardOf(executionContext));
    procedure_ = factory_(context_, values);
    // getChildren does not list the built operator, so the pool and the context are handed on
    // here, before its open can need them.
    procedure_->threadPool = threadPool;
    procedure_->executionContext = executionContext;
    procedure_->open();
}

Batch ParameterizedCallOperator::produce() { return procedure_ ? procedure_->next() : std::nullopt; }

// procedure_ is kept after closing, so toString still gives the built operator's text until the
// next open replaces it.
void ParameterizedCallOperator::close() {
    if (procedure_)
        procedure_->close();
}

std::string ParameterizedCallOperator::toString() const {
    return procedure_ ? procedure_->toString() : "CallProcedure(" + procedureName_ + ")";
}

} // namespace graph::query::execution::operators
