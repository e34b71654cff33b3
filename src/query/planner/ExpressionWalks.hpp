#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace graph::query::expressions {
class Expression;
class FunctionCallExpression;
}

namespace graph::query::planner {

// Walks over expression trees shared by the projection planning and the
// optimizer rules.

// Gives a replacement for a node, or null to keep walking into it.
using ExpressionReplacer =
    std::function<std::unique_ptr<expressions::Expression>(const expressions::Expression &expression)>;

// A new tree in which every node the replacer answers for is replaced. The
// walk descends into function calls, binary and unary operators, CASE (each
// THEN before its WHEN), IS NULL and IN; every other node is cloned whole.
// Null gives null.
std::unique_ptr<expressions::Expression> rewriteExpression(const expressions::Expression *expression,
                                                           const ExpressionReplacer &replace);
// The same, descending also into lists, maps, comprehensions, quantifiers,
// reduce, indexes and slices; a node that reads a name one of those binds
// around it is never replaced (in [q IN l | q.n], q.n is the element's).
// Patterns (exists(), pattern comprehensions, shortestPath) are cloned whole.
std::unique_ptr<expressions::Expression> rewriteOuterReads(const expressions::Expression *expression,
                                                           const ExpressionReplacer &replace);

// The direct sub-expressions of one node, as the walks here descend into them.
std::vector<const expressions::Expression *> subExpressions(const expressions::Expression &expression);

// The first call of an aggregate function in the tree (depth first, in
// written order); null when there is none.
const expressions::FunctionCallExpression *firstAggregate(const expressions::Expression *expression);
// Whether the tree holds a call of an aggregate function anywhere.
bool containsAggregate(const expressions::Expression *expression);

// Whether the tree calls rand() or the like: tested twice, such a condition
// is two draws, not one.
bool drawsAnew(const expressions::Expression *expression);

// Whether evaluating the tree may raise an error for some row. False only for
// names, literals, parameters, properties and id() of the names entity
// answers for (a node, a relationship or null on every row) and comparisons,
// IS NULL, NOT, AND, OR, XOR and IN over a literal list of such parts; a property of
// any other value (a number or text has none), arithmetic, other function
// calls and the rest count as able to fail. A condition that may fail must not run before a
// condition written ahead of it that guards it, nor on rows its pattern drops.
bool mayFail(const expressions::Expression *expression, const std::function<bool(const std::string &)> &entity);

// Inserts every variable name the tree reads from outside it: not the
// variables that comprehensions, quantifiers and reduce bind, inside them
// (a pattern's names all count: those the row binds constrain it).
void collectReferencedVariables(const expressions::Expression *expression, std::set<std::string> &names);
void collectReferencedVariables(const expressions::Expression *expression, std::unordered_set<std::string> &names);

} // namespace graph::query::planner
