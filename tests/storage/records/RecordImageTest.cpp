/*
 * Pins the binary images of the six record types: their sizes, field offsets, padding to a
 * 256-byte slot, and the errors for damaged input. imageText() and fromImage() turn a record into
 * its bare image and back, while serializeEntity() gives the padded form that SlotWriter is
 * measured against. Other tests cover the rules the records keep in memory: independent property
 * maps on copies, limits applied by constructors, and the packing of node labels. The numeric
 * offsets and sizes are written out on purpose, so a change of layout fails here even when reading
 * and writing still agree with each other.
 */
#include "storage/format/FixedSizeSerializer.hpp"
#include "storage/records/Blob.hpp"
#include "storage/records/Edge.hpp"
#include "storage/records/Index.hpp"
#include "storage/records/Node.hpp"
#include "storage/records/Property.hpp"
#include "storage/records/State.hpp"
#include "storage/segments/SlotWriter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <utility>

namespace graph::storage {
namespace {

// The bare image without slot padding, so its length is the record's own size.
template <typename T>
std::string imageText(const T &record) {
    std::ostringstream out;
    record.serialize(out);
    return out.str();
}

// Reads through the stream path; deserializeFromBuffer() and fromRawSlot() are exercised
// separately where a test needs them.
template <typename T>
T fromImage(const std::string &image) {
    std::istringstream in(image);
    return T::deserialize(in);
}

// Every record type: image length, and image -> record -> image gives the same bytes.
TEST(RecordImageTest, SixRecordTypesRoundTripAtTheirImageSize) {
    // Fields get mostly different non-default values, so that a field dropped or swapped between
    // writing and reading changes the bytes.
    Node node(7, 42);
    node.firstOutEdgeId = 9;
    node.addLabel(43);
    node.setPropertyStorage(11, 1);
    node.setProperty("ignored", PropertyValue(int64_t{1})); // never part of the image

    Edge edge(8, 1, 2, 5);
    edge.nextOutEdgeId = 3;
    edge.prevInEdgeId = 4;
    edge.setPropertyStorage(12, 2);

    Property property;
    property.id = 3;
    property.ownerEntityId = 7;
    property.ownerEntityType = 1;
    property.set("name", PropertyValue("Ada"));

    Blob blob(4, "chunk-bytes");
    blob.nextChunkId = 5;
    blob.totalSize = 300;
    blob.chunkIndex = 2;
    blob.compressed = 1;

    Index index(5, Index::kLeaf, 3);
    index.keyCount = 2;
    index.dataLength = 9;
    index.payload[0] = 0xAB;

    State state(6, "sys.config", "payload");
    state.blobHeadId = 77;
    state.chunkIndex = 1;

    // The expected size sits beside a re-encoder for the row's own type, which lets one loop
    // handle six unrelated types. A round trip alone would miss a layout change made in both
    // directions; the size helps to catch it.
    struct Row {
        const char *name;
        std::string image;
        std::size_t size;
        std::function<std::string(const std::string &)> reencode;
    };
    const Row rows[] = {
        {"node", imageText(node), 86, [](const std::string &i) { return imageText(fromImage<Node>(i)); }},
        {"edge", imageText(edge), 77, [](const std::string &i) { return imageText(fromImage<Edge>(i)); }},
        // 25 fixed + (4 + 4 key bytes) + (1 tag + 4 length + 3 bytes)
        {"property", imageText(property), 41, [](const std::string &i) { return imageText(fromImage<Property>(i)); }},
        {"blob", imageText(blob), 256, [](const std::string &i) { return imageText(fromImage<Blob>(i)); }},
        {"index", imageText(index), 256, [](const std::string &i) { return imageText(fromImage<Index>(i)); }},
        {"state", imageText(state), 105 + 7, [](const std::string &i) { return imageText(fromImage<State>(i)); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Blob and index images are full slots whatever they hold: the blob has 11 data bytes and
        // still takes 256. State and property images grow with their content, as in 105 + 7 for
        // the seven bytes of "payload".
        EXPECT_EQ(row.image.size(), row.size);
        EXPECT_EQ(row.reencode(row.image), row.image);
    }
}

TEST(RecordImageTest, NodeImageFieldsSitAtTheirOffsets) {
    // Each byte of the id is different, so the first and last bytes reveal the byte order. The
    // label 0 given to the constructor takes no slot, which is why 0x11 is found in the first one.
    Node node(0x0102030405060708, 0);
    node.addLabel(0x11);
    node.addLabel(0x22);
    node.propertyStorageType = 2;
    node.active = 0;
    const std::string image = imageText(node);
    ASSERT_EQ(image.size(), 86u);
    EXPECT_EQ(static_cast<uint8_t>(image[0]), 0x08); // little-endian id
    EXPECT_EQ(static_cast<uint8_t>(image[7]), 0x01);
    // Label slots are eight bytes wide and start at 32; six of them end at 32 + 6 * 8 = 80, where
    // the count follows.
    EXPECT_EQ(image[32], 0x11);
    EXPECT_EQ(image[40], 0x22);
    EXPECT_EQ(image[80], 2); // labelCount
    EXPECT_EQ(image[81], 2); // propertyStorageType
    EXPECT_EQ(image[85], 0); // active
    // The buffer holds the 86-byte image and no padding, so the raw reader must not depend on the
    // rest of a slot.
    EXPECT_EQ(Node::fromRawSlot(reinterpret_cast<const uint8_t *>(image.data())).getLabels(),
              (std::vector<int64_t>{0x11, 0x22}));
}

TEST(RecordImageTest, SlotImagesArePaddedToTheFixedSize) {
    auto image = serializeEntity(Node(1, 0), 256);
    ASSERT_EQ(image.size(), 256u);
    // The node's image ends at byte 86; everything after it has to be zero.
    EXPECT_TRUE(std::all_of(image.begin() + 86, image.end(), [](uint8_t b) { return b == 0; }));
    // A blob image already has the full size, so nothing is added and the length must not grow.
    EXPECT_EQ(serializeEntity(Blob(1, "x"), 256).size(), 256u);
    // A slot of zeros reads as identifier 0, inactive.
    std::istringstream zeros(std::string(256, '\0'));
    Node blank = Node::deserialize(zeros);
    EXPECT_EQ(blank.id, 0);
    EXPECT_EQ(blank.active, 0);
}

TEST(RecordImageTest, PropertyImageLimitIsTheSlot) {
    Property property;
    // 25 fixed + 4 key length + 1 key byte + 5 string header = 35; 221 more fills 256.
    property.set("k", PropertyValue(std::string(221, 'v')));
    EXPECT_EQ(serializeEntity(property, 256).size(), 256u);

    // set() replaces the value of "k", so the image grows by exactly one byte, from 256 to 257.
    property.set("k", PropertyValue(std::string(222, 'v')));
    std::ostringstream out;
    try {
        serializeFixedSize(out, property, 256);
        // FAIL() returns from the test instead of throwing a runtime_error, so the handler below
        // does not swallow it.
        FAIL() << "an image of 257 bytes was accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Object serialized size (257) exceeds allocated fixed size (256)");
    }
}

// The in-place slot writer must give the padded image byte for byte, over
// whatever the buffer held, and never write past its slot.
TEST(RecordImageTest, SlotWriterGivesThePaddedImageInPlace) {
    Node node(7, 42);
    node.firstInEdgeId = 9;
    node.setPropertyStorage(11, 1);
    Edge edge(8, 1, 2, 5);
    edge.prevOutEdgeId = 3;
    edge.active = 0;
    Property property;
    property.id = 3;
    property.set("name", PropertyValue("Ada"));
    Blob blob(4, "chunk-bytes");
    Index index(5, Index::kLeaf, 3);
    index.payload[1] = 0xCD;
    State state(6, "sys.config", "payload");

    // The same writer is used for all six types and again after the refusal, so state left behind
    // by one record would spoil the next.
    SlotWriter writer;
    struct Row {
        const char *name;
        std::vector<std::uint8_t> expected;
        std::function<void(std::uint8_t *)> write;
    };
    // The padded image from serializeEntity() is the reference. It is made when the table is
    // built, before property is given its oversized value further down.
    const Row rows[] = {
        {"node", serializeEntity(node, 256), [&](std::uint8_t *at) { writer.write(node, at); }},
        {"edge", serializeEntity(edge, 256), [&](std::uint8_t *at) { writer.write(edge, at); }},
        {"property", serializeEntity(property, 256), [&](std::uint8_t *at) { writer.write(property, at); }},
        {"blob", serializeEntity(blob, 256), [&](std::uint8_t *at) { writer.write(blob, at); }},
        {"index", serializeEntity(index, 256), [&](std::uint8_t *at) { writer.write(index, at); }},
        {"state", serializeEntity(state, 256), [&](std::uint8_t *at) { writer.write(state, at); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Eight extra bytes act as a guard behind the slot. The filler also shows whether the
        // padding is really written or merely assumed to be zero already.
        std::vector<std::uint8_t> buffer(256 + 8, 0xEE);
        row.write(buffer.data());
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 256), row.expected);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 256, buffer.end()), std::vector<std::uint8_t>(8, 0xEE));
    }

