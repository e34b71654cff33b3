#include "storage/records/Property.hpp"
#include "storage/DamageError.hpp"

#include "storage/format/ByteOrder.hpp"
#include "storage/format/MemoryStreams.hpp"
#include "storage/format/PropertyMapSerialization.hpp"
#include "values/ValueSerialization.hpp"

#include <cstring>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <streambuf>

namespace graph {

namespace bo = storage::byteorder;

namespace {

// Everything after the fixed part must fit the slot; an image can hold no more.
constexpr std::size_t kMaxEncodedSize = Property::kSlotSize - Property::kFixedSize;
// An entry takes at least a key length and a tag byte, and an image never
// exceeds its slot; a larger count can only come from a damaged slot.
constexpr std::uint32_t kMaxEntries = (kMaxEncodedSize - 4) / 5;

// Passes reads through to another buffer and keeps a copy of every byte taken,
// at most kMaxEncodedSize: the entries of a record read from any stream, taken
// exactly as stored and never past the image.
class RecordingReader : public std::streambuf {
public:
    RecordingReader(std::streambuf &source, std::string &copy) : source_(source), copy_(copy) {}

protected:
    int_type underflow() override { return full() ? traits_type::eof() : source_.sgetc(); }
    int_type uflow() override {
        if (full())
            return traits_type::eof();
        const int_type c = source_.sbumpc();
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            copy_.push_back(traits_type::to_char_type(c));
        return c;
    }
    std::streamsize xsgetn(char *out, std::streamsize n) override {
        n = std::min<std::streamsize>(n, static_cast<std::streamsize>(kMaxEncodedSize - copy_.size()));
        const std::streamsize got = n > 0 ? source_.sgetn(out, n) : 0;
        copy_.append(out, static_cast<std::size_t>(got));
        return got;
    }

private:
    bool full() const { return copy_.size() >= kMaxEncodedSize; }

    std::streambuf &source_;
    std::string &copy_;
};

[[noreturn]] void throwTooManyEntries(std::uint32_t count) {
    throw storage::DamageError("Deserialization error: property count " + std::to_string(count) +
                               " exceeds what a slot holds");
}

// Checks a count and its entries and leaves the stream just after them.
void checkEntries(std::istream &in) {
    const auto count = bo::read<std::uint32_t>(in);
    if (count > kMaxEntries)
        throwTooManyEntries(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        deserializeString(in);
        deserializePropertyValue(in);
    }
}

// The same check over entries in memory, which must begin with the whole
// count; returns the length of the count and the entries.
std::size_t checkedEntriesLength(const std::uint8_t *entries, std::size_t size) {
    const auto count = bo::load<std::uint32_t>(entries);
    if (count > kMaxEntries)
        throwTooManyEntries(count);
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        at += encodedStringLength(entries + at, size - at);
        at += encodedValueLength(entries + at, size - at);
    }
    return at;
}

// Where one entry lies in the encoded form, counted from its start.
struct EntrySpan {
    std::size_t begin;
    std::size_t end;
};

// Calls visit(key, span) for each entry, in stored order.
template <typename Visit>
void forEachEntry(const std::string &encoded, Visit &&visit) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(encoded.data());
    const std::size_t size = encoded.size();
    const auto count = bo::load<std::uint32_t>(bytes);
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t begin = at;
        std::size_t keyLength = 0;
        const std::string key = decodeString(bytes + at, size - at, keyLength);
        at += keyLength;
        at += encodedValueLength(bytes + at, size - at);
        visit(key, EntrySpan{begin, at});
    }
}

std::string encodeEntry(const std::string &key, const PropertyValue &value) {
    std::string entry = storage::serializePropertyMap(PropertyMap{{key, value}});
    return entry.substr(4);
}

// A string grown by appends holds spare capacity; a record is kept until its
// commit, so it takes an exact copy.
std::string exactCopy(std::string bytes) {
    return bytes.capacity() == bytes.size() ? std::move(bytes) : std::string(bytes);
}

void storeCount(std::string &encoded, std::uint32_t count) {
    bo::store(reinterpret_cast<std::uint8_t *>(encoded.data()), count);
}

} // namespace

PropertyMap Property::map() const { return map(nullptr); }

PropertyMap Property::map(const std::vector<std::string> *keys) const {
    std::size_t consumed = 0;
    return storage::deserializePropertyMap(reinterpret_cast<const std::uint8_t *>(encoded_.data()), encoded_.size(),
                                           consumed, keys);
}

bool Property::hasProperty(const std::string &key) const {
    bool found = false;
    forEachEntry(encoded_, [&](const std::string &entryKey, EntrySpan) { found = found || entryKey == key; });
    return found;
}

