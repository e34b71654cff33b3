// IndexTreeManager: insertion, node splits and bulk insertion.
#include "query/indexes/IndexTreeManager.hpp"
#include "query/indexes/IndexTreeWriteScope.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <numeric>
#include <stdexcept>

namespace graph::query::indexes {

namespace {

// Bulk-built leaves stop here, leaving room for later single inserts.
constexpr std::uint64_t kBulkFillLimit = 184;

// The cut closest to the middle (first index of the right part) for which
// both parts fit; sizeOf(from, to) gives the encoded size of a part.
template <typename SizeOf>
std::size_t chooseCut(std::size_t count, std::size_t lowest, std::size_t highest, SizeOf sizeOf) {
    // Works outward from the middle, lower candidate first. With count 5 and bounds 1 to 4 the
    // middle is 2, so the cuts are tried in the order 2, 1, 3, 4. The result is the most even
    // split by number of entries, not by bytes.
    const std::size_t middle = std::clamp(count / 2, lowest, highest);
    for (std::size_t distance = 0; distance <= count; ++distance) {
        // The min keeps the unsigned subtraction from wrapping once distance passes middle; the
        // repeated 0 this yields is below both callers' lowest bound of 1 and is skipped.
        for (std::size_t cut : {middle - std::min(distance, middle), middle + distance}) {
            if (cut < lowest || cut > highest)
                continue;
            if (sizeOf(0, cut) <= IndexNodeCodec::kCapacity && sizeOf(cut, count) <= IndexNodeCodec::kCapacity)
                return cut;
        }
    }
    throw std::runtime_error("FATAL: Index node cannot be split into two fitting halves.");
}

} // namespace

// Returns the root the caller has to keep from now on: a new id when rootId was 0 or when splits
// reached the top, otherwise rootId itself.
std::int64_t IndexTreeManager::insert(std::int64_t rootId, const PropertyValue &key, std::int64_t value) {
    less_(key, key); // a key of another type fails here, before anything changes
    WriteScope scope(*this);
    std::int64_t root = rootId != 0 ? rootId : createNode(Index::kLeaf)->id();
    NodePtr leaf = findLeaf(root, key);
    switch (leaf->insertKey(key, value, less_)) {
    case IndexNode::InsertOutcome::Unchanged:
        break;
    case IndexNode::InsertOutcome::Inserted:
        markDirty(leaf);
        break;
    // The leaf already holds the new key or id here and is too large to encode, so it has to be
    // split before the write scope ends and may write it back.
    case IndexNode::InsertOutcome::Overflow:
        markDirty(leaf);
        splitLeaf(leaf, root);
        break;
    }
    return root;
}

// Moves the upper part of an overfull leaf into a new right neighbour, links it into the leaf
// chain and hands its first key to the parent. At most 69 bytes go to one entry (1 flag, 32 key, 4
// count, 4 ids of 8), so exceeding 205 takes at least three entries and a cut always has something
// on both sides.
void IndexTreeManager::splitLeaf(const NodePtr &leaf, std::int64_t &root) {
    auto &entries = leaf->entries;
    std::vector<std::uint64_t> sizes(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        sizes[i] = IndexNodeCodec::entrySize(entries[i]);
    // The bounds 1 and size - 1 keep both parts non-empty; reading the right part's first key
    // below depends on that.
    const std::size_t cut = chooseCut(entries.size(), 1, entries.size() - 1, [&](std::size_t from, std::size_t to) {
        return std::accumulate(sizes.begin() + static_cast<std::ptrdiff_t>(from),
                               sizes.begin() + static_cast<std::ptrdiff_t>(to), std::uint64_t{0});
    });

    NodePtr right = createNode(Index::kLeaf);
    // Moving carries the blob ids along, so spilled keys and id lists keep their chains and are
    // not written anew for the new leaf.
    right->entries.assign(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(cut)),
                          std::make_move_iterator(entries.end()));
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(cut), entries.end());

    // The new leaf has to take over the old successor before the left leaf's link is overwritten:
    // A to C becomes A to right to C, with C's back link corrected in between.
    right->record.nextLeafId = leaf->record.nextLeafId;
    right->record.prevLeafId = leaf->id();
    if (leaf->record.nextLeafId != 0) {
        NodePtr next = fetch(leaf->record.nextLeafId);
        next->record.prevLeafId = right->id();
        markDirty(next);
    }
    leaf->record.nextLeafId = right->id();
    right->record.parentId = leaf->record.parentId;
    markDirty(leaf);
    markDirty(right);

    // The key is copied because the leaf level keeps every key. The separator's keyBlobId stays 0,
    // so a long key gets a chain of its own in the parent instead of sharing the leaf's.
    ChildEntry separator;
    separator.key = right->entries.front().key;
    insertIntoParent(leaf, std::move(separator), right, root);
}

