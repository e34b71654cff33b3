/*
 * Searches and edits one decoded B+tree node in memory. Leaf methods locate a key by lower bound
 * and then read or change its id list, while internal-node methods route a key to a child and
 * place separators. Both rely on the vectors being sorted by the same comparator that is passed
 * in. Nothing here sets `dirty` or writes the payload, so the caller must mark the node after a
 * change and deal with an overflow.
 */
#include "query/indexes/IndexNode.hpp"

#include <algorithm>
#include <stdexcept>

namespace graph::query::indexes {

std::uint64_t IndexNode::payloadSize() const {
    return isLeaf() ? IndexNodeCodec::leafSize(entries) : IndexNodeCodec::internalSize(children);
}

bool IndexNode::isUnderflow(double fraction) const {
    if (record.parentId == 0)
        return false;
    const auto limit = static_cast<std::uint64_t>(fraction * static_cast<double>(IndexNodeCodec::kCapacity));
    return payloadSize() < limit;
}

// With children A, B, C and separators 10 and 20, key 5 gives A, 10 gives B and 20 gives C: a key
// equal to a separator belongs to its right side.
std::int64_t IndexNode::findChild(const PropertyValue &key, KeyComparator less) const {
    if (isLeaf())
        throw std::logic_error("findChild is for internal nodes only.");
    // Checked first because begin() + 1 below needs at least one child.
    if (children.empty())
        return 0;
    // Upper bound over the separators: the first one greater than key.
    auto it = std::upper_bound(children.begin() + 1, children.end(), key,
                               [less](const PropertyValue &k, const ChildEntry &e) { return less(k, e.key); });
    return std::prev(it)->childId;
}

// With children present the result is at least 1, so the keyless first child stays in front. In an
// empty node the new entry becomes that first child.
std::size_t IndexNode::childInsertPosition(const PropertyValue &key, KeyComparator less) const {
    if (children.empty())
        return 0;
    auto it = std::lower_bound(children.begin() + 1, children.end(), key,
                               [less](const ChildEntry &e, const PropertyValue &k) { return less(e.key, k); });
    return static_cast<std::size_t>(it - children.begin());
}

void IndexNode::addChild(ChildEntry entry, KeyComparator less) {
    if (isLeaf())
        throw std::logic_error("Children can only be added to internal nodes.");
    const std::size_t at = childInsertPosition(entry.key, less);
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
}

bool IndexNode::wouldOverflow(const PropertyValue &separator) const {
    if (isLeaf())
        return false;
    // The 8 bytes are the first child's id, which has no separator.
    std::uint64_t size = 8 + IndexNodeCodec::separatorSize(separator);
    for (std::size_t i = 1; i < children.size(); ++i)
        size += IndexNodeCodec::separatorSize(children[i].key);
    return size > IndexNodeCodec::kCapacity;
}

std::size_t IndexNode::lowerBound(const PropertyValue &key, KeyComparator less) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [less](const KeyEntry &e, const PropertyValue &k) { return less(e.key, k); });
    return static_cast<std::size_t>(it - entries.begin());
}

const KeyEntry *IndexNode::findEntry(const PropertyValue &key, KeyComparator less) const {
    const std::size_t at = lowerBound(key, less);
    // The lower bound is not less than key, so when key is not less than it either, the two are
    // equal.
    if (at < entries.size() && !less(key, entries[at].key))
        return &entries[at];
    return nullptr;
}

IndexNode::InsertOutcome IndexNode::insertKey(const PropertyValue &key, std::int64_t value, KeyComparator less) {
    if (!isLeaf())
        throw std::logic_error("Keys can only be inserted into leaf nodes.");
    const std::size_t at = lowerBound(key, less);
    if (at < entries.size() && !less(key, entries[at].key)) {
        KeyEntry &entry = entries[at];
        // Returns before anything is modified, so Unchanged means the node needs no write for this
        // call.
        if (entry.membership.contains(entry.values, value))
            return InsertOutcome::Unchanged;
        entry.values.push_back(value);
        entry.membership.added(value);
        // Tells encodeLeaf that an existing id chain no longer matches the list and has to be
        // replaced.
        entry.valuesChanged = true;
    } else {
        KeyEntry entry;
        entry.key = key;
        entry.values.push_back(value);
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    }
    return payloadSize() > IndexNodeCodec::kCapacity ? InsertOutcome::Overflow : InsertOutcome::Inserted;
}

bool IndexNode::removeValue(const PropertyValue &key, std::int64_t value, KeyComparator less,
                            std::vector<std::int64_t> &dropChains) {
    if (!isLeaf())
        throw std::logic_error("Entries can only be retrieved from leaf nodes.");
    const std::size_t at = lowerBound(key, less);
    if (at >= entries.size() || less(key, entries[at].key))
        return false;
    KeyEntry &entry = entries[at];
    const auto end = std::remove(entry.values.begin(), entry.values.end(), value);
    if (end == entry.values.end())
        return false;
    entry.values.erase(end, entry.values.end());
    entry.valuesChanged = true;
    // The lookup set may still contain the removed id, and contains would then report it as
    // present.
    entry.membership.reset();
    if (entry.values.empty()) {
        // The chains are only reported here, as this method has no ChainStore to remove them with.
        // An entry that keeps some ids keeps its chain id until encodeLeaf replaces or drops the
        // chain.
        if (entry.valuesBlobId != 0)
            dropChains.push_back(entry.valuesBlobId);
        if (entry.keyBlobId != 0)
            dropChains.push_back(entry.keyBlobId);
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return true;
}

} // namespace graph::query::indexes
