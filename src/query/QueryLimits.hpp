#pragma once

#include <cstddef>

namespace graph::query {

// Fixed bounds on the shape of what a query brings in from outside. Parsing,
// plan building, optimizer rules, evaluation and value conversion recurse
// over these trees, so one depth bound is checked before any of them runs:
// on the query's tokens (brackets, CASE, operator chains, pattern hops,
// clauses and UNION parts) and on every parameter value. It is sized so a
// query at the bound parses, plans and runs in half of the 8 MB stack a host
// thread and a pool thread get by default, in a sanitizer build.
inline constexpr std::size_t kMaxNestingDepth = 256;

// Query text longer than this is refused before it is read.
inline constexpr std::size_t kMaxQueryTextBytes = std::size_t{1} << 20;

} // namespace graph::query