void IndexTreeManager::insertIntoParent(const NodePtr &left, ChildEntry separator, const NodePtr &right,
                                        std::int64_t &root) {
    // Keys from the separator upwards are found in the right node, so the separator always points
    // there, while left keeps the place it already has in the parent.
    separator.childId = right->id();
    // A parent id of 0 marks the root. A new root is put above both halves, one level higher, with
    // left as its keyless first child; this is the one place where the tree grows in height and
    // root changes.
    if (left->record.parentId == 0) {
        NodePtr top = createNode(0);
        top->record.level = static_cast<std::uint8_t>(left->record.level + 1);
        left->record.parentId = top->id();
        right->record.parentId = top->id();
        ChildEntry first;
        first.childId = left->id();
        top->children.push_back(std::move(first));
        top->children.push_back(std::move(separator));
        markDirty(left);
        markDirty(right);
        markDirty(top);
        root = top->id();
        return;
    }

    NodePtr parent = parentOf(*left);
    right->record.parentId = parent->id();
    markDirty(right);
    // Asked before adding, so a parent with enough room is changed in place and the climb ends
    // here.
    if (!parent->wouldOverflow(separator.key)) {
        parent->addChild(std::move(separator), less_);
        markDirty(parent);
        return;
    }

    auto &children = parent->children;
    // The parent is allowed to exceed its capacity in memory for a moment, so that the cut can be
    // chosen with the new separator in its final position.
    const std::size_t at = parent->childInsertPosition(separator.key, less_);
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), std::move(separator));
    // Child `cut` becomes the new node's keyless first child; its separator moves up.
    const std::size_t count = children.size();
    // A part costs 8 bytes for its keyless first child plus each further separator. With 5
    // children cut at 2, the left part counts separator 1 and the right part separators 3 and 4;
    // separator 2 is counted in neither because it moves up.
    const std::size_t cut = chooseCut(count, 1, count - 1, [&](std::size_t from, std::size_t to) {
        std::uint64_t size = 8;
        for (std::size_t i = from + 1; i < to; ++i)
            size += IndexNodeCodec::separatorSize(children[i].key);
        return size;
    });

    // The key leaves together with its chain head, so exactly one node goes on naming that chain.
    // The child it belonged to becomes the sibling's first entry without a key or blob id.
    ChildEntry up;
    up.key = std::move(children[cut].key);
    up.keyBlobId = children[cut].keyBlobId;
    NodePtr sibling = createNode(0);
    sibling->record.level = parent->record.level;
    sibling->record.parentId = parent->record.parentId;
    ChildEntry first;
    first.childId = children[cut].childId;
    sibling->children.push_back(std::move(first));
    for (std::size_t i = cut + 1; i < count; ++i)
        sibling->children.push_back(std::move(children[i]));
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(cut), children.end());

    // Each moved child must name its new parent, or a later split below it would climb into the
    // wrong node. This also corrects left or right if they were among those moved; childOf checks
    // levels, so the sibling's level has to be set by now.
    for (const ChildEntry &child : sibling->children) {
        NodePtr moved = childOf(*sibling, child.childId);
        moved->record.parentId = sibling->id();
        markDirty(moved);
    }
    markDirty(parent);
    markDirty(sibling);
    // Repeats one level up with the middle key, until a parent has room or a new root is made.
    insertIntoParent(parent, std::move(up), sibling, root);
}

// Turns unordered pairs into entries with strictly ascending keys, each with ascending ids and no
// duplicates: (b,7), (a,3), (b,2), (b,7) gives a with 3 and b with 2 and 7. Indexes are sorted
// instead of pairs, which leaves the input untouched.
std::vector<KeyEntry> IndexTreeManager::buildSortedEntries(const KeyIdPairs &pairs) const {
    std::vector<std::size_t> order(pairs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const KeyComparator less = less_;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (less(pairs[a].first, pairs[b].first))
            return true;
        if (less(pairs[b].first, pairs[a].first))
            return false;
        return pairs[a].second < pairs[b].second;
    });
    std::vector<KeyEntry> built;
    for (std::size_t i : order) {
        const auto &[key, id] = pairs[i];
        // In sorted order a key that is not greater than the last one must equal it, and a
        // repeated id can only be the one added last.
        if (!built.empty() && !less(built.back().key, key)) {
            if (built.back().values.back() != id)
                built.back().values.push_back(id);
            continue;
        }
        KeyEntry entry;
        entry.key = key;
        entry.values.push_back(id);
        built.push_back(std::move(entry));
    }
    return built;
}

