/*
 * Runs the lexer without the parser and compares its tokens, written as "SYMBOL:text" by
 * lexSymbols, with expected strings. The keyword test walks the token types and builds its
 * spellings from the vocabulary. Two parameterized suites then cover inputs that must lex without
 * an error and inputs whose first error must have a given position and message. The last test pins
 * the sizes and names in the tables the recognizer exposes.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "parser/cypher/grammar/CypherTestSupport.hpp"

namespace graph::testing {
namespace {

// The function pointer lets callers pass ::tolower or ::toupper. Each char goes through unsigned
// char first, because those functions are undefined for negative values other than EOF.
std::string withCase(std::string word, int (*change)(int)) {
    for (char &c : word)
        c = static_cast<char>(change(static_cast<unsigned char>(c)));
    return word;
}

// "SHORTESTPATH" -> "Shortestpath": a mixed-case spelling.
std::string capitalized(const std::string &word) {
    std::string out = withCase(word, ::tolower);
    // Needs a word of at least one character, which holds for the keywords passed in.
    out[0] = static_cast<char>(::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

TEST(CypherLexerTest, EveryKeywordMatchesInAnyLetterCase) {
    antlr4::ANTLRInputStream input;
    CypherLexer lexer(&input);
    const auto &vocabulary = lexer.getVocabulary();
    // Relies on the keywords forming one unbroken run of token types from K_CALL to K_PROFILE. A
    // keyword placed outside that run would not be covered.
    for (size_t type = CypherLexer::K_CALL; type <= CypherLexer::K_PROFILE; ++type) {
        std::string literal = vocabulary.getLiteralName(type);
        // Literal names carry their quotes, so 'CALL' has six characters and substr(1, 4) yields
        // CALL. K_INDEX has an empty literal name, on which substr(1) would throw, hence the fixed
        // word.
        std::string word = type == CypherLexer::K_INDEX ? "INDEX" : literal.substr(1, literal.size() - 2);
        std::string symbol = vocabulary.getSymbolicName(type);
        for (const std::string &spelling : {word, withCase(word, ::tolower), capitalized(word)}) {
            EXPECT_EQ(lexSymbols(spelling), symbol + ":" + spelling);
        }
    }
    EXPECT_EQ(lexSymbols("indexes Indexes INDEXES"), "K_INDEX:indexes K_INDEX:Indexes K_INDEX:INDEXES");
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
// The expected tokens are separated by single spaces.
struct TokenCase {
    const char *name;
    const char *input;
    const char *tokens;
};

class CypherLexerTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(CypherLexerTokenTest, Tokenizes) {
    std::vector<SyntaxError> errors;
    EXPECT_EQ(lexSymbols(GetParam().input, &errors), GetParam().tokens);
    // The streamed message is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CypherLexerTokenTest,
    ::testing::Values(
        // Keywords against names: the longest match wins, then the earlier rule.
        TokenCase{"KeywordPrefixIsName", "ascii ASC ASCENDING _match match1 INDEXESX",
                  "ID:ascii K_ASC:ASC K_ASCENDING:ASCENDING ID:_match ID:match1 ID:INDEXESX"},
        TokenCase{"PathFunctionsAreKeywords", "shortestPath allShortestPaths all",
                  "K_SHORTESTPATH:shortestPath K_ALLSHORTESTPATHS:allShortestPaths K_ALL:all"},
        TokenCase{"NameOnlyKeywords", "filter extract do mandatory scalar add",
                  "K_FILTER:filter K_EXTRACT:extract K_DO:do K_MANDATORY:mandatory K_SCALAR:scalar K_ADD:add"},
        // Numbers.
        TokenCase{"HexAndOctal", "0x1F 0X1f 0o17 0O17 017",
                  "HexInteger:0x1F HexInteger:0X1f OctalInteger:0o17 OctalInteger:0O17 DecimalInteger:017"},
        TokenCase{"Doubles", "1.5 .5 1e3 1E-3 2.5e+10",
                  "DoubleLiteral:1.5 DoubleLiteral:.5 DoubleLiteral:1e3 DoubleLiteral:1E-3 DoubleLiteral:2.5e+10"},
        TokenCase{"IncompleteNumbers", "0x 0x1G 1e", "DecimalInteger:0 ID:x HexInteger:0x1 ID:G DecimalInteger:1 ID:e"},
        TokenCase{"PointWithoutFraction", "1. 1..5",
                  "DecimalInteger:1 DOT:. DecimalInteger:1 RANGE:.. DecimalInteger:5"},
        TokenCase{"PointAfterName", "n.5 n.x5", "ID:n DoubleLiteral:.5 ID:n DOT:. ID:x5"},
        TokenCase{"SignIsOperator", "-1", "MINUS:- DecimalInteger:1"},
        // Operators and punctuation.
        TokenCase{"TwoCharacterOperators", "=~ <> <= >= ..", "REGEX_MATCH:=~ NEQ:<> LTE:<= GTE:>= RANGE:.."},
        TokenCase{"ArrowPieces", "<- -> --", "LT:< MINUS:- MINUS:- GT:> MINUS:- MINUS:-"},
        TokenCase{"Punctuation", "+*/%^(){}[],:|;= < >",
                  "PLUS:+ MULTIPLY:* DIVIDE:/ MODULO:% POWER:^ LPAREN:( RPAREN:) LBRACE:{ RBRACE:} "
                  "LBRACK:[ RBRACK:] COMMA:, COLON:: PIPE:| SEMI:; EQ:= LT:< GT:>"},
        TokenCase{"Parameters", "$name $1", "DOLLAR:$ ID:name DOLLAR:$ DecimalInteger:1"},
        // Back-quoted names keep their quotes; a back-quote cannot be escaped.
        TokenCase{"BackQuotedNames", "`a b.c MATCH\n` `` `a``b`", "ID:`a b.c MATCH\n` ID:`` ID:`a` ID:`b`"},
        // Strings keep quotes and escapes unprocessed.
        TokenCase{"Strings", R"('say "hi"' "it's" '' "\"")",
                  R"(StringLiteral:'say "hi"' StringLiteral:"it's" StringLiteral:'' StringLiteral:"\"")"},
        TokenCase{"Escapes", R"('\\ \' \" \b \F \n \R \t \u00e9 \U00E9')",
                  R"(StringLiteral:'\\ \' \" \b \F \n \R \t \u00e9 \U00E9')"},
        TokenCase{"NonAsciiInsideStringsNamesComments", "'é' `é` /* é */ // é", "StringLiteral:'é' ID:`é`"},
        // Whitespace and comments are skipped.
        TokenCase{"WhitespaceAndComments", " \t\r\n\f1/* a\n * b */2// c\r3// end",
                  "DecimalInteger:1 DecimalInteger:2 DecimalInteger:3"},
        TokenCase{"OnlyComments", "  /* a */ // b", ""},
        TokenCase{"UnterminatedBlockComment", "a /* b", "ID:a DIVIDE:/ MULTIPLY:* ID:b"}),
    [](const auto &info) { return info.param.name; });

