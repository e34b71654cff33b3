/*
 * Declares the two interfaces through which code outside the expression classes works on a tree by
 * double dispatch. A node's accept calls visit(this), and the static type of this picks the
 * overload, so the visitor receives the concrete class without a cast. A const node can only take
 * the const interface. Nothing here descends into children: a visitor that needs a whole subtree
 * has to reach them from its own visit methods.
 */
#pragma once

namespace graph::query::expressions {

// Forward declarations are enough because the interfaces only pass pointers. A visitor that looks
// inside a node must include that node's header.
class MapProjectionExpression;
class ShortestPathExpression;
class ParameterExpression;
class ReduceExpression;
class PatternComprehensionExpression;
class ExistsExpression;
class QuantifierFunctionExpression;
class IsNullExpression;
class ListLiteralExpression;
class ListComprehensionExpression;
class ListSliceExpression;
class InExpression;
class CaseExpression;
class FunctionCallExpression;
class UnaryOpExpression;
class BinaryOpExpression;
class VariableReferenceExpression;
class LiteralExpression;

// Visitors over expression trees. The order of the visit methods is shared
// with the planner and the front end: keep it.
class ConstExpressionVisitor {
public:
    // Virtual so that deleting a visitor through this base runs the derived destructor.
    virtual ~ConstExpressionVisitor() = default;
    // Pure, so a visitor class that lacks one of these overloads cannot be instantiated. A new
    // expression class therefore needs a slot in both interfaces and a body in each concrete
    // visitor.
    virtual void visit(const MapProjectionExpression *expression) = 0;
    virtual void visit(const ShortestPathExpression *expression) = 0;
    virtual void visit(const ParameterExpression *expression) = 0;
    virtual void visit(const ReduceExpression *expression) = 0;
    virtual void visit(const PatternComprehensionExpression *expression) = 0;
    virtual void visit(const ExistsExpression *expression) = 0;
    virtual void visit(const QuantifierFunctionExpression *expression) = 0;
    virtual void visit(const IsNullExpression *expression) = 0;
    virtual void visit(const ListLiteralExpression *expression) = 0;
    virtual void visit(const ListComprehensionExpression *expression) = 0;
    virtual void visit(const ListSliceExpression *expression) = 0;
    virtual void visit(const InExpression *expression) = 0;
    virtual void visit(const CaseExpression *expression) = 0;
    virtual void visit(const FunctionCallExpression *expression) = 0;
    virtual void visit(const UnaryOpExpression *expression) = 0;
    virtual void visit(const BinaryOpExpression *expression) = 0;
    virtual void visit(const VariableReferenceExpression *expression) = 0;
    virtual void visit(const LiteralExpression *expression) = 0;
};

// The same slots for visitors that may change the nodes they visit.
class ExpressionVisitor {
public:
    virtual ~ExpressionVisitor() = default;
    // This interface does not derive from the const one, so a visitor written for one cannot be
    // passed where the other is expected.
    virtual void visit(MapProjectionExpression *expression) = 0;
    virtual void visit(ShortestPathExpression *expression) = 0;
    virtual void visit(ParameterExpression *expression) = 0;
    virtual void visit(ReduceExpression *expression) = 0;
    virtual void visit(PatternComprehensionExpression *expression) = 0;
    virtual void visit(ExistsExpression *expression) = 0;
    virtual void visit(QuantifierFunctionExpression *expression) = 0;
    virtual void visit(IsNullExpression *expression) = 0;
    virtual void visit(ListLiteralExpression *expression) = 0;
    virtual void visit(ListComprehensionExpression *expression) = 0;
    virtual void visit(ListSliceExpression *expression) = 0;
    virtual void visit(InExpression *expression) = 0;
    virtual void visit(CaseExpression *expression) = 0;
    virtual void visit(FunctionCallExpression *expression) = 0;
    virtual void visit(UnaryOpExpression *expression) = 0;
    virtual void visit(BinaryOpExpression *expression) = 0;
    virtual void visit(VariableReferenceExpression *expression) = 0;
    virtual void visit(LiteralExpression *expression) = 0;
};

} // namespace graph::query::expressions