    // 25 fixed + 4 key length + 4 key bytes + 5 string header + 300 characters = 338, the size
    // named in the message.
    property.set("name", PropertyValue(std::string(300, 'v')));
    std::vector<std::uint8_t> buffer(256 + 8, 0xEE);
    EXPECT_THAT([&] { writer.write(property, buffer.data()); },
                ::testing::ThrowsMessage<std::runtime_error>(
                    ::testing::StrEq("Object serialized size (338) exceeds allocated fixed size (256)")));
    // A refused record must leave the guard alone too. What the slot itself holds after a refusal
    // is not promised here.
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 256, buffer.end()), std::vector<std::uint8_t>(8, 0xEE));
    // The writer is fine for the next record after a refusal.
    writer.write(node, buffer.data());
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 256), serializeEntity(node, 256));
}

// The in-memory map is held apart from the record; copies must still be deep
// and independent, in both directions, for nodes and edges alike.
template <typename T>
void expectIndependentMapCopies(T original) {
    // The map must exist before the copy is made; otherwise there would be nothing to share by
    // mistake.
    original.setProperty("a", PropertyValue(std::int64_t{1}));
    T copy = original;
    copy.setProperty("b", PropertyValue(std::int64_t{2}));
    // Changes the original through the reference it hands out, after the copy was taken. The copy
    // must still have a = 1, and its own "b" must not appear in the original.
    original.getProperties()["a"] = PropertyValue(std::int64_t{9});
    EXPECT_EQ(copy.getProperties(),
              (PropertyMap{{"a", PropertyValue(std::int64_t{1})}, {"b", PropertyValue(std::int64_t{2})}}));
    EXPECT_EQ(original.getProperties(), (PropertyMap{{"a", PropertyValue(std::int64_t{9})}}));

    // Assigning over a record that already has a map must replace it, not merge: "b" is gone
    // afterwards.
    copy = original;
    EXPECT_EQ(copy.getProperties(), original.getProperties());
    T moved = std::move(copy);
    EXPECT_EQ(moved.getProperties(), original.getProperties());
    EXPECT_TRUE(std::as_const(copy).getProperties().empty()); // a moved-from record holds no map

    // Clearing the original must not reach the map that was copied and then moved out; "a" is
    // still 9 there. Copying a record with no properties has to work as well.
    original.setProperties({});
    EXPECT_FALSE(original.hasProperty("a"));
    EXPECT_TRUE(T(original).getProperties().empty());
    EXPECT_EQ(moved.getProperties().at("a"), PropertyValue(std::int64_t{9}));
}

