#pragma once

#include <string>

namespace graph::query::expressions {

// Full-match regular expressions for =~, on PCRE2 with match, depth and heap
// limits so that no subject or pattern can exhaust the stack or run without
// end. Compiled patterns are cached per thread (a small LRU), so a pattern
// used on every row of a query is compiled once per evaluating thread.
class RegexMatcher {
public:
    // Whether pattern matches the whole subject (bytes, case-sensitive).
    // Throws ExpressionEvaluationException "Invalid regular expression: " +
    // pattern when the pattern does not compile; a match that hits a limit
    // throws the same text followed by " (match limit exceeded)".
    static bool fullMatch(const std::string &subject, const std::string &pattern);
};

} // namespace graph::query::expressions
