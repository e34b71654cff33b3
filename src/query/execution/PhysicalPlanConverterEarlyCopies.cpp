#include "query/execution/PhysicalPlanConverter.hpp"

#include "query/expressions/BinaryOpExpression.hpp"
#include "query/expressions/SameExpression.hpp"
#include "query/execution/operators/CartesianProductOperator.hpp"
#include "query/execution/operators/FilterOperator.hpp"
#include "query/execution/operators/IndexSeekJoinOperator.hpp"
#include "query/execution/operators/NamedPathOperator.hpp"
#include "query/execution/operators/NodeScanOperator.hpp"
#include "query/execution/operators/ProjectOperator.hpp"
#include "query/execution/operators/TraversalOperator.hpp"
#include "query/execution/operators/VarLengthTraversalOperator.hpp"
#include "query/logical/LogicalScanOperators.hpp"

#include <memory>
#include <vector>

namespace graph::query {

using namespace execution;
using namespace execution::operators;
using expressions::BinaryOperatorType;
using expressions::Expression;

namespace {

// Whether every row op hands up is a row of each of its inputs, bindings
// unchanged or added to, with no write: a copy anywhere below such operators
// tested every row that reaches the top.
bool passesRowsOn(PhysicalOperator *op) {
    return dynamic_cast<FilterOperator *>(op) != nullptr || dynamic_cast<ProjectOperator *>(op) != nullptr ||
           dynamic_cast<CartesianProductOperator *>(op) != nullptr ||
           dynamic_cast<TraversalOperator *>(op) != nullptr ||
           dynamic_cast<VarLengthTraversalOperator *>(op) != nullptr ||
           dynamic_cast<NamedPathOperator *>(op) != nullptr || dynamic_cast<NodeScanOperator *>(op) != nullptr ||
           dynamic_cast<IndexSeekJoinOperator *>(op) != nullptr;
}

void splitAnd(const Expression *e, std::vector<const Expression *> &out) {
    if (e != nullptr && e->getType() == expressions::ExpressionType::BINARY_OP) {
        const auto *binary = static_cast<const expressions::BinaryOpExpression *>(e);
        if (binary->getOperator() == BinaryOperatorType::AND) {
            splitAnd(binary->getLeft(), out);
            splitAnd(binary->getRight(), out);
            return;
        }
    }
    out.push_back(e);
}

} // namespace

void PhysicalPlanConverter::linkEarlyCopies(FilterOperator &written, const logical::LogicalFilter &filter) {
    if (filter.keepsFailing || filter.sentCopies.empty() || !written.expression())
        return;
    // The copies below, met only through operators that pass rows on; any
    // other operator anywhere below (a union, an optional match, a write, a
    // subquery) and nothing is skipped.
    std::vector<FilterOperator *> copies;
    std::vector<PhysicalOperator *> pending = written.getChildren();
    while (!pending.empty()) {
        PhysicalOperator *op = pending.back();
        pending.pop_back();
        if (!passesRowsOn(op))
            return;
        if (auto *copy = dynamic_cast<FilterOperator *>(op); copy != nullptr && copy->keepsFailing())
            copies.push_back(copy);
        for (PhysicalOperator *child : op->getChildren())
            pending.push_back(child);
    }
    std::vector<const Expression *> conjuncts;
    splitAnd(written.expression().get(), conjuncts);
    std::vector<std::shared_ptr<EarlyCopyRecord>> records;
    for (const auto &[tag, sent] : filter.sentCopies) {
        // One copy that raised on no row of the run suffices: every row here passed it.
        std::shared_ptr<EarlyCopyRecord> record;
        for (FilterOperator *copy : copies) {
            if (copy->copyTag() != tag || !expressions::sameExpression(copy->expression().get(), sent.get()))
                continue;
            if (!copy->failures())
                copy->noteFailuresIn(std::make_shared<EarlyCopyRecord>());
            record = copy->failures();
            break;
        }
        if (!record)
            continue;
        for (auto at = conjuncts.begin(); at != conjuncts.end(); ++at)
            if (*at != nullptr && expressions::sameExpression(*at, sent.get())) {
                conjuncts.erase(at);
                records.push_back(record);
                break;
            }
    }
    if (records.empty())
        return;
    std::vector<std::unique_ptr<Expression>> rest;
    for (const Expression *conjunct : conjuncts)
        rest.push_back(conjunct->clone());
    written.skipWhileCopiesHold(
        rest.empty() ? nullptr
                     : std::shared_ptr<Expression>(
                           expressions::BinaryOpExpression::balancedChain(std::move(rest), BinaryOperatorType::AND)),
        std::move(records));
}

} // namespace graph::query
