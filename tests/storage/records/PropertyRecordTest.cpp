/*
 * Pins the stored bytes of property records and how reads, edits, the log and the saved file treat
 * them. Most tests build a record or a raw slot, push it through one reader or writer, and compare
 * the bytes with an image put together here independently of the record code. The rows of
 * mapRows() are shared: the same maps go through the in-memory writers, the reads of chosen keys
 * and the full path of adding, logging and saving nodes. Raw slots rely on one layout: 21 bytes of
 * fixed fields, a four-byte entry count at 21, and entries from 25 on.
 */
#include "BlobChainFixture.hpp"
#include "StoreFixture.hpp"

#include "storage/data/CommittedSnapshot.hpp"
#include "storage/data/PropertyManager.hpp"
#include "storage/format/ByteOrder.hpp"
#include "storage/format/PropertyMapSerialization.hpp"
#include "storage/records/Property.hpp"
#include "storage/segments/SlotWriter.hpp"
#include "storage/wal/WALManager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <utility>

namespace graph::storage::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The image as the fixed fields followed by the serialized map, written here
// field by field: the form every stored and logged record has had.
Bytes expectedImage(std::int64_t id, std::int64_t owner, std::int32_t ownerType, const PropertyMap &map) {
    // The fixed fields take 8 + 8 + 4 + 1 = 21 bytes, so the map's count lands at offset 21 and
    // its first entry at 25. The tests that patch raw slots depend on these two offsets.
    std::ostringstream out;
    byteorder::write(out, id);
    byteorder::write(out, owner);
    byteorder::write(out, ownerType);
    byteorder::write(out, std::uint8_t{1});
    serializePropertyMap(out, map);
    const std::string image = out.str();
    return Bytes(image.begin(), image.end());
}

Bytes propertyImage(const Property &record) {
    std::ostringstream out;
    record.serialize(out);
    const std::string image = out.str();
    return Bytes(image.begin(), image.end());
}

Bytes slotOf(const Bytes &image) {
    Bytes slot(image);
    // Zero padding is part of the stored form. An image longer than a slot would be cut here
    // without notice, so callers must pass maps that fit.
    slot.resize(kSlotSize, 0);
    return slot;
}

PropertyMap manyIntegers(int count) {
    PropertyMap map;
    // Twelve keys are enough for an iteration order to differ from insertion order, and they still
    // fit a slot: 25 + 10 * 15 + 2 * 16 = 207 bytes.
    for (int i = 0; i < count; ++i)
        map.emplace("k" + std::to_string(i), PropertyValue(std::int64_t{i}));
    return map;
}

// The message fn throws; empty when it throws nothing.
template <typename Fn>
std::string refusal(Fn &&fn) {
    try {
        fn();
    } catch (const std::runtime_error &error) {
        return error.what();
    }
    return {};
}

struct MapRow {
    const char *name;
    PropertyMap map;
};

// Each map must fit one slot, because the storage test expects a property record for every
// non-empty row. The largest fills it exactly: 25 fixed + 4 key length + 1 key byte + 1 tag + 4
// string length + 221 characters = 256.
std::vector<MapRow> mapRows() {
    PropertyMap nested{{"inner", PropertyValue(PropertyMap{{"x", PropertyValue(std::int64_t{1})},
                                                           {"y", PropertyValue(PropertyList{PropertyValue(true)})}})}};
    return {
        {"empty", {}},
        {"one string", {{"name", PropertyValue("Ada")}}},
        {"every scalar",
         {{"n", PropertyValue()},
          {"b", PropertyValue(false)},
          {"i", PropertyValue(std::int64_t{-7})},
          {"d", PropertyValue(0.25)},
          {"s", PropertyValue("text")},
          {"date", PropertyValue(Date{19000})},
          {"dt", PropertyValue(DateTime{1700000000000})},
          {"dur", PropertyValue(Duration{1, 2, 3})}}},
        {"nested map and list", nested},
        {"twelve keys (order matters)", manyIntegers(12)},
        {"fills the slot", {{"s", PropertyValue(std::string(221, 'x'))}}},
    };
}

