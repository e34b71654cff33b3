/*
 * Turns statement text into a tree or a token string for the grammar tests, and makes test names
 * from statements. Both text routes load the UTF-8 input through loadUtf8 and replace the default
 * listeners with a RecordingErrorListener, so syntax errors become data a test can check.
 */
#include "parser/cypher/grammar/CypherTestSupport.hpp"

#include "parser/cypher/grammar/AntlrBridge.hpp"

#include <cctype>
#include <set>

namespace graph::testing {

void RecordingErrorListener::syntaxError(antlr4::Recognizer *, antlr4::Token *, size_t line, size_t charPositionInLine,
                                         const std::string &msg, std::exception_ptr) {
    errors.push_back({line, charPositionInLine, msg});
}

// The recognizers are wired to a still empty input. Text and listeners must be in place before
// cypher() runs, since that call pulls the tokens through the lexer.
ParsedCypher::ParsedCypher(std::string_view text) : lexer_(&input_), tokens_(&lexer_), parser_(&tokens_) {
    parser::cypher::loadUtf8(input_, text);
    lexer_.removeErrorListeners();
    lexer_.addErrorListener(&listener_);
    parser_.removeErrorListeners();
    parser_.addErrorListener(&listener_);
    tree_ = parser_.cypher();
}

CypherParser::SingleQueryContext *ParsedCypher::singleQuery() const {
    // EXPLAIN, PROFILE and administration statements have other context classes, so the cast
    // yields null for them.
    auto *regular = dynamic_cast<CypherParser::RegularStatementContext *>(tree_->statement());
    if (regular == nullptr || regular->query() == nullptr || regular->query()->regularQuery() == nullptr)
        return nullptr;
    return regular->query()->regularQuery()->singleQuery(0);
}

std::string lexSymbols(std::string_view text, std::vector<SyntaxError> *errors) {
    antlr4::ANTLRInputStream input;
    parser::cypher::loadUtf8(input, text);
    CypherLexer lexer(&input);
    RecordingErrorListener listener;
    lexer.removeErrorListeners();
    lexer.addErrorListener(&listener);
    std::string out;
    // getAllTokens() stops before the end-of-file token, so empty text gives an empty string.
    for (const auto &token : lexer.getAllTokens()) {
        if (!out.empty())
            out += ' ';
        out += lexer.getVocabulary().getSymbolicName(token->getType()) + ":" + token->getText();
    }
    if (errors != nullptr)
        *errors = listener.errors;
    return out;
}

std::vector<std::string> statementNames(const std::vector<std::string> &statements) {
    constexpr std::size_t kLength = 48;
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (const std::string &statement : statements) {
        std::string name;
        for (char c : statement) {
            // Bytes of UTF-8 text can be negative as char, which isalnum does not accept.
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
            else if (!name.empty() && name.back() != '_')
                name += '_';
        }
        if (name.size() > kLength)
            name.resize(kLength);
        // Trimming follows the cut because the cut can itself end on an underscore.
        while (!name.empty() && name.back() == '_')
            name.pop_back();
        if (name.empty())
            name = "Empty";
        if (!taken.insert(name).second) {
            // names.size() is the zero-based row: two rows "RETURN 1" become RETURN_1 and
            // RETURN_1_1.
            name += "_" + std::to_string(names.size());
            taken.insert(name);
        }
        names.push_back(name);
    }
    return names;
}

} // namespace graph::testing
