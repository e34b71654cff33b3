/*
 * Runs a transaction command as a plan step that yields a single row: produce() checks for the
 * hook, calls it with the command's number, marks the run done and returns the report, and a
 * further call ends the stream until open() resets the flag. Two helpers turn the command into
 * text for the plan display, the error and the report.
 */
#include "query/execution/operators/TransactionControlOperator.hpp"

#include "query/StackRoom.hpp"

#include <stdexcept>

#include "query/ExecutionContext.hpp"

namespace graph::query::execution::operators {

namespace {

using logical::TransactionCommand;

const char *commandName(TransactionCommand command) {
    switch (command) {
    case TransactionCommand::BEGIN:
        return "BEGIN";
    case TransactionCommand::COMMIT:
        return "COMMIT";
    default:
        return "ROLLBACK";
    }
}

const char *reportOf(TransactionCommand command) {
    switch (command) {
    case TransactionCommand::BEGIN:
        return "Transaction started";
    case TransactionCommand::COMMIT:
        return "Transaction committed";
    default:
        return "Transaction rolled back";
    }
}

} // namespace

std::string TransactionControlOperator::toString() const {
    return std::string("TransactionControl(") + commandName(command_) + ")";
}

Batch TransactionControlOperator::produce() {
    requireStackRoom();
    if (done_)
        return std::nullopt;
    if (executionContext == nullptr || !executionContext->transactionControl)
        throw std::runtime_error(std::string(commandName(command_)) +
                                 " cannot run here: no transaction is under this statement's control");
    executionContext->transactionControl(static_cast<int32_t>(command_));
    // Set only after the hook has returned, so a hook that throws leaves no report row behind.
    done_ = true;
    Record row;
    row.setValue("result", PropertyValue(reportOf(command_)));
    return RecordBatch{std::move(row)};
}

} // namespace graph::query::execution::operators
