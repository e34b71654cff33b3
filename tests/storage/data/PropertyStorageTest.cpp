/*
 * Checks where the properties of nodes and edges are kept and what happens to that storage as the
 * map grows, shrinks or is replaced. An entity holds a storage kind and one identifier, which
 * names either a Property record or the head of a blob chain. Each test writes through the
 * property manager or the data manager, then reads the entity again to see which storage it points
 * at and whether the former one is gone. Saving and reopening shows that the file gives the same
 * answer as memory. The last test checks the byte form on which the size limit depends.
 */
#include "BlobChainFixture.hpp"

#include "storage/data/PersistenceManager.hpp"
#include "storage/data/PropertyManager.hpp"
#include "storage/format/PropertyMapSerialization.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace graph::storage::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

class PropertyStorageTest : public OpenStorageTest {
protected:
    PropertyManager &pm() { return *dm().getPropertyManager(); }

    // Relies on addNode filling in node.id, which the property call then uses. An empty map skips
    // that call, so the node is left without property storage.
    std::int64_t nodeWith(const PropertyMap &properties) {
        Node node;
        dm().addNode(node);
        if (!properties.empty())
            pm().addNodeProperties(node.id, properties);
        return node.id;
    }
    // Returns a copy, so a Node taken earlier does not show later changes. The tests call this
    // again after each write to see the current storage kind and identifier.
    Node node(std::int64_t id) { return dm().getNode(id); }
};

// Each entry takes 8 bytes: 4 for the name's length, 2 for the name, 1 for the type tag and 1 for
// the value. With the 4-byte count in front, 29 entries make 4 + 29 * 8 = 236. Names run from "a0"
// to "c8" there; the fixed name length keeps the sum exact.
PropertyMap booleans(int count) { // two-character names
    PropertyMap map;
    for (int i = 0; i < count; ++i)
        map.emplace(std::string(1, static_cast<char>('a' + i / 10)) + std::to_string(i % 10),
                    PropertyValue(i % 2 == 0));
    return map;
}

// Each entry takes 14 bytes: 4 for the name's length, 1 for the name, 1 for the tag and 8 for the
// number. So 17 entries, "a" to "q", make 4 + 17 * 14 = 242. A count above 26 would run past the
// letters.
PropertyMap integers(int count) { // one-character names
    PropertyMap map;
    for (int i = 0; i < count; ++i)
        map.emplace(std::string(1, static_cast<char>('a' + i)), PropertyValue(std::int64_t{i} * 1000));
    return map;
}

// The choice of storage rests on the exact serialized size: 235 bytes fit a
// Property record's slot, 236 do not. The last two rows are maps a size
// estimate without type tags puts at 207 and 225 bytes.
TEST_F(PropertyStorageTest, MapsAroundTheRecordLimitLandInTheRightStorage) {
    struct Row {
        const char *name;
        PropertyMap map;
        std::size_t serialized;
        std::int32_t kind;
    };
    // A string entry costs 4 + name + 1 + 4 + text. For "s" with 221 characters that is 231, and
    // the 4-byte count brings it to 235; one more character tips it over. The small map is 4 + 16
    // + 16 = 36.
    const std::vector<Row> rows = {
        {"small",
         {{"name", PropertyValue("abc")}, {"age", PropertyValue(std::int64_t{7})}},
         36,
         kPropertyEntityStorage},
        {"exactly fitting", {{"s", PropertyValue(std::string(221, 'x'))}}, 235, kPropertyEntityStorage},
        {"one byte over", {{"s", PropertyValue(std::string(222, 'x'))}}, 236, kBlobChainStorage},
        {"29 booleans", booleans(29), 236, kBlobChainStorage},
        {"17 integers", integers(17), 242, kBlobChainStorage},
    };
    // Runs parallel to rows, so the second loop can find each node again by index after the
    // reopen.
    std::vector<std::int64_t> ids;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Pins the size first: if the byte form changes, the row stops here instead of failing
        // later with a puzzling storage kind.
        ASSERT_EQ(serializePropertyMap(row.map).size(), row.serialized);
        const std::int64_t id = nodeWith(row.map);
        ids.push_back(id);
        const Node stored = node(id);
        EXPECT_EQ(stored.propertyStorageType, row.kind);
        // The values live in the outside storage alone; the node's own map must not keep a second
        // copy.
        EXPECT_TRUE(stored.getProperties().empty());
        if (row.kind == kPropertyEntityStorage) {
            // propertyEntityId has to be read together with propertyStorageType: here it names a
            // Property record, in the other branch the head of a blob chain.
            const Property record = dm().getPropertyEntity(stored.propertyEntityId);
            EXPECT_EQ(record.ownerEntityId, id);
            EXPECT_EQ(record.ownerEntityType, 0);
            // Writes the record into a real slot. The 235-byte row is the tightest case and shows
            // that the limit leaves room for the record's other fields.
            EXPECT_NO_THROW(serializeEntity(record, kSlotSize));
        } else {
            EXPECT_EQ(dm().getBlob(stored.propertyEntityId).ownerEntityId, id);
        }
        EXPECT_EQ(pm().getNodeProperties(id), row.map);
    }
    save();
    reopen();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(node(ids[i]).propertyStorageType, rows[i].kind);
        EXPECT_EQ(pm().getNodeProperties(ids[i]), rows[i].map);
    }
}

