/*
 * Turns a parser error message into plainer wording by three passes over the text, each returning
 * a new string that the next one takes: fixed text is replaced, then whole words are renamed, then
 * braces around expected sets are removed. The helpers keep no state between calls.
 */
#include "parser/cypher/SyntaxErrors.hpp"

#include <cctype>
#include <string_view>

namespace graph::parser::cypher {

namespace {

// Plain scans, linear in the message: the offending token inside it comes
// from the query text and may be very long.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The search resumes after each match, so inserted text is not scanned again. from must not be
// empty, or the position would never advance.
std::string replaceAll(const std::string &text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size())
        out.append(text, at, found - at).append(to);
    return out.append(text, at, std::string::npos);
}

// Whole words: K_NAME and L_NAME (capitals and underscores after the
// prefix) become 'NAME', ID becomes identifier, StringLiteral string.
std::string renameWords(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isWordChar(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isWordChar(text[end]))
            ++end;
        const std::string_view word(text.data() + i, end - i);
        // K_INDEX becomes 'INDEX', while a bare K_ or a word with a digit or lower-case letter
        // after the prefix is left alone.
        const bool prefixed = word.size() > 2 && (word[0] == 'K' || word[0] == 'L') && word[1] == '_' &&
                              word.substr(2).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string_view::npos;
        if (prefixed)
            out.append("'").append(word.substr(2)).append("'");
        else if (word == "ID")
            out += "identifier";
        else if (word == "StringLiteral")
            out += "string";
        else
            out += word;
        i = end;
    }
    return out;
}

// "expecting {a, b}" becomes "expecting one of: a, b".
std::string unbraceExpectedSets(const std::string &text) {
    static constexpr std::string_view kExpecting = "expecting";
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(kExpecting, at)) != std::string::npos;) {
        std::size_t open = found + kExpecting.size();
        while (open < text.size() && std::isspace(static_cast<unsigned char>(text[open])) != 0)
            ++open;
        const std::size_t close = open < text.size() && text[open] == '{' ? text.find('}', open + 1)
                                                                          : std::string::npos;
        // With no brace, no closing brace or an empty set, the text is copied unchanged. Moving on
        // to open, past the word, guarantees progress.
        if (close == std::string::npos || close == open + 1) {
            out.append(text, at, open - at);
            at = open;
            continue;
        }
        out.append(text, at, found - at).append("expecting one of: ").append(text, open + 1, close - open - 1);
        at = close + 1;
    }
    return out.append(text, at, std::string::npos);
}

} // namespace

// Runs from the inside out: "expecting {<EOF>, K_WITH}" becomes "expecting {end of input,
// K_WITH}", then "expecting {end of input, 'WITH'}", and finally "expecting one of: end of input,
// 'WITH'".
std::string rewriteSyntaxErrorMessage(const std::string &message) {
    return unbraceExpectedSets(renameWords(replaceAll(message, "<EOF>", "end of input")));
}

} // namespace graph::parser::cypher
