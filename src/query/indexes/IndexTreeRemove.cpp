// IndexTreeManager: removal, rebalancing and dropping a tree.
#include "query/indexes/IndexTreeManager.hpp"
#include "query/indexes/IndexTreeWriteScope.hpp"

#include <deque>
#include <stdexcept>
#include <string>

namespace graph::query::indexes {

namespace {

// A sibling that passes the 0.4 test but not the stricter 0.5 one is not asked to lend; merging
// with it is tried instead.
constexpr double kUnderflowFraction = 0.4;
constexpr double kLendFraction = 0.5;

bool fits(std::uint64_t size) { return size <= IndexNodeCodec::kCapacity; }

} // namespace

bool IndexTreeManager::remove(std::int64_t &rootId, const PropertyValue &key, std::int64_t value) {
    if (rootId == 0)
        return false;
    // Comparing the key with itself throws std::bad_variant_access for a key of the wrong type,
    // before the lock is taken or the tree touched.
    less_(key, key);
    WriteScope scope(*this);
    NodePtr leaf = findLeaf(rootId, key);
    std::vector<std::int64_t> dropped;
    if (!leaf->removeValue(key, value, less_, dropped))
        return false;
    markDirty(leaf);
    for (std::int64_t head : dropped)
        dropChain(head);
    // A list going from five ids (spilled, 8 bytes) to four (inline, 32 bytes)
    // grows its entry, which can overflow a full leaf: split it like an insert.
    if (leaf->payloadSize() > IndexNodeCodec::kCapacity)
        splitLeaf(leaf, rootId);
    else if (leaf->isUnderflow(kUnderflowFraction))
        rebalance(leaf, rootId);
    return true;
}

// Repairs one underfull node, or shortens the tree at the root. A merge takes an entry from the
// parent and may call back here for it, so a repair can climb level by level up to the root.
void IndexTreeManager::rebalance(const NodePtr &node, std::int64_t &root) {
    if (node->record.parentId == 0) {
        // The root has no minimum fill. An internal root with one child only adds a level, so the
        // child takes over and root follows it; a leaf root stays, even when empty.
        if (!node->isLeaf() && node->children.size() == 1) {
            NodePtr child = childOf(*node, node->children.front().childId);
            child->record.parentId = 0;
            markDirty(child);
            root = child->id();
            node->children.clear();
            deleteNode(node);
        }
        return;
    }
    NodePtr parent = parentOf(*node);
    auto &children = parent->children;
    std::size_t position = children.size();
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i].childId == node->id())
            position = i;
    if (position == children.size())
        throw std::runtime_error("Corrupt index tree: node " + std::to_string(node->id()) +
                                 " is not a child of its parent " + std::to_string(parent->id()));
    NodePtr left = position > 0 ? childOf(*parent, children[position - 1].childId) : nullptr;
    NodePtr right = position + 1 < children.size() ? childOf(*parent, children[position + 1].childId) : nullptr;

    // First choice that fits; when none does the node stays underfull, which
    // costs space but keeps every invariant.
    if (right && !right->isUnderflow(kLendFraction) && borrowFromSibling(node, right, parent, position, false))
        return;
    if (left && !left->isUnderflow(kLendFraction) && borrowFromSibling(node, left, parent, position, true))
        return;
    if (right && mergeNodes(node, right, parent, position + 1, root))
        return;
    // The right-hand node of a pair is the one absorbed, so here node itself disappears and its
    // own position is passed. A refusal is ignored.
    if (left)
        mergeNodes(left, node, parent, position, root);
}

