/*
 * Converts index tree nodes between the payload bytes of an Index record and vectors of leaf
 * entries or children. Keys and id lists above the spill threshold go to chains in a ChainStore,
 * leaving only the chain's head id in the payload; a flags byte before each key tells which form
 * follows. The size functions work out the encoded length beforehand, so they must change together
 * with the encoders. Decoding runs through a bounds-checked Reader that throws on damaged data.
 * The last functions walk a payload without opening chains, to collect or rewrite the ids in it.
 */
#include "query/indexes/IndexNodeCodec.hpp"

#include "storage/format/ByteOrder.hpp"
#include "values/ValueSerialization.hpp"
#include "core/WorkMeter.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace graph::query::indexes {

namespace bo = storage::byteorder;

namespace {

// Flag bits of an entry or separator: a set bit means that an 8-byte chain head stands where the
// inline bytes would be. A leaf entry with both parts spilled has flags 3; separators use only the
// key bit.
constexpr std::uint8_t kKeySpilled = 1;
constexpr std::uint8_t kIdsSpilled = 2;

// Reports damaged stored data as a runtime_error that names the node. Calling a function on the
// wrong kind of node is a logic_error instead.
[[noreturn]] void corrupt(const Index &node, const std::string &what) {
    throw std::runtime_error("Corrupt index node " + std::to_string(node.id) + ": " + what);
}

// Bounds-checked cursor over the used part of a payload.
class Reader {
public:
    // Checking the length once here lets take compare against end_ alone and still stay inside the
    // payload array.
    Reader(const Index &node) : node_(node), pos_(0), end_(node.dataLength) {
        if (end_ > Index::PAYLOAD_SIZE)
            corrupt(node, "data length " + std::to_string(end_) + " exceeds the payload");
    }

    const std::uint8_t *take(std::size_t n) {
        // Written as a subtraction because pos_ never passes end_, so it cannot wrap, while pos_ +
        // n could for a huge n.
        if (end_ - pos_ < n)
            corrupt(node_, "entry runs past the data length");
        const std::uint8_t *p = node_.payload.data() + pos_;
        pos_ += n;
        return p;
    }
    // The value is loaded from the bytes take returns, so a read that would pass the end throws
    // before the load.
    template <typename T>
    T get() {
        return bo::load<T>(take(sizeof(T)));
    }
    std::size_t remaining() const { return end_ - pos_; }
    bool atEnd() const { return pos_ == end_; }
    const Index &node() const { return node_; }

private:
    // Held by reference, so the node must outlive the reader, and pointers from take point into
    // that node's own payload.
    const Index &node_;
    std::size_t pos_;
    std::size_t end_;
};

// Decodes one key of node in the binary form from [data, data + size) into out
// and returns the bytes it took. The four key types are decoded directly, the
// rest through the general deserializer.
std::size_t decodeValue(const Index &node, const std::uint8_t *data, std::size_t size, PropertyValue &out) {
    auto need = [&](std::size_t n) {
        if (size < n)
            corrupt(node, "key is truncated");
        return n;
    };
    // Each need comes before the bytes it covers are read, beginning with the type tag itself.
    need(1);
    switch (data[0]) {
    case 0x01:
        out = PropertyValue();
        return 1;
    case 0x02:
        need(2);
        if (data[1] > 1)
            corrupt(node, "key holds an invalid boolean");
        out = PropertyValue(data[1] == 1);
        return 2;
    case 0x03:
        need(9);
        out = PropertyValue(bo::load<std::int64_t>(data + 1));
        return 9;
    case 0x04:
        need(9);
        out = PropertyValue(std::bit_cast<double>(bo::load<std::uint64_t>(data + 1)));
        return 9;
    // A string is the tag, a 4-byte length and the text, so "abc" takes 5 + 3 = 8 bytes. The
    // length is checked for presence first, then used to check that the text is there too.
    case 0x05: {
        need(5);
        const std::size_t length = bo::load<std::uint32_t>(data + 1);
        need(5 + length);
        out = PropertyValue(std::string(reinterpret_cast<const char *>(data + 5), length));
        return 5 + length;
    }
    // The deserializer reads from a stream over all the remaining bytes, since the key's own
    // length is not known until it has been decoded.
    default: {
        std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
        try {
            out = deserializePropertyValue(in);
        } catch (const WorkMeter::LimitError &) {
            throw; // the statement's limit, not a damaged key
        } catch (const std::exception &e) {
            corrupt(node, std::string("undecodable key (") + e.what() + ")");
        }
        // After running into its end the stream reports a negative position; the key then took
        // everything that was left.
        const auto at = in.tellg();
        return at < 0 ? size : static_cast<std::size_t>(at);
    }
    }
}

// Reads the key part that follows a flags byte and leaves the reader just behind it. blobId
// becomes the chain's head for a spilled key and 0 for an inline one, which is what placeKey later
// uses to decide whether a chain exists.
void readKey(Reader &in, bool spilled, std::int64_t &blobId, ChainStore &chains, PropertyValue &key) {
    if (!spilled) {
        blobId = 0;
        // take(0) yields the current position without moving. The outer take then advances by the
        // length that decoding found.
        in.take(decodeValue(in.node(), in.take(0), in.remaining(), key));
        return;
    }
    blobId = in.get<std::int64_t>();
    if (blobId <= 0)
        corrupt(in.node(), "key chain head " + std::to_string(blobId) + " is not an id");
    const std::string bytes = chains.read(blobId);
    // A chain holds exactly one key, so decoding must use up all its bytes; a leftover means the
    // head leads to the wrong or a damaged chain.
    if (decodeValue(in.node(), reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), key) != bytes.size())
        corrupt(in.node(), "key chain " + std::to_string(blobId) + " holds more than one key");
}

