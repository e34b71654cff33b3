#pragma once

#include <string>

namespace graph::parser::cypher {

// The runtime's syntax-error message in the words users read: token names
// such as <EOF>, K_INDEX, ID and StringLiteral become 'end of input',
// 'INDEX', identifier and string, and an expected set loses its braces
// ("expecting one of: ..."). Thread-safe.
std::string rewriteSyntaxErrorMessage(const std::string &message);

} // namespace graph::parser::cypher
