/*
 * Parses signature texts into parameters and tests values against the type names found there. fits
 * is the single rule for what a type name accepts; requireArgumentType asks it for each
 * alternative of a parameter, and the conversions ask it for their one type through require. Both
 * end in refuse, so a wrong type gives the same wording whichever check finds it. A new type name
 * needs a branch in fits, and one in described for readable errors.
 */
#include "query/planner/procedures/ProcedureArguments.hpp"

#include <algorithm>
#include <stdexcept>

namespace graph::query::planner {

namespace {

// Counted in bytes, not characters; the "..." that shown appends comes on top.
constexpr size_t kShownBytes = 80;

// The argument as the query wrote it, strings in quotes.
std::string written(const PropertyValue &value) {
    if (value.getType() == PropertyType::STRING)
        return "'" + value.asString() + "'";
    if (value.getType() != PropertyType::LIST)
        return valueToString(value);
    std::string text = "[";
    for (const PropertyValue &item : value.asList()) {
        // A length of 1 means only the bracket is there, so the first item gets no comma. The loop
        // stops once past kShownBytes, since shown cuts the rest off anyway and a huge list need
        // not be written out.
        text += (text.size() == 1 ? "" : ", ") + written(item);
        if (text.size() > kShownBytes)
            break;
    }
    return text + "]";
}

// An argument in an error, cut short when long (a vector of a thousand
// numbers would bury the message).
std::string shown(const PropertyValue &value) {
    const std::string text = written(value);
    if (text.size() <= kShownBytes)
        return text;
    size_t cut = kShownBytes;
    // Bytes of the form 10xxxxxx continue a character. If a two-byte character starts at byte 79,
    // text[80] is such a byte, so cut moves back to 79 and the character is left out whole.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 sequence
    return text.substr(0, cut) + "...";
}

bool isNumber(const PropertyValue &value) {
    return value.getType() == PropertyType::INTEGER || value.getType() == PropertyType::DOUBLE;
}

// A type name not listed here fits no value. An integer passes as FLOAT but a float never passes
// as INTEGER, and an empty list passes as LIST<FLOAT>, as all_of holds for no items.
bool fits(const std::string &type, const PropertyValue &value) {
    if (type == "STRING")
        return value.getType() == PropertyType::STRING;
    if (type == "INTEGER")
        return value.getType() == PropertyType::INTEGER;
    if (type == "FLOAT")
        return isNumber(value);
    if (type == "BOOLEAN")
        return value.getType() == PropertyType::BOOLEAN;
    if (type == "LIST<FLOAT>")
        return value.getType() == PropertyType::LIST &&
               std::all_of(value.asList().begin(), value.asList().end(), isNumber);
    return false;
}

std::string described(const std::string &type) {
    if (type == "STRING")
        return "a string";
    if (type == "INTEGER")
        return "an integer";
    if (type == "FLOAT")
        return "a number";
    if (type == "BOOLEAN")
        return "a boolean";
    if (type == "LIST<FLOAT>")
        return "a list of numbers";
    return type;
}

[[noreturn]] void refuse(const std::vector<std::string> &types, const PropertyValue &value) {
    // A number covers an integer: naming both would read as a choice.
    std::vector<std::string> named;
    // With INTEGER and FLOAT both allowed, the message says just "a number".
    const bool anyNumber = std::find(types.begin(), types.end(), "FLOAT") != types.end();
    for (const std::string &type : types)
        if (!(anyNumber && type == "INTEGER"))
            named.push_back(described(type));
    std::string expected;
    // Joins with commas and a final "or": STRING, BOOLEAN and FLOAT give "a string, a boolean or a
    // number".
    for (size_t i = 0; i < named.size(); ++i)
        expected += (i == 0 ? "" : i + 1 == named.size() ? " or " : ", ") + named[i];
    throw std::invalid_argument("expected " + expected + ", got " + shown(value));
}

void require(const char *type, const PropertyValue &value) {
    if (!fits(type, value))
        refuse({type}, value);
}

// Strips spaces only; tabs and line breaks stay in the piece.
std::string trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return std::string(text);
}

// The pieces of text between separators.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    // The last piece has at == npos, for which substr takes all that remains. Empty text therefore
    // gives one empty piece, not none.
    for (size_t at = text.find(separator);; at = text.find(separator)) {
        pieces.push_back(trimmed(text.substr(0, at)));
        if (at == std::string_view::npos)
            return pieces;
        text.remove_prefix(at + separator.size());
    }
}

} // namespace

std::vector<ProcedureParameter> parseSignature(const std::string &signature) {
    std::vector<ProcedureParameter> parameters;
    // Without this, split would return one empty piece and a procedure without arguments would
    // seem to take a nameless one.
    if (signature.empty())
        return parameters;
    // A comma ends a parameter wherever it stands, so a default value in a signature must not
    // contain one.
    for (const std::string &piece : split(signature, ",")) {
        const size_t types = piece.find("::");
        std::string head = trimmed(std::string_view(piece).substr(0, types));
        // The default is cut off and not kept. For "limit = 20 :: INTEGER | FLOAT" the head "limit
        // = 20" becomes "limit", and the types are "INTEGER" and "FLOAT".
        head = trimmed(std::string_view(head).substr(0, head.find('=')));
        parameters.push_back({head, types == std::string::npos
                                        ? std::vector<std::string>{}
                                        : split(std::string_view(piece).substr(types + 2), "|")});
    }
    return parameters;
}

// One matching alternative is enough. A parameter whose signature names no type has an empty list
// and so refuses what it is given.
void requireArgumentType(const ProcedureParameter &parameter, const PropertyValue &value) {
    for (const std::string &type : parameter.types)
        if (fits(type, value))
            return;
    refuse(parameter.types, value);
}

// Gives a reference rather than a copy, so value must outlive its use.
const std::string &textArgument(const PropertyValue &value) {
    require("STRING", value);
    return value.asString();
}

int64_t integerArgument(const PropertyValue &value) {
    require("INTEGER", value);
    return value.asInteger();
}

double doubleArgument(const PropertyValue &value) {
    require("FLOAT", value);
    // FLOAT admits integers too, so the stored type decides which accessor may be called. Integers
    // beyond 2^53 can be rounded here.
    return value.getType() == PropertyType::INTEGER ? static_cast<double>(value.asInteger()) : value.asDouble();
}

int32_t int32Argument(const PropertyValue &value) {
    // Wraps instead of refusing: 4294967301, which is 2^32 + 5, gives 5, and 3000000000 gives
    // -1294967296.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(integerArgument(value))));
}

void requireExactly(const std::vector<PropertyValue> &arguments, size_t count, const char *usage) {
    if (arguments.size() != count)
        throw std::runtime_error(usage);
}

void requireAtLeast(const std::vector<PropertyValue> &arguments, size_t count, const char *usage) {
    if (arguments.size() < count)
        throw std::runtime_error(usage);
}

} // namespace graph::query::planner
