/*
 * Parses JSON text into a tree of JsonValue by recursive descent, in one pass and without a
 * separate token list. The parsing methods share one cursor, at_: a value method starts at its
 * value's first character and leaves the cursor just past the last. next() picks the method from
 * one character, and object() and list() call next() again for their contents. Errors leave as
 * exceptions from fail(), so a caller never sees half a value.
 */
#include "support/JsonText.hpp"

#include "values/Utf8.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace graph::testing {

namespace {

class Reader {
public:
    explicit Reader(const std::string &text) : text_(text) {}

    // White space after the value is allowed, other text is not: `1 2` fails at offset 2.
    JsonValue document() {
        JsonValue value = next();
        skipSpace();
        if (at_ != text_.size())
            fail("text after the value");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string &what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at_));
    }

    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }

    // Skips white space first, so once it returns, at_ indexes the returned character and callers
    // may step over it with a plain ++at_.
    char peek() {
        skipSpace();
        if (at_ >= text_.size())
            fail("unexpected end");
        return text_[at_];
    }

    void expect(char c) {
        if (peek() != c)
            fail(std::string("expected '") + c + "'");
        ++at_;
    }

    // Moves the cursor only on a full match, so callers can try one word after another. What
    // follows the word is not looked at: `nullx` matches here and the x is left for the caller to
    // reject.
    bool word(const char *w) {
        const std::string_view view(w);
        if (text_.compare(at_, view.size(), view) != 0)
            return false;
        at_ += view.size();
        return true;
    }

    JsonValue next() {
        const char c = peek();
        if (c == '{')
            return object();
        if (c == '[')
            return list();
        if (c == '"')
            return {string()};
        if (word("null"))
            return {nullptr};
        if (word("true"))
            return {true};
        if (word("false"))
            return {false};
        // Whatever is left has to be a number, so a stray `x` is reported from there as an
        // unexpected character.
        return number();
    }

    JsonValue object() {
        expect('{');
        JsonValue::Object members;
        // The empty object is handled before the loop, so inside it a comma must be followed by a
        // name: `{"a":1,}` fails at the brace.
        if (peek() == '}') {
            ++at_;
            return {std::move(members)};
        }
        for (;;) {
            if (peek() != '"')
                fail("expected a member name");
            std::string name = string();
            expect(':');
            // std::move is only a cast here; name is emptied inside emplace_back, after next() has
            // returned. A repeated member name is kept as a second entry.
            members.emplace_back(std::move(name), next());
            if (peek() == ',') {
                ++at_;
                continue;
            }
            expect('}');
            return {std::move(members)};
        }
    }

    JsonValue list() {
        expect('[');
        JsonValue::List items;
        if (peek() == ']') {
            ++at_;
            return {std::move(items)};
        }
        for (;;) {
            // After a comma this has to find a value, so `[1,]` fails at the bracket.
            items.push_back(next());
            if (peek() == ',') {
                ++at_;
                continue;
            }
            expect(']');
            return {std::move(items)};
        }
    }

    unsigned hex4() {
        if (at_ + 4 > text_.size())
            fail("short \\u escape");
        const std::string digits = text_.substr(at_, 4);
        char *end = nullptr;
        const unsigned long code = std::strtoul(digits.c_str(), &end, 16);
        // strtoul stops at the first character that is not a hex digit, so `12G4` ends after two
        // and is refused.
        if (end != digits.c_str() + 4)
            fail("bad \\u escape");
        at_ += 4;
        return static_cast<unsigned>(code);
    }

    // Callers have already seen the opening quote, so it is stepped over unchecked. Bytes outside
    // escapes are copied as they are, which lets UTF-8 text pass through.
    std::string string() {
        ++at_;
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            const char c = text_[at_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                fail("unfinished escape");
            const char e = text_[at_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                unsigned code = hex4();
                // A high surrogate followed by another escape is joined with it into one code
                // point: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
                if (code >= 0xD800 && code < 0xDC00 && word("\\u")) {
                    const unsigned low = hex4();
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                graph::appendUtf8(out, static_cast<char32_t>(code));
                break;
            }
            // Covers the quote, the backslash and the slash, which stand for themselves.
            default: out += e; break;
            }
        }
        if (at_ >= text_.size())
            fail("unfinished string");
        ++at_;
        return out;
    }

    // Collects the run of characters that can occur in a number, then has strtod or strtoll
    // convert it. The conversion must use up the whole run: `1-2` is collected in full, but
    // strtoll stops after the 1, so it fails.
    JsonValue number() {
        const std::size_t start = at_;
        bool fraction = false;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '.' || c == 'e' || c == 'E')
                fraction = true;
            else if (!(c == '-' || c == '+' || (c >= '0' && c <= '9')))
                break;
            ++at_;
        }
        if (at_ == start)
            fail("unexpected character");
        const std::string digits = text_.substr(start, at_ - start);
        char *end = nullptr;
        if (fraction) {
            const double value = std::strtod(digits.c_str(), &end);
            if (end != digits.c_str() + digits.size())
                fail("bad number");
            return {value};
        }
        const long long value = std::strtoll(digits.c_str(), &end, 10);
        if (end != digits.c_str() + digits.size())
            fail("bad number");
        return {static_cast<std::int64_t>(value)};
    }

    // A reference, so the text must outlive the Reader; in parseJson the Reader lasts for one
    // expression.
    const std::string &text_;
    std::size_t at_ = 0;
};

} // namespace

JsonValue parseJson(const std::string &text) { return Reader(text).document(); }

JsonValue readJsonFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot read " + path);
    std::ostringstream text;
    // An empty file leaves the string empty, and the parser then reports an unexpected end at
    // offset 0.
    text << in.rdbuf();
    return parseJson(text.str());
}

} // namespace graph::testing
