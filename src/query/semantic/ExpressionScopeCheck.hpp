#pragma once

#include <set>
#include <string>
#include <vector>

#include "query/semantic/SemanticAnalyzer.hpp"

namespace graph::query::expressions {
class Expression;
}

namespace graph::query::semantic {

// What a row still holds where an aggregation or DISTINCT has grouped the
// rows: outside aggregate calls an expression may read only these.
struct Grouping {
    // The expressions kept whole (grouping keys, projected items), matched
    // by sameExpression; the trees outlive the check.
    std::vector<const expressions::Expression *> expressions;
    // Variables still bound, whose properties can be read too.
    std::set<std::string> names;
    // The columns the kept expressions and names are read from: where a
    // comprehension or the like binds one of these names, they cannot be.
    std::set<std::string> columns;
    // Whether new aggregate calls can be computed (an aggregating item), or
    // only the projected ones read (ORDER BY after the aggregation).
    bool aggregates = true;
    // The error is prefix + the read's text + suffix.
    std::string prefix;
    std::string suffix;
};

// Where an expression stands, for the checks that depend on it. place names
// the position in errors ("WHERE", "SET", ...).
struct ExpressionPlace {
    const char *place = "";
    bool aggregatesAllowed = false;
    // Every name counts as bound (the scope is not fully known).
    bool anyName = false;
    // Set where the rows have been grouped; null elsewhere.
    const Grouping *grouping = nullptr;
};

// Throws when the tree names a variable that neither scope nor the tree
// itself (comprehensions, reduce, quantifiers, pattern comprehensions; not
// exists(), whose pattern only reads the row) binds, holds an aggregate where
// place allows none, inside another aggregate, over a random value or inside
// a form the aggregation does not reach into (a list, a map, an index or
// slice, a comprehension, reduce(), a quantifier, exists()), reads a property or the labels of an entity deleted earlier, reads
// past place's grouping, or gives an operand of a kind known to be wrong (a
// node to length(), size(), type() or a boolean operator, a property of a path).
void checkExpressionScope(const expressions::Expression *expression, const Scope &scope, const ExpressionPlace &place);

// Throws when predicate, the condition of place (WHERE), is known to be a
// node, relationship or path rather than a boolean.
void checkPredicateKind(const expressions::Expression *predicate, const Scope &scope, const char *place);

// What the value of expression is known to be; Any when it may be an entity.
VariableKind kindOfExpression(const expressions::Expression *expression, const Scope &scope);

// "a node", "a relationship", "a path", "a value" or "any value".
const char *kindName(VariableKind kind);

// Whether a name is one the front end makes itself (never a user's).
bool isInternalName(const std::string &name);

} // namespace graph::query::semantic
