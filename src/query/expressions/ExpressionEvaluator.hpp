#pragma once

#include <exception>

#include "query/expressions/EvaluationContext.hpp"
#include "query/expressions/Expression.hpp"
#include "query/expressions/ExpressionVisitor.hpp"
#include "query/expressions/PathElement.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::expressions {

enum class BinaryOperatorType : int32_t;
class ScalarFunction;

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

    // The value of a WHERE's condition (of a clause, a comprehension, a
    // quantifier or a pattern): AND, OR and what they join as evaluate gives
    // them, except that at every depth of AND/OR a side that raises an
    // evaluation error (ExpressionEvaluationException) is passed over while
    // the other side decides: AND is false when the other side is false and
    // null when it is null (such a side keeps no row), OR true when it is
    // true. Otherwise the first error in written order is thrown. Sides run
    // left first, and the right side only when the left does not decide.
    // Other errors (limits, storage) are thrown as they come.
    PropertyValue condition(const Expression *expression);

    // Whether a WHERE condition keeps the row: condition() is true.
    bool holds(const Expression *condition);

    EvaluationContext &getContext() const { return *context_; }

    // The row variable holding the node or edge that the last evaluate()
    // stood for: a variable, or a CASE or coalesce that chose one. Its value
    // is then the entity's id. Null after a plain value.
    const std::string *lastEntity() const { return entity_; }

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
    // left + right of two texts; a long one is built in pieces, the run's
    // limits checked before and between them.
    PropertyValue concatenateText(const std::string &left, const std::string &right) const;
    // The value a parameter or a variable (see EvaluationContext::heldValue)
    // holds, read in place; null for any other expression.
    const PropertyValue *held(const Expression *expression, bool locals) const;
    // The value of an operand; what a variable or parameter holds is read in
    // place, anything else is evaluated into holder. A local variable is read
    // in place only with locals set: when nothing evaluated before the value
    // is used can change it.
    const PropertyValue &operand(const Expression *expression, PropertyValue &holder, bool locals);
    // A copy of text; long text is copied as concatenateText builds it.
    PropertyValue copyText(const PropertyValue &text) const;
    // A copy of a held value: text as copyText; a list or map shares its
    // elements with the held one.
    PropertyValue copyHeld(const PropertyValue &value) const;
    // value IN list (a list, or null); the list is looked up through a table
    // when it stays the same for the run (tableKey set), else scanned.
    PropertyValue inList(const PropertyValue &value, const PathElement &entity, const PropertyValue &list,
                         const void *tableKey);
    // value IN elements, as inList once the list is known to be one.
    bool inElements(const PropertyValue &value, const PathElement &entity, const PropertyList &elements,
                    const void *tableKey);
    // left op right for AND and OR after the left side raised leftError:
    // the right side alone decides when it is false (AND) or true (OR), else
    // leftError is thrown again.
    PropertyValue afterFailedLeft(BinaryOperatorType op, const Expression *right,
                                  const std::exception_ptr &leftError);
    // One step of condition() down a left spine: folded (or failed, its
    // error) op right.
    void foldCondition(BinaryOperatorType op, const Expression *right, PropertyValue &folded,
                       std::exception_ptr &failed);
    // left op right on evaluated operands.
    PropertyValue applyBinary(BinaryOperatorType op, const PropertyValue &left, const PropertyValue &right) const;

    // An entity function (id, labels, type, keys, properties) of the entity
    // a path element names, read as stored. The entity is bound alone under
    // written (the argument as the statement wrote it), so that a refusal
    // names what the user wrote.
    PropertyValue callThroughElement(const ScalarFunction &function, const PathElement &element,
                                     const std::string &written);
    // What `.*` of a map projection gives: the properties of a node or edge
    // (also one a path element names), the entries of a map.
    PropertyMap allProperties(const std::string &variable, const PropertyValue &subject) const;
    // The entity (kind and id) that entity names in the row; NONE for null.
    PathElement elementOfEntity(const std::string *entity) const;

    EvaluationContext *context_;
    PropertyValue result_;
    const std::string *entity_ = nullptr;
};

// DATE year/month/day/epochDays, DATETIME year..millisecond/epochMillis, DURATION
// months/days/seconds/nanoseconds as INTEGERs (names exact); any other name of
// a temporal value throws, naming the type and its components; null for a
// value that is not temporal.
PropertyValue getTemporalComponent(const PropertyValue &value, const std::string &name);
// Every component of a temporal value by name; empty for other values.
PropertyMap temporalComponents(const PropertyValue &value);

// Entry points for operators: a fresh context per call, so local variables
// never outlive one evaluation. The guard, when given, is ticked by loops.
PropertyValue evaluateExpression(const Expression *expression, const execution::Record &record,
                                 storage::DataManager *dataManager, const ParameterMap *parameters,
                                 QueryGuard *guard = nullptr);
PropertyValue evaluateExpressionWithoutParameters(const Expression *expression, const execution::Record &record,
                                                  storage::DataManager *dataManager, QueryGuard *guard = nullptr);
// Whether the call is coalesce, which passes on the entity it chooses.
bool isCoalesce(const FunctionCallExpression &call);

// A projected cell: the row's node or edge when the expression stands for
// one (see lastEntity), else the value.
struct EvaluatedCell {
    PropertyValue value;
    const Node *node = nullptr;
    const Edge *edge = nullptr;
};
EvaluatedCell evaluateCell(const Expression *expression, const execution::Record &record,
                           storage::DataManager *dataManager, const ParameterMap *parameters,
                           QueryGuard *guard = nullptr);

// ExpressionEvaluator::holds in a fresh context; false for a null expression.
bool evaluateCondition(const Expression *expression, const execution::Record &record, storage::DataManager *dataManager,
                       const ParameterMap *parameters, QueryGuard *guard = nullptr);

} // namespace graph::query::expressions
