#pragma once

#include <string>
#include <string_view>

namespace graph::query::expressions {

// Full-match regular expressions for =~, on PCRE2 with match, depth and heap
// limits so that no subject or pattern can exhaust the stack or run without
// end. Compiled patterns are cached per thread (a small LRU), so a pattern
// used on every row of a query is compiled once per evaluating thread.
// Under the limits of the statement running on this thread (QueryGuard::
// current), the subject's length counts as work before the match, and a
// match that backtracks past a few steps per byte is watched from its first
// step: it meets the statement's checks as it runs, so the time-out or the
// memory limit stops it, or a statement of many such matches, with its own
// error. Without limits a match runs unwatched.
class RegexMatcher {
public:
    // Whether pattern matches the whole subject (bytes, case-sensitive).
    // Throws ExpressionEvaluationException "Invalid regular expression: " +
    // pattern when the pattern does not compile; "Regular expression too
    // costly to match: " + pattern + " (over the matcher's limit of ...)"
    // when a match passes the matcher's own bound of 10,000,000 steps or
    // 128 MiB; the statement's QueryTimeoutException or
    // QueryMemoryExceededException when one of its limits is passed.
    static bool fullMatch(std::string_view subject, const std::string &pattern);
};

} // namespace graph::query::expressions