// Lines count from 1 and columns from 0. Both mark the start of the failed token, not the
// character at which it failed: an unclosed string is reported at its opening quote.
struct LexicalErrorCase {
    const char *name;
    const char *input;
    size_t line;
    size_t column;
    const char *message;
};

class CypherLexerErrorTest : public ::testing::TestWithParam<LexicalErrorCase> {};

TEST_P(CypherLexerErrorTest, ReportsFirstFailedCharacter) {
    std::vector<SyntaxError> errors;
    // The tokens are ignored. Lexing goes on after an error, so more than one may be recorded, and
    // only the first is compared.
    lexSymbols(GetParam().input, &errors);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().line, GetParam().line);
    EXPECT_EQ(errors.front().column, GetParam().column);
    EXPECT_EQ(errors.front().message, GetParam().message);
}

// The quoted text runs up to and including the character that could not be matched, so "a\xb" is
// cut after the x. A line break inside it is shown as a backslash and an n, whereas the vertical
// tab appears as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, CypherLexerErrorTest,
    ::testing::Values(
        LexicalErrorCase{"Bang", "RETURN !x", 1, 7, "token recognition error at: '!'"},
        LexicalErrorCase{"BangEquals", "a\n b != c", 2, 3, "token recognition error at: '!'"},
        LexicalErrorCase{"Hash", "#", 1, 0, "token recognition error at: '#'"},
        LexicalErrorCase{"Question", "a ?", 1, 2, "token recognition error at: '?'"},
        LexicalErrorCase{"LoneTilde", "a ~ b", 1, 2, "token recognition error at: '~'"},
        LexicalErrorCase{"VerticalTab", "a\vb", 1, 1, "token recognition error at: '\v'"},
        LexicalErrorCase{"NonAsciiName", "RETURN é", 1, 7, "token recognition error at: 'é'"},
        LexicalErrorCase{"UnclosedString", "RETURN 'abc", 1, 7, "token recognition error at: ''abc'"},
        LexicalErrorCase{"LineBreakInString", "'a\nb'", 1, 0, R"(token recognition error at: ''a\n')"},
        LexicalErrorCase{"UnknownEscape", R"(RETURN "a\xb")", 1, 7, R"(token recognition error at: '"a\x')"},
        LexicalErrorCase{"ShortUnicodeEscape", R"("\u12")", 1, 0, R"(token recognition error at: '"\u12"')"},
        LexicalErrorCase{"UnclosedBackQuote", "MATCH (`n", 1, 7, "token recognition error at: '`n'"}),
    [](const auto &info) { return info.param.name; });

