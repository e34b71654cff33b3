#pragma once

#include "query/semantic/SemanticAnalyzer.hpp"

namespace graph::query::expressions {
class Expression;
}

namespace graph::query::semantic {

// Where an expression stands, for the checks that depend on it. place names
// the position in errors ("WHERE", "SET", ...).
struct ExpressionPlace {
    const char *place = "";
    bool aggregatesAllowed = false;
    // Every name counts as bound (the scope is not fully known).
    bool anyName = false;
};

// Throws when the tree names a variable that neither scope nor the tree
// itself (comprehensions, reduce, quantifiers, pattern forms) binds, holds an
// aggregate where place allows none or inside another aggregate, or reads a
// property or the labels of an entity deleted earlier.
void checkExpressionScope(const expressions::Expression *expression, const Scope &scope, const ExpressionPlace &place);

// What the value of expression is known to be; Any when it may be an entity.
VariableKind kindOfExpression(const expressions::Expression *expression, const Scope &scope);

// "a node", "a relationship", "a path", "a value" or "any value".
const char *kindName(VariableKind kind);

// Whether a name is one the front end makes itself (never a user's).
bool isInternalName(const std::string &name);

} // namespace graph::query::semantic