// Uses bo::store as the counterpart of the bo::load calls in decoding, so both sides agree on the
// byte order.
void appendInt64(std::string &out, std::int64_t value) {
    std::uint8_t bytes[8];
    bo::store(bytes, value);
    out.append(reinterpret_cast<const char *>(bytes), 8);
}

void appendUint32(std::string &out, std::uint32_t value) {
    std::uint8_t bytes[4];
    bo::store(bytes, value);
    out.append(reinterpret_cast<const char *>(bytes), 4);
}

// Packs the ids at 8 bytes each with no count in front. The count stays in the leaf entry, and
// decodeLeaf compares it with the chain's length: 100 ids must give 800 bytes.
std::string idsBytes(const std::vector<std::int64_t> &ids) {
    std::string out;
    out.resize(ids.size() * 8);
    auto *p = reinterpret_cast<std::uint8_t *>(out.data());
    for (std::size_t i = 0; i < ids.size(); ++i)
        bo::store(p + i * 8, ids[i]);
    return out;
}

// Gives the key a chain when it is long, drops a chain it no longer needs.
void placeKey(const PropertyValue &key, std::int64_t &blobId, std::int64_t owner, ChainStore &chains) {
    if (IndexNodeCodec::valueSize(key) > IndexNodeCodec::kSpillThreshold) {
        // A chain's key never changes while its entry holds it, so an existing
        // chain is already right.
        if (blobId == 0) {
            std::string bytes;
            IndexNodeCodec::appendValue(bytes, key);
            blobId = chains.create(owner, bytes);
        }
    } else if (blobId != 0) {
        chains.remove(blobId);
        blobId = 0;
    }
}

// placeKey must have run first, because a non-zero blobId is taken to mean that the key sits in
// that chain.
void writeKey(std::string &out, const PropertyValue &key, std::int64_t blobId) {
    if (blobId != 0)
        appendInt64(out, blobId);
    else
        IndexNodeCodec::appendValue(out, key);
}