// Records encoded from a map, and records read back from a slot or a stream,
// give the image byte for byte through every writer: serialize, encode (the
// log's), and the slot writer (the save's).
TEST(PropertyRecordTest, ImagesKeepTheStoredBytesThroughEveryWriterAndReader) {
    // One writer serves all rows, so anything it carried over from an earlier record would show up
    // in a later slot.
    SlotWriter writer;
    for (const MapRow &row : mapRows()) {
        SCOPED_TRACE(row.name);
        Property record;
        record.id = 12;
        record.ownerEntityId = 34;
        record.ownerEntityType = 1;
        record.setProperties(row.map);
        const Bytes expected = expectedImage(12, 34, 1, row.map);

        EXPECT_EQ(propertyImage(record), expected);
        // Fatal on a mismatch, since encode() below writes into a buffer of exactly this size.
        ASSERT_EQ(record.imageSize(), expected.size());
        Bytes encoded(record.imageSize());
        record.encode(encoded.data());
        EXPECT_EQ(encoded, expected);
        // The filler is not zero, so the comparison also proves that the writer clears the tail
        // itself. For the empty map that is everything after byte 25.
        Bytes slot(kSlotSize, 0xEE);
        writer.write(record, slot.data());
        EXPECT_EQ(slot, slotOf(expected));

        const Property fromSlot = Property::deserializeFromBuffer(slot.data());
        // The stream gets the padded slot rather than the bare image, so the reader has to stop by
        // the entry count and not by running out of input.
        std::istringstream in(std::string(slot.begin(), slot.end()));
        const Property fromStream = Property::deserialize(in);
        for (const Property *read : {&fromSlot, &fromStream}) {
            EXPECT_EQ(propertyImage(*read), expected);
            EXPECT_EQ(read->map(), row.map);
            EXPECT_EQ(read->entryCount(), row.map.size());
        }
        // A failed read would make tellg() give -1, so this also shows that the row ending exactly
        // at byte 256 is read without hitting the end of the stream.
        EXPECT_EQ(static_cast<std::streamoff>(in.tellg()), static_cast<std::streamoff>(expected.size()))
            << "the stream stops after the entries";
    }
}

// Reading chosen keys gives exactly those entries of the full map, from a
// record and from a slot, whatever the other values hold.
TEST(PropertyRecordTest, ChosenKeysGiveJustTheirEntries) {
    for (const MapRow &row : mapRows()) {
        SCOPED_TRACE(row.name);
        Property record;
        record.id = 5;
        record.setProperties(row.map);
        Bytes slot(kSlotSize, 0);
        SlotWriter().write(record, slot.data());
        // Every other key of the map, and one it lacks.
        std::vector<std::string> keys{"absent"};
        PropertyMap expected;
        bool take = true;
        // Picks the first, third, fifth entry and so on in iteration order. A map with one entry
        // is therefore chosen whole, and the empty map is asked just for the absent key.
        for (const auto &[key, value] : row.map) {
            if (take) {
                keys.push_back(key);
                expected.emplace(key, value);
            }
            take = !take;
        }
        EXPECT_EQ(record.map(&keys), expected);
        const Property::SlotMap read = Property::mapFromSlot(slot.data(), &keys);
        EXPECT_EQ(read.id, 5);
        EXPECT_EQ(read.map, expected);
        // An empty key list selects nothing. That differs from leaving the argument out, which
        // reads the whole map.
        const std::vector<std::string> none;
        EXPECT_TRUE(Property::mapFromSlot(slot.data(), &none).map.empty());
    }
}

// A nested map with a repeated key cannot be re-encoded as it was (decoding
// keeps one entry); the record must keep the stored bytes, not a re-encoding.
TEST(PropertyRecordTest, ReadRecordKeepsNestedBytesItCouldNotReencode) {
    // One entry "m" with tag 7 (map) and count 2, holding "a" twice as tag 3 (integer) with
    // different values. The explicit lengths keep the zero bytes that would otherwise end the
    // literal, and "a" stands in its own literal because it is a hex digit and would be absorbed
    // by the escape before it.
    const std::string entry = std::string("\x01\x00\x00\x00"
                                          "m"
                                          "\x07\x02\x00\x00\x00",
                                          10) +
                              std::string("\x01\x00\x00\x00"
                                          "a"
                                          "\x03",
                                          6) +
                              std::string(8, '\x01') +
                              std::string("\x01\x00\x00\x00"
                                          "a"
                                          "\x03",
                                          6) +
                              std::string(8, '\x02');
    Bytes slot(kSlotSize, 0);
    // Low byte of the little-endian count; the other three bytes are already zero.
    slot[21] = 1;
    std::copy(entry.begin(), entry.end(), slot.begin() + 25);
    const Property read = Property::deserializeFromBuffer(slot.data());
    // encoded() is the count followed by the entries, without fixed fields or padding, so both
    // copies of "a" must still be in it.
    EXPECT_EQ(read.encoded(), std::string("\x01\x00\x00\x00", 4) + entry);
    Bytes written(kSlotSize, 0xEE);
    SlotWriter().write(read, written.data());
    EXPECT_EQ(written, slot);
}

