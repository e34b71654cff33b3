#pragma once

#include <string>
#include <vector>

namespace antlr4::tree {
class ParseTree;
}

namespace graph::parser::cypher {

// Checks on the names a statement writes, before any plan is built:
// - a variable or function name may not begin with "__", the prefix of the
//   names the front end makes itself, so a user's name is never taken for one;
// - a map literal may not write a key twice (its entries would otherwise be
//   read one way as a pattern filter and another as a value).
// Walks the tree in a loop, not by recursion. Throws std::runtime_error.
void checkWrittenNames(antlr4::tree::ParseTree *tree);

// The names of the parameters the statement writes ($name, $0), each once, in
// written order.
std::vector<std::string> writtenParameterNames(antlr4::tree::ParseTree *tree);

} // namespace graph::parser::cypher
