/*
 * Checks the conversion of version 4 serialized ATN tables to the version 3 form the 4.9 runtime
 * reads, and the loading of UTF-8 text into a lexer's input. The converted tables of two mini
 * grammars are first compared with reference arrays and then run through the interpreters, so a
 * wrong table shows both as data and as behaviour. Damaged tables and malformed byte sequences
 * must be refused with the exact messages given here.
 */
#include <gtest/gtest.h>

#include "parser/cypher/grammar/AntlrBridge.hpp"
#include "parser/cypher/grammar/CypherTestSupport.hpp"
#include "parser/cypher/grammar/data/MiniGrammarTables.hpp"

namespace graph::testing {
namespace {

using parser::cypher::toSerializedAtnV3;

// Takes the array by reference so that N is deduced from the table itself. The copy gives
// EXPECT_EQ a container to compare and the rejection test a table it can alter.
template <typename T, size_t N>
std::vector<T> asVector(const T (&table)[N]) {
    return std::vector<T>(table, table + N);
}

// The mini grammars' tables converted by us must equal what a tool that
// writes version 3 itself produced from the same grammars.
TEST(SerializedAtnConverterTest, MatchesTheReferenceToolBitForBit) {
    EXPECT_EQ(toSerializedAtnV3(mini::kLexerAtnV4), asVector(mini::kLexerAtnV3));
    EXPECT_EQ(toSerializedAtnV3(mini::kParserAtnV4), asVector(mini::kParserAtnV3));
}

// Runs the converted mini grammars through the 4.9 runtime's interpreters.
class MiniGrammar {
public:
    // Both ATNs are built once per object and shared by its lex and parse calls, each of which
    // creates a fresh input and lexer.
    MiniGrammar()
        : lexerAtn_(antlr4::atn::ATNDeserializer().deserialize(toSerializedAtnV3(mini::kLexerAtnV4))),
          parserAtn_(antlr4::atn::ATNDeserializer().deserialize(toSerializedAtnV3(mini::kParserAtnV4))) {}

    // Tokens as "NAME:text", with "@channel" when not the default channel.
    std::string lex(const std::string &text) {
        antlr4::ANTLRInputStream input(text);
        antlr4::LexerInterpreter lexer("MiniLexer.g4", vocabulary_, lexerRules_, channels_, modes_, lexerAtn_, &input);
        std::string out;
        for (const auto &token : lexer.getAllTokens()) {
            // The separator goes before each token but the first, so "12+" gives "NUM:12 PLUS:+".
            out += (out.empty() ? "" : " ") + vocabulary_.getSymbolicName(token->getType()) + ":" + token->getText();
            if (token->getChannel() != 0)
                out += "@" + std::to_string(token->getChannel());
        }
        return out;
    }