// Bytes must fit the payload; both encoders compare the computed size with kCapacity before they
// build it. Clearing the array first keeps remains of a longer earlier payload from staying behind
// the new data.
void storePayload(Index &node, const std::string &bytes) {
    node.payload.fill(0);
    std::memcpy(node.payload.data(), bytes.data(), bytes.size());
    node.dataLength = static_cast<std::uint32_t>(bytes.size());
}

} // namespace

// Short lists are scanned. From kMinSize on, a set is built from the list at the first lookup and
// then reused without comparing it to the list again, so whoever changes the list must report it:
// insertKey calls added, removeValue calls reset.
bool IdMembership::contains(const std::vector<std::int64_t> &values, std::int64_t id) {
    if (values.size() < kMinSize)
        return std::find(values.begin(), values.end(), id) != values.end();
    if (!set_)
        set_ = std::make_unique<std::unordered_set<std::int64_t>>(values.begin(), values.end());
    return set_->count(id) != 0;
}

// Computes the length of a value without encoding it; the spill decisions and the split checks
// depend on it. Lists and maps are summed recursively after 5 bytes of their own: a list of two
// integers gives 5 + 9 + 9 = 23, and a map from "ab" to true gives 5 + 4 + 2 + 2 = 13.
std::uint64_t IndexNodeCodec::valueSize(const PropertyValue &value) {
    switch (value.getType()) {
    case PropertyType::NULL_TYPE:
        return 1;
    case PropertyType::BOOLEAN:
        return 2;
    case PropertyType::INTEGER:
    case PropertyType::DOUBLE:
    case PropertyType::DATETIME:
        return 9;
    case PropertyType::DATE:
        return 5;
    case PropertyType::DURATION:
        return 25;
    case PropertyType::STRING:
        return 5 + value.asString().size();
    case PropertyType::LIST: {
        std::uint64_t size = 5;
        for (const auto &element : value.asList())
            size += valueSize(element);
        return size;
    }
    case PropertyType::MAP: {
        std::uint64_t size = 5;
        for (const auto &[k, v] : value.asMap())
            size += 4 + k.size() + valueSize(v);
        return size;
    }
    default:
        return 1;
    }
}

std::uint64_t IndexNodeCodec::keyPartSize(const PropertyValue &key) {
    const std::uint64_t size = valueSize(key);
    // A spilled key costs flags (1), chain head (8) and id count (4), which makes 13. An inline
    // key costs its own size plus the 5 bytes of flags and count, so an integer key takes 14.
    return size > kSpillThreshold ? 13 : size + 5;
}

std::uint64_t IndexNodeCodec::entrySize(const KeyEntry &entry) {
    const std::uint64_t ids = 8 * entry.values.size();
    // The ids take 8 bytes each while inline and a single 8-byte chain head once spilled, however
    // many there are. An inline integer key with three inline ids takes 14 + 24 = 38 bytes.
    return keyPartSize(entry.key) + (ids <= kSpillThreshold ? ids : 8);
}

std::uint64_t IndexNodeCodec::separatorSize(const PropertyValue &key) {
    const std::uint64_t size = valueSize(key);
    // Flags, then the key or its chain head, then the 8-byte id of the child to the right. An
    // inline integer separator takes 1 + 9 + 8 = 18 bytes.
    return 1 + (size > kSpillThreshold ? 8 : size) + 8;
}

std::uint64_t IndexNodeCodec::leafSize(const std::vector<KeyEntry> &entries) {
    std::uint64_t size = 0;
    for (const auto &entry : entries)
        size += entrySize(entry);
    return size;
}

std::uint64_t IndexNodeCodec::internalSize(const std::vector<ChildEntry> &children) {
    if (children.empty())
        return 0;
    // The first child contributes only its id. Three children with inline integer separators take
    // 8 + 18 + 18 = 44 bytes.
    std::uint64_t size = 8;
    for (std::size_t i = 1; i < children.size(); ++i)
        size += separatorSize(children[i].key);
    return size;
}