// Runs the same checks on both types, since each is a separate instantiation of the template.
TEST(RecordImageTest, CopiesOfNodesAndEdgesHaveTheirOwnMaps) {
    expectIndependentMapCopies(Node(3, 1));
    expectIndependentMapCopies(Edge(4, 1, 2, 5));
}

TEST(RecordImageTest, PropertyKeepsTheLastValueOfARepeatedKeyAndReadsFromItsSlot) {
    std::ostringstream out;
    Property property;
    property.id = 9;
    property.set("a", PropertyValue(int64_t{1}));
    property.serialize(out);
    std::string image = out.str();
    // Append a second entry "a" -> 2 and raise the count to 2.
    image[21] = 2;
    // 4 length bytes + 1 key byte + 1 tag + 8 value bytes = 14. The length is passed because the
    // literal contains zero bytes, and "a" is kept apart so that the escape before it does not
    // take it as a hex digit.
    image += std::string("\x01\x00\x00\x00"
                         "a"
                         "\x03\x02\x00\x00\x00\x00\x00\x00\x00",
                         14);
    // The buffer reader takes a pointer without a length and expects a whole slot behind it, so
    // the 53-byte image is padded first.
    image.resize(256, '\0');
    Property read = Property::deserializeFromBuffer(reinterpret_cast<const uint8_t *>(image.data()));
    EXPECT_EQ(read.id, 9);
    // Both entries are decoded in stored order and the later one wins, giving 2 and not 1.
    EXPECT_EQ(read.map(), (PropertyMap{{"a", PropertyValue(int64_t{2})}}));
}

