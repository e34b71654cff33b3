#include "parser/cypher/NestingCheck.hpp"

#include <vector>

#include "parser/cypher/grammar/CypherLexer.h"
#include "query/QueryExceptions.hpp"
#include "query/QueryLimits.hpp"

namespace graph::parser::cypher {

namespace {

using L = CypherLexer;

std::size_t closerOf(std::size_t type) {
    switch (type) {
    case L::LPAREN:
        return L::RPAREN;
    case L::LBRACK:
        return L::RBRACK;
    case L::LBRACE:
        return L::RBRACE;
    case L::K_CASE:
        return L::K_END;
    default:
        return 0;
    }
}

// Whether a clause starts at this token, and whether its pattern keeps its
// relationships distinct (MATCH, MERGE).
bool startsClause(std::size_t type, bool &distinctRelationships) {
    switch (type) {
    case L::K_MATCH:
    case L::K_MERGE:
        distinctRelationships = true;
        return true;
    case L::K_UNWIND:
    case L::K_CREATE:
    case L::K_WITH:
    case L::K_RETURN:
    case L::K_SET:
    case L::K_DELETE:
    case L::K_REMOVE:
    case L::K_FOREACH:
    case L::K_CALL:
    case L::K_LOAD:
    case L::K_UNION:
        distinctRelationships = false;
        return true;
    default:
        return false;
    }
}

bool isCloser(std::size_t type) {
    return type == L::RPAREN || type == L::RBRACK || type == L::RBRACE || type == L::K_END;
}

} // namespace

void checkNesting(const std::vector<antlr4::Token *> &tokens, std::size_t limit) {
    std::vector<std::size_t> open;
    bool counting = false;
    std::size_t relationships = 0;
    std::size_t previous = 0;
    for (const antlr4::Token *token : tokens) {
        const std::size_t type = token->getType();
        if (startsClause(type, counting))
            relationships = 0;
        else if (counting && previous == L::RPAREN && (type == L::MINUS || type == L::LT) &&
                 ++relationships > query::kMaxPatternRelationships)
            throw query::QueryPatternTooLongException(query::kMaxPatternRelationships);
        previous = type;
        if (const std::size_t closer = closerOf(type)) {
            open.push_back(closer);
            if (open.size() > limit)
                throw query::QueryNestingException(limit);
        } else if (isCloser(type) && !open.empty()) {
            // A stray or mismatched closer is the parser's error to report;
            // closing the innermost level keeps the count an upper bound
            // unless END is used as a name, which only the parser can tell.
            if (type != L::K_END || open.back() == L::K_END)
                open.pop_back();
        }
    }
}

} // namespace graph::parser::cypher
