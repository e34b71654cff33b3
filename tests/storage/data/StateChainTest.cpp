/*
 * Checks how named state values are stored, found by key, rewritten and removed. The state manager
 * maps a key to a head record; the value then sits either in a chain of state pieces starting at
 * that head or in a blob chain the head names. The tests look at the head and its pieces to see
 * which form was chosen, and read the map back through the key. They also cover refused keys,
 * writes that change nothing, and chains with broken links.
 */
#include "BlobChainFixture.hpp"

#include "storage/data/StateChainManager.hpp"
#include "storage/data/StateManager.hpp"
#include "storage/format/PropertyMapSerialization.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace graph::storage::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Gives access to both levels: states() works by key and whole map, stateChains() by the head's
// identifier and its pieces.
class StateChainTest : public OpenStorageTest {
protected:
    StateManager &states() { return *dm().getStateManager(); }
    StateChainManager &stateChains() { return *dm().getStateChainManager(); }
};

// One string field whose serialized map takes exactly `size` bytes.
PropertyMap mapOfSize(std::size_t size) { return {{"v", PropertyValue(std::string(size - 14, 'm'))}}; }

// The key is part of the head record itself, so it can be read back from there in either form.
TEST_F(StateChainTest, ValuesUpTo4096BytesStayInStatePiecesLargerOnesAreCompressed) {
    struct Row {
        std::size_t serialized;
        bool compress;
        std::size_t pieces; // 0: the value lives in a blob chain
    };
    // One piece holds 151 bytes, so 152 need two. 4096 bytes fill 27 pieces with 4077 and leave 19
    // for the 28th. One byte more moves the value to a blob chain, and the compress flag does so
    // at any size, here 20 bytes.
    const Row rows[] = {{4, false, 1},     {151, false, 1},  {152, false, 2},
                        {4096, false, 28}, {4097, false, 0}, {20, true, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.serialized << (row.compress ? " compressed" : ""));
        const std::string key = "state." + std::to_string(row.serialized) + (row.compress ? "z" : "");
        // mapOfSize needs at least 14 bytes, since size - 14 is unsigned and would wrap round for
        // 4. The 4-byte row is therefore the empty map, just its count.
        const PropertyMap map = row.serialized == 4 ? PropertyMap{} : mapOfSize(row.serialized);
        ASSERT_EQ(serializePropertyMap(map).size(), row.serialized);
        states().setStateProperties(key, map, row.compress);
        const State head = states().findStateByKey(key);
        ASSERT_NE(head.id, 0);
        EXPECT_EQ(head.getKey(), key);
        if (row.pieces == 0) {
            // With a blob chain the head remains as the entry for the key, but carries no data and
            // links to no further piece.
            EXPECT_NE(head.blobHeadId, 0);
            EXPECT_EQ(head.dataSize, 0u);
            EXPECT_EQ(head.nextChunkId, 0);
        } else {
            EXPECT_EQ(head.blobHeadId, 0);
            EXPECT_EQ(stateChains().collectChainIds(head.id).size(), row.pieces);
        }
        EXPECT_EQ(states().getStateProperties(key), map);
    }
}

TEST_F(StateChainTest, KeysAreFoundAgainAfterReopen) {
    const PropertyMap plain{{"root", PropertyValue(std::int64_t{77})}};
    // Above 4096 bytes, so this value takes the blob chain although compression is not asked for;
    // the reopen thus covers both forms.
    const PropertyMap large = mapOfSize(9000);
    states().setStateProperties("sys.config", plain, false);
    states().setStateProperties("node.index.property.string_roots", large, false);
    states().setStateProperties("gone", plain, false);
    // Removed before the first save, so the name must not come back from the file.
    states().removeState("gone");
    save();
    reopen();
    EXPECT_EQ(states().getStateProperties("sys.config"), plain);
    EXPECT_EQ(states().getStateProperties("node.index.property.string_roots"), large);
    EXPECT_TRUE(states().getStateProperties("gone").empty());
    EXPECT_EQ(states().findStateByKey("gone").id, 0);
    // Removing an unknown key must pass without an exception.
    states().removeState("never there");
}

