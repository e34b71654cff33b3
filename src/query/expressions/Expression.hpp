#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace graph::query::expressions {

class ExpressionVisitor;
class ConstExpressionVisitor;

// Kinds of expression nodes. The numbers are shared with the planner and the
// front end and must not change.
enum class ExpressionType : int32_t {
    LITERAL = 0,
    VARIABLE = 1,
    PROPERTY_ACCESS = 2,
    BINARY_OP = 3,
    UNARY_OP = 4,
    FUNCTION_CALL = 5,
    CASE = 6,
    LIST_SLICE = 7,
    LIST_COMPREHENSION = 8,
    IS_NULL = 9,
    IN = 10,
    PARAMETER = 11,
    SHORTEST_PATH = 12,
    MAP_PROJECTION = 13,
    REDUCE = 14,
    QUANTIFIER_FUNCTION = 15,
    EXISTS = 16,
    PATTERN_COMPREHENSION = 17,
    LIST_LITERAL = 18,
};

// A node of an expression tree. Nodes are inert data: the evaluator gives them
// meaning. A node owns its children exclusively. Once a plan runs, trees are
// only read, so the const operations may be called from several threads.
class Expression {
public:
    virtual ~Expression() = default;
    virtual ExpressionType getType() const = 0;
    virtual void accept(ExpressionVisitor &visitor) = 0;
    virtual void accept(ConstExpressionVisitor &visitor) const = 0;
    // Deterministic Cypher-like text; the optimizer compares plan texts.
    virtual std::string toString() const = 0;
    // Deep copy sharing nothing with this tree.
    virtual std::unique_ptr<Expression> clone() const = 0;

protected:
    Expression() = default;
    Expression(const Expression &) = default;
    Expression &operator=(const Expression &) = default;
};

// Clone of a possibly absent child.
inline std::unique_ptr<Expression> cloneOrNull(const std::unique_ptr<Expression> &expression) {
    return expression ? expression->clone() : nullptr;
}

// Text of a possibly absent child, "null" when absent.
inline std::string textOf(const std::unique_ptr<Expression> &expression) {
    return expression ? expression->toString() : "null";
}

} // namespace graph::query::expressions