TEST(RecordImageTest, StateKeyAndDataLimits) {
    // The key array has 64 bytes, so 63 characters leave room for the closing zero. The data is
    // cut from 200 to 151 bytes, which together with the 105 fixed bytes fills the slot: 105 + 151
    // = 256.
    State longest(1, std::string(63, 'k'), std::string(200, 'd'));
    EXPECT_EQ(longest.getKey(), std::string(63, 'k'));
    EXPECT_EQ(longest.key[63], '\0');
    EXPECT_EQ(longest.dataSize, 151u);
    EXPECT_EQ(imageText(longest).size(), 256u);
    EXPECT_EQ(imageText(State(2, "k", "")).size(), 105u);

    ::testing::internal::CaptureStdout();
    // Unlike oversized data, an oversized key is refused, because a shortened key would name a
    // different state. The constructor prints the key before it throws, so the capture has to
    // start ahead of this call and be collected after it.
    EXPECT_THAT([] { State(3, std::string(64, 'k'), ""); },
                ::testing::ThrowsMessage<std::runtime_error>(
                    ::testing::StrEq("State key exceeds maximum length of 63 characters")));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "new key: " + std::string(64, 'k') + " length: 64\n");
}

TEST(RecordImageTest, ConstructorsCutOversizedData) {
    // A blob keeps at most 206 bytes, what its 50 fixed bytes leave of a slot; the remaining 94
    // are dropped without an error.
    Blob blob(1, std::string(300, 'b'));
    EXPECT_EQ(blob.dataSize, 206u);
    // Level 0 belongs to leaves, so an inner node asked for at level 0 is raised to 1.
    EXPECT_EQ(Index(1, 0, 0).level, 1);
    EXPECT_EQ(Index(1, Index::kLeaf, 0).level, 0);
}