// Writes a type tag followed by the value, in the layout decodeValue reads. The result is
// appended, so keys can be written straight into a payload that is being built.
void IndexNodeCodec::appendValue(std::string &out, const PropertyValue &value) {
    switch (value.getType()) {
    case PropertyType::NULL_TYPE:
        out.push_back('\x01');
        return;
    case PropertyType::BOOLEAN:
        out.push_back('\x02');
        out.push_back(value.asBool() ? '\x01' : '\x00');
        return;
    case PropertyType::INTEGER:
        out.push_back('\x03');
        appendInt64(out, value.asInteger());
        return;
    case PropertyType::DOUBLE:
        out.push_back('\x04');
        // Keeps the exact bit pattern, so negative zero and NaN payload bits are stored as they
        // are.
        appendInt64(out, std::bit_cast<std::int64_t>(value.asDouble()));
        return;
    case PropertyType::STRING:
        // The length field has 32 bits. A longer string leaves the switch and is written by the
        // general serializer, like the types without a case here.
        if (value.asString().size() <= 0xFFFFFFFFu) {
            out.push_back('\x05');
            appendUint32(out, static_cast<std::uint32_t>(value.asString().size()));
            out.append(value.asString());
            return;
        }
        break;
    default:
        break;
    }
    std::ostringstream stream;
    serializePropertyValue(stream, value);
    out.append(stream.str());
}

// Rebuilds the entries in stored order and reads spilled keys and id lists back from their chains.
// The chain heads stay in the entries, so that a later encodeLeaf can reuse chains that are still
// right.
std::vector<KeyEntry> IndexNodeCodec::decodeLeaf(const Index &node, ChainStore &chains) {
    if (node.nodeKind != Index::kLeaf)
        throw std::logic_error("Entries can only be retrieved from leaf nodes.");
    std::vector<KeyEntry> entries;
    if (node.keyCount == 0) {
        if (node.dataLength != 0)
            corrupt(node, "empty leaf with data");
        return entries;
    }
    Reader in(node);
    // The smallest entry (a null key with no ids) takes 6 bytes.
    if (node.keyCount > Index::PAYLOAD_SIZE / 6)
        corrupt(node, "key count " + std::to_string(node.keyCount) + " cannot fit the payload");
    entries.reserve(node.keyCount);
    for (std::uint32_t i = 0; i < node.keyCount; ++i) {
        KeyEntry entry;
        const std::uint8_t flags = in.get<std::uint8_t>();
        // A bit outside the two known ones would mean a layout this loop cannot step through, so
        // the node is rejected before any field is interpreted.
        if (flags & ~(kKeySpilled | kIdsSpilled))
            corrupt(node, "unknown entry flags");
        readKey(in, flags & kKeySpilled, entry.keyBlobId, chains, entry.key);
        const std::uint32_t count = in.get<std::uint32_t>();
        if (flags & kIdsSpilled) {
            entry.valuesBlobId = in.get<std::int64_t>();
            if (entry.valuesBlobId <= 0)
                corrupt(node, "id chain head " + std::to_string(entry.valuesBlobId) + " is not an id");
            const std::string bytes = chains.read(entry.valuesBlobId);
            // 8ull makes the product 64 bits wide; in 32 bits a large count could wrap and match a
            // short chain.
            if (bytes.size() != 8ull * count)
                corrupt(node, "id chain " + std::to_string(entry.valuesBlobId) + " holds " +
                                  std::to_string(bytes.size()) + " bytes for " + std::to_string(count) + " ids");
            entry.values.resize(count);
            const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.data());
            for (std::uint32_t k = 0; k < count; ++k)
                entry.values[k] = bo::load<std::int64_t>(p + 8ull * k);
        } else {
            // Dividing the remaining bytes avoids an overflow, and the check comes before resize
            // so that the allocation stays bounded by the payload.
            if (count > in.remaining() / 8)
                corrupt(node, "id count " + std::to_string(count) + " runs past the data length");
            entry.values.resize(count);
            for (std::uint32_t k = 0; k < count; ++k)
                entry.values[k] = in.get<std::int64_t>();
        }
        entries.push_back(std::move(entry));
    }
    // Entries have no total length of their own, so leftover bytes are the sign that keyCount and
    // dataLength disagree.
    if (!in.atEnd())
        corrupt(node, "bytes left after the last entry");
    return entries;
}

