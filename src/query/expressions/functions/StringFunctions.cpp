// String functions. Texts are taken through the value text of any argument,
// positions and lengths count code points, and every text returned is valid
// UTF-8. A null argument gives null.
#include <algorithm>

#include "query/QueryGuard.hpp"
#include "query/expressions/Coercion.hpp"
#include "query/expressions/FunctionRegistry.hpp"
#include "values/Utf8.hpp"

namespace graph::query::expressions {

namespace {

constexpr const char *WHITESPACE = " \t\n\v\f\r";

// Valid UTF-8 even when a stored string is not, so that cutting at code
// points and searching for texts never splits a character.
// The copy is charged to the statement's limits like any text built.
std::string textOf(const PropertyValue &value) {
    if (value.getType() != PropertyType::STRING)
        return validUtf8(valueToString(value));
    if (value.asString().size() >= 1024)
        QueryGuard::chargeCurrent(value.asString().size());
    return validUtf8(value.asString());
}

// One tick per piece a loop over a long text makes, handed to the guard a
// thousand at a time.
void tickPieces(size_t made) {
    if ((made & 1023u) == 1023u)
        QueryGuard::tickManyCurrent(1024);
}

std::string mapCase(const std::string &text, char32_t (*map)(char32_t)) {
    std::u32string codePoints = decodeUtf8(text);
    std::transform(codePoints.begin(), codePoints.end(), codePoints.begin(), map);
    return encodeUtf8(codePoints);
}

std::string trimLeft(const std::string &text) {
    const size_t first = text.find_first_not_of(WHITESPACE);
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string trimRight(const std::string &text) {
    const size_t last = text.find_last_not_of(WHITESPACE);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

bool anyNull(const FunctionArguments &arguments) {
    return std::any_of(arguments.begin(), arguments.end(), [](const PropertyValue &v) { return v.isNull(); });
}

PropertyValue substring(const FunctionArguments &args) {
    if (anyNull(args))
        return PropertyValue();
    const std::u32string text = decodeUtf8(textOf(args[0]));
    const auto length = static_cast<int64_t>(text.size());
    int64_t start = integerArgument(args[1], "substring(): the start");
    const int64_t count = args.size() == 3 ? integerArgument(args[2], "substring(): the length") : length;
    if (start < 0)
        start = std::max<int64_t>(0, start + length);
    if (start >= length)
        return std::string();
    const int64_t available = length - start;
    const int64_t taken = count < 0 ? std::max<int64_t>(0, available + count) : std::min(count, available);
    return encodeUtf8(std::u32string_view(text).substr(static_cast<size_t>(start), static_cast<size_t>(taken)));
}

PropertyValue replace(const FunctionArguments &args) {
    if (anyNull(args))
        return PropertyValue();
    const std::string text = textOf(args[0]);
    const std::string search = textOf(args[1]);
    const std::string replacement = textOf(args[2]);
    if (search.empty())
        return text;
    // Occurrences are counted first so that a result past the memory limit
    // is refused before any of it is built. Inserted text is never searched
    // again; occurrences do not overlap.
    uint64_t count = 0;
    for (size_t position = text.find(search); position != std::string::npos;
         position = text.find(search, position + search.size()))
        tickPieces(count++);
    if (count == 0)
        return text;
    const unsigned __int128 size =
        static_cast<unsigned __int128>(text.size() - count * search.size()) + static_cast<unsigned __int128>(count) * replacement.size();
    QueryGuard::chargeCurrent(size > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(size));
    std::string out;
    size_t from = 0;
    uint64_t made = 0;
    for (size_t position = text.find(search); position != std::string::npos;
         position = text.find(search, from)) {
        out.append(text, from, position - from);
        out += replacement;
        from = position + search.size();
        // Each long insert is work of its own: a result of many of them
        // meets a check every MiB or so as it grows.
        if (replacement.size() >= 1024)
            QueryGuard::workCurrent(replacement.size());
        else
            tickPieces(made++);
    }
    out.append(text, from, std::string::npos);
    return out;
}

PropertyValue split(const FunctionArguments &args) {
    if (anyNull(args))
        return PropertyValue();
    const std::string text = textOf(args[0]);
    const std::string delimiter = textOf(args[1]);
    // Each piece is a value of its own, far larger than its letters: the
    // list is charged before it is built.
    uint64_t count = 1;
    if (delimiter.empty()) {
        count = utf8Length(text);
    } else {
        for (size_t found = text.find(delimiter); found != std::string::npos;
             found = text.find(delimiter, found + delimiter.size()))
            ++count;
    }
    if (count >= 64)
        QueryGuard::chargeCurrent(count * sizeof(PropertyValue));
    PropertyList pieces;
    pieces.reserve(count);
    if (delimiter.empty()) {
        for (const char32_t c : decodeUtf8(text)) {
            tickPieces(pieces.size());
            pieces.emplace_back(encodeUtf8(std::u32string_view(&c, 1)));
        }
        return pieces;
    }
    size_t begin = 0;
    for (size_t found = text.find(delimiter); found != std::string::npos; found = text.find(delimiter, begin)) {
        tickPieces(pieces.size());
        pieces.emplace_back(text.substr(begin, found - begin));
        begin = found + delimiter.size();
    }
    pieces.emplace_back(text.substr(begin));
    return pieces;
}

PropertyValue reverse(const FunctionArguments &args) {
    const PropertyValue &value = args[0];
    if (value.isNull())
        return PropertyValue();
    if (value.getType() == PropertyType::LIST) {
        if (value.asList().size() >= 64)
            QueryGuard::chargeCurrent(value.asList().size() * sizeof(PropertyValue));
        PropertyList list = value.asList();
        std::reverse(list.begin(), list.end());
        return list;
    }
    std::u32string text = decodeUtf8(textOf(value));
    std::reverse(text.begin(), text.end());
    return encodeUtf8(text);
}

PropertyValue leftOrRight(const FunctionArguments &args, bool left) {
    if (anyNull(args))
        return PropertyValue();
    const int64_t count = integerArgument(args[1], left ? "left(): the length" : "right(): the length");
    if (count < 0)
        return PropertyValue();
    const std::u32string text = decodeUtf8(textOf(args[0]));
    const auto take = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(text.size())));
    const std::u32string_view view(text);
    return encodeUtf8(left ? view.substr(0, take) : view.substr(text.size() - take));
}

// A one-argument function of the text, null for null.
LambdaScalarFunction::Callback onText(std::string (*transform)(const std::string &)) {
    return [transform](const FunctionArguments &args) -> PropertyValue {
        if (args[0].isNull())
            return PropertyValue();
        return transform(textOf(args[0]));
    };
}

// A two-argument test between texts, null when either is null.
LambdaScalarFunction::Callback onTwoTexts(bool (*test)(const std::string &, const std::string &)) {
    return [test](const FunctionArguments &args) -> PropertyValue {
        if (anyNull(args))
            return PropertyValue();
        return test(textOf(args[0]), textOf(args[1]));
    };
}

std::string upper(const std::string &text) { return mapCase(text, toUpperCodePoint); }
std::string lower(const std::string &text) { return mapCase(text, toLowerCodePoint); }
std::string trimBoth(const std::string &text) { return trimRight(trimLeft(text)); }
std::string itself(const std::string &text) { return text; }

bool hasPrefix(const std::string &text, const std::string &prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}
bool hasSuffix(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

} // namespace

namespace {

bool hasElementType(const PropertyValue &element, EntityMark kind) { return element.entityMark() == kind; }

// A path (a list that starts with a node element) is as long as its
// relationships; any other list counts its elements.
int64_t listOrPathLength(const PropertyList &list) {
    if (list.empty() || !hasElementType(list.front(), EntityMark::NODE))
        return static_cast<int64_t>(list.size());
    int64_t relationships = 0;
    for (const PropertyValue &element : list)
        if (hasElementType(element, EntityMark::RELATIONSHIP))
            ++relationships;
    return relationships;
}

} // namespace

void registerStringFunctions(FunctionRegistry &registry) {
    registry.registerFunction(makeLambdaFunction("toString", 1, 1, onText(itself)));
    registry.registerFunction(makeLambdaFunction("upper", 1, 1, onText(upper)));
    registry.registerFunction(makeLambdaFunction("lower", 1, 1, onText(lower)));
    registry.registerFunction(makeLambdaFunction("substring", 2, 3, substring));
    registry.registerFunction(makeLambdaFunction("trim", 1, 1, onText(trimBoth)));
    registry.registerFunction(makeLambdaFunction("length", 1, 1, [](const FunctionArguments &args) {
        const PropertyValue &value = args[0];
        if (value.isNull())
            return PropertyValue();
        if (value.getType() == PropertyType::STRING)
            return PropertyValue(static_cast<int64_t>(utf8Length(value.asString())));
        if (value.getType() == PropertyType::LIST)
            return PropertyValue(listOrPathLength(value.asList()));
        return PropertyValue(int64_t{0});
    }));
    registry.registerFunction(makeLambdaFunction("startsWith", 2, 2, onTwoTexts(hasPrefix)));
    registry.registerFunction(makeLambdaFunction("endsWith", 2, 2, onTwoTexts(hasSuffix)));
    registry.registerFunction(makeLambdaFunction("contains", 2, 2, onTwoTexts(contains)));
    registry.registerFunction(makeLambdaFunction("replace", 3, 3, replace));
    registry.registerFunction(
        makeLambdaFunction("left", 2, 2, [](const FunctionArguments &args) { return leftOrRight(args, true); }));
    registry.registerFunction(
        makeLambdaFunction("right", 2, 2, [](const FunctionArguments &args) { return leftOrRight(args, false); }));
    registry.registerFunction(makeLambdaFunction("lTrim", 1, 1, onText(trimLeft)));
    registry.registerFunction(makeLambdaFunction("rTrim", 1, 1, onText(trimRight)));
    registry.registerFunction(makeLambdaFunction("split", 2, 2, split));
    registry.registerFunction(makeLambdaFunction("reverse", 1, 1, reverse));
    registry.registerFunction(makeLambdaFunction("toUpper", 1, 1, onText(upper)));
    registry.registerFunction(makeLambdaFunction("toLower", 1, 1, onText(lower)));
}

} // namespace graph::query::expressions