TEST_F(PropertyStorageTest, AddingStoresTheMergedMapAndDropsTheOldStorage) {
    const std::int64_t id = nodeWith({{"a", PropertyValue(std::int64_t{1})}, {"b", PropertyValue("x")}});
    // Kept to tell a rewrite in place from a new record further down.
    const std::int64_t firstRecord = node(id).propertyEntityId;
    save(); // a saved record's identifier is not reused before the next save
    pm().addNodeProperties(id, {{"b", PropertyValue("y")}, {"c", PropertyValue(2.5)}});
    EXPECT_EQ(
        pm().getNodeProperties(id),
        (PropertyMap{{"a", PropertyValue(std::int64_t{1})}, {"b", PropertyValue("y")}, {"c", PropertyValue(2.5)}}));
    EXPECT_EQ(node(id).propertyEntityId, firstRecord) << "a merged map that fits is written over its record";

    // The new entry alone takes 4 + 3 + 1 + 4 + 400 = 412 bytes, so the merged map cannot stay in
    // a record. An id of 0 in what the getter returns means that nothing is stored there any more.
    pm().addNodeProperties(id, {{"big", PropertyValue(std::string(400, 'z'))}});
    EXPECT_EQ(dm().getPropertyEntity(firstRecord).id, 0) << "the record of a map that spilled is deleted";
    const std::int64_t firstChain = node(id).propertyEntityId;
    EXPECT_EQ(node(id).propertyStorageType, kBlobChainStorage);
    save();
    // A chain is not rewritten in place, even for a change to one number: the merged map goes to a
    // new chain. The save before this keeps the old head's identifier from being taken again,
    // which would defeat the comparison.
    pm().addNodeProperties(id, {{"a", PropertyValue(std::int64_t{9})}});
    EXPECT_NE(node(id).propertyEntityId, firstChain);
    EXPECT_EQ(dm().getBlob(firstChain).id, 0) << "the replaced chain is deleted";
    EXPECT_EQ(pm().getNodeProperties(id).at("a"), PropertyValue(std::int64_t{9}));
    // The names are a, b, c and big; writing "a" again replaced its value and left the others
    // alone.
    EXPECT_EQ(pm().getNodeProperties(id).size(), 4u);

    // Adding to an unknown node is an error that names the identifier, whereas removing from one
    // is silently ignored.
    EXPECT_THAT(
        [&] {
            pm().addNodeProperties(424242, {{"a", PropertyValue(true)}});
        },
        ThrowsMessage<std::runtime_error>(
            ::testing::StrEq("Cannot add properties to non-existent or inactive: 424242")));
}