    std::string parse(const std::string &text) {
        antlr4::ANTLRInputStream input(text);
        antlr4::LexerInterpreter lexer("MiniLexer.g4", vocabulary_, lexerRules_, channels_, modes_, lexerAtn_, &input);
        antlr4::CommonTokenStream tokens(&lexer);
        antlr4::ParserInterpreter parser("MiniParser.g4", vocabulary_, parserRules_, parserAtn_, &tokens);
        RecordingErrorListener listener;
        parser.removeErrorListeners();
        parser.addErrorListener(&listener);
        // The argument is the index of the start rule in parserRules_. Parsing has to come before
        // the look at listener.errors, which is filled while it runs.
        std::string tree = parser.parse(0)->toStringTree(&parser);
        return listener.errors.empty() ? tree : "error: " + listener.errors.front().message;
    }

private:
    antlr4::atn::ATN lexerAtn_;
    antlr4::atn::ATN parserAtn_;
    // Indexed by token type. Types start at 1, hence the blank first entry. The list of literal
    // names is empty, so error messages fall back to symbolic names such as NUM.
    antlr4::dfa::Vocabulary vocabulary_{{},
                                        {"", "NUM", "PLUS", "STAR", "LP", "RP", "SEMI", "ROCKET", "FACES", "WORD",
                                         "BANG", "WS", "CLOSE", "ALIAS", "OPEN"}};
    // Indexed by rule, not by token type: ALIAS stands before BANG here but after it in the
    // vocabulary, and TEXT has no entry there.
    std::vector<std::string> lexerRules_{"NUM",  "PLUS",  "STAR", "LP", "RP",   "SEMI",  "ROCKET", "FACES",
                                         "WORD", "ALIAS", "BANG", "WS", "OPEN", "CLOSE", "TEXT"};
    // The position is the channel number that lex prints, so "@2" means COMMENTS.
    std::vector<std::string> channels_{"DEFAULT_TOKEN_CHANNEL", "HIDDEN", "COMMENTS"};
    std::vector<std::string> modes_{"DEFAULT_MODE", "IN_COMMENT"};
    std::vector<std::string> parserRules_{"start", "expr"};
};

TEST(SerializedAtnConverterTest, ConvertedLexerMatchesCodePointsAboveFFFFAndRunsCommands) {
    MiniGrammar grammar;
    // Atom U+1F680, range U+1F600-U+1F64F, and a negated set reaching
    // U+10FFFF (é, U+1D11E); skip, more, channel, type, pushMode and popMode.
    EXPECT_EQ(grammar.lex("12+\U0001F680 \U0001F600\U0001F64F*(w\u00e9\U0001D11E)!@;#no\U0001F600te#"),
              "NUM:12 PLUS:+ ROCKET:\U0001F680 WS: @1 FACES:\U0001F600\U0001F64F STAR:* LP:( "
              "WORD:w\u00e9\U0001D11E RP:) WORD:@ SEMI:; CLOSE:#no\U0001F600te#@2");
}

TEST(SerializedAtnConverterTest, ConvertedParserHonoursPrecedence) {
    MiniGrammar grammar;
    const std::pair<const char *, const char *> cases[] = {
        {"1+2*3", "(start (expr (expr 1) + (expr (expr 2) * (expr 3))) <EOF>)"},
        {"1*2+3", "(start (expr (expr (expr 1) * (expr 2)) + (expr 3)) <EOF>)"},
        {"(1+\U0001F680)*x;", "(start (expr (expr ( (expr (expr 1) + (expr \U0001F680)) )) * (expr x)) ;)"},
        {"1+", "error: mismatched input '<EOF>' expecting {NUM, LP, ROCKET, FACES, WORD}"},
    };
    for (const auto &[input, tree] : cases)
        EXPECT_EQ(grammar.parse(input), tree) << input;
}

TEST(SerializedAtnConverterTest, RejectsWhatVersion3CannotRead) {
    // Returns the exception's text, or "no exception" when the table is accepted, so that a
    // wrongly accepted table fails the comparison with a readable value.
    auto message = [](std::vector<int32_t> table) {
        try {
            toSerializedAtnV3(table);
        } catch (const antlr4::UnsupportedOperationException &e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message({3, 1, 10}), "Could not deserialize ATN with version 3 (expected 4).");

    // Each damaged table starts from a new copy, so one change at a time is tested. The extra
    // value pushed below is refused even though it is 0.
    std::vector<int32_t> table = asVector(mini::kParserAtnV4);
    table.pop_back();
    EXPECT_EQ(message(table), "Serialized ATN: table ends early");
    table = asVector(mini::kParserAtnV4);
    table.push_back(0);
    EXPECT_EQ(message(table), "Serialized ATN: unexpected values after the last section");
    table = asVector(mini::kParserAtnV4);
    // Version 3 stores 16-bit values, at most 65535, so 70000 has no representation there.
    table[2] = 70000; // max token type
    EXPECT_EQ(message(table), "Serialized ATN: value 70000 does not fit version 3");
}

struct Utf8Case {
    const char *name;
    std::string bytes;
    bool valid;
};

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, LoadsOnlyWellFormedText) {
    antlr4::ANTLRInputStream input;
    if (GetParam().valid) {
        EXPECT_NO_THROW(parser::cypher::loadUtf8(input, GetParam().bytes));
        return;
    }
    // Caught by hand instead of with EXPECT_THROW so that the message can be compared too.
    try {
        parser::cypher::loadUtf8(input, GetParam().bytes);
        FAIL() << "accepted";
    } catch (const antlr4::IllegalArgumentException &e) {
        EXPECT_STREQ(e.what(), "UTF-8 string contains an illegal byte sequence");
    }
}

// "AllLengths" runs from one to four bytes and ends at U+10FFFF, the last code point. Of the
// refused rows, c0 af and e0 80 af both spell U+002F in more bytes than it needs, ed a0 80 would
// be the surrogate U+D800, and f4 90 80 80 would be U+110000.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Test,
    ::testing::Values(Utf8Case{"Ascii", "RETURN 1", true}, Utf8Case{"Empty", "", true},
                      Utf8Case{"AllLengths", "\x7f \xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x80 \xf4\x8f\xbf\xbf", true},
                      Utf8Case{"ByteOrderMark", "\xef\xbb\xbfRETURN 1", true},
                      Utf8Case{"LoneContinuation", "a\x80", false},
                      Utf8Case{"InvalidLead", "\xf8\x88\x80\x80\x80", false}, Utf8Case{"Overlong", "\xc0\xaf", false},
                      Utf8Case{"OverlongThreeBytes", "\xe0\x80\xaf", false},
                      Utf8Case{"Surrogate", "\xed\xa0\x80", false}, Utf8Case{"AboveMaximum", "\xf4\x90\x80\x80", false},
                      Utf8Case{"TruncatedAtEnd", "abc\xe2\x82", false},
                      Utf8Case{"TruncatedInside", "\xe2\x82 abc", false}),
    [](const auto &info) { return info.param.name; });

TEST(Utf8InputTest, ByteOrderMarkIsSkippedBeforeColumnsAreCounted) {
    ParsedCypher parsed("\xef\xbb\xbfRETURN !");
    ASSERT_FALSE(parsed.ok());
    // "RETURN " fills columns 0 to 6, so '!' stands at 7. Counting the byte order mark would give
    // 8.
    EXPECT_EQ(parsed.errors().front().column, 7u);
    EXPECT_TRUE(ParsedCypher("\xef\xbb\xbfRETURN 1").ok());
}

} // namespace
} // namespace graph::testing
