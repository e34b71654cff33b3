#include "query/logical/LogicalSchemaOperators.hpp"

#include <stdexcept>

namespace graph::query::logical {

void LogicalLeafStatement::setChild(uint64_t, LogicalPlan) { throw std::logic_error("Leaf node"); }

LogicalPlan LogicalLeafStatement::detachChild(uint64_t) { throw std::logic_error("Leaf node"); }

std::string LogicalTransactionControl::toString() const {
    switch (command) {
    case TransactionCommand::BEGIN:
        return "TransactionControl(BEGIN)";
    case TransactionCommand::COMMIT:
        return "TransactionControl(COMMIT)";
    default:
        return "TransactionControl(ROLLBACK)";
    }
}

LogicalPlan LogicalCallProcedure::clone() const {
    auto copy = std::make_unique<LogicalCallProcedure>(procedureName, arguments);
    for (const ExpressionPtr &argument : argumentExpressions)
        copy->argumentExpressions.push_back(cloneExpression(argument));
    return copy;
}

} // namespace graph::query::logical