TEST_F(PropertyStorageTest, RemovingOneKeyShrinksEitherStorage) {
    // Property record: the record shrinks, and goes with its last entry.
    const std::int64_t small = nodeWith({{"a", PropertyValue(std::int64_t{1})}, {"b", PropertyValue(std::int64_t{2})}});
    const std::int64_t record = node(small).propertyEntityId;
    pm().removeNodeProperty(small, "a");
    EXPECT_EQ(pm().getNodeProperties(small), (PropertyMap{{"b", PropertyValue(std::int64_t{2})}}));
    EXPECT_EQ(node(small).propertyEntityId, record);
    pm().removeNodeProperty(small, "b");
    // Both fields must be cleared together, or the node would still point at the deleted record.
    EXPECT_EQ(node(small).propertyStorageType, kNoPropertyStorage);
    EXPECT_EQ(node(small).propertyEntityId, 0);
    EXPECT_EQ(dm().getPropertyEntity(record).id, 0);

    // Blob chain: a new chain holds the rest.
    const PropertyMap big{{"big", PropertyValue(std::string(300, 'q'))}, {"k", PropertyValue(false)}};
    const std::int64_t large = nodeWith(big);
    const std::int64_t chain = node(large).propertyEntityId;
    save();
    // Without "k" the map still takes 4 + 312 = 316 bytes, above the 235 limit, so the rest
    // belongs in a chain again and not in a record.
    pm().removeNodeProperty(large, "k");
    EXPECT_NE(node(large).propertyEntityId, chain);
    EXPECT_EQ(pm().getNodeProperties(large), (PropertyMap{{"big", big.at("big")}}));

    // An absent name changes nothing at all.
    save();
    // Three ways to be absent: a chain without that name, a node with no property storage left,
    // and a node that does not exist. The save just before makes the final check see these three
    // calls alone.
    pm().removeNodeProperty(large, "absent");
    pm().removeNodeProperty(small, "absent");
    pm().removeNodeProperty(999999, "big");
    EXPECT_FALSE(dm().hasUnsavedChanges());
}

// A map that fits a Property record is written over the entity's record:
// no new identifier, no rewrite of the entity; only a map that outgrows the
// slot moves to a chain, and a map that shrinks back takes a new record.
TEST_F(PropertyStorageTest, ReplacingAMapThatFitsRewritesTheRecordInPlace) {
    const std::int64_t id = nodeWith({{"a", PropertyValue(std::int64_t{1})}, {"c", PropertyValue(std::int64_t{3})}});
    const std::int64_t record = node(id).propertyEntityId;
    // Clears the node's own pending entry from its creation, so the dirty check below sees just
    // the effect of the replacement.
    save();
    const PropertyMap next{{"a", PropertyValue(std::int64_t{2})}, {"b", PropertyValue(0.5)}};
    // Unlike addNodeProperties this does not merge: "c" is absent from the new map and must
    // disappear.
    dm().replaceNodeProperties(id, next);
    EXPECT_EQ(node(id).propertyEntityId, record);
    EXPECT_EQ(pm().getNodeProperties(id), next);
    EXPECT_FALSE(dm().getPersistenceManager()->getDirtyInfo<Node>(id)) << "the node itself is unchanged";
    save();
    reopen();
    EXPECT_EQ(pm().getNodeProperties(id), next);
    EXPECT_EQ(node(id).propertyEntityId, record);

    const PropertyMap big{{"big", PropertyValue(std::string(300, 'q'))}};
    dm().replaceNodeProperties(id, big);
    EXPECT_EQ(node(id).propertyStorageType, kBlobChainStorage);
    EXPECT_EQ(dm().getPropertyEntity(record).id, 0);
    // The record was deleted when the map spilled, so a new one is made. Its identifier is not
    // compared, as no save came in between and the old number may return.
    dm().replaceNodeProperties(id, next);
    EXPECT_EQ(node(id).propertyStorageType, kPropertyEntityStorage);
    EXPECT_EQ(pm().getNodeProperties(id), next);
    save();
    reopen();
    EXPECT_EQ(pm().getNodeProperties(id), next);
}

// A pending image may hold a name in memory while its stored map holds it too;
// removing the name must take both, or the stored value shows through again.
TEST_F(PropertyStorageTest, RemovingANameHeldInMemoryAlsoRemovesTheStoredOne) {
    const std::int64_t id = nodeWith({{"x", PropertyValue(std::int64_t{1})}, {"y", PropertyValue(std::int64_t{2})}});
    // Changes a copy and hands it back, which leaves a pending node with x = 5 in its own map
    // while the stored map says x = 1.
    Node withMemory = node(id);
    withMemory.setProperty("x", PropertyValue(std::int64_t{5}));
    dm().updateNode(withMemory);
    EXPECT_EQ(pm().getNodeProperties(id).at("x"), PropertyValue(std::int64_t{1})) << "stored entries win";
    pm().removeNodeProperty(id, "x");
    EXPECT_EQ(pm().getNodeProperties(id), (PropertyMap{{"y", PropertyValue(std::int64_t{2})}}));
}

