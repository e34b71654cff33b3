#pragma once

namespace graph::query {

// Called on entry to each recursive walk over a query's trees (parsing,
// expression building, planning, optimizer rules, plan conversion,
// evaluation). Throws QueryNestingException when the calling thread's stack
// has less room left than one more level and the work below it may take, so
// a thread with a small stack refuses a deep query instead of overflowing.
void requireStackRoom();

} // namespace graph::query
