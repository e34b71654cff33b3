#include "parser/cypher/NestingCheck.hpp"

#include <stdexcept>
#include <string>

#include "parser/cypher/grammar/CypherLexer.h"

namespace graph::parser::cypher {

namespace {

using L = CypherLexer;

struct Level {
    std::size_t base = 0;      // depth of the level itself
    std::size_t chain = 0;     // links counted since the level opened
    std::size_t itemStart = 0; // chain value a comma returns to
    std::size_t closer = 0;    // token type that ends the level
    bool siblings = true;      // commas separate siblings here
};

bool isChainLink(std::size_t type) {
    switch (type) {
    case L::PLUS:
    case L::MINUS:
    case L::MULTIPLY:
    case L::DIVIDE:
    case L::MODULO:
    case L::POWER:
    case L::EQ:
    case L::NEQ:
    case L::LT:
    case L::GT:
    case L::LTE:
    case L::GTE:
    case L::REGEX_MATCH:
    case L::K_AND:
    case L::K_OR:
    case L::K_XOR:
    case L::K_NOT:
    case L::K_IN:
    case L::K_IS:
    case L::K_STARTS:
    case L::K_ENDS:
    case L::K_CONTAINS:
    case L::DOT:
    case L::K_WHERE:
    case L::K_ORDER:
    case L::K_SKIP:
    case L::K_LIMIT:
        return true;
    default:
        return false;
    }
}

// Clauses whose comma-separated items are siblings (one operator holds them
// all), unlike the pattern parts of MATCH, CREATE and MERGE.
bool listsSiblings(std::size_t type) {
    switch (type) {
    case L::K_RETURN:
    case L::K_WITH:
    case L::K_SET:
    case L::K_REMOVE:
    case L::K_DELETE:
    case L::K_YIELD:
    case L::K_ORDER:
        return true;
    default:
        return false;
    }
}

bool isClause(std::size_t type) {
    switch (type) {
    case L::K_MATCH:
    case L::K_UNWIND:
    case L::K_CREATE:
    case L::K_MERGE:
    case L::K_FOREACH:
    case L::K_CALL:
    case L::K_LOAD:
    case L::K_UNION:
        return true;
    default:
        return listsSiblings(type);
    }
}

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

} // namespace

void checkNesting(const std::vector<antlr4::Token *> &tokens, std::size_t limit) {
    std::vector<Level> levels(1);
    levels.back().siblings = false;
    std::size_t previous = 0;
    const auto refuseBeyond = [limit](std::size_t depth) {
        if (depth > limit)
            throw std::runtime_error("Query is nested too deeply (limit: " + std::to_string(limit) + " levels)");
    };
    for (const antlr4::Token *token : tokens) {
        const std::size_t type = token->getType();
        Level &top = levels.back();
        // "STARTS WITH" and "ENDS WITH" are one operator, not a WITH clause.
        const bool operatorWith = type == L::K_WITH && (previous == L::K_STARTS || previous == L::K_ENDS);
        previous = type;
        if (operatorWith)
            continue;
        if (const std::size_t closer = closerOf(type)) {
            // An index or slice nests its target; a list or a pattern
            // relationship costs the same, which keeps the count an upper bound.
            if (type == L::LBRACK)
                ++top.chain;
            Level inner;
            inner.base = top.base + top.chain + 1;
            inner.closer = closer;
            refuseBeyond(inner.base);
            levels.push_back(inner);
            continue;
        }
        if (levels.size() > 1 && (type == top.closer || type == L::RPAREN || type == L::RBRACK ||
                                  type == L::RBRACE)) {
            // A stray closer is the parser's error to report, at a depth
            // no greater than the one counted when its level opened.
            levels.pop_back();
            continue;
        }
        if (type == L::COMMA || type == L::K_WHEN || type == L::K_THEN || type == L::K_ELSE) {
            if (top.siblings) {
                top.chain = top.itemStart;
                continue;
            }
            // Each further pattern part joins the plan built so far.
            ++top.chain;
            refuseBeyond(top.base + top.chain);
            continue;
        }
        if (isClause(type)) {
            ++top.chain;
            top.itemStart = top.chain;
            top.siblings = listsSiblings(type);
        } else if (isChainLink(type)) {
            ++top.chain;
        } else {
            continue;
        }
        refuseBeyond(top.base + top.chain);
    }
}

} // namespace graph::parser::cypher