// Writes the entries into the node's payload and brings their chains up to date on the way, which
// is why the entries are passed as non-const: their chain ids and change marks are updated.
// Entries are written in the order given, so they must already be sorted.
void IndexNodeCodec::encodeLeaf(Index &node, std::vector<KeyEntry> &entries, ChainStore &chains) {
    if (node.nodeKind != Index::kLeaf)
        throw std::logic_error("Entries can only be set on leaf nodes.");
    // Comes before the first chain call, so a leaf that is too large is refused with its chains
    // and payload untouched.
    if (leafSize(entries) > kCapacity)
        throw std::runtime_error(
            "FATAL: Leaf node data exceeds capacity after handling overflows. A split should have occurred.");
    std::string out;
    out.reserve(kCapacity);
    for (auto &entry : entries) {
        placeKey(entry.key, entry.keyBlobId, node.id, chains);
        if (8 * entry.values.size() > kSpillThreshold) {
            // An unchanged list keeps its chain, so rewriting a leaf for one key does not rewrite
            // the long id lists of the others.
            if (entry.valuesBlobId == 0 || entry.valuesChanged) {
                if (entry.valuesBlobId != 0)
                    chains.remove(entry.valuesBlobId);
                // Cleared between remove and create so that, if create throws, the entry does not
                // go on naming a chain that is gone.
                entry.valuesBlobId = 0;
                entry.valuesBlobId = chains.create(node.id, idsBytes(entry.values));
            }
        } else if (entry.valuesBlobId != 0) {
            chains.remove(entry.valuesBlobId);
            entry.valuesBlobId = 0;
        }
        entry.valuesChanged = false;
        // Taken from the chain ids after both parts have been placed, so the flags match the form
        // written below.
        out.push_back(static_cast<char>((entry.keyBlobId ? kKeySpilled : 0) | (entry.valuesBlobId ? kIdsSpilled : 0)));
        writeKey(out, entry.key, entry.keyBlobId);
        // The count is stored for spilled lists too, as decodeLeaf checks the chain's length
        // against it.
        appendUint32(out, static_cast<std::uint32_t>(entry.values.size()));
        if (entry.valuesBlobId != 0)
            appendInt64(out, entry.valuesBlobId);
        else
            for (std::int64_t id : entry.values)
                appendInt64(out, id);
    }
    storePayload(node, out);
    node.keyCount = static_cast<std::uint32_t>(entries.size());
}

// Reads the first child id alone, then a separator and a child id for each further child. The
// first entry gets no key from the payload, so code that uses the result must start comparing at
// index 1.
std::vector<ChildEntry> IndexNodeCodec::decodeInternal(const Index &node, ChainStore &chains) {
    if (node.nodeKind == Index::kLeaf)
        throw std::logic_error("Children can only be retrieved from internal nodes.");
    std::vector<ChildEntry> children;
    if (node.childCount == 0) {
        if (node.dataLength != 0 || node.keyCount != 0)
            corrupt(node, "internal node without children holds data");
        return children;
    }
    // The smallest separator (null key) takes 10 bytes after the first child.
    if (node.childCount > 1 + (Index::PAYLOAD_SIZE - 8) / 10 || node.keyCount + 1 != node.childCount)
        corrupt(node, "child count " + std::to_string(node.childCount) + " and key count " +
                          std::to_string(node.keyCount) + " do not match the payload");
    Reader in(node);
    children.reserve(node.childCount);
    ChildEntry first;
    first.childId = in.get<std::int64_t>();
    children.push_back(std::move(first));
    for (std::uint32_t i = 1; i < node.childCount; ++i) {
        ChildEntry child;
        const std::uint8_t flags = in.get<std::uint8_t>();
        if (flags & ~kKeySpilled)
            corrupt(node, "unknown separator flags");
        readKey(in, flags & kKeySpilled, child.keyBlobId, chains, child.key);
        child.childId = in.get<std::int64_t>();
        children.push_back(std::move(child));
    }
    if (!in.atEnd())
        corrupt(node, "bytes left after the last child");
    // Ids must be positive, and a node that listed itself as a child would send a descent round in
    // a circle.
    for (const auto &child : children)
        if (child.childId <= 0 || child.childId == node.id)
            corrupt(node, "child link " + std::to_string(child.childId) + " is not a node id");
    return children;
}