TEST(RecordImageTest, NodeLabelSlots) {
    // The constructor's label takes the first of six slots, and the five added below fill the
    // rest.
    Node node(1, 10);
    for (int64_t label : {11, 12, 13, 14, 15})
        EXPECT_TRUE(node.addLabel(label));
    // The node is full here, yet this succeeds: a label already present is found before the lack
    // of room matters.
    EXPECT_TRUE(node.addLabel(12));  // present: unchanged
    EXPECT_FALSE(node.addLabel(16)); // seventh
    // 0 marks an unused slot, so it cannot be a label itself.
    EXPECT_FALSE(node.addLabel(0));
    EXPECT_EQ(node.labelCount, 6);

    Node three(2, 1);
    three.addLabel(2);
    three.addLabel(3);
    // Removing the first label closes the gap: 1, 2, 3 becomes 2, 3, 0. The order stays, and the
    // freed last slot is reset to 0, which the final check confirms.
    EXPECT_TRUE(three.removeLabel(1));
    EXPECT_FALSE(three.removeLabel(1));
    EXPECT_EQ(three.getLabels(), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(three.labelIds[2], 0);
}

// Images from a damaged file: every count and length is checked before use.
TEST(RecordImageTest, DamagedImagesAreRefusedWithClearErrors) {
    // Takes the image by value, so each row damages its own copy and the shared propertyImage
    // stays intact for the next row.
    auto patched = [](std::string image, std::size_t at, std::vector<uint8_t> bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            image[at + i] = static_cast<char>(bytes[i]);
        return image;
    };
    Property property;
    property.set("k", PropertyValue(int64_t{1}));
    // The image is 25 + 4 + 1 + 1 + 8 = 39 bytes long; the zeros bring it to a full slot.
    const std::string propertyImage = imageText(property) + std::string(256 - 39, '\0');

    struct Row {
        const char *name;
        std::function<void()> read;
        const char *message;
    };
    // Most rows use the first value beyond the limit, such as 7 labels or 207 blob bytes, to catch
    // an off-by-one check. The state image gets 151 extra bytes so that enough input is at hand
    // and the length check has to refuse it, not the end of the stream. The edge is cut to 40 of
    // its 77 bytes for the opposite reason: there, running out of input is the case under test.
    const Row rows[] = {
        {"node labelCount 7", [&] { fromImage<Node>(patched(imageText(Node(1, 0)), 80, {7})); },
         "Deserialization error: labelCount 7 exceeds MAX_LABELS 6"},
        {"raw node labelCount 200",
         [&] {
             // Held in a local string, because the raw reader gets a bare pointer and the bytes
             // must outlive the call.
             std::string image = patched(imageText(Node(1, 0)), 80, {200});
             Node::fromRawSlot(reinterpret_cast<const uint8_t *>(image.data()));
         },
         "Deserialization error: labelCount 200 exceeds MAX_LABELS 6"},
        {"blob dataSize 207", [&] { fromImage<Blob>(patched(imageText(Blob(1, "")), 32, {207})); },
         "Deserialization error: dataSize 207 exceeds DATA_SIZE 206"},
        {"index dataLength 206", [&] { fromImage<Index>(patched(imageText(Index(1, 1, 0)), 44, {206})); },
         "Deserialization error: dataLength 206 exceeds PAYLOAD_SIZE 205"},
        {"state dataSize 152",
         [&] { fromImage<State>(patched(imageText(State(1, "k", "")) + std::string(151, '\0'), 32, {152})); },
         "Deserialization error: dataSize 152 exceeds CHUNK_SIZE 151"},
        {"property count 4 billion",
         [&] {
             fromImage<Property>(patched(propertyImage, 21, {0xFF, 0xFF, 0xFF, 0xFF}));
         },
         "Deserialization error: property count 4294967295 exceeds what a slot holds"},
        {"property key length 4 billion",
         [&] {
             fromImage<Property>(patched(propertyImage, 25, {0xFF, 0xFF, 0xFF, 0xFF}));
         },
         "Truncated value in stream during deserialization."},
        {"edge cut short", [&] { fromImage<Edge>(imageText(Edge(1, 2, 3, 4)).substr(0, 40)); },
         "Deserialization error: unexpected end of record image"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The full text is compared, since it names the field, the bad value and the limit.
        EXPECT_THAT(row.read, ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq(row.message)));
    }
}

} // namespace
} // namespace graph::storage
