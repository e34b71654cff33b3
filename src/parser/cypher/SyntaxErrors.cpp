#include "parser/cypher/SyntaxErrors.hpp"

#include <regex>

namespace graph::parser::cypher {

std::string rewriteSyntaxErrorMessage(const std::string &message) {
    // Order matters: keyword names are quoted before the braces of an
    // expected set are dropped.
    static const std::regex endOfInput("<EOF>");
    static const std::regex keyword("\\b(K_|L_)([A-Z_]+)\\b");
    static const std::regex expectedSet("expecting\\s*\\{([^}]+)\\}");
    static const std::regex identifier("\\bID\\b");
    static const std::regex stringLiteral("\\bStringLiteral\\b");
    std::string text = std::regex_replace(message, endOfInput, "end of input");
    text = std::regex_replace(text, keyword, "'$2'");
    text = std::regex_replace(text, expectedSet, "expecting one of: $1");
    text = std::regex_replace(text, identifier, "identifier");
    return std::regex_replace(text, stringLiteral, "string");
}

} // namespace graph::parser::cypher
