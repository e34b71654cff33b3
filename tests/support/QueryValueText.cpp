/*
 * Turns property values into canonical text and reads that text back. Writing starts in valueText,
 * nodeText or edgeText and recurses through appendValue, which appends to one shared output
 * string, so nested lists and maps need no temporary text. Reading is a recursive descent:
 * parseValueText makes a ValueReader whose position moves forward over the text as read picks a
 * branch from the next characters. The two directions are not symmetrical: nodes, relationships
 * and temporal values are written here but have no reader.
 */
#include "support/QueryValueText.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

namespace graph::testing {

namespace {

// Declared ahead because appendMap and appendValue call each other.
void appendValue(std::string &out, const PropertyValue &value);

// Escaping the newline keeps a string cell on one line, and escaping quote and backslash lets
// readString find the real end. Other bytes, UTF-8 included, pass through unchanged.
void appendString(std::string &out, const std::string &text) {
    out += '\'';
    for (const char c : text) {
        switch (c) {
        case '\'':
            out += "\\'";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    out += '\'';
}

// NaN and the infinities are handled first: to_chars would write "nan" and "inf", which the suffix
// rule below would turn into "nan.0" and "inf.0". The sign of a NaN is dropped.
void appendDouble(std::string &out, double d) {
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    if (std::isinf(d)) {
        out += d > 0 ? "Infinity" : "-Infinity";
        return;
    }
    // The shortest round-trip form of a double fits easily: -2.2250738585072014e-308 takes 24
    // characters.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, d);
    const std::string text(buffer, end);
    out += text;
    // 1.0 must not read as the integer 1.
    if (text.find_first_of(".e") == std::string::npos)
        out += ".0";
}

// Sorts pointers to the entries, so the text does not depend on the map's iteration order and no
// value is copied. The pointers hold because the map is not changed meanwhile.
void appendMap(std::string &out, const PropertyMap &map) {
    std::vector<const std::pair<const std::string, PropertyValue> *> entries;
    entries.reserve(map.size());
    for (const auto &entry : map)
        entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](auto *a, auto *b) { return a->first < b->first; });
    out += '{';
    for (size_t i = 0; i < entries.size(); ++i) {
        out += i == 0 ? "" : ", ";
        out += entries[i]->first;
        out += ": ";
        appendValue(out, entries[i]->second);
    }
    out += '}';
}

// Strings stay quoted at every depth, so the list ['1', 1] shows which element is text. Types
// without a case of their own, such as dates, fall through to valueToString.
void appendValue(std::string &out, const PropertyValue &value) {
    switch (value.getType()) {
    case PropertyType::NULL_TYPE:
        out += "null";
        return;
    case PropertyType::BOOLEAN:
        out += value.asBool() ? "true" : "false";
        return;
    case PropertyType::INTEGER:
        out += std::to_string(value.asInteger());
        return;
    case PropertyType::DOUBLE:
        appendDouble(out, value.asDouble());
        return;
    case PropertyType::STRING:
        appendString(out, value.asString());
        return;
    case PropertyType::LIST: {
        out += '[';
        const PropertyList &list = value.asList();
        for (size_t i = 0; i < list.size(); ++i) {
            out += i == 0 ? "" : ", ";
            appendValue(out, list[i]);
        }
        out += ']';
        return;
    }
    case PropertyType::MAP:
        appendMap(out, value.asMap());
        return;
    default:
        out += valueToString(value);
    }
}

// Holds a view, so the text must outlive the reader. Each read method starts at its value's first
// character and leaves at_ just behind the value; errors leave through fail.
class ValueReader {
public:
    explicit ValueReader(std::string_view text) : text_(text) {}

    // Rejects leftovers: "1 2" reads 1, skips the space and fails at position 2.
    PropertyValue readAll() {
        PropertyValue value = read();
        skipSpace();
        if (at_ != text_.size())
            fail("unexpected text after the value");
        return value;
    }

private:
    // The position reported is the zero-based byte offset where reading stopped.
    [[noreturn]] void fail(const std::string &what) const {
        throw std::invalid_argument("value text '" + std::string(text_) + "' at " + std::to_string(at_) + ": " + what);
    }

    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t'))
            ++at_;
    }

