/*
 * Supplies index tree tests with a database file that can be closed and reopened, and with a
 * checker that walks a stored tree from its root. IndexTreeTest makes the trees and keeps them
 * until close; inspectTree has a tree write its held nodes, then reads the records through the
 * DataManager and decodes them with StoredChains. The walk reports broken rules as test failures
 * and collects what it saw in a TreeDump for the test to compare.
 */
#pragma once

#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

#include "query/indexes/IndexNodeCodec.hpp"
#include "query/indexes/IndexTreeManager.hpp"
#include "storage/FileStorage.hpp"
#include "storage/data/BlobManager.hpp"
#include "storage/data/DataManager.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace graph::query::indexes::testing {

// Chains through a DataManager's blob manager, for reading stored nodes.
class StoredChains final : public ChainStore {
public:
    explicit StoredChains(storage::DataManager &data) : data_(data) {}
    std::string read(std::int64_t headId) override { return data_.getBlobManager()->readBlobChain(headId); }
    std::int64_t create(std::int64_t owner, const std::string &bytes) override {
        // A chain is known by the id of its first blob, which is what read and remove take.
        return data_.getBlobManager()->createBlobChain(owner, 4, bytes).front().id;
    }
    void remove(std::int64_t headId) override { data_.getBlobManager()->deleteBlobChain(headId); }

private:
    // Not owned; the DataManager has to outlive this object.
    storage::DataManager &data_;
};

// What a tree holds, read from its stored records, and where it lives.
struct TreeDump {
    std::vector<std::pair<PropertyValue, std::vector<std::int64_t>>> entries; // in key order
    std::set<std::int64_t> nodes;
    // Heads of spilled keys, separators and id lists; inline ones add nothing.
    std::set<std::int64_t> chains;
    // 0 for no tree, 1 for a root that is itself a leaf.
    int depth = 0;
};

