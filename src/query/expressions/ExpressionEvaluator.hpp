#pragma once

#include "query/expressions/EvaluationContext.hpp"
#include "query/expressions/Expression.hpp"
#include "query/expressions/ExpressionVisitor.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::expressions {

enum class BinaryOperatorType : int32_t;

// Computes the value of an expression tree against a context (row,
// parameters, local variables, data manager). Short-lived and single-threaded;
// parallel operators give each thread its own context and evaluator.
// Sources: ExpressionEvaluator.cpp (values, lists, CASE),
// ExpressionEvaluatorOperators.cpp, ExpressionEvaluatorFunctions.cpp and
// ExpressionEvaluatorGraph.cpp (EXISTS, pattern comprehension, shortestPath).
class ExpressionEvaluator : public ConstExpressionVisitor {
public:
    explicit ExpressionEvaluator(EvaluationContext &context) : context_(&context) {}

    // Null for a null expression. Throws ExpressionEvaluationException and
    // its subclasses, conversion and function errors, and the guard's limits.
    PropertyValue evaluate(const Expression *expression);

    EvaluationContext &getContext() const { return *context_; }

    void visit(const MapProjectionExpression *expression) override;
    void visit(const ShortestPathExpression *expression) override;
    void visit(const ParameterExpression *expression) override;
    void visit(const ReduceExpression *expression) override;
    void visit(const PatternComprehensionExpression *expression) override;
    void visit(const ExistsExpression *expression) override;
    void visit(const QuantifierFunctionExpression *expression) override;
    void visit(const IsNullExpression *expression) override;
    void visit(const ListLiteralExpression *expression) override;
    void visit(const ListComprehensionExpression *expression) override;
    void visit(const ListSliceExpression *expression) override;
    void visit(const InExpression *expression) override;
    void visit(const CaseExpression *expression) override;
    void visit(const FunctionCallExpression *expression) override;
    void visit(const UnaryOpExpression *expression) override;
    void visit(const BinaryOpExpression *expression) override;
    void visit(const VariableReferenceExpression *expression) override;
    void visit(const LiteralExpression *expression) override;

private:
    void chargeConcatenation(const PropertyValue &left, const PropertyValue &right) const;
    // left op right on evaluated operands.
    PropertyValue applyBinary(BinaryOperatorType op, const PropertyValue &left, const PropertyValue &right) const;

    EvaluationContext *context_;
    PropertyValue result_;
};

// DATE year/month/day/epochDays, DATETIME year..millisecond/epochMillis, DURATION
// months/days/nanoseconds/seconds as INTEGERs (names exact); null otherwise.
PropertyValue getTemporalComponent(const PropertyValue &value, const std::string &name);

// Entry points for operators: a fresh context per call, so local variables
// never outlive one evaluation. The guard, when given, is ticked by loops.
PropertyValue evaluateExpression(const Expression *expression, const execution::Record &record,
                                 storage::DataManager *dataManager, const ParameterMap *parameters,
                                 QueryGuard *guard = nullptr);
PropertyValue evaluateExpressionWithoutParameters(const Expression *expression, const execution::Record &record,
                                                  storage::DataManager *dataManager, QueryGuard *guard = nullptr);
// toBoolean of the value; false for a null expression.
bool evaluateCondition(const Expression *expression, const execution::Record &record, storage::DataManager *dataManager,
                       const ParameterMap *parameters, QueryGuard *guard = nullptr);

} // namespace graph::query::expressions