namespace {

// The types must be identical: an integer key in a tree of doubles is reported as corrupt, not
// converted. The position in the message is the index within the node's vector.
void checkKeyType(const Index &node, std::size_t position, const PropertyValue &key, PropertyType keyType) {
    if (key.getType() != keyType)
        corrupt(node, "key " + std::to_string(position) + " is " + valueTypeName(key.getType()) + " in a tree of " +
                          valueTypeName(keyType) + " keys");
}

} // namespace

void IndexNodeCodec::checkKeyTypes(const Index &node, const std::vector<KeyEntry> &entries, PropertyType keyType) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        checkKeyType(node, i, entries[i].key, keyType);
}

void IndexNodeCodec::checkKeyTypes(const Index &node, const std::vector<ChildEntry> &children, PropertyType keyType) {
    // Starts at 1 because the first child has no key whose type could be checked.
    for (std::size_t i = 1; i < children.size(); ++i)
        checkKeyType(node, i, children[i].key, keyType);
}

// The internal-node counterpart of encodeLeaf. It updates chain ids in the caller's vector and
// also blanks the first child's key there, since a separator that has moved to the front no longer
// separates anything.
void IndexNodeCodec::encodeInternal(Index &node, std::vector<ChildEntry> &children, ChainStore &chains) {
    if (node.nodeKind == Index::kLeaf)
        throw std::logic_error("Children can only be set on internal nodes.");
    // As with leaves, the size is checked before any chain is created or removed.
    if (internalSize(children) > kCapacity)
        throw std::runtime_error("FATAL: Internal node data exceeds capacity. A split should have been performed.");
    std::string out;
    out.reserve(kCapacity);
    if (!children.empty()) {
        // The first child has no key; a chain it still names is not needed.
        if (children[0].keyBlobId != 0) {
            chains.remove(children[0].keyBlobId);
            children[0].keyBlobId = 0;
        }
        children[0].key = PropertyValue();
        appendInt64(out, children[0].childId);
    }
    for (std::size_t i = 1; i < children.size(); ++i) {
        auto &child = children[i];
        // Must come before the flags byte, which depends on whether the key has ended up with a
        // chain.
        placeKey(child.key, child.keyBlobId, node.id, chains);
        out.push_back(static_cast<char>(child.keyBlobId ? kKeySpilled : 0));
        writeKey(out, child.key, child.keyBlobId);
        appendInt64(out, child.childId);
    }
    storePayload(node, out);
    node.childCount = static_cast<std::uint32_t>(children.size());
    // childCount is unsigned, so subtracting 1 for an empty node would wrap; decodeInternal
    // expects both counts to be 0 there.
    node.keyCount = children.empty() ? 0 : node.childCount - 1;
}

