#pragma once

namespace graph::query::expressions {

class Expression;

// Whether two trees are the same expression: the same kinds of nodes holding
// the same names, operators and constants, function and quantifier names
// compared without regard to case, DISTINCT included. Never by text: a
// back-quoted variable `n.k` is not the property read n.k, and 1.0000001 is
// not 1.0000002 though both print alike. Binders of comprehensions, reduce
// and quantifiers must carry the same names. Two absent trees are the same.
bool sameExpression(const Expression *a, const Expression *b);

} // namespace graph::query::expressions
