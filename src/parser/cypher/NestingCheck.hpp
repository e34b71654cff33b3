#pragma once

#include <cstddef>
#include <vector>

namespace antlr4 {
class Token;
}

namespace graph::parser::cypher {

// Refuses a token sequence whose trees would be nested deeper than limit,
// before the recursive parser, the plan builder or any tree walk sees it.
// Only real nesting counts: each bracket and each CASE opens one level.
// Sequences (clauses, UNION parts, pattern parts and hops, operator chains,
// list elements, map entries) are bounded only by the length of the text;
// the front end builds them flat or balanced, and every recursive walk also
// checks the stack left on its thread (query/StackRoom.hpp).
// Throws query::QueryNestingException "Query is nested too deeply (limit: N levels)".
void checkNesting(const std::vector<antlr4::Token *> &tokens, std::size_t limit);

} // namespace graph::parser::cypher