TEST(CypherLexerTest, RecognizerTables) {
    antlr4::ANTLRInputStream input;
    CypherLexer first(&input);
    CypherLexer second(&input);
    // Static data is built once per process and shared.
    EXPECT_EQ(&first.getVocabulary(), &second.getVocabulary());
    EXPECT_EQ(&first.getATN(), &second.getATN());

    EXPECT_EQ(first.getGrammarFileName(), "CypherLexer.g4");
    // Rule names are indexed from 0 and token types start at 1, so an index into one is not valid
    // for the other.
    EXPECT_EQ(first.getRuleNames().size(), 128u);
    EXPECT_EQ(first.getRuleNames()[123], "StringLiteral");
    EXPECT_EQ(first.getRuleNames()[124], "EscapeSequence");
    // The parentheses keep the comma between the two names from splitting the macro's arguments.
    // The single mode name below needs none.
    EXPECT_EQ(first.getChannelNames(), (std::vector<std::string>{"DEFAULT_TOKEN_CHANNEL", "HIDDEN"}));
    EXPECT_EQ(first.getModeNames(), std::vector<std::string>{"DEFAULT_MODE"});
    EXPECT_EQ(first.getATN().getNumberOfDecisions(), 25u);

    const auto &vocabulary = first.getVocabulary();
    EXPECT_EQ(vocabulary.getMaxTokenType(), 127u);
    EXPECT_EQ(vocabulary.getLiteralName(CypherLexer::K_CALL), "'CALL'");
    EXPECT_EQ(vocabulary.getLiteralName(CypherLexer::K_INDEX), "");
    EXPECT_EQ(vocabulary.getLiteralName(CypherLexer::SEMI), "';'");
    EXPECT_EQ(vocabulary.getLiteralName(CypherLexer::HexInteger), "");
    EXPECT_EQ(vocabulary.getSymbolicName(CypherLexer::LINE_COMMENT), "LINE_COMMENT");
    // Token names use the literal name where there is one and the symbolic name otherwise, as for
    // K_INDEX on the next line.
    EXPECT_EQ(first.getTokenNames()[CypherLexer::K_CALL], "'CALL'");
    EXPECT_EQ(first.getTokenNames()[CypherLexer::K_INDEX], "K_INDEX");
}

} // namespace
} // namespace graph::testing