// Nothing in a damaged slot is trusted: every row must throw, none may read
// past the slot (ASan watches the heap copy).
TEST(PropertyRecordTest, DamagedSlotsAreRefused) {
    // Builds one entry from a key and a ready-made tag plus payload. Just the low byte of the
    // length is set, so keys must stay under 256 bytes.
    const auto entry = [](const std::string &key, const std::string &value) {
        std::string bytes(4, '\0');
        bytes[0] = static_cast<char>(key.size());
        return bytes + key + value;
    };
    struct Row {
        const char *name;
        std::uint32_t count;
        std::string entries;
    };
    // Worked limits: an entry needs at least 4 length bytes and a tag, so the 231 bytes after
    // offset 25 hold at most 46 entries and 47 is too many. The string claims 0xF0 = 240 bytes
    // from offset 35, ending at 275. The key claims 255 bytes from offset 29, ending at 284. The
    // list claims 256 elements with 221 bytes left. In the second row the missing entry would have
    // to be read from the zero padding.
    const Row rows[] = {
        {"count past what a slot holds", 47, ""},
        {"count above the entries present", 2, entry("a", std::string("\x02\x01", 2))},
        {"invalid tag", 1, entry("a", "\x08")},
        {"boolean byte 2", 1, entry("a", std::string("\x02\x02", 2))},
        {"string running past the slot", 1, entry("a", std::string("\x05\xF0\x00\x00\x00", 5) + "abc")},
        {"key running past the slot", 1, std::string("\xFF\x00\x00\x00", 4) + "k"},
        {"list count past the slot", 1, entry("a", std::string("\x06\x00\x01\x00\x00", 5))},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto slot = std::make_unique<std::uint8_t[]>(kSlotSize);
        std::fill_n(slot.get(), kSlotSize, 0);
        byteorder::store(slot.get() + 21, row.count);
        std::copy(row.entries.begin(), row.entries.end(), slot.get() + 25);
        EXPECT_THROW(Property::deserializeFromBuffer(slot.get()), std::runtime_error);
        std::istringstream in(std::string(reinterpret_cast<const char *>(slot.get()), kSlotSize));
        EXPECT_THROW(Property::deserialize(in), std::runtime_error);
        // A read of other keys steps over the damaged value, and must still
        // refuse it with the message a full read gives.
        const std::vector<std::string> otherKeys{"b"};
        const std::string whole = refusal([&] { Property::mapFromSlot(slot.get()); });
        // Without this check, two reads that both accepted the slot would compare equal below and
        // pass.
        EXPECT_FALSE(whole.empty());
        EXPECT_EQ(refusal([&] { Property::mapFromSlot(slot.get(), &otherKeys); }), whole);
    }
}

// Edits work on the stored entries: other entries keep their bytes and order,
// and a repeated key (possible only in a slot) ends as one entry.
TEST(PropertyRecordTest, EditsKeepTheOtherEntriesAndTheirOrder) {
    const PropertyMap three{
        {"a", PropertyValue(std::int64_t{1})}, {"b", PropertyValue("two")}, {"c", PropertyValue(3.0)}};
    Property record;
    record.setProperties(three);
    const std::string before = record.encoded();

    // The new value is one byte longer than the old (1 + 8 against 1 + 4 + 3), so the entry behind
    // "b" has to move without changing.
    record.set("b", PropertyValue(std::int64_t{22}));
    // Assigning through [] keeps the key's place in the iteration, so serializing this map gives
    // the bytes an in-place replacement must give.
    PropertyMap expected = three;
    expected["b"] = PropertyValue(std::int64_t{22});
    EXPECT_EQ(record.map(), expected);
    EXPECT_EQ(record.encoded(), serializePropertyMap(expected)) << "b replaced where it stood";

    EXPECT_FALSE(record.erase("absent"));
    record.set("b", PropertyValue("two"));
    // Equal bytes here show two things: the failed erase changed nothing, and putting the old
    // value back restores the record completely.
    EXPECT_EQ(record.encoded(), before);
    record.set("d", PropertyValue(true));
    // The first four bytes are the count, which rises from 3 to 4, so the comparison skips them
    // and covers just the old entries.
    EXPECT_EQ(record.encoded().substr(4, before.size() - 4), before.substr(4)) << "a new key is appended";
    EXPECT_EQ(record.entryCount(), 4u);
    EXPECT_TRUE(record.erase("d"));
    EXPECT_EQ(record.encoded(), before);

    // "a" twice in a slot, "z" between: reads keep the last "a".
    const std::string entryA1 = std::string("\x01\x00\x00\x00"
                                            "a"
                                            "\x03",
                                            6) +
                                std::string(8, '\x01');
    const std::string entryZ = std::string("\x01\x00\x00\x00"
                                           "z"
                                           "\x02\x01",
                                           7);
    const std::string entryA2 = std::string("\x01\x00\x00\x00"
                                            "a"
                                            "\x03",
                                            6) +
                                std::string(8, '\x02');
    Bytes slot(kSlotSize, 0);
    slot[21] = 3;
    const std::string entries = entryA1 + entryZ + entryA2;
    std::copy(entries.begin(), entries.end(), slot.begin() + 25);
    const Property repeated = Property::deserializeFromBuffer(slot.data());
    EXPECT_TRUE(repeated.hasProperty("a"));
    EXPECT_FALSE(repeated.hasProperty("b"));
    EXPECT_EQ(repeated.map().at("a"), PropertyValue(std::int64_t{0x0202020202020202}));

    Property replaced = repeated;
    replaced.set("a", PropertyValue(std::int64_t{5}));
    // The map alone could not reveal a leftover duplicate, because reading collapses repeated
    // keys; the count going from 3 to 2 does.
    EXPECT_EQ(replaced.entryCount(), 2u);
    EXPECT_EQ(replaced.map(), (PropertyMap{{"z", PropertyValue(true)}, {"a", PropertyValue(std::int64_t{5})}}));
    Property erased = repeated;
    EXPECT_TRUE(erased.erase("a"));
    // Erasing takes out both copies of "a". Had one been left, the key would reappear with its
    // older value.
    EXPECT_EQ(erased.encoded(), std::string("\x01\x00\x00\x00", 4) + entryZ);
}

