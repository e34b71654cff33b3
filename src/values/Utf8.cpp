#include "values/Utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/WorkMeter.hpp"

namespace graph {

namespace {

// Long texts built or read here count toward the running statement's limits:
// every text function goes through these, so none can forget it.
constexpr std::size_t kCountedBytes = 1024;

void chargeBuilt(std::size_t bytes) {
    if (bytes >= kCountedBytes)
        WorkMeter::chargeCurrent(bytes);
}

void chargeRead(std::size_t bytes) {
    if (bytes >= kCountedBytes)
        WorkMeter::workCurrent(bytes);
}

struct CaseRun {
    char32_t first;
    char32_t last;
    int step;
    int offset;
};

#include "values/CaseTable.inc"

template <std::size_t N> char32_t mapCase(const CaseRun (&runs)[N], char32_t codePoint) {
    // Rows are sorted and disjoint: the candidate is the last one starting at or before codePoint.
    const auto after = std::upper_bound(std::begin(runs), std::end(runs), codePoint,
                                        [](char32_t c, const CaseRun &run) { return c < run.first; });
    if (after == std::begin(runs))
        return codePoint;
    const CaseRun &run = *std::prev(after);
    if (codePoint > run.last || (codePoint - run.first) % static_cast<char32_t>(run.step) != 0)
        return codePoint;
    return static_cast<char32_t>(static_cast<int64_t>(codePoint) + run.offset);
}

constexpr char32_t kReplacement = 0xFFFD;

// The bytes from text[i] on that are ASCII, in whole words of eight; a
// shorter tail is left to the caller.
std::size_t asciiWordsAt(std::string_view text, std::size_t i) {
    const std::size_t from = i;
    for (uint64_t word; text.size() - i >= sizeof word; i += sizeof word) {
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & 0x8080808080808080ull) != 0)
            break;
    }
    return i - from;
}

} // namespace

std::u32string decodeUtf8(std::string_view text) {
    chargeBuilt(text.size() * sizeof(char32_t));
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t codePoint = 0;
        const std::size_t length = utf8SequenceAt(text, i, codePoint);
        out += length == 0 ? kReplacement : codePoint;
        i += length == 0 ? 1 : length;
    }
    return out;
}

std::size_t utf8Length(std::string_view text) {
    chargeRead(text.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        // Runs of ASCII count a byte each, read a word at a time.
        const std::size_t ascii = asciiWordsAt(text, i);
        i += ascii;
        count += ascii;
        if (i == text.size())
            break;
        char32_t codePoint = 0;
        const std::size_t length = utf8SequenceAt(text, i, codePoint);
        i += length == 0 ? 1 : length;
    }
    return count;
}

std::string validUtf8(std::string text) {
    chargeRead(text.size());
    return isValidUtf8(text) ? text : encodeUtf8(decodeUtf8(text));
}

void appendUtf8(std::string &out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string encodeUtf8(std::u32string_view codePoints) {
    chargeBuilt(codePoints.size());
    std::string out;
    out.reserve(codePoints.size());
    for (const char32_t c : codePoints)
        appendUtf8(out, c);
    return out;
}

char32_t toUpperCodePoint(char32_t codePoint) { return mapCase(kUpperRuns, codePoint); }
char32_t toLowerCodePoint(char32_t codePoint) { return mapCase(kLowerRuns, codePoint); }

} // namespace graph
