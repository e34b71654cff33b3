/*
 * Pins the binary form of PropertyValue byte by byte and checks that its readers agree on what
 * they accept and refuse. Values go through encode to bytes, and decode reads them back from a
 * seekable stream, a one-way stream or memory; encodedValueLength walks the same bytes without
 * building a value. Bytes are written as hex text and turned into strings by hexBytes. The later
 * tests cover what a plain round trip would miss: entity marks, NaN, repeated keys, damaged input
 * and the nesting limit shared by writer and reader.
 */
#include "values/ValueSerialization.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <streambuf>

namespace graph {
namespace {

// "06 02 00" -> the bytes 0x06 0x02 0x00.
std::string hexBytes(std::string_view hex) {
    std::string out;
    // Two digits make one byte: the inner ++i skips the second digit, and the loop's own step then
    // reaches the space or next pair.
    for (size_t i = 0; i < hex.size(); ++i) {
        if (hex[i] == ' ')
            continue;
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
        ++i;
    }
    return out;
}

std::string encode(const PropertyValue &v) {
    std::ostringstream out;
    serializePropertyValue(out, v);
    return out.str();
}

// A stream that cannot seek or tell its size, like a pipe: the reader must
// cope without knowing how many bytes remain.
class OneWayBuf : public std::streambuf {
public:
    explicit OneWayBuf(std::string data) : data_(std::move(data)) {
        // The get area points into the string this object owns, so no refill is needed: the
        // inherited underflow reports end of file once it is used up, and the inherited seek
        // functions fail.
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }

private:
    std::string data_;
};

// The three ways bytes are decoded: a stream that knows its size, one that
// does not, and bytes in memory.
enum class Source { Seekable, OneWay, InMemory };
const Source kSources[] = {Source::Seekable, Source::OneWay, Source::InMemory};

const char *sourceName(Source source) {
    return source == Source::Seekable ? " (seekable)" : source == Source::OneWay ? " (one-way)" : " (in memory)";
}

// The pointer borrows from the string and is valid only while that string lives and stays
// unmodified.
const std::uint8_t *bytesOf(const std::string &bytes) { return reinterpret_cast<const std::uint8_t *>(bytes.data()); }

PropertyValue decode(const std::string &bytes, Source source) {
    if (source == Source::Seekable) {
        std::istringstream in(bytes);
        return deserializePropertyValue(in);
    }
    if (source == Source::OneWay) {
        OneWayBuf buf(bytes);
        std::istream in(&buf);
        return deserializePropertyValue(in);
    }
    std::size_t consumed = 0;
    PropertyValue value = decodePropertyValue(bytesOf(bytes), bytes.size(), consumed);
    // Only the memory reader reports how much it used, so leftover bytes are caught here alone. A
    // decoding error throws before this line, which lets the rejection test use the same helper.
    EXPECT_EQ(consumed, bytes.size());
    return value;
}

PropertyValue decode(const std::string &bytes, bool seekable) {
    return decode(bytes, seekable ? Source::Seekable : Source::OneWay);
}

// Wraps a null in depth lists, so depth 0 is the bare null and depth 2 is a list holding a list of
// null.
PropertyValue nestedLists(int depth) {
    PropertyValue v;
    for (int i = 0; i < depth; ++i)
        v = PropertyList{v};
    return v;
}

struct GoldenCase {
    const char *name;
    PropertyValue value;
    const char *hex;
};

TEST(ValueSerialization, GoldenBytes) {
    // A tag byte comes first, and counts, lengths and numbers follow with the low byte first. The
    // map k:2 reads as tag 07, count 1, key length 1, the byte 6B for k, then tag 03 and eight
    // bytes for 2. The string with a zero byte is built with an explicit length, because a plain
    // literal would end at the zero.
    const GoldenCase cases[] = {
        {"null", PropertyValue(), "01"},
        {"true", true, "02 01"},
        {"false", false, "02 00"},
        {"integer 1", 1, "03 01 00 00 00 00 00 00 00"},
        {"integer -2", -2, "03 FE FF FF FF FF FF FF FF"},
        {"double 1.0", 1.0, "04 00 00 00 00 00 00 F0 3F"},
        {"string ab", "ab", "05 02 00 00 00 61 62"},
        {"empty string", "", "05 00 00 00 00"},
        {"string with zero byte", std::string("a\0b", 3), "05 03 00 00 00 61 00 62"},
        {"empty list", PropertyList{}, "06 00 00 00 00"},
        {"list null true", PropertyList{PropertyValue(), true}, "06 02 00 00 00 01 02 01"},
        {"map k:2", PropertyMap{{"k", 2}}, "07 01 00 00 00 01 00 00 00 6B 03 02 00 00 00 00 00 00 00"},
        {"empty map", PropertyMap{}, "07 00 00 00 00"},
        {"date 1970-01-02", Date{1}, "09 01 00 00 00"},
        {"date -1", Date{-1}, "09 FF FF FF FF"},
        {"datetime 1000", DateTime{1000}, "0A E8 03 00 00 00 00 00 00"},
        {"zero duration", Duration{}, "0B 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"duration 1,2,3", Duration{1, 2, 3},
         "0B 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = hexBytes(c.hex);
        EXPECT_EQ(encode(c.value), bytes);
        for (Source source : kSources)
            EXPECT_EQ(decode(bytes, source), c.value) << sourceName(source);
        // The length walk must cover the whole encoding, tag included, and agree with what the
        // readers consume.
        EXPECT_EQ(encodedValueLength(bytesOf(bytes), bytes.size()), bytes.size());
    }
}

TEST(ValueSerialization, NestedValuesRoundTripAndLeaveStreamAfterValue) {
    PropertyMap inner{{"date", Date{19000}}, {"when", DateTime{-1}}, {"d", Duration{-14, 3, -5}}};
    const PropertyValue nested = PropertyList{1,
                                              2.5,
                                              "text",
                                              PropertyList{PropertyList{}, PropertyMap{}},
                                              inner,
                                              PropertyMap{{"list", PropertyList{inner, false}}},
                                              std::numeric_limits<int64_t>::min(),
                                              -0.0,
                                              std::numeric_limits<double>::infinity()};

    std::stringstream stream;
    serializePropertyValue(stream, nested);
    serializePropertyValue(stream, "next");
    const std::string bytes = stream.str();
    EXPECT_EQ(deserializePropertyValue(stream), nested);
    EXPECT_EQ(deserializePropertyValue(stream), PropertyValue("next"));
    EXPECT_EQ(stream.peek(), std::char_traits<char>::eof());

    // Values are written back to back with no separator, so a reader must stop exactly at the end
    // of the first. Its encoded size is also the offset where "next" begins.
    const std::size_t first = encode(nested).size();
    std::size_t consumed = 0;
    EXPECT_EQ(decodePropertyValue(bytesOf(bytes), bytes.size(), consumed), nested);
    EXPECT_EQ(consumed, first);
    EXPECT_EQ(encodedValueLength(bytesOf(bytes), bytes.size()), first);
    EXPECT_EQ(decodePropertyValue(bytesOf(bytes) + first, bytes.size() - first, consumed), PropertyValue("next"));
}

// An entity's mark is the engine's alone: copies keep it, the binary form is
// the bare integer, and nothing read back carries one.
TEST(ValueSerialization, EntityMarkIsNeitherWrittenNorRead) {
    const PropertyValue node = PropertyValue::marked(EntityMark::NODE, 7);
    PropertyValue copy = PropertyList{node, PropertyValue::marked(EntityMark::RELATIONSHIP, 7)};
    EXPECT_EQ(copy.asList()[0].entityMark(), EntityMark::NODE);
    // The source is an element inside the very list that the assignment replaces, so the
    // assignment must take the element over before it lets go of the old list.
    copy = copy.asList()[1];
    EXPECT_EQ(copy.entityMark(), EntityMark::RELATIONSHIP);
    copy = PropertyValue(7);
    EXPECT_EQ(copy.entityMark(), EntityMark::NONE);

    EXPECT_EQ(encode(node), encode(PropertyValue(7)));
    const PropertyValue nested = PropertyMap{{"e", node}, {"l", PropertyList{node}}};
    const std::string bytes = encode(nested);
    std::size_t consumed = 0;
    const PropertyValue back = decodePropertyValue(bytesOf(bytes), bytes.size(), consumed);
    EXPECT_EQ(back.asMap().at("e").entityMark(), EntityMark::NONE);
    EXPECT_EQ(back.asMap().at("l").asList()[0].entityMark(), EntityMark::NONE);
    // back has lost its marks while nested still holds them, so this also pins that equality
    // ignores the mark.
    EXPECT_EQ(back, nested);
}

TEST(ValueSerialization, NaNKeepsItsBitPattern) {
    const double nan = std::nan("");
    const PropertyValue decoded = decode(encode(nan), true);
    EXPECT_TRUE(std::isnan(decoded.asDouble()));
    // NaN is unequal to itself, so the encoded bytes are compared instead of the values.
    EXPECT_EQ(encode(decoded), encode(nan));
}

TEST(ValueSerialization, RepeatedMapKeyKeepsFirstValue) {
    // {a: 1, a: 2, b: true}
    const std::string bytes = hexBytes("07 03 00 00 00"
                                       " 01 00 00 00 61 03 01 00 00 00 00 00 00 00"
                                       " 01 00 00 00 61 03 02 00 00 00 00 00 00 00"
                                       " 01 00 00 00 62 02 01");
    // The count on the wire is 3, yet two entries remain. The second value for a must still be
    // read and then dropped; otherwise the key b would be looked for in the wrong place.
    for (Source source : kSources)
        EXPECT_EQ(decode(bytes, source), PropertyValue(PropertyMap{{"a", 1}, {"b", true}})) << sourceName(source);
}

TEST(ValueSerialization, DeserializeStringReadsLengthAndBytes) {
    std::istringstream in(hexBytes("03 00 00 00 61 00 62 FF"));
    EXPECT_EQ(deserializeString(in), std::string("a\0b", 3));
    // The string takes 4 length bytes plus 3 of text, so the next byte must be the FF after it.
    EXPECT_EQ(in.get(), 0xFF);

    std::istringstream shortIn(hexBytes("05 00 00 00 61"));
    EXPECT_THROW(deserializeString(shortIn), std::runtime_error);

    const std::string bytes = hexBytes("03 00 00 00 61 00 62 FF");
    std::size_t consumed = 0;
    EXPECT_EQ(decodeString(bytesOf(bytes), bytes.size(), consumed), std::string("a\0b", 3));
    EXPECT_EQ(consumed, 7u);
    EXPECT_EQ(encodedStringLength(bytesOf(bytes), bytes.size()), 7u);
    // The first input promises five bytes and holds one; the second ends inside the four-byte
    // length itself.
    for (const std::string &cut : {hexBytes("05 00 00 00 61"), hexBytes("05 00")}) {
        EXPECT_THROW(decodeString(bytesOf(cut), cut.size(), consumed), std::runtime_error);
        EXPECT_THROW(encodedStringLength(bytesOf(cut), cut.size()), std::runtime_error);
    }
}

struct RejectCase {
    const char *name;
    std::string bytes;
    const char *message;
};

TEST(ValueSerialization, DecoderRejectsDamagedInput) {
    const char *tag = "Invalid PropertyType tag in stream during deserialization.";
    const char *truncated = "Truncated value in stream during deserialization.";
    const char *deep = "Value nesting too deep in stream during deserialization.";
    std::string tooDeep;
    // <= gives one list more than the limit. With the null added below, depth is the only thing
    // wrong with these bytes.
    for (int i = 0; i <= kMaxValueNestingDepth; ++i)
        tooDeep += hexBytes("06 01 00 00 00");
    tooDeep += hexBytes("01");
    std::string hugeCounts;
    // Exactly at the nesting limit, so the expected error is truncation and not depth. Each level
    // claims 4294967295 elements; a reader that reserved memory for the claimed count would run
    // out before noticing that the data ends.
    for (int i = 0; i < kMaxValueNestingDepth; ++i)
        hugeCounts += hexBytes("06 FF FF FF FF");

    const RejectCase cases[] = {
        {"empty stream", "", truncated},
        {"tag 0", hexBytes("00"), tag},
        {"tag 8", hexBytes("08"), tag},
        {"tag 12", hexBytes("0C"), tag},
        {"tag 255", hexBytes("FF"), tag},
        {"invalid tag inside list", hexBytes("06 02 00 00 00 01 08"), tag},
        {"invalid tag as map value", hexBytes("07 01 00 00 00 01 00 00 00 6B 08"), tag},
        {"boolean byte 2", hexBytes("02 02"), "Invalid boolean byte in stream during deserialization."},
        {"integer cut short", hexBytes("03 01 02 03"), truncated},
        {"date cut short", hexBytes("09 01"), truncated},
        {"duration cut short", hexBytes("0B 00 00 00 00 00 00 00 00 00"), truncated},
        {"string length cut short", hexBytes("05 02 00"), truncated},
        {"string length beyond data", hexBytes("05 FF FF FF FF 61 62"), truncated},
        {"list count beyond data", hexBytes("06 FF FF FF FF 01 01"), truncated},
        {"huge counts at every level", hugeCounts, truncated},
        {"list missing last element", hexBytes("06 03 00 00 00 01 01"), truncated},
        {"map count beyond data", hexBytes("07 FF FF FF FF 00 00 00 00 01"), truncated},
        {"map key length beyond data", hexBytes("07 01 00 00 00 FF FF FF 7F 61"), truncated},
        {"map entry without value", hexBytes("07 01 00 00 00 01 00 00 00 6B"), truncated},
        {"nesting too deep", tooDeep, deep},
    };
    for (const auto &c : cases) {
        for (Source source : kSources) {
            SCOPED_TRACE(std::string(c.name) + sourceName(source));
            // The message is compared as well as the type, which EXPECT_THROW cannot do. An
            // exception that is not a runtime_error, such as std::bad_alloc from a huge count, is
            // not caught here and fails the test.
            try {
                decode(c.bytes, source);
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
        // Checking without decoding refuses the same bytes for the same reason.
        SCOPED_TRACE(std::string(c.name) + " (length only)");
        try {
            encodedValueLength(bytesOf(c.bytes), c.bytes.size());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ValueSerialization, NestingLimitIsTheSameForWriterAndReader) {
    const PropertyValue deepest = nestedLists(kMaxValueNestingDepth);
    for (Source source : kSources)
        EXPECT_EQ(decode(encode(deepest), source), deepest) << sourceName(source);

    std::ostringstream out;
    EXPECT_THROW(serializePropertyValue(out, nestedLists(kMaxValueNestingDepth + 1)), std::runtime_error);
    // A map counts as a level too: deepest already uses the full limit, so putting it in a map
    // goes one beyond. out may be reused because its contents are not examined.
    PropertyValue deepMap = PropertyMap{{"k", deepest}};
    EXPECT_THROW(serializePropertyValue(out, deepMap), std::runtime_error);
}

} // namespace
} // namespace graph
