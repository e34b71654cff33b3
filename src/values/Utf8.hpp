#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace graph {

// The length of the well-formed UTF-8 sequence at text[i] (i < text.size()),
// with its code point; 0 when none starts there. Well-formed: shortest forms
// only, no surrogates, nothing past U+10FFFF.
inline std::size_t utf8SequenceAt(std::string_view text, std::size_t i, char32_t &codePoint) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length;
    char32_t smallest;
    if ((lead & 0xE0) == 0xC0)
        length = 2, codePoint = lead & 0x1F, smallest = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, codePoint = lead & 0x0F, smallest = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, codePoint = lead & 0x07, smallest = 0x10000;
    else
        return 0; // a continuation byte, or a lead byte no sequence starts with
    if (text.size() - i < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(text[i + k]);
        if ((byte & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// True when text is well-formed UTF-8. NUL is a valid character here; the
// ways in that refuse it say so themselves.
inline bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t codePoint = 0;
        const std::size_t length = utf8SequenceAt(text, i, codePoint);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// The code points of text. A byte that starts no well-formed sequence reads
// as U+FFFD, so whatever is encoded again from the result is valid UTF-8.
std::u32string decodeUtf8(std::string_view text);

// The number of code points decodeUtf8 gives for text, without decoding it.
std::size_t utf8Length(std::string_view text);

// text when it is valid UTF-8, else its bytes read as by decodeUtf8.
std::string validUtf8(std::string text);

// The UTF-8 form of code points; a surrogate or a value past U+10FFFF is
// written as U+FFFD.
std::string encodeUtf8(std::u32string_view codePoints);
void appendUtf8(std::string &out, char32_t codePoint);

// The simple (one-to-one) upper- or lowercase mapping of a code point; a code
// point without one maps to itself. Locale-independent.
char32_t toUpperCodePoint(char32_t codePoint);
char32_t toLowerCodePoint(char32_t codePoint);

} // namespace graph
