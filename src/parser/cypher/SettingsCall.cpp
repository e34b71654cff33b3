#include "parser/cypher/SettingsCall.hpp"

#include "core/SystemConfigManager.hpp"
#include "parser/cypher/grammar/CypherLexer.h"

#include <cctype>
#include <string>
#include <string_view>

namespace graph::parser::cypher {
namespace {

bool sameWord(const std::string &text, const char *word) {
    std::size_t i = 0;
    for (; i < text.size() && word[i] != '\0'; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return i == text.size() && word[i] == '\0';
}

} // namespace

SettingsCall readSettingsCall(const std::vector<antlr4::Token *> &all) {
    std::vector<const antlr4::Token *> tokens;
    for (const antlr4::Token *token : all) {
        if (token->getChannel() != antlr4::Token::DEFAULT_CHANNEL || token->getType() == antlr4::Token::EOF)
            continue;
        // Anything longer than the call is not one.
        if (tokens.size() == 12)
            return {};
        tokens.push_back(token);
    }
    if (!tokens.empty() && tokens.back()->getType() == CypherLexer::SEMI)
        tokens.pop_back();
    if (tokens.size() < 8 || tokens[0]->getType() != CypherLexer::K_CALL || !sameWord(tokens[1]->getText(), "dbms") ||
        tokens[2]->getType() != CypherLexer::DOT || !sameWord(tokens[3]->getText(), "setConfig") ||
        tokens[4]->getType() != CypherLexer::LPAREN || tokens.back()->getType() != CypherLexer::RPAREN)
        return {};
    // Two arguments between the parentheses, split at the one comma.
    std::size_t arguments = 1;
    std::size_t length = 0;
    for (std::size_t i = 5; i + 1 < tokens.size(); ++i) {
        const std::size_t type = tokens[i]->getType();
        if (type == CypherLexer::COMMA) {
            if (length == 0)
                return {};
            ++arguments;
            length = 0;
            continue;
        }
        // Brackets would open a list, a map or a call: more than a constant.
        if (type == CypherLexer::LPAREN || type == CypherLexer::LBRACK || type == CypherLexer::LBRACE ||
            ++length > 2)
            return {};
    }
    if (arguments != 2 || length == 0)
        return {};
    SettingsCall call;
    // The parameter's name as the expression builder takes it: the text of
    // the token after the dollar.
    if (tokens[5]->getType() == CypherLexer::DOLLAR && tokens[7]->getType() == CypherLexer::COMMA) {
        call.keyParameter = tokens[6]->getText();
        return call;
    }
    // Only the engine's own settings: a key of another name lifts nothing, so
    // storing it is a statement like any other, charged to its limits.
    const std::string key = tokens[5]->getText();
    call.knownKey = tokens[5]->getType() == CypherLexer::StringLiteral && tokens[6]->getType() == CypherLexer::COMMA &&
                    key.size() >= 2 && (key.front() == '\'' || key.front() == '"') && key.back() == key.front() &&
                    config::SystemConfigManager::findKey(std::string_view(key).substr(1, key.size() - 2)) != nullptr;
    return call;
}

} // namespace graph::parser::cypher