namespace {

// Calls visit(position) for each child id of an internal node's payload,
// stepping over the separator keys between them.
template <typename Visit>
void visitChildIdSlots(const Index &node, Reader &in, Visit &&visit) {
    // Needs at least one child, which both callers check. The visitor gets the address of the id
    // and not its value, so that replaceChildId can work out the offset. With an inline integer
    // separator, the first id is at offset 0 and the second at 8 + 1 + 9 = 18.
    visit(in.take(8));
    for (std::uint32_t i = 1; i < node.childCount; ++i) {
        const std::uint8_t flags = in.get<std::uint8_t>();
        if (flags & kKeySpilled) {
            in.take(8);
        } else {
            PropertyValue skipped;
            // An inline key has no stored total length, so it has to be decoded just to learn how
            // far to step.
            in.take(decodeValue(node, in.take(0), in.remaining(), skipped));
        }
        visit(in.take(8));
    }
}

} // namespace

// Gives the child ids in payload order, or nothing for a leaf or an empty node. Spilled separators
// are skipped by their 8-byte head, so no ChainStore is needed. The ids are returned as stored,
// without the link checks of decodeInternal.
std::vector<std::int64_t> IndexNodeCodec::inlineChildIds(const Index &node) {
    std::vector<std::int64_t> ids;
    if (node.nodeKind == Index::kLeaf || node.childCount == 0)
        return ids;
    Reader in(node);
    visitChildIdSlots(node, in, [&](const std::uint8_t *at) { ids.push_back(bo::load<std::int64_t>(at)); });
    return ids;
}

// Collects the heads of the chains a node refers to without reading the chains themselves. In a
// leaf, an entry whose key and ids are both spilled gives the key's head first and then the head
// of its ids.
std::vector<std::int64_t> IndexNodeCodec::inlineChainHeads(const Index &node) {
    std::vector<std::int64_t> heads;
    Reader in(node);
    // Leaves the reader just behind the key in either form, and records the head when the key is
    // spilled. Leaves and internal nodes share it because the key part has the same layout in
    // both.
    auto skipKey = [&](std::uint8_t flags) {
        if (flags & kKeySpilled) {
            heads.push_back(in.get<std::int64_t>());
        } else {
            PropertyValue skipped;
            in.take(decodeValue(node, in.take(0), in.remaining(), skipped));
        }
    };
    if (node.nodeKind != Index::kLeaf) {
        if (node.childCount == 0)
            return heads;
        in.take(8);
        for (std::uint32_t i = 1; i < node.childCount; ++i) {
            skipKey(in.get<std::uint8_t>());
            // Steps over the child id that follows the separator.
            in.take(8);
        }
        return heads;
    }
    for (std::uint32_t i = 0; i < node.keyCount; ++i) {
        const std::uint8_t flags = in.get<std::uint8_t>();
        skipKey(flags);
        const std::uint32_t count = in.get<std::uint32_t>();
        // The count is read in both forms, but it determines the number of bytes to skip only when
        // the ids are inline.
        if (flags & kIdsSpilled)
            heads.push_back(in.get<std::int64_t>());
        else
            in.take(8ull * count);
    }
    return heads;
}

// Swaps one child link inside the encoded payload, with no decoding into entries and no change to
// keys, chains or counts. This works because an id always takes 8 bytes, so nothing after it
// moves. Returns false when the node has no such child.
bool IndexNodeCodec::replaceChildId(Index &node, std::int64_t oldId, std::int64_t newId) {
    if (node.nodeKind == Index::kLeaf || node.childCount == 0)
        return false;
    // Child ids sit at known places; rewrite them in a copy so that a damaged
    // payload leaves the node untouched.
    Index copy = node;
    Reader in(node);
    bool replaced = false;
    auto patch = [&](const std::uint8_t *at) {
        if (bo::load<std::int64_t>(at) == oldId) {
            // The address points into the original payload, so its distance from the start gives
            // the same place in the copy. The walk goes on reading the original, which stays
            // unchanged until it has finished.
            bo::store(copy.payload.data() + (at - node.payload.data()), newId);
            replaced = true;
        }
    };
    visitChildIdSlots(node, in, patch);
    if (replaced)
        node.payload = copy.payload;
    return replaced;
}

} // namespace graph::query::indexes