// Adds nothing to the fixture; dm(), save(), dir_ and path_ are inherited, and the class gives
// these tests a suite name of their own.
class PropertyRecordStorageTest : public OpenStorageTest {};

// The bulk path encodes each caller's map once: the pending record, the slot
// saved to the file and the log image all hold the map in the caller's
// iteration order, and the caller's map is gone.
TEST_F(PropertyRecordStorageTest, StoredRecordsHoldTheCallersMapInItsOrder) {
    // Kept as the reference for the whole test, since the maps given to the nodes are gone after
    // addNodes().
    const std::vector<MapRow> rows = mapRows();
    std::vector<Node> nodes(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        nodes[i].setProperties(rows[i].map);
    dm().addNodes(nodes);

    // A separate log opened next to the store, so the records read back below are the ones logged
    // here.
    wal::WALManager log;
    log.open(dir_.file("images.db"));
    CommittedSnapshot logged;
    std::map<std::int64_t, Bytes> expectedById;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        // as_const picks the const accessor, so the check looks at the node without going through
        // the one that hands out a map for changing.
        EXPECT_TRUE(std::as_const(nodes[i]).getProperties().empty());
        // A node without properties gets no property record, and its link stays 0.
        if (rows[i].map.empty()) {
            EXPECT_EQ(nodes[i].propertyEntityId, 0);
            continue;
        }
        // The id below is used as a property record's id, which it is just for this storage type.
        ASSERT_EQ(nodes[i].propertyStorageType, kPropertyEntityStorage);
        const Property pending = dm().getPropertyEntity(nodes[i].propertyEntityId);
        const Bytes expected = expectedImage(pending.id, nodes[i].id, 0, rows[i].map);
        EXPECT_EQ(propertyImage(pending), expected);
        expectedById[pending.id] = expected;
        // The pending record itself is logged, so the log image is made from what addNodes()
        // stored and not from a record rebuilt here.
        logged.properties.emplace(pending.id, DirtyEntry<Property>(EntityChangeType::ADDED, pending));
    }
    log.logBegin(1);
    log.logImages(1, logged);
    log.logCommit(1);
    std::size_t images = 0;
    for (const wal::WALRecord &record : log.readAllRecords()) {
        // Passes over records that carry no entity, such as the begin and commit written around
        // the images.
        if (record.header.type != wal::WALRecordType::ENTITY_CHANGE)
            continue;
        const auto sub = wal::WALEntityChangeHeader::decode(record.payload.data());
        // The payload is the change header followed by the bare record image, unpadded, hence the
        // comparison with expectedImage() and not slotOf().
        const Bytes image(record.payload.begin() + wal::WALEntityChangeHeader::kSize, record.payload.end());
        EXPECT_EQ(image, expectedById.at(sub.entityId));
        ++images;
    }
    // Guards against the loop passing because it met too few images, or none.
    EXPECT_EQ(images, expectedById.size());

    save();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].map.empty())
            continue;
        SCOPED_TRACE(rows[i].name);
        const std::int64_t recordId = nodes[i].propertyEntityId;
        const Bytes expected = expectedImage(recordId, nodes[i].id, 0, rows[i].map);
        // Reads the file's bytes directly, so neither a cache nor the record reader can hide a
        // difference; the next check goes through the manager.
        EXPECT_EQ(readBytes(path_, slotPosition<Property>(recordId), kSlotSize), slotOf(expected));
        EXPECT_EQ(dm().getPropertyManager()->getNodeProperties(nodes[i].id), rows[i].map);
    }
}

} // namespace
} // namespace graph::storage::testing