std::int64_t IndexTreeManager::bulkInsert(std::int64_t rootId, const KeyIdPairs &pairs) {
    if (pairs.empty())
        return rootId;
    // Checks every key's type up front, so one bad pair rejects the whole batch before a node is
    // created or changed.
    for (const auto &pair : pairs)
        less_(pair.first, pair.first);
    WriteScope scope(*this);
    std::int64_t root = rootId != 0 ? rootId : createNode(Index::kLeaf)->id();

    std::vector<KeyEntry> built = buildSortedEntries(pairs);
    // Every entry is routed before any leaf changes: a leaf's split only touches
    // its own key range, so the routes of the other leaves stay valid.
    std::map<std::int64_t, std::vector<KeyEntry>> perLeaf;
    NodePtr leaf;
    for (KeyEntry &entry : built) {
        // Sorted input: a key not above the previous leaf's last key (or any key,
        // when that leaf is the last one) belongs to the same leaf.
        const bool stays = leaf && (leaf->record.nextLeafId == 0 ||
                                    (!leaf->entries.empty() && !less_(leaf->entries.back().key, entry.key)));
        if (!stays)
            leaf = findLeaf(root, entry.key);
        perLeaf[leaf->id()].push_back(std::move(entry));
    }
    for (auto &[id, incoming] : perLeaf)
        fillLeaf(fetch(id), std::move(incoming), root);
    return root;
}

// Merges two key-sorted lists into the leaf. If the result no longer fits, it is spread over as
// many new leaves as needed, each entered into the parent in turn.
void IndexTreeManager::fillLeaf(const NodePtr &leaf, std::vector<KeyEntry> incoming, std::int64_t &root) {
    std::vector<KeyEntry> merged;
    merged.reserve(leaf->entries.size() + incoming.size());
    auto stored = leaf->entries.begin();
    auto added = incoming.begin();
    while (stored != leaf->entries.end() || added != incoming.end()) {
        if (added == incoming.end() || (stored != leaf->entries.end() && less_(stored->key, added->key))) {
            merged.push_back(std::move(*stored++));
        } else if (stored == leaf->entries.end() || less_(added->key, stored->key)) {
            merged.push_back(std::move(*added++));
        } else {
            // Neither key is less, so they are equal and the id lists are united: 2, 5, 9 with 5,
            // 7 becomes 2, 5, 7, 9. The flag makes the encoder replace an existing id chain, and
            // the lookup set is dropped because it has not seen the ids added here.
            KeyEntry entry = std::move(*stored++);
            entry.values.insert(entry.values.end(), added->values.begin(), added->values.end());
            std::sort(entry.values.begin(), entry.values.end());
            entry.values.erase(std::unique(entry.values.begin(), entry.values.end()), entry.values.end());
            entry.valuesChanged = true;
            entry.membership.reset();
            merged.push_back(std::move(entry));
            ++added;
        }
    }
    leaf->entries.clear();
    markDirty(leaf);
    if (IndexNodeCodec::leafSize(merged) <= IndexNodeCodec::kCapacity) {
        leaf->entries = std::move(merged);
        return;
    }

    // Cut front to back into runs of at most kBulkFillLimit bytes (a run always
    // takes at least one entry); the first stays in the leaf, the others go to new
    // leaves linked after it.
    std::size_t next = 0;
    // Each call continues at next. With entries of 60 bytes a run ends after three (180), since a
    // fourth would make 240.
    auto takeRun = [&] {
        std::vector<KeyEntry> run;
        std::uint64_t size = 0;
        while (next < merged.size()) {
            const std::uint64_t entrySize = IndexNodeCodec::entrySize(merged[next]);
            if (!run.empty() && size + entrySize > kBulkFillLimit)
                break;
            size += entrySize;
            run.push_back(std::move(merged[next++]));
        }
        return run;
    };
    leaf->entries = takeRun();
    NodePtr previous = leaf;
    while (next < merged.size()) {
        std::vector<KeyEntry> run = takeRun();
        ChildEntry separator;
        // Copied before the run is moved into the new leaf.
        separator.key = run.front().key;
        NodePtr fresh = createNode(Index::kLeaf);
        fresh->record.parentId = previous->record.parentId;
        fresh->record.level = previous->record.level;
        fresh->entries = std::move(run);
        fresh->record.prevLeafId = previous->id();
        fresh->record.nextLeafId = previous->record.nextLeafId;
        if (previous->record.nextLeafId != 0) {
            NodePtr after = fetch(previous->record.nextLeafId);
            after->record.prevLeafId = fresh->id();
            markDirty(after);
        }
        previous->record.nextLeafId = fresh->id();
        markDirty(previous);
        markDirty(fresh);
        // Called once the new leaf is linked and in the cache, because a parent split fetches its
        // children by id. That split may also change previous's parent, which is why the next
        // round reads parentId from the node again.
        insertIntoParent(previous, std::move(separator), fresh, root);
        previous = fresh;
    }
}

} // namespace graph::query::indexes