// Moves a single entry, so node may still be underfull afterwards. The size checks come before the
// first change, which lets a false return leave all three nodes as they were.
bool IndexTreeManager::borrowFromSibling(const NodePtr &node, const NodePtr &sibling, const NodePtr &parent,
                                         std::size_t position, bool fromLeft) {
    // The parent entry whose key separates node and sibling.
    ChildEntry &separator = parent->children[fromLeft ? position : position + 1];
    const std::uint64_t parentSize = parent->payloadSize();

    if (node->isLeaf()) {
        auto &lender = sibling->entries;
        if (lender.size() < 2)
            return false;
        KeyEntry &moved = fromLeft ? lender.back() : lender.front();
        // From the right, the sibling's next first key becomes the separator.
        const PropertyValue &newKey = fromLeft ? moved.key : lender[1].key;
        if (!fits(node->payloadSize() + IndexNodeCodec::entrySize(moved)) ||
            !fits(parentSize - IndexNodeCodec::separatorSize(separator.key) + IndexNodeCodec::separatorSize(newKey)))
            return false;
        if (fromLeft) {
            node->entries.insert(node->entries.begin(), std::move(moved));
            lender.pop_back();
        } else {
            node->entries.push_back(std::move(moved));
            lender.erase(lender.begin());
        }
        dropChain(separator.keyBlobId);
        separator.keyBlobId = 0;
        // Read again from the leaves, because newKey refers into lender, whose elements have since
        // been moved or removed.
        separator.key = fromLeft ? node->entries.front().key : lender.front().key;
    } else {
        auto &lender = sibling->children;
        if (lender.size() < 2)
            return false;
        // The separator comes down into node; the key next to the moving child goes up.
        const ChildEntry &rising = fromLeft ? lender.back() : lender[1];
        if (!fits(node->payloadSize() + IndexNodeCodec::separatorSize(separator.key)) ||
            !fits(parentSize - IndexNodeCodec::separatorSize(separator.key) +
                  IndexNodeCodec::separatorSize(rising.key)))
            return false;
        ChildEntry down;
        down.key = std::move(separator.key);
        // A blob id travels with its key, so the chain changes owner and is not dropped, unlike
        // the leaf case, where the old separator key disappears.
        down.keyBlobId = separator.keyBlobId;
        std::int64_t movedChild;
        if (fromLeft) {
            movedChild = lender.back().childId;
            separator.key = std::move(lender.back().key);
            separator.keyBlobId = lender.back().keyBlobId;
            lender.pop_back();
            down.childId = node->children.front().childId;
            node->children.front().childId = movedChild;
            node->children.insert(node->children.begin() + 1, std::move(down));
        } else {
            // With node [A, k B], separator s and right sibling [C, r D, t E], node becomes [A, k
            // B, s C], the separator r and the sibling [D, t E].
            movedChild = lender.front().childId;
            separator.key = std::move(lender[1].key);
            separator.keyBlobId = lender[1].keyBlobId;
            lender.erase(lender.begin());
            // A first child carries no key. The separator now owns the chain, and a blob id left
            // here would make dropTree drop it through both entries.
            lender.front().key = PropertyValue();
            lender.front().keyBlobId = 0;
            down.childId = movedChild;
            node->children.push_back(std::move(down));
        }
        NodePtr child = childOf(*node, movedChild);
        child->record.parentId = node->id();
        markDirty(child);
    }
    markDirty(parent);
    markDirty(node);
    markDirty(sibling);
    return true;
}

bool IndexTreeManager::mergeNodes(const NodePtr &left, const NodePtr &right, const NodePtr &parent,
                                  std::size_t rightPosition, std::int64_t &root) {
    ChildEntry &separator = parent->children[rightPosition];
    if (left->isLeaf()) {
        // The separator between two leaves only guides the search, so a merge discards it and its
        // size is not counted.
        if (!fits(left->payloadSize() + right->payloadSize()))
            return false;
        for (KeyEntry &entry : right->entries)
            left->entries.push_back(std::move(entry));
        // Takes right out of the leaf list in both directions; when right was the last leaf, left
        // becomes the end.
        left->record.nextLeafId = right->record.nextLeafId;
        if (right->record.nextLeafId != 0) {
            NodePtr after = fetch(right->record.nextLeafId);
            after->record.prevLeafId = left->id();
            markDirty(after);
        }
        dropChain(separator.keyBlobId);
    } else {
        if (right->children.empty())
            throw std::runtime_error("Corrupt index tree: internal node " + std::to_string(right->id()) +
                                     " has no children");
        if (!fits(left->payloadSize() + IndexNodeCodec::separatorSize(separator.key) + right->payloadSize() - 8))
            return false;
        // The separator comes down as the key of the right node's first child.
        ChildEntry down;
        down.key = std::move(separator.key);
        down.keyBlobId = separator.keyBlobId;
        down.childId = right->children.front().childId;
        // With left [A, k B], separator s and right [C, t D], right first becomes [s C, t D], and
        // appending then gives left [A, k B, s C, t D].
        right->children.front() = std::move(down);
        for (ChildEntry &child : right->children) {
            NodePtr moved = childOf(*right, child.childId);
            moved->record.parentId = left->id();
            markDirty(moved);
            left->children.push_back(std::move(child));
        }
    }
    parent->children.erase(parent->children.begin() + static_cast<std::ptrdiff_t>(rightPosition));
    right->entries.clear();
    right->children.clear();
    deleteNode(right);
    markDirty(parent);
    markDirty(left);
    // A root is passed on however full it is, since rebalance is what detects a single remaining
    // child. It may delete parent, so this comes last.
    if (parent->record.parentId == 0 || parent->isUnderflow(kUnderflowFraction))
        rebalance(parent, root);
    return true;
}

// Walks the tree with a queue, not recursion. A node's children are queued and its chains dropped
// before the node is deleted, because their ids are read from it.
void IndexTreeManager::dropTree(std::int64_t rootId) {
    if (rootId == 0)
        return;
    WriteScope scope(*this);
    std::deque<std::int64_t> work{rootId};
    std::unordered_set<std::int64_t> seen;
    while (!work.empty()) {
        const std::int64_t id = work.front();
        work.pop_front();
        // A damaged tree may name a node twice; each is dropped once.
        if (!seen.insert(id).second)
            continue;
        NodePtr node = tryFetch(id);
        // A missing node ends only its own branch; the rest of the queue is still dropped.
        if (!node)
            continue;
        if (node->isLeaf()) {
            for (const KeyEntry &entry : node->entries) {
                dropChain(entry.keyBlobId);
                dropChain(entry.valuesBlobId);
            }
        } else {
            for (const ChildEntry &child : node->children) {
                dropChain(child.keyBlobId);
                work.push_back(child.childId);
            }
        }
        deleteNode(node);
    }
}

} // namespace graph::query::indexes
