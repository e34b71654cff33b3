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
    std::vector<ExpressionPtr> expressions;
    expressions.reserve(argumentExpressions.size());
    for (const ExpressionPtr &expression : argumentExpressions)
        expressions.push_back(cloneExpression(expression));
    return std::make_unique<LogicalCallProcedure>(procedureName, arguments, std::move(expressions));
}

bool LogicalCallProcedure::hasRuntimeArguments() const {
    // What folded to a value needs nothing from the run; a null that is not a
    // written null stands for a parameter (or a function never folded).
    for (size_t i = 0; i < argumentExpressions.size(); ++i) {
        const ExpressionPtr &expression = argumentExpressions[i];
        if (!expression || expression->getType() == expressions::ExpressionType::LITERAL)
            continue;
        if (i >= arguments.size() || arguments[i].isNull())
            return true;
    }
    return false;
}

} // namespace graph::query::logical
