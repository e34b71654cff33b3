#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "parser/cypher/grammar/CypherLexer.h"
#include "parser/cypher/grammar/CypherParser.h"

namespace graph::testing {

struct SyntaxError {
    size_t line = 0;
    size_t column = 0;
    std::string message;
};

// Records every report of a lexer or parser instead of printing it.
class RecordingErrorListener : public antlr4::BaseErrorListener {
public:
    void syntaxError(antlr4::Recognizer *recognizer, antlr4::Token *offendingSymbol, size_t line,
                     size_t charPositionInLine, const std::string &msg, std::exception_ptr e) override;

    std::vector<SyntaxError> errors;
};

// One statement run through the generated lexer and parser's entry rule.
// Owns the streams and recognizers, so the tree stays valid as long as this.
class ParsedCypher {
public:
    explicit ParsedCypher(std::string_view text);

    CypherParser::CypherContext *tree() const { return tree_; }
    const std::vector<SyntaxError> &errors() const { return listener_.errors; }
    bool ok() const { return listener_.errors.empty(); }

    // The single query of a statement that is one plain query, or null.
    CypherParser::SingleQueryContext *singleQuery() const;

private:
    RecordingErrorListener listener_; // outlives the recognizers that report to it
    antlr4::ANTLRInputStream input_;
    CypherLexer lexer_;
    antlr4::CommonTokenStream tokens_;
    CypherParser parser_;
    CypherParser::CypherContext *tree_ = nullptr;
};

// Tokens of text as "Name:text" separated by spaces (skipped text left out),
// e.g. "HexInteger:0x1 ID:G"; lexical errors go to errors when given.
std::string lexSymbols(std::string_view text, std::vector<SyntaxError> *errors = nullptr);

// Text of a tree node, or "<null>" for an absent one.
inline std::string text(antlr4::tree::ParseTree *node) { return node == nullptr ? "<null>" : node->getText(); }

// First descendant of node (node included) of context class T, or null.
template <typename T>
T *findFirst(antlr4::tree::ParseTree *node) {
    if (auto *match = dynamic_cast<T *>(node))
        return match;
    for (auto *child : node->children) {
        if (auto *match = findFirst<T>(child))
            return match;
    }
    return nullptr;
}

// Every descendant of node (node included) of context class T, in tree order.
template <typename T>
std::vector<T *> findAll(antlr4::tree::ParseTree *node) {
    std::vector<T *> found;
    if (auto *match = dynamic_cast<T *>(node))
        found.push_back(match);
    for (auto *child : node->children) {
        auto below = findAll<T>(child);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

// Test names for table rows keyed by their statement text: letters and digits
// kept, every other run of characters one underscore, cut at 48 characters; a
// name already taken gets its row number appended, an empty one is "Empty".
std::vector<std::string> statementNames(const std::vector<std::string> &statements);

} // namespace graph::testing

// Declares ParsedCypher var over text and fails the test on any syntax error.
#define CYPHER_PARSE(var, text)                                                                                        \
    ::graph::testing::ParsedCypher var(text);                                                                          \
    ASSERT_TRUE(var.ok()) << var.errors().front().message