    // Moves at_ only on a match, so read can try one word after another. It does not look for a
    // word boundary: "nullx" gives null here, and the caller then fails on the x. Near the end
    // substr returns a shorter piece, which simply does not match.
    bool take(std::string_view word) {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    void expect(char c) {
        skipSpace();
        if (at_ >= text_.size() || text_[at_] != c)
            fail(std::string("expected '") + c + "'");
        ++at_;
    }

    // The words come before numbers because readNumber would take the '-' of "-Infinity" as a sign
    // and then find no digits. Failed takes leave at_ alone, so c is still the current character
    // afterwards.
    PropertyValue read() {
        skipSpace();
        if (at_ >= text_.size())
            fail("value expected");
        const char c = text_[at_];
        if (take("null"))
            return PropertyValue();
        if (take("true"))
            return PropertyValue(true);
        if (take("false"))
            return PropertyValue(false);
        if (take("NaN"))
            return PropertyValue(std::nan(""));
        if (take("Infinity"))
            return PropertyValue(HUGE_VAL);
        if (take("-Infinity"))
            return PropertyValue(-HUGE_VAL);
        if (c == '\'')
            return PropertyValue(readString());
        if (c == '[')
            return readList();
        if (c == '{')
            return readMap();
        return readNumber();
    }

    // Expects at_ on the opening quote.
    std::string readString() {
        ++at_;
        std::string out;
        while (at_ < text_.size() && text_[at_] != '\'') {
            char c = text_[at_++];
            if (c == '\\') {
                if (at_ >= text_.size())
                    fail("unfinished escape");
                const char e = text_[at_++];
                c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
            }
            out += c;
        }
        // The loop ends at a closing quote or at the end of the text; this tells them apart.
        if (at_ >= text_.size())
            fail("unterminated string");
        ++at_;
        return out;
    }

    PropertyValue readList() {
        ++at_;
        PropertyList list;
        skipSpace();
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return PropertyValue(std::move(list));
        }
        // A comma must be followed by another value: "[1,]" fails because read finds ']' where a
        // value should start.
        for (;;) {
            list.push_back(read());
            skipSpace();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            expect(']');
            return PropertyValue(std::move(list));
        }
    }

    // A back-quoted key is taken literally up to the next back quote, without escapes, so it can
    // hold spaces. A bare key is a run of letters, digits and underscores and may start with a
    // digit.
    std::string readKey() {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == '`') {
            const size_t close = text_.find('`', at_ + 1);
            if (close == std::string_view::npos)
                fail("unterminated key");
            std::string key(text_.substr(at_ + 1, close - at_ - 1));
            at_ = close + 1;
            return key;
        }
        const size_t start = at_;
        // isalnum is undefined for negative values, hence the cast for bytes above 127.
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_'))
            ++at_;
        if (at_ == start)
            fail("key expected");
        return std::string(text_.substr(start, at_ - start));
    }

    PropertyValue readMap() {
        ++at_;
        PropertyMap map;
        skipSpace();
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            return PropertyValue(std::move(map));
        }
        for (;;) {
            std::string key = readKey();
            expect(':');
            // A repeated key keeps its last value: {a: 1, a: 2} gives a = 2.
            map.insert_or_assign(std::move(key), read());
            skipSpace();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            expect('}');
            return PropertyValue(std::move(map));
        }
    }

    // Scans to the end of the number first, then converts it. A '.' or exponent makes it a double,
    // and signs inside are accepted from then on: "1e-3" is scanned whole, while "1-2" stops after
    // the 1. Relies on read having checked that a character is left.
    PropertyValue readNumber() {
        const size_t start = at_;
        if (text_[at_] == '-' || text_[at_] == '+')
            ++at_;
        bool isDouble = false;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '.' || c == 'e' || c == 'E')
                isDouble = true;
            else if (!std::isdigit(static_cast<unsigned char>(c)) && !(isDouble && (c == '-' || c == '+')))
                break;
            ++at_;
        }
        // from_chars does not accept a leading plus, so it is stepped over; a minus is left for it
        // to read.
        const char *first = text_.data() + start + (text_[start] == '+' ? 1 : 0);
        const char *last = text_.data() + at_;
        if (isDouble) {
            double d = 0;
            // The scan is looser than the number syntax: "1.2.3" is scanned whole, but from_chars
            // stops before the second point and the text is refused.
            if (std::from_chars(first, last, d).ptr != last)
                fail("not a number");
            return PropertyValue(d);
        }
        int64_t i = 0;
        // The empty range needs its own test: for "x" nothing was scanned, from_chars would stop
        // at first, which equals last, and the result would pass as 0.
        if (first == last || std::from_chars(first, last, i).ptr != last)
            fail("not a value");
        return PropertyValue(i);
    }

    std::string_view text_;
    size_t at_ = 0;
};

} // namespace

std::string valueText(const PropertyValue &value) {
    std::string out;
    appendValue(out, value);
    return out;
}

// labels is a copy, so sorting leaves the caller's order alone. The space appears only between
// labels and properties: (:A {x: 1}), but ({x: 1}) without labels.
std::string nodeText(std::vector<std::string> labels, const PropertyMap &properties) {
    std::sort(labels.begin(), labels.end());
    std::string out = "(";
    for (const std::string &label : labels)
        out += ":" + label;
    if (!properties.empty()) {
        out += labels.empty() ? "" : " ";
        appendMap(out, properties);
    }
    return out + ")";
}

std::string edgeText(const std::string &type, const PropertyMap &properties) {
    std::string out = "[:" + type;
    if (!properties.empty()) {
        out += " ";
        appendMap(out, properties);
    }
    return out + "]";
}

PropertyValue parseValueText(std::string_view text) { return ValueReader(text).readAll(); }

} // namespace graph::testing
