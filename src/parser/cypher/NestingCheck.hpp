#pragma once

#include <cstddef>
#include <vector>

namespace antlr4 {
class Token;
}

namespace graph::parser::cypher {

// Refuses a token sequence whose trees would be nested deeper than limit,
// before the recursive parser, the plan builder or any tree walk sees it.
// The measure is an upper bound of every tree the text turns into: each
// bracket and CASE opens a level, and each link of a chain that is grouped
// into nested nodes (binary operators, property and index access, pattern
// hops, clauses, WHERE, UNION parts) adds one to the level it sits in.
// Commas between siblings (list elements, arguments, map entries,
// projection items) start the count of the next sibling afresh; commas
// between pattern parts do not, since each part nests the plan further.
// Throws std::runtime_error "Query is nested too deeply (limit: N levels)".
void checkNesting(const std::vector<antlr4::Token *> &tokens, std::size_t limit);

} // namespace graph::parser::cypher
