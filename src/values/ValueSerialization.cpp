/*
 * Turns property values into a compact binary form and back: a tag byte, then a fixed-width
 * little-endian payload, a length-prefixed string, or a count followed by nested values. Writing
 * recurses through the value, while reading runs one shared decoder over either a stream or a
 * memory buffer. Both byte sources check lengths, counts and depth before acting on them and
 * report bad input by throwing. A buffer can also be walked without building anything, to learn
 * where an encoded value ends. Writer, decoder and walker must agree on each layout, so a change
 * to one needs the same change in the others.
 */
#include "values/ValueSerialization.hpp"

#include <algorithm>
#include <bit>
#include <istream>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace graph {

namespace {

// Lengths and counts are stored in four bytes, which sets this ceiling.
constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();
// Reserving is only a hint, kept small because a damaged count at each of
// many nesting levels must not claim much memory before decoding fails.
constexpr uint32_t kMaxReserve = 1024;
// Bytes a string is read in when the stream cannot tell how much it holds.
constexpr size_t kReadChunk = 1 << 16;
// Smallest encodings: a list element is at least a tag byte, a map entry a
// key length and a tag byte.
constexpr uint64_t kMinElementBytes = 1;
// Four bytes of key length plus one tag byte, the size of an entry with an empty key and a null
// value.
constexpr uint64_t kMinEntryBytes = 5;

const char *const kInvalidTag = "Invalid PropertyType tag in stream during deserialization.";
const char *const kTruncated = "Truncated value in stream during deserialization.";
const char *const kInvalidBool = "Invalid boolean byte in stream during deserialization.";
const char *const kTooDeepToRead = "Value nesting too deep in stream during deserialization.";
const char *const kTooLarge = "Value too large for the binary value form.";
const char *const kTooDeepToWrite = "Value nesting too deep for the binary value form.";

template <typename T>
void writeLE(std::ostream &out, T v) {
    // Works on the unsigned twin, so the shifts never involve a sign bit. An int32_t of 258 is
    // written as 02 01 00 00 and -2 as FE FF FF FF, whatever the machine's own byte order.
    auto u = static_cast<std::make_unsigned_t<T>>(v);
    char buf[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        buf[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    out.write(buf, sizeof buf);
}

void writeTag(std::ostream &out, PropertyType tag) { out.put(static_cast<char>(tag)); }

void writeLength(std::ostream &out, size_t n) {
    // Checked before narrowing; a longer size would otherwise be cut to its low 32 bits and no
    // longer match the bytes that follow.
    if (n > kMaxU32)
        throw std::runtime_error(kTooLarge);
    writeLE<uint32_t>(out, static_cast<uint32_t>(n));
}

void writeBytes(std::ostream &out, const std::string &s) {
    writeLength(out, s.size());
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// The cases are positions in the variant's list of alternatives, not PropertyType values, so
// reordering the alternatives means renumbering them here. depth counts the containers around this
// value, starting at 0.
void writeValue(std::ostream &out, const PropertyValue &value, int depth) {
    const auto &v = value.variant();
    switch (v.index()) {
    case 0:
        writeTag(out, PropertyType::NULL_TYPE);
        return;
    case 1:
        writeTag(out, PropertyType::BOOLEAN);
        out.put(std::get<bool>(v) ? 1 : 0);
        return;
    case 2:
        writeTag(out, PropertyType::INTEGER);
        writeLE<int64_t>(out, std::get<int64_t>(v));
        return;
    case 3:
        writeTag(out, PropertyType::DOUBLE);
        // The raw bits are stored, so negative zero and NaN payloads come through unchanged.
        writeLE<uint64_t>(out, std::bit_cast<uint64_t>(std::get<double>(v)));
        return;
    case 4:
        writeTag(out, PropertyType::STRING);
        writeBytes(out, std::get<std::string>(v));
        return;
    case 5: {
        // Checked before the tag is written, and only for containers: a scalar may still sit
        // inside the deepest list allowed. The readers apply the same bound.
        if (depth >= kMaxValueNestingDepth)
            throw std::runtime_error(kTooDeepToWrite);
        const auto &list = value.asList();
        writeTag(out, PropertyType::LIST);
        writeLength(out, list.size());
        for (const auto &element : list)
            writeValue(out, element, depth + 1);
        return;
    }
    case 6: {
        if (depth >= kMaxValueNestingDepth)
            throw std::runtime_error(kTooDeepToWrite);
        const auto &map = value.asMap();
        writeTag(out, PropertyType::MAP);
        writeLength(out, map.size());
        for (const auto &[key, element] : map) {
            writeBytes(out, key);
            writeValue(out, element, depth + 1);
        }
        return;
    }
    case 7:
        writeTag(out, PropertyType::DATE);
        writeLE<int32_t>(out, std::get<Date>(v).days);
        return;
    case 8:
        writeTag(out, PropertyType::DATETIME);
        writeLE<int64_t>(out, std::get<DateTime>(v).millis);
        return;
    case 9: {
        const auto &d = std::get<Duration>(v);
        writeTag(out, PropertyType::DURATION);
        writeLE<int64_t>(out, d.months);
        writeLE<int64_t>(out, d.days);
        writeLE<int64_t>(out, d.nanos);
        return;
    }
    default:
        // Also reached by a variant that lost its value to an exception, whose index matches no
        // case.
        throw std::bad_variant_access();
    }
}

// A list's or map's element count, refused when nested too deep or when the
// source is known to hold too few bytes for that many elements.
template <typename Source>
uint32_t checkedCount(Source &in, int depth, uint64_t minBytesEach) {
    // Depth is tested before the count is read, so recursion stays bounded even for input made of
    // nothing but nested containers.
    if (depth >= kMaxValueNestingDepth)
        throw std::runtime_error(kTooDeepToRead);
    const uint32_t count = in.template fixed<uint32_t>();
    // The product is formed in 64 bits, where the largest count times five still fits. A map
    // claiming 1000 entries needs at least 5000 bytes left.
    in.require(uint64_t{count} * minBytesEach);
    return count;
}

template <typename Source>
bool checkedBoolean(Source &in) {
    const uint8_t b = in.byte();
    // Only 0 and 1 are accepted, so each boolean has exactly one encoding.
    if (b > 1)
        throw std::runtime_error(kInvalidBool);
    return b == 1;
}

// Builds one value from a byte source (Reader or SpanReader below): both make
// the same checks, so a stream and a buffer fail alike on the same bytes.
template <typename Source>
PropertyValue decodeValue(Source &in, int depth) {
    switch (static_cast<PropertyType>(in.byte())) {
    case PropertyType::NULL_TYPE:
        return PropertyValue();
    case PropertyType::BOOLEAN:
        return PropertyValue(in.boolean());
    case PropertyType::INTEGER:
        // Read as unsigned, because the shifts in fixed() assemble the bytes without touching a
        // sign bit, then converted to the signed type.
        return PropertyValue(static_cast<int64_t>(in.template fixed<uint64_t>()));
    case PropertyType::DOUBLE:
        return PropertyValue(std::bit_cast<double>(in.template fixed<uint64_t>()));
    case PropertyType::STRING:
        return PropertyValue(in.string());
    case PropertyType::LIST: {
        const uint32_t count = in.containerCount(depth, kMinElementBytes);
        PropertyList list;
        // A larger container simply grows as its elements arrive: a count of 5000 reserves 1024
        // places at first.
        list.reserve(std::min(count, kMaxReserve));
        for (uint32_t i = 0; i < count; ++i)
            list.push_back(decodeValue(in, depth + 1));
        return PropertyValue(std::move(list));
    }
    case PropertyType::MAP: {
        const uint32_t count = in.containerCount(depth, kMinEntryBytes);
        PropertyMap map;
        map.reserve(std::min(count, kMaxReserve));
        for (uint32_t i = 0; i < count; ++i) {
            // Key and element are read in separate statements because the bytes come in that
            // order, whereas the evaluation order of two function arguments is not fixed. The
            // result of try_emplace is not examined, so a repeated key raises no error here.
            std::string key = in.string();
            PropertyValue element = decodeValue(in, depth + 1);
            map.try_emplace(std::move(key), std::move(element));
        }
        return PropertyValue(std::move(map));
    }
    case PropertyType::DATE:
        return PropertyValue(Date{static_cast<int32_t>(in.template fixed<uint32_t>())});
    case PropertyType::DATETIME:
        return PropertyValue(DateTime{static_cast<int64_t>(in.template fixed<uint64_t>())});
    case PropertyType::DURATION: {
        Duration d;
        d.months = static_cast<int64_t>(in.template fixed<uint64_t>());
        d.days = static_cast<int64_t>(in.template fixed<uint64_t>());
        d.nanos = static_cast<int64_t>(in.template fixed<uint64_t>());
        return PropertyValue(d);
    }
    default:
        throw std::runtime_error(kInvalidTag);
    }
}

// Decodes from a stream without trusting any length or count in it. When the
// stream can report its size, every length is checked against the bytes left
// before anything is allocated; otherwise strings are read in bounded chunks
// and containers grow only with elements actually decoded.
class Reader {
public:
    explicit Reader(std::istream &in) : in_(in) { measureRemaining(); }

    PropertyValue value(int depth) { return decodeValue(*this, depth); }

    std::string string() {
        const uint32_t length = fixed<uint32_t>();
        require(length);
        std::string s;
        // The length has already been checked against the bytes left, so the string can be sized
        // in one step.
        if (known_) {
            s.resize(length);
            read(s.data(), length);
            return s;
        }
        // Memory grows only as bytes really arrive, so a false length costs at most one chunk
        // beyond the data. A length of 150000 is read as 65536, 65536 and 18928 bytes.
        for (size_t done = 0; done < length;) {
            const size_t chunk = std::min<size_t>(kReadChunk, length - done);
            s.resize(done + chunk);
            read(s.data() + done, chunk);
            done += chunk;
        }
        return s;
    }

    uint32_t containerCount(int depth, uint64_t minBytesEach) { return checkedCount(*this, depth, minBytesEach); }
    bool boolean() { return checkedBoolean(*this); }

    uint8_t byte() {
        char c;
        read(&c, 1);
        return static_cast<uint8_t>(c);
    }

    template <typename U>
    U fixed() {
        unsigned char buf[sizeof(U)];
        read(reinterpret_cast<char *>(buf), sizeof buf);
        U v = 0;
        // The lowest byte comes first, mirroring writeLE. U has to be an unsigned type for these
        // shifts.
        for (size_t i = 0; i < sizeof(U); ++i)
            v |= static_cast<U>(buf[i]) << (8 * i);
        return v;
    }

    // Fails early when the stream is known to hold fewer than n more bytes.
    void require(uint64_t n) const {
        if (known_ && n > remaining_)
            throw std::runtime_error(kTruncated);
    }

private:
    // Finds the bytes left by seeking to the end and back. Streams that cannot do this, such as
    // pipes, leave known_ false, and reading goes on without the early checks.
    void measureRemaining() {
        if (!in_)
            return;
        const std::istream::pos_type here = in_.tellg();
        if (here == std::istream::pos_type(-1))
            return;
        in_.seekg(0, std::ios::end);
        const std::istream::pos_type end = in_.tellg();
        // A failed seek sets the fail bit, and a failed stream ignores further seeks, so the state
        // is cleared before going back to the start position.
        in_.clear();
        in_.seekg(here);
        if (!in_ || end == std::istream::pos_type(-1) || end < here) {
            // The failed measurement must not look like a failed read, so its error state is
            // dropped.
            in_.clear();
            return;
        }
        known_ = true;
        remaining_ = static_cast<uint64_t>(end - here);
    }

    void read(char *buf, size_t n) {
        require(n);
        in_.read(buf, static_cast<std::streamsize>(n));
        // Catches the short read that require cannot foresee when the size is unknown.
        if (static_cast<size_t>(in_.gcount()) != n)
            throw std::runtime_error(kTruncated);
        remaining_ -= known_ ? n : 0;
    }

    std::istream &in_;
    bool known_ = false;
    // Bytes between the read position and the measured end; meaningful only while known_ is true,
    // and reduced by read() alone.
    uint64_t remaining_ = 0;
};

// Reader's twin over bytes in memory: the size is always known, so every check
// happens in the same place and order as in a measured stream. skip() walks a
// value with the same checks and builds nothing.
class SpanReader {
public:
    SpanReader(const uint8_t *data, size_t size) : begin_(data), at_(data), end_(data + size) {}

    size_t consumed() const { return static_cast<size_t>(at_ - begin_); }

    PropertyValue value(int depth) { return decodeValue(*this, depth); }

    // The byte counts repeat the widths writeValue uses. Booleans, counts and nesting depth are
    // still checked, so damaged input is refused here as it would be by value().
    void skip(int depth) {
        switch (static_cast<PropertyType>(byte())) {
        case PropertyType::NULL_TYPE:
            return;
        case PropertyType::BOOLEAN:
            boolean();
            return;
        case PropertyType::INTEGER:
        case PropertyType::DOUBLE:
        case PropertyType::DATETIME:
            advance(8);
            return;
        case PropertyType::STRING:
            skipString();
            return;
        case PropertyType::LIST: {
            const uint32_t count = containerCount(depth, kMinElementBytes);
            for (uint32_t i = 0; i < count; ++i)
                skip(depth + 1);
            return;
        }
        case PropertyType::MAP: {
            const uint32_t count = containerCount(depth, kMinEntryBytes);
            for (uint32_t i = 0; i < count; ++i) {
                skipString();
                skip(depth + 1);
            }
            return;
        }
        case PropertyType::DATE:
            advance(4);
            return;
        case PropertyType::DURATION:
            // Three 64-bit fields: months, days and nanos.
            advance(24);
            return;
        default:
            throw std::runtime_error(kInvalidTag);
        }
    }

    std::string string() {
        const uint32_t length = fixed<uint32_t>();
        // The start is noted first, and advance then proves that length bytes exist before the
        // string copies them.
        const uint8_t *from = at_;
        advance(length);
        return std::string(reinterpret_cast<const char *>(from), length);
    }

    void skipString() { advance(fixed<uint32_t>()); }

    uint32_t containerCount(int depth, uint64_t minBytesEach) { return checkedCount(*this, depth, minBytesEach); }
    bool boolean() { return checkedBoolean(*this); }

    void require(uint64_t n) const {
        // at_ never passes end_, so the difference is not negative and the cast keeps its value.
        // Comparing sizes also avoids forming a pointer beyond the buffer.
        if (n > static_cast<uint64_t>(end_ - at_))
            throw std::runtime_error(kTruncated);
    }

    void advance(uint64_t n) {
        require(n);
        at_ += n;
    }

    uint8_t byte() {
        require(1);
        return *at_++;
    }

    template <typename U>
    U fixed() {
        // One check covers all the bytes read by index below.
        require(sizeof(U));
        U v = 0;
        for (size_t i = 0; i < sizeof(U); ++i)
            v |= static_cast<U>(at_[i]) << (8 * i);
        at_ += sizeof(U);
        return v;
    }

private:
    const uint8_t *begin_;
    const uint8_t *at_;
    const uint8_t *end_;
};

} // namespace

std::ostream &serializePropertyValue(std::ostream &out, const PropertyValue &value) {
    // An unknown value is refused before anything reaches the stream. Errors found deeper in a
    // list or map come later, when the bytes before them have already been written.
    if (value.getType() == PropertyType::UNKNOWN)
        throw std::bad_variant_access();
    writeValue(out, value, 0);
    return out;
}

// Reads exactly the bytes of one value, so repeated calls on one stream return consecutive values.
// Each call measures the stream afresh.
PropertyValue deserializePropertyValue(std::istream &in) {
    Reader reader(in);
    return reader.value(0);
}

// Expects a bare length and bytes with no tag, the layout writeBytes produces.
std::string deserializeString(std::istream &in) {
    Reader reader(in);
    return reader.string();
}

PropertyValue decodePropertyValue(const uint8_t *data, size_t size, size_t &consumed) {
    SpanReader reader(data, size);
    PropertyValue value = reader.value(0);
    // Set only after a successful decode; when decoding throws, the caller's variable is
    // unchanged. Bytes after the value are not an error, and the next item starts at data +
    // consumed.
    consumed = reader.consumed();
    return value;
}

std::string decodeString(const uint8_t *data, size_t size, size_t &consumed) {
    SpanReader reader(data, size);
    std::string s = reader.string();
    consumed = reader.consumed();
    return s;
}

// Includes the tag: an integer takes 9 bytes, and the string "abc" takes 1 + 4 + 3 = 8.
size_t encodedValueLength(const uint8_t *data, size_t size) {
    SpanReader reader(data, size);
    reader.skip(0);
    return reader.consumed();
}

// For a string without a tag, so "abc" gives 4 + 3 = 7. Neither the length nor the content is
// copied out.
size_t encodedStringLength(const uint8_t *data, size_t size) {
    SpanReader reader(data, size);
    reader.skipString();
    return reader.consumed();
}

} // namespace graph
