#pragma once

#include "query/indexes/IndexNodeCodec.hpp"
#include "query/indexes/KeyComparator.hpp"
#include "storage/records/Index.hpp"

#include <cstdint>
#include <vector>

namespace graph::query::indexes {

// One B+tree node decoded: the record's fixed fields plus its entries (leaf) or
// children (internal node). The tree manager keeps these in its write-back cache
// and encodes `record.payload` from them when it writes the node; while `dirty`
// the payload is stale. Not thread-safe: the tree manager's lock covers it.
struct IndexNode {
    Index record;
    std::vector<KeyEntry> entries;
    std::vector<ChildEntry> children;
    bool dirty = false;
    // Made by the manager and not yet added through the DataManager (its id is
    // allocated, its record is added with its first write-back).
    bool unsaved = false;

    std::int64_t id() const { return record.id; }
    bool isLeaf() const { return record.nodeKind == Index::kLeaf; }
    // Bytes the node's payload takes once encoded.
    std::uint64_t payloadSize() const;
    // Not the root, and filled below fraction x capacity (truncated).
    bool isUnderflow(double fraction) const;

    // Internal nodes. Separators are entries 1..n-1; entry 0 is never compared.
    // The child whose range holds key; 0 when there are no children.
    std::int64_t findChild(const PropertyValue &key, KeyComparator less) const;
    // Inserts before any equal separator. Does not check the size.
    void addChild(ChildEntry entry, KeyComparator less);
    // Position of the separator lower bound among entries 1..n-1.
    std::size_t childInsertPosition(const PropertyValue &key, KeyComparator less) const;
    // True when one more separator would not fit; a leaf gives false.
    bool wouldOverflow(const PropertyValue &separator) const;

    // Leaves. Position of the first entry not less than key.
    std::size_t lowerBound(const PropertyValue &key, KeyComparator less) const;
    // The entry holding key, or nullptr.
    const KeyEntry *findEntry(const PropertyValue &key, KeyComparator less) const;
    enum class InsertOutcome { Unchanged, Inserted, Overflow };
    // Adds value under key (appended to an existing list; nothing when already
    // there). Overflow: the entries hold the new pair but exceed the capacity,
    // and the caller must split the node.
    InsertOutcome insertKey(const PropertyValue &key, std::int64_t value, KeyComparator less);
    // Removes every occurrence of value under key; an emptied entry is erased
    // and its chains are handed to dropChains. False when nothing was removed.
    bool removeValue(const PropertyValue &key, std::int64_t value, KeyComparator less,
                     std::vector<std::int64_t> &dropChains);
};

} // namespace graph::query::indexes