TEST_F(PropertyStorageTest, DamagedPropertyChainIsAnErrorAMissingOneIsEmpty) {
    const std::int64_t id = nodeWith({{"big", PropertyValue(std::string(600, 'w'))}});
    const std::int64_t head = node(id).propertyEntityId;
    Blob piece = dm().getBlob(head);
    // The head now claims 7 bytes more than the chain was written with, so reading must fail
    // instead of returning a shortened or wrong map.
    piece.totalSize += 7;
    dm().updateBlob(piece);
    EXPECT_THAT(
        [&] { pm().getNodeProperties(id); },
        ThrowsMessage<std::runtime_error>(HasSubstr("Property blob chain " + std::to_string(head) + " is unreadable")));
    // A head that is gone (a reader racing a replacement) reads as no properties.
    dm().deleteBlob(piece);
    // The node still names the deleted head, yet the read gives an empty map without throwing.
    EXPECT_TRUE(pm().getNodeProperties(id).empty());
}

TEST_F(PropertyStorageTest, EdgeMapsAreOwnedByTheEdge) {
    Node a, b;
    dm().addNode(a);
    dm().addNode(b);
    // The edge starts with id 0 and gets its real one from addEdge, so edge.id is usable only
    // after that call.
    Edge edge(0, a.id, b.id, 0);
    dm().addEdge(edge);
    const PropertyMap small{{"w", PropertyValue(1.5)}};
    pm().addEdgeProperties(edge.id, small);
    const Edge stored = dm().getEdge(edge.id);
    ASSERT_EQ(stored.propertyStorageType, kPropertyEntityStorage);
    // Owner type 1 marks an edge and 0 a node. Both storage kinds carry it, so the owner's
    // identifier can be matched to the right kind of entity.
    EXPECT_EQ(dm().getPropertyEntity(stored.propertyEntityId).ownerEntityType, 1);
    EXPECT_EQ(pm().getEdgeProperties(edge.id), small);

    pm().addEdgeProperties(edge.id, {{"text", PropertyValue(std::string(500, 't'))}});
    const Edge spilled = dm().getEdge(edge.id);
    ASSERT_EQ(spilled.propertyStorageType, kBlobChainStorage);
    EXPECT_EQ(dm().getBlob(spilled.propertyEntityId).ownerEntityType, 1);
    pm().removeEdgeProperty(edge.id, "text");
    EXPECT_EQ(pm().getEdgeProperties(edge.id), small);
    // Properties written to the edge must not turn up on its end node.
    EXPECT_TRUE(pm().getNodeProperties(a.id).empty());
}

TEST(PropertyMapSerializationTest, FormIsFixedAndDamageIsRefused) {
    EXPECT_EQ(serializePropertyMap(PropertyMap{}), std::string(4, '\0'));

    // Two entries under one key: the later one wins.
    std::string twice("\x02\x00\x00\x00", 4);
    // The bytes are a 4-byte count of 2, low byte first, then twice: name length 1, "k", tag 3 for
    // an integer and an 8-byte value. The explicit lengths 4 and 6 are needed because a literal
    // with zero bytes would otherwise end at the first one.
    for (char value : {'\x01', '\x02'}) {
        twice += std::string("\x01\x00\x00\x00k\x03", 6);
        twice += std::string(1, value) + std::string(7, '\0');
    }
    EXPECT_EQ(deserializePropertyMap(twice), (PropertyMap{{"k", PropertyValue(std::int64_t{2})}}));

    const PropertyMap map{{"list", PropertyValue(PropertyList{PropertyValue(1), PropertyValue("two")})},
                          {"none", PropertyValue()}};
    const std::string bytes = serializePropertyMap(map);
    EXPECT_EQ(deserializePropertyMap(bytes), map);
    // Tries every shorter prefix, including no bytes at all: even an empty map needs its 4-byte
    // count, so empty input is refused.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_THROW(deserializePropertyMap(bytes.substr(0, cut)), std::runtime_error) << "cut at " << cut;
    EXPECT_THROW(deserializePropertyMap(bytes + "x"), std::runtime_error);
    // A count of 4294967295 with no entries behind it must give the same error type; an attempt to
    // reserve that much memory would throw something that is not a std::runtime_error.
    EXPECT_THROW(deserializePropertyMap(std::string("\xFF\xFF\xFF\xFF", 4)), std::runtime_error);
}

} // namespace
} // namespace graph::storage::testing