TEST_F(StateChainTest, RewritingKeepsTheHeadAndEqualValuesWriteNothing) {
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        const std::string key = compress ? "k.z" : "k.p";
        states().setStateProperties(key, mapOfSize(400), compress);
        const State head = states().findStateByKey(key);
        // 400 bytes take three pieces, so index 1 exists for the comparison below. In the
        // compressed round the list goes unused.
        const auto firstPieces = stateChains().collectChainIds(head.id);
        // Leaves nothing pending, so the next check sees the repeated write alone.
        save();
        states().setStateProperties(key, mapOfSize(400), compress);
        EXPECT_FALSE(dm().hasUnsavedChanges()) << "equal bytes write nothing";

        states().setStateProperties(key, mapOfSize(500), compress);
        const State rewritten = states().findStateByKey(key);
        // The head keeps its identifier while what hangs behind it is replaced: the later pieces
        // for a plain value, the blob chain for a compressed one.
        EXPECT_EQ(rewritten.id, head.id);
        EXPECT_EQ(states().getStateProperties(key), mapOfSize(500));
        if (!compress)
            EXPECT_NE(stateChains().collectChainIds(head.id)[1], firstPieces[1]);
        else
            EXPECT_EQ(dm().getBlob(head.blobHeadId).id, 0) << "the old blob chain is deleted";
    }
}

TEST_F(StateChainTest, KeyLengthLimitIs63Characters) {
    const std::string longest(63, 'k');
    states().setStateProperties(longest, {{"a", PropertyValue(true)}}, false);
    save();
    reopen();
    EXPECT_EQ(states().getStateProperties(longest), (PropertyMap{{"a", PropertyValue(true)}}));

    EXPECT_THAT([&] { states().setStateProperties(std::string(64, 'k'), {}, false); },
                ThrowsMessage<std::runtime_error>(StrEq("State key exceeds maximum length of 63 characters")));
    // An empty key and a key with a zero byte inside are refused too. The length 3 matters:
    // without it the string would end at the zero byte and be the valid key "a".
    EXPECT_THROW(states().setStateProperties("", {}, false), std::runtime_error);
    EXPECT_THROW(states().setStateProperties(std::string("a\0b", 3), {}, false), std::runtime_error);
    EXPECT_FALSE(dm().hasUnsavedChanges()) << "a refused key adds nothing";
}

TEST_F(StateChainTest, DamagedChainsAreReportedAndStillEnd) {
    // The damage function edits copies of the pieces in chain order; the message is the part of
    // the error text that tells the cases apart.
    struct Row {
        const char *name;
        std::function<void(std::vector<State> &)> damage;
        std::string message;
    };
    const Row rows[] = {
        {"wrong position", [](auto &r) { r[1].chunkIndex = 3; }, "Chain position mismatch"},
        {"last piece points at the head", [](auto &r) { r.back().nextChunkId = r[0].id; },
         "Circular reference detected"},
        {"link to a missing piece", [](auto &r) { r[1].nextChunkId = 987654; }, "State chain corrupted"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string key = std::string("damaged.") + row.name;
        states().setStateProperties(key, mapOfSize(400), false);
        std::vector<State> records;
        // The identifiers are collected while the chain is still intact, as the links are what the
        // walk follows.
        for (std::int64_t id : stateChains().collectChainIds(states().findStateByKey(key).id))
            records.push_back(dm().getStateEntity(id));
        // 400 bytes at 151 a piece make three, so r[1] is the middle piece and r.back() is r[2].
        // The edits above depend on that.
        ASSERT_EQ(records.size(), 3u);
        row.damage(records);
        for (auto &record : records)
            dm().updateStateEntity(record);
        // The piece that points back at the head would make a plain walk run for ever, so it has
        // to be noticed and reported.
        EXPECT_THAT([&] { states().getStateProperties(key); },
                    ThrowsMessage<std::runtime_error>(HasSubstr(row.message)));
        // A damaged value is replaced by a write, never merged with.
        states().setStateProperties(key, mapOfSize(300), false);
        EXPECT_EQ(states().getStateProperties(key), mapOfSize(300));
        // Removal must also work on a key whose chain was damaged and then overwritten.
        states().removeState(key);
        EXPECT_EQ(states().findStateByKey(key).id, 0);
    }
}

} // namespace
} // namespace graph::storage::testing