bool Property::empty() const { return entryCount() == 0; }

std::uint32_t Property::entryCount() const {
    return bo::load<std::uint32_t>(reinterpret_cast<const std::uint8_t *>(encoded_.data()));
}

void Property::setProperties(const PropertyMap &map) {
    // One stream per thread: a bulk load encodes a map per node, and building a
    // stream costs more than encoding a small map.
    thread_local std::string scratch;
    thread_local storage::AppendingWriter<std::string> sink(scratch);
    thread_local std::ostream out(&sink);
    scratch.clear();
    out.clear();
    storage::serializePropertyMap(out, map);
    if (!out)
        throw std::runtime_error("Property map encoding failed");
    encoded_.assign(scratch);
    if (scratch.capacity() > kSlotSize * 16)
        std::string().swap(scratch);
}

void Property::set(const std::string &key, const PropertyValue &value) {
    std::size_t last = encoded_.size();
    forEachEntry(encoded_, [&](const std::string &entryKey, EntrySpan span) {
        if (entryKey == key)
            last = span.begin;
    });
    const std::string entry = encodeEntry(key, value);
    std::string result = encoded_.substr(0, 4);
    std::uint32_t count = 0;
    // The last entry of key is replaced where it stands, earlier ones go; a new
    // key is appended.
    forEachEntry(encoded_, [&](const std::string &entryKey, EntrySpan span) {
        if (span.begin == last) {
            result += entry;
            ++count;
        } else if (entryKey != key) {
            result.append(encoded_, span.begin, span.end - span.begin);
            ++count;
        }
    });
    if (last == encoded_.size()) {
        result += entry;
        ++count;
    }
    storeCount(result, count);
    encoded_ = exactCopy(std::move(result));
}

bool Property::erase(const std::string &key) {
    std::string result = encoded_.substr(0, 4);
    std::uint32_t count = 0;
    bool erased = false;
    forEachEntry(encoded_, [&](const std::string &entryKey, EntrySpan span) {
        if (entryKey == key) {
            erased = true;
            return;
        }
        result.append(encoded_, span.begin, span.end - span.begin);
        ++count;
    });
    if (!erased)
        return false;
    storeCount(result, count);
    encoded_ = exactCopy(std::move(result));
    return true;
}

void Property::encode(std::uint8_t *image) const {
    bo::store(image + 0, id);
    bo::store(image + 8, ownerEntityId);
    bo::store(image + 16, ownerEntityType);
    image[20] = active;
    std::memcpy(image + kFixedSize, encoded_.data(), encoded_.size());
}

void Property::serialize(std::ostream &out) const {
    bo::write(out, id);
    bo::write(out, ownerEntityId);
    bo::write(out, ownerEntityType);
    bo::write(out, active);
    out.write(encoded_.data(), static_cast<std::streamsize>(encoded_.size()));
}

Property Property::deserialize(std::istream &in) {
    Property property;
    property.id = bo::read<std::int64_t>(in);
    property.ownerEntityId = bo::read<std::int64_t>(in);
    property.ownerEntityType = bo::read<std::int32_t>(in);
    property.active = bo::read<std::uint8_t>(in);
    if (in.rdbuf() == nullptr)
        throw storage::DamageError("Deserialization error: unexpected end of record image");
    std::string entries;
    RecordingReader recorder(*in.rdbuf(), entries);
    std::istream recorded(&recorder);
    checkEntries(recorded);
    property.encoded_ = std::move(entries);
    return property;
}

Property::SlotMap Property::mapFromSlot(const std::uint8_t *slot, const std::vector<std::string> *keys) {
    const std::uint8_t *entries = slot + kFixedSize;
    const auto count = bo::load<std::uint32_t>(entries);
    if (count > kMaxEntries)
        throwTooManyEntries(count);
    SlotMap result;
    std::size_t consumed = 0;
    result.map = storage::deserializePropertyMap(entries, kMaxEncodedSize, consumed, keys);
    result.id = bo::load<std::int64_t>(slot + 0);
    result.active = slot[20] != 0;
    return result;
}

Property Property::deserializeFromBuffer(const std::uint8_t *slot) {
    Property property;
    property.id = bo::load<std::int64_t>(slot + 0);
    property.ownerEntityId = bo::load<std::int64_t>(slot + 8);
    property.ownerEntityType = bo::load<std::int32_t>(slot + 16);
    property.active = slot[20];
    const std::uint8_t *entries = slot + kFixedSize;
    const std::size_t length = checkedEntriesLength(entries, kMaxEncodedSize);
    property.encoded_.assign(reinterpret_cast<const char *>(entries), length);
    return property;
}

} // namespace graph
