#pragma once

#include <cstddef>

namespace graph::query {

// Fixed bounds on the shape of what a query brings in from outside. Parsing,
// plan building, optimizer rules, evaluation and value conversion recurse
// over real nesting (a bracket inside a bracket, CASE in CASE, a subquery),
// so its depth is bounded, one level per bracket or CASE, on the query's
// tokens and on every parameter value. Flat sequences (clauses, UNION parts,
// pattern parts and hops, operator chains, list elements, map entries) are
// built flat or balanced and bounded only by the text length. Each recursive
// walk also checks the stack left on its thread (StackRoom.hpp), so a thread
// with a small stack is refused rather than overflowed.
inline constexpr std::size_t kMaxNestingDepth = 256;

// Relationships in the patterns of one MATCH or MERGE clause: each is kept
// distinct from all before it, which costs the square of their number.
inline constexpr std::size_t kMaxPatternRelationships = 1000;

// Query text longer than this is refused before it is read.
inline constexpr std::size_t kMaxQueryTextBytes = std::size_t{1} << 20;

} // namespace graph::query
