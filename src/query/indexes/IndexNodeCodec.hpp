#pragma once

#include "storage/records/Index.hpp"
#include "values/PropertyValue.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace graph::query::indexes {

// Answers "is this id already in the list" for long id lists in O(1). Built on
// demand by the node operations; a copy starts empty, so copied entries never
// share one.
class IdMembership {
public:
    IdMembership() = default;
    IdMembership(const IdMembership &) {}
    IdMembership(IdMembership &&) noexcept = default;
    IdMembership &operator=(const IdMembership &) {
        set_.reset();
        return *this;
    }
    IdMembership &operator=(IdMembership &&) noexcept = default;

    // Lists shorter than this are searched linearly.
    static constexpr std::size_t kMinSize = 32;

    bool contains(const std::vector<std::int64_t> &values, std::int64_t id);
    void added(std::int64_t id) {
        if (set_)
            set_->insert(id);
    }
    void reset() { set_.reset(); }

private:
    std::unique_ptr<std::unordered_set<std::int64_t>> set_;
};

// One leaf entry: a key and the ids stored under it.
struct KeyEntry {
    PropertyValue key;
    std::vector<std::int64_t> values;
    std::int64_t keyBlobId = 0;    // chain holding the key, 0 when inline
    std::int64_t valuesBlobId = 0; // chain holding the ids, 0 when inline
    // True when values no longer equal the content of valuesBlobId's chain.
    bool valuesChanged = false;
    IdMembership membership;
};

// One internal-node entry; entry 0 carries no key (null, keyBlobId 0).
struct ChildEntry {
    PropertyValue key;
    std::int64_t childId = 0;
    std::int64_t keyBlobId = 0;
};

// Blob-chain access of the codec: chains of the tree's nodes (owner type Index).
class ChainStore {
public:
    virtual ~ChainStore() = default;
    virtual std::string read(std::int64_t headId) = 0;
    // Returns the new chain's head id.
    virtual std::int64_t create(std::int64_t ownerNodeId, const std::string &data) = 0;
    virtual void remove(std::int64_t headId) = 0;
};

// Encodes B+tree nodes into the 205-byte payload of an Index record and back.
// Stateless; callers serialize access to a node.
//
// Leaf payload, keyCount entries back to back, strictly ascending keys:
//
//   width            field
//   uint8            flags    bit 0 key in a chain, bit 1 ids in a chain
//   var | int64      key      binary value form, or the key chain's head id
//   uint32           count    number of ids under the key
//   8 x count|int64  ids      the ids, or the id chain's head id (count > 4)
//
// Internal payload, childCount children:
//
//   int64            child 0  (no key)
//   then per further child:
//   uint8            flags    bit 0 separator in a chain
//   var | int64      key      separator (binary value form) or chain head id
//   int64            child
//
// A key whose binary form exceeds 32 bytes, and an id list of more than 4 ids,
// live in a blob chain (compressed); an id chain holds the ids as consecutive
// little-endian int64 values.
class IndexNodeCodec {
public:
    static constexpr std::uint64_t kCapacity = Index::PAYLOAD_SIZE;
    static constexpr std::uint64_t kSpillThreshold = 32;

    // Length of a value's binary form.
    static std::uint64_t valueSize(const PropertyValue &value);
    // Flags, key field and count of a leaf entry.
    static std::uint64_t keyPartSize(const PropertyValue &key);
    static std::uint64_t entrySize(const KeyEntry &entry);
    // Flags, key field and child id of a separator.
    static std::uint64_t separatorSize(const PropertyValue &key);
    static std::uint64_t leafSize(const std::vector<KeyEntry> &entries);
    static std::uint64_t internalSize(const std::vector<ChildEntry> &children);

    // Appends a value's binary form.
    static void appendValue(std::string &out, const PropertyValue &value);

    // Decoders check every count, length, link and chain head against the bytes
    // they read and throw std::runtime_error "Corrupt index node <id>: ..." when
    // the record is damaged; a wrong node kind is a std::logic_error.
    static std::vector<KeyEntry> decodeLeaf(const Index &node, ChainStore &chains);
    static std::vector<ChildEntry> decodeInternal(const Index &node, ChainStore &chains);
    // The decoders take any value as a key; a tree's comparator takes only its
    // own key type. Throws "Corrupt index node <id>: key <i> is <type> in a tree
    // of <type> keys" for any other (separator 0 of an internal node has none).
    static void checkKeyTypes(const Index &node, const std::vector<KeyEntry> &entries, PropertyType keyType);
    static void checkKeyTypes(const Index &node, const std::vector<ChildEntry> &children, PropertyType keyType);

    // Encoders refuse an oversized node before touching anything. They create a
    // chain for a spilled key or list without one (or whose ids changed), delete
    // chains no longer needed, and update the entries' blob ids in place.
    static void encodeLeaf(Index &node, std::vector<KeyEntry> &entries, ChainStore &chains);
    static void encodeInternal(Index &node, std::vector<ChildEntry> &children, ChainStore &chains);

    // Child ids of an internal node from the payload alone (no chain read).
    static std::vector<std::int64_t> inlineChildIds(const Index &node);
    // Head ids of the chains a node's payload names (spilled keys and id lists),
    // from the payload alone.
    static std::vector<std::int64_t> inlineChainHeads(const Index &node);
    // Rewrites every child id equal to oldId; false, payload untouched, when none.
    static bool replaceChildId(Index &node, std::int64_t oldId, std::int64_t newId);
};

} // namespace graph::query::indexes