// Reads a tree's records through the DataManager (after the manager wrote what
// it holds) and checks every structural invariant: levels, parent links,
// separator ranges, key order, no empty non-root leaf, payload within capacity,
// and the leaf chain matching the in-order leaves in both directions.
inline TreeDump inspectTree(storage::DataManager &data, IndexTreeManager &tree, std::int64_t rootId) {
    tree.writePending();
    TreeDump dump;
    StoredChains chains(data);
    const KeyComparator less = makeComparator(tree.getKeyType());
    std::vector<std::int64_t> leaves;
    const PropertyValue none;

    // Callers up the recursion still hold pointers to earlier bounds while deeper calls append; a
    // growing vector would move its elements and leave those pointers dangling.
    std::deque<PropertyValue> keep; // separator bounds; a deque keeps them in place
    // Returns the height of the subtree, 1 for a leaf. A lambda cannot name itself, so it is
    // passed in as self. low and high are the separators around the subtree, null on the tree's
    // outer edges. expectedLevel is -1 for the root, whose level is taken as given.
    auto visit = [&](auto &self, std::int64_t id, std::int64_t parent, const PropertyValue *low,
                     const PropertyValue *high, int expectedLevel) -> int {
        const Index node = data.getIndexEntity(id);
        // EXPECT is used throughout because gtest's fatal ASSERT macros return without a value,
        // and this lambda returns an int.
        EXPECT_EQ(node.id, id) << "missing node";
        EXPECT_TRUE(node.active);
        EXPECT_EQ(node.parentId, parent) << "parent link of " << id;
        EXPECT_LE(node.dataLength, IndexNodeCodec::kCapacity);
        if (expectedLevel >= 0) {
            EXPECT_EQ(node.level, expectedLevel) << "level of " << id;
        }
        EXPECT_TRUE(dump.nodes.insert(id).second) << "node reached twice: " << id;
        // The range is half open: a key equal to the low separator belongs here, one equal to the
        // high separator belongs to the next child.
        auto inRange = [&](const PropertyValue &key) {
            if (low) {
                EXPECT_FALSE(less(key, *low)) << "key below its separator in " << id;
            }
            if (high) {
                EXPECT_TRUE(less(key, *high)) << "key not below the next separator in " << id;
            }
        };
        if (node.nodeKind == Index::kLeaf) {
            auto entries = IndexNodeCodec::decodeLeaf(node, chains);
            // A tree without entries may still have a root leaf, so emptiness is an error just for
            // leaves with a parent.
            if (parent != 0) {
                EXPECT_FALSE(entries.empty()) << "empty non-root leaf " << id;
            }
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (i > 0) {
                    EXPECT_TRUE(less(entries[i - 1].key, entries[i].key)) << "leaf order in " << id;
                }
                EXPECT_FALSE(entries[i].values.empty());
                inRange(entries[i].key);
                if (entries[i].keyBlobId)
                    dump.chains.insert(entries[i].keyBlobId);
                if (entries[i].valuesBlobId)
                    dump.chains.insert(entries[i].valuesBlobId);
                dump.entries.emplace_back(entries[i].key, entries[i].values);
            }
            // Children are visited left to right, so this list ends up in key order for the link
            // check after the walk.
            leaves.push_back(id);
            return 1;
        }
        auto children = IndexNodeCodec::decodeInternal(node, chains);
        EXPECT_FALSE(children.empty()) << "internal node without children " << id;
        int depth = -1;
        for (std::size_t i = 0; i < children.size(); ++i) {
            // Child 0 has no separator of its own, so the first pair to compare is 1 and 2.
            if (i > 1) {
                EXPECT_TRUE(less(children[i - 1].key, children[i].key)) << "separator order in " << id;
            }
            if (i > 0) {
                inRange(children[i].key);
                if (children[i].keyBlobId)
                    dump.chains.insert(children[i].keyBlobId);
            }
            // With separators 10 and 20, child 0 gets the inherited low and 10, child 1 gets 10
            // and 20, and child 2 gets 20 and the inherited high. The none values are fillers that
            // no bound points to.
            keep.push_back(i == 0 ? none : children[i].key);
            const PropertyValue *childLow = i == 0 ? low : &keep.back();
            keep.push_back(i + 1 < children.size() ? children[i + 1].key : none);
            const PropertyValue *childHigh = i + 1 < children.size() ? &keep.back() : high;
            const int d = self(self, children[i].childId, id, childLow, childHigh, node.level - 1);
            // depth is -1 until the first child returns; after that each child's height must equal
            // the one before.
            if (depth >= 0) {
                EXPECT_EQ(d, depth) << "leaves at different depths under " << id;
            }
            depth = d;
        }
        return depth + 1;
    };
    if (rootId == 0)
        return dump;
    dump.depth = visit(visit, rootId, 0, nullptr, nullptr, -1);

    // For leaves 5 and 9, leaf 5 must have prev 0 and next 9, and leaf 9 prev 5 and next 0.
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const Index leaf = data.getIndexEntity(leaves[i]);
        EXPECT_EQ(leaf.prevLeafId, i == 0 ? 0 : leaves[i - 1]) << "prev link of " << leaves[i];
        EXPECT_EQ(leaf.nextLeafId, i + 1 == leaves.size() ? 0 : leaves[i + 1]) << "next link of " << leaves[i];
    }
    return dump;
}

// A database file opened through the store, reopened on demand.
class IndexTreeTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    void TearDown() override { close(); }

    void open() { db_.open(); }
    void close() {
        // The trees were built on this storage's DataManager, so the fixture drops its references
        // before the database closes. A test holding its own pointer still keeps that tree alive.
        trees_.clear();
        db_.close();
    }
    // The pending check has to come before close(), which empties trees_. Afterwards a test needs
    // makeTree again to work on the reopened file.
    void reopen() {
        storage_->save();
        // The save itself must have taken every node the trees held.
        for (const auto &tree : trees_) {
            EXPECT_FALSE(tree->hasPendingWrites());
        }
        close();
        open();
    }
    storage::DataManager &data() { return *storage_->getDataManager(); }
    std::shared_ptr<IndexTreeManager> makeTree(PropertyType keyType, std::int32_t indexType = 2) {
        auto tree = std::make_shared<IndexTreeManager>(storage_->getDataManager(), indexType, keyType);
        trees_.push_back(tree);
        return tree;
    }

    // Declaration order matters: db_ takes its path from dir_ and storage_ binds to a member of
    // db_. Destruction runs in reverse, so the trees go first and the directory last.
    graph::testing::TempDir dir_;
    graph::testing::TestDatabase db_{dir_.file("tree.db")};
    // The storage under the name the tests use; it follows db_ across reopens.
    std::shared_ptr<storage::FileStorage> &storage_ = db_.storage;
    std::vector<std::shared_ptr<IndexTreeManager>> trees_;
};

} // namespace graph::query::indexes::testing
