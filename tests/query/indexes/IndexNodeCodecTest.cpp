/*
 * Checks how index nodes are packed into a limited payload and unpacked again. Entries go through
 * encodeLeaf or encodeInternal, which move long keys and long id lists into chains of a ChainStore
 * and leave the chain head in the payload; decoding reads the same node and store back. The tests
 * share MemoryChains, whose counters and predictable heads show which chains were written, kept or
 * deleted. Expected sizes are worked out by hand, so a change to the record layout or the spill
 * limits has to be made here too.
 */
#include "query/indexes/IndexNodeCodec.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace graph::query::indexes {
namespace {

// Chains kept in memory, counting what the codec asks for.
class MemoryChains final : public ChainStore {
public:
    // An unknown head throws runtime_error, the type the damaged-node test expects when it empties
    // the map.
    std::string read(std::int64_t head) override {
        auto it = chains.find(head);
        if (it == chains.end())
            throw std::runtime_error("Head blob not found: " + std::to_string(head));
        return it->second;
    }
    // Ignores the owner and numbers heads 1000, 1001 and so on, so tests can name a chain by its
    // creation order. Heads start well above 0, the value that means "stored inline" in an entry.
    std::int64_t create(std::int64_t, const std::string &data) override {
        ++creates;
        chains[next] = data;
        return next++;
    }
    void remove(std::int64_t head) override {
        ++removes;
        chains.erase(head);
    }
    std::map<std::int64_t, std::string> chains;
    std::int64_t next = 1000;
    int creates = 0;
    int removes = 0;
};

KeyEntry entry(PropertyValue key, std::vector<std::int64_t> ids) {
    KeyEntry e;
    e.key = std::move(key);
    e.values = std::move(ids);
    return e;
}

Index leaf() { return Index(7, Index::kLeaf, 2); }
Index internal() { return Index(8, 0, 2); }

TEST(IndexNodeCodecTest, SpillsAtTheBoundarySizes) {
    struct Row {
        const char *name;
        KeyEntry e;
        bool keySpilled;
        bool idsSpilled;
        std::uint64_t size;
    };
    // A leaf entry is a flag byte, the key, a four-byte id count and the ids at eight bytes each.
    // An integer key takes 9 bytes, giving 14 before the ids. A string takes its length plus 5, so
    // 27 characters make 32 bytes and stay inline, while 28 make 33 and spill. A spilled key or id
    // list leaves an 8-byte chain head, hence 13 before the ids for a spilled key.
    Row rows[] = {
        {"27-byte string inline", entry(std::string(27, 'k'), {1}), false, false, 32 + 5 + 8},
        {"28-byte string spills", entry(std::string(28, 'k'), {1}), true, false, 13 + 8},
        {"four ids inline", entry(std::int64_t{5}, {1, 2, 3, 4}), false, false, 14 + 32},
        {"five ids spill", entry(std::int64_t{5}, {1, 2, 3, 4, 5}), false, true, 14 + 8},
    };
    for (Row &row : rows) {
        MemoryChains chains;
        Index node = leaf();
        // Encoding writes chain heads into the entries, so it gets a copy and row.e stays as the
        // reference for the decoded result.
        std::vector<KeyEntry> entries{row.e};
        IndexNodeCodec::encodeLeaf(node, entries, chains);
        EXPECT_EQ(node.dataLength, row.size) << row.name;
        EXPECT_EQ(entries[0].keyBlobId != 0, row.keySpilled) << row.name;
        EXPECT_EQ(entries[0].valuesBlobId != 0, row.idsSpilled) << row.name;
        const auto back = IndexNodeCodec::decodeLeaf(node, chains);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_TRUE(back[0].key == row.e.key) << row.name;
        EXPECT_EQ(back[0].values, row.e.values) << row.name;
    }
}

TEST(IndexNodeCodecTest, ChainsFollowTheListAndUnchangedChainsAreNotRewritten) {
    MemoryChains chains;
    Index node = leaf();
    std::vector<KeyEntry> entries{entry(std::string(40, 'k'), {1, 2, 3, 4, 5})};
    IndexNodeCodec::encodeLeaf(node, entries, chains);
    ASSERT_EQ(chains.chains.size(), 2u);

    // Decoded entries carry their chain heads and no change mark, which lets the encoder keep both
    // chains.
    auto decoded = IndexNodeCodec::decodeLeaf(node, chains);
    IndexNodeCodec::encodeLeaf(node, decoded, chains);
    EXPECT_EQ(chains.creates, 2) << "re-encoding unchanged content writes no chain";
    EXPECT_EQ(chains.removes, 0);

    decoded[0].values.pop_back();
    // Marks the edited list as different from its stored chain; the unmarked key keeps its chain.
    decoded[0].valuesChanged = true;
    IndexNodeCodec::encodeLeaf(node, decoded, chains);
    EXPECT_EQ(decoded[0].valuesBlobId, 0) << "back to four ids: inline again";
    EXPECT_EQ(chains.chains.size(), 1u) << "the id chain is deleted, the key chain stays";
    EXPECT_EQ(node.dataLength, 13u + 32u);
}

TEST(IndexNodeCodecTest, CapacityLimits) {
    MemoryChains chains;
    std::vector<KeyEntry> nine, ten;
    for (int i = 0; i < 10; ++i)
        (i < 9 ? nine : ten).push_back(entry(std::int64_t{i}, {i}));
    ten.insert(ten.begin(), nine.begin(), nine.end());
    Index node = leaf();
    IndexNodeCodec::encodeLeaf(node, nine, chains);
    // Each entry is 14 + 8 = 22 bytes, so nine take 198 and ten would need 220.
    EXPECT_EQ(node.dataLength, 198u);
    // A refused encode has to leave payload and key count untouched, so this snapshot is compared
    // after the throw.
    const Index before = node;
    EXPECT_THROW(IndexNodeCodec::encodeLeaf(node, ten, chains), std::runtime_error);
    EXPECT_EQ(node.payload, before.payload);
    EXPECT_EQ(node.keyCount, 9u);

    // The first child has no separator, so its 8-byte id is all that is stored.
    std::vector<ChildEntry> children(1);
    children[0].childId = 1;
    Index inner = internal();
    IndexNodeCodec::encodeInternal(inner, children, chains);
    EXPECT_EQ(inner.childCount, 1u);
    EXPECT_EQ(inner.keyCount, 0u);
    EXPECT_EQ(inner.dataLength, 8u);
    // Each further child adds 18 bytes: a flag byte, a 9-byte integer separator and an 8-byte id.
    // Ten reach 188 and fit; the eleventh would need 206 and throws.
    for (int i = 1; i <= 11; ++i) {
        ChildEntry c;
        c.key = std::int64_t{i};
        c.childId = i + 1;
        children.push_back(c);
        if (i <= 10) {
            IndexNodeCodec::encodeInternal(inner, children, chains);
            EXPECT_EQ(inner.dataLength, 8u + 18u * static_cast<unsigned>(i));
        } else {
            EXPECT_THROW(IndexNodeCodec::encodeInternal(inner, children, chains), std::runtime_error);
        }
    }
    // Eleven ids are the first child plus the ten with separators, as left by the last successful
    // encode, not the refused one with twelve.
    EXPECT_EQ(IndexNodeCodec::inlineChildIds(inner).size(), 11u);
}

TEST(IndexNodeCodecTest, ReplaceChildId) {
    MemoryChains chains;
    std::vector<ChildEntry> children(3);
    children[0].childId = 11;
    children[1].key = std::string(40, 's'); // spilled separator
    children[1].childId = 12;
    children[2].key = "t";
    children[2].childId = 13;
    Index inner = internal();
    inner.nodeKind = 0;
    std::vector<ChildEntry> stringChildren = children;
    IndexNodeCodec::encodeInternal(inner, stringChildren, chains);
    const Index before = inner;
    EXPECT_FALSE(IndexNodeCodec::replaceChildId(inner, 99, 5));
    EXPECT_EQ(inner.payload, before.payload);
    EXPECT_TRUE(IndexNodeCodec::replaceChildId(inner, 13, 31));
    EXPECT_EQ(IndexNodeCodec::inlineChildIds(inner), (std::vector<std::int64_t>{11, 12, 31}));
    // replaceChildId gets no chain store, so the separator chain written by the encode, head 1000,
    // stays the only one.
    EXPECT_EQ(chains.creates, 1);
    EXPECT_EQ(IndexNodeCodec::inlineChainHeads(inner), (std::vector<std::int64_t>{1000}));
}

// The chains a leaf names, in payload order, found without reading them.
TEST(IndexNodeCodecTest, InlineChainHeadsOfALeaf) {
    MemoryChains chains;
    // In order: nothing spilled, key spilled, ids spilled, both spilled. So 1000 is the key of b,
    // 1001 the ids of c, and 1002 and 1003 the key and then the ids of d.
    std::vector<KeyEntry> entries{entry(std::string("a"), {1, 2}), entry(std::string(40, 'b'), {3}),
                                  entry(std::string("c"), {4, 5, 6, 7, 8}),
                                  entry(std::string(40, 'd'), {9, 10, 11, 12, 13})};
    Index node = leaf();
    IndexNodeCodec::encodeLeaf(node, entries, chains);
    EXPECT_EQ(IndexNodeCodec::inlineChainHeads(node), (std::vector<std::int64_t>{1000, 1001, 1002, 1003}));
    EXPECT_EQ(IndexNodeCodec::inlineChainHeads(leaf()), std::vector<std::int64_t>{});
}

// Damaged records give a clear error instead of a crash or an over-read.
TEST(IndexNodeCodecTest, RefusesDamagedNodes) {
    MemoryChains chains;
    Index good = leaf();
    // The six ids spill, so the first entry is 14 bytes plus a chain head and ends at byte 22. The
    // second starts there, with its count at bytes 32 to 35; the fixed offsets in the table below
    // rest on this.
    std::vector<KeyEntry> entries{entry(std::int64_t{1}, {1, 2, 3, 4, 5, 6}), entry(std::int64_t{2}, {7})};
    IndexNodeCodec::encodeLeaf(good, entries, chains);

    struct Damage {
        const char *name;
        void (*apply)(Index &, MemoryChains &);
    };
    // In the first entry byte 0 is the flags, byte 10 starts the id count and byte 14 starts the
    // chain head. Six ids need 48 chain bytes, so a chain cut to 40 must be refused, and so must a
    // count that disagrees with the chain.
    const Damage damages[] = {
        {"key count beyond data", [](Index &n, MemoryChains &) { n.keyCount = 3; }},
        {"huge key count", [](Index &n, MemoryChains &) { n.keyCount = 0xFFFFFFFF; }},
        {"data length short", [](Index &n, MemoryChains &) { n.dataLength -= 3; }},
        {"data length long", [](Index &n, MemoryChains &) { n.dataLength += 3; }},
        {"id count beyond data", [](Index &n, MemoryChains &) { n.payload[33] = 0x7F; }},
        {"unknown flags", [](Index &n, MemoryChains &) { n.payload[0] = 0x80; }},
        {"id chain missing", [](Index &, MemoryChains &c) { c.chains.clear(); }},
        {"id chain too short", [](Index &, MemoryChains &c) { c.chains.begin()->second.resize(40); }},
        {"id count lies about chain", [](Index &n, MemoryChains &) { n.payload[10] = 9; }},
        {"chain head zero", [](Index &n, MemoryChains &) { std::fill_n(n.payload.begin() + 14, 8, 0); }},
    };
    for (const Damage &d : damages) {
        // Fresh copies keep one case's damage out of the next.
        Index node = good;
        MemoryChains copy = chains;
        d.apply(node, copy);
        EXPECT_THROW(IndexNodeCodec::decodeLeaf(node, copy), std::runtime_error) << d.name;
    }

    Index inner = internal();
    // Eight bytes hold just the first child id, so two more children with separators cannot be
    // there.
    inner.childCount = 3;
    inner.keyCount = 2;
    inner.dataLength = 8;
    EXPECT_THROW(IndexNodeCodec::decodeInternal(inner, chains), std::runtime_error);
    // Decoding the wrong node kind gives logic_error, which a handler for runtime_error does not
    // catch, so it stays distinct from damaged data.
    EXPECT_THROW(IndexNodeCodec::decodeLeaf(inner, chains), std::logic_error);
    EXPECT_THROW(IndexNodeCodec::decodeInternal(good, chains), std::logic_error);
}

} // namespace
} // namespace graph::query::indexes
