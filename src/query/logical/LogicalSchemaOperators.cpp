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

} // namespace graph::query::logical
