/*
 * Tests how DataManager answers reads from its layers: a thread's read snapshot, pending changes,
 * cached segment pages and the file. Records are placed straight into the store, and the page
 * pool's hit and miss counters then show which reads reached the file. Saves are imitated by
 * writing slots, flushing the segment and calling invalidateSavedPages, in that order. Two tests
 * run readers on other threads during such steps, and the last ones decode slot images without a
 * manager.
 */
#include "DataManagerFixture.hpp"

#include "storage/data/CommittedSnapshot.hpp"
#include "storage/data/FlushSnapshot.hpp"
#include "storage/segments/EntityDecoding.hpp"

#include <algorithm>
#include <atomic>
#include <gmock/gmock.h>
#include <sstream>
#include <thread>
#include <type_traits>

namespace graph::storage::testing {
namespace {

std::vector<std::int64_t> idsOf(const std::vector<Node> &nodes) {
    std::vector<std::int64_t> ids;
    for (const Node &n : nodes)
        ids.push_back(n.id);
    return ids;
}

// Sets the calling thread's read-only snapshot for the scope.
struct SnapshotScope {
    // The snapshot is thread-local, so it affects reads made by the constructing thread and no
    // others.
    explicit SnapshotScope(std::shared_ptr<const CommittedSnapshot> snapshot) { tlsReadSnapshot = std::move(snapshot); }
    // The destructor clears the snapshot and does not restore an earlier one, so nested scopes
    // would leave the outer one without its view.
    ~SnapshotScope() { tlsReadSnapshot.reset(); }
};

// Stores the records under ids 1, 2, 3 and so on. The vector is a copy, so the caller's records
// keep id 0 and expectLoaded has to assign the same numbers before comparing.
template <typename T>
void expectStoredRoundTrip(TestStore &store, std::vector<T> records) {
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].id = static_cast<std::int64_t>(i) + 1;
    store.place(records);
}

// Relies on the order used when storing: the record at index i is expected under id i + 1. Except
// for Property, the whole slot image is compared, so a field lost on the way shows without being
// named here.
template <typename T>
void expectLoaded(DataManager &dm, const std::vector<T> &records) {
    SCOPED_TRACE(entityTypeOf<T>);
    for (std::size_t i = 0; i < records.size(); ++i) {
        T expected = records[i];
        expected.id = static_cast<std::int64_t>(i) + 1;
        const T loaded = dm.loadEntity<T>(expected.id);
        if constexpr (std::is_same_v<T, Property>) {
            // A map's image depends on its iteration order; compare the map itself.
            EXPECT_EQ(loaded.ownerEntityId, expected.ownerEntityId);
            EXPECT_EQ(loaded.map(), expected.map());
        } else {
            EXPECT_EQ(imageOf(loaded), imageOf(expected));
        }
    }
}

TEST_F(DataManagerTest, StoredEntitiesOfAllSixTypesReadBackAfterReopen) {
    Node labelled(0, 5);
    labelled.firstOutEdgeId = 3;
    Edge edge;
    edge.sourceNodeId = 1;
    edge.targetNodeId = 2;
    edge.typeTokenId = 9;
    Property property;
    property.ownerEntityId = 1;
    property.setProperties({{"b", PropertyValue(true)},
                            {"i", PropertyValue(std::int64_t{-4})},
                            {"d", PropertyValue(2.5)},
                            {"s", PropertyValue(std::string("text"))},
                            {"l", PropertyValue(PropertyList{PropertyValue(std::int64_t{1})})}});
    Index leaf(0, Index::kLeaf, 2);
    leaf.keyCount = 3;
    const std::vector<Node> nodes{labelled, Node(0, 6)};
    const std::vector<Edge> edges{edge};
    const std::vector<Property> properties{property};
    const std::vector<Blob> blobs{Blob(0, "chunk")};
    const std::vector<Index> indexes{leaf};
    const std::vector<State> states{State(0, "sys.key", "data")};
    expectStoredRoundTrip(store_, nodes);
    expectStoredRoundTrip(store_, edges);
    expectStoredRoundTrip(store_, properties);
    expectStoredRoundTrip(store_, blobs);
    expectStoredRoundTrip(store_, indexes);
    expectStoredRoundTrip(store_, states);

    // Reopening builds a new manager with an empty page pool, so the comparisons below decode what
    // the file holds.
    saveAndReopen();
    expectLoaded(*dm_, nodes);
    expectLoaded(*dm_, edges);
    expectLoaded(*dm_, properties);
    expectLoaded(*dm_, blobs);
    expectLoaded(*dm_, indexes);
    expectLoaded(*dm_, states);
}

TEST_F(DataManagerTest, IdentifiersThatNoSegmentHoldsReadAsTheEmptyEntity) {
    storeNodes(3);
    // The ids cover zero, a negative number, the first one after the three stored nodes and one
    // far beyond them. None throws; a caller recognises a missing node by id 0.
    for (std::int64_t id : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{4}, std::int64_t{1} << 40}) {
        const Node node = dm_->getNode(id);
        EXPECT_EQ(node.id, 0) << id;
        EXPECT_FALSE(node.active) << id;
    }
}

TEST_F(DataManagerTest, OnePageReadServesTheWholeSegment) {
    // A node segment holds 512 slots: ids 1 to 512 share the first page and 513 opens the second.
    // Hence one miss serves both 1 and 512, and 513 brings in another page.
    storeNodes(600); // two segments
    auto &pool = *dm_->getPagePool();
    EXPECT_EQ(dm_->getNode(1).propertyEntityId, 10);
    EXPECT_EQ(pool.misses(), 1u);
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(dm_->getNode(512).propertyEntityId, 5120);
    EXPECT_EQ(pool.hits(), 1u);
    EXPECT_EQ(dm_->getNode(513).propertyEntityId, 5130);
    EXPECT_EQ(pool.size(), 2u);
}

TEST_F(DataManagerTest, RangeReadsTakeOnePagePerSegmentAndLeaveItCached) {
    storeNodes(600); // two segments
    auto &pool = *dm_->getPagePool();
    // The limit of 1000 exceeds the 600 nodes, so the range and not the limit ends the scan.
    const std::vector<Node> nodes = dm_->getNodesInRange(1, 600, 1000);
    ASSERT_EQ(nodes.size(), 600u);
    EXPECT_EQ(nodes.front().propertyEntityId, 10);
    EXPECT_EQ(nodes.back().propertyEntityId, 6000);
    EXPECT_EQ(pool.misses(), 2u);
    EXPECT_EQ(pool.size(), 2u);
    // Node 513 lies in the second segment, so a hit here shows that the range read left its pages
    // for single reads.
    EXPECT_EQ(dm_->getNode(513).propertyEntityId, 5130);
    EXPECT_EQ(pool.hits(), 1u);
}

TEST_F(DataManagerTest, WithoutPageCacheEveryReadGoesToTheFile) {
    storeNodes(3);
    // The old manager goes first, then one with a page capacity of 0 is attached to the same
    // store. Two reads of the same segment then count two misses and leave nothing cached.
    dm_.reset();
    attach(0);
    EXPECT_EQ(dm_->getNode(1).propertyEntityId, 10);
    EXPECT_EQ(dm_->getNode(2).propertyEntityId, 20);
    EXPECT_EQ(dm_->getPagePool()->misses(), 2u);
    EXPECT_EQ(dm_->getPagePool()->size(), 0u);
}

TEST_F(DataManagerTest, InvalidateSavedPagesDropsEachTouchedSegmentOnce) {
    storeNodes(600);
    // These two reads cache both segments, giving two misses and no hit, so the single hit counted
    // further down must come from the page that stayed.
    dm_->getNode(1);
    dm_->getNode(600);
    FlushSnapshot saved;
    for (std::int64_t id : {2, 3, 99999}) // two in the first segment, one in none
        saved.nodes[id] = DirtyEntry<Node>(EntityChangeType::UPDATED, Node(id, 0));
    // No recorded write reached them (changed some other way): their pages go.
    store_.io->takeWrittenRanges();
    dm_->invalidateSavedPages(saved);
    // Ids 2 and 3 share the first segment, whose page goes, and 99999 matches no segment. The
    // second page must remain.
    EXPECT_EQ(dm_->getPagePool()->size(), 1u);
    dm_->getNode(600);
    EXPECT_EQ(dm_->getPagePool()->hits(), 1u);
    dm_->clearCache();
    EXPECT_EQ(dm_->getPagePool()->size(), 0u);
}

// Rewrites node id's slot in the file the way a save does, and tells the
// manager: node id now has propertyEntityId value.
void saveNode(TestStore &store, DataManager &dm, std::int64_t id, std::int64_t value) {
    Node node(id, 0);
    node.propertyEntityId = value;
    const auto image = imageOf(node);
    // The slot is addressed within the first node segment, so this helper works for ids 1 to 512,
    // with id 1 in slot 0.
    const std::uint64_t segment = store.header.chainHeads[kNodeType];
    store.tracker->writeSlotImages(segment, static_cast<std::uint32_t>(id - 1), image.data(), image.size());
    // The flush has to come before invalidateSavedPages, which brings the cached page up to date
    // from the file; in the other order the page could keep a segment header from before the save.
    store.tracker->flushDirtySegments();
    FlushSnapshot saved;
    saved.nodes[id] = DirtyEntry<Node>(EntityChangeType::UPDATED, node);
    dm.invalidateSavedPages(saved);
}

// The whole cached page of the segment equals the file's bytes.
void expectPageMatchesFile(TestStore &store, PagePool &pool, std::uint64_t segment) {
    // A page that is absent passes, since an uncached segment cannot hold old bytes. This also
    // lets the racing test call the helper while a reader removes the page.
    const PagePool::Page cached = pool.get(segment);
    if (!cached)
        return;
    std::vector<std::uint8_t> file(kSegmentSize);
    ASSERT_EQ(store.io->readAt(segment, file.data(), file.size()), kSegmentSize);
    EXPECT_TRUE(std::equal(cached->begin(), cached->end(), file.begin(), file.end()));
}

TEST_F(DataManagerTest, ASavedSegmentKeepsItsPageWithTheFilesBytes) {
    storeNodes(600);
    auto &pool = *dm_->getPagePool();
    dm_->getNode(1);
    dm_->getNode(600);
    const std::uint64_t first = store_.header.chainHeads[kNodeType];
    saveNode(store_, *dm_, 2, -2);
    EXPECT_EQ(pool.size(), 2u);
    ASSERT_NE(pool.get(first), nullptr);
    expectPageMatchesFile(store_, pool, first); // slot and segment header alike
    // With the count taken after the save, the two reads below show that the page was updated in
    // place: node 2 has its new value, its neighbour 3 the old one, and neither needed the file.
    const auto misses = pool.misses();
    EXPECT_EQ(dm_->getNode(2).propertyEntityId, -2);
    EXPECT_EQ(dm_->getNode(3).propertyEntityId, 30);
    EXPECT_EQ(pool.misses(), misses);

    // More writes than are recorded one by one: nothing kept is trusted.
    std::vector<std::uint8_t> byte(1, 0);
    // The loop makes one write more than the limit. The writes are two bytes apart, so adjacent
    // ones cannot join into one range, and they start four segments past the file header, beyond
    // the two that hold nodes.
    for (std::size_t i = 0; i <= StorageIO::kMaxWrittenRanges; ++i)
        store_.io->writeAt(kFileHeaderSize + kSegmentSize * 4 + 2 * i, byte.data(), 1);
    // Even an empty snapshot clears the pool here, because the lost record of writes leaves open
    // which pages are out of date.
    dm_->invalidateSavedPages(FlushSnapshot{});
    EXPECT_EQ(pool.size(), 0u);
}

// The refresh reads close parts of a segment as one span and far ones one by
// one; either way the page ends equal to the file, slots between parts too.
TEST_F(DataManagerTest, ASaveOfScatteredSlotsLeavesThePageEqualToTheFile) {
    storeNodes(600);
    auto &pool = *dm_->getPagePool();
    const std::uint64_t first = store_.header.chainHeads[kNodeType];
    const struct {
        const char *name;
        std::vector<std::int64_t> ids;
    } rows[] = {
        {"close together", {2, 4, 6, 9, 17, 30}},
        {"far apart", {3, 200, 480}},
        {"both", {5, 7, 8, 300, 510, 512}},
    };
    // The value drops before each use and is not reset between rows, so no two writes share one.
    // The first row writes -2 to -7 and the second continues with -8, which keeps a leftover from
    // an earlier save from passing as the new value.
    std::int64_t value = -1;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Reading node 1 makes sure the first segment is cached before the save, otherwise there
        // would be no page to refresh.
        ASSERT_EQ(dm_->getNode(1).id, 1);
        FlushSnapshot saved;
        for (std::int64_t id : row.ids) {
            Node node(id, 0);
            node.propertyEntityId = --value;
            const auto image = imageOf(node);
            store_.tracker->writeSlotImages(first, static_cast<std::uint32_t>(id - 1), image.data(), image.size());
            saved.nodes[id] = DirtyEntry<Node>(EntityChangeType::UPDATED, node);
        }
        // One flush and one invalidation cover the whole row, so the refresh meets several changed
        // slots at once.
        store_.tracker->flushDirtySegments();
        dm_->invalidateSavedPages(saved);
        ASSERT_NE(pool.get(first), nullptr);
        expectPageMatchesFile(store_, pool, first);
        const auto misses = pool.misses();
        // The last id of the row received the last value, for example -7 for node 30 in the first
        // row.
        EXPECT_EQ(dm_->getNode(row.ids.back()).propertyEntityId, value);
        EXPECT_EQ(pool.misses(), misses);
    }
}

TEST_F(DataManagerTest, AReaderRacingSavesNeverCachesOlderBytes) {
    storeNodes(600);
    auto &pool = *dm_->getPagePool();
    const std::uint64_t first = store_.header.chainHeads[kNodeType];
    std::atomic<bool> done{false};
    // While one reader reads the segment from the file, another keeps a page
    // cached for the save to patch.
    std::vector<std::thread> readers;
    // The ids stay at or below 512 so that the readers keep to the segment being saved. Reader 0
    // drops the page before each read, which forces file reads that overlap the writes; the danger
    // is that it caches bytes read before a save once that save has finished.
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&, r] {
            while (!done.load())
                for (std::int64_t id = 1 + r; id <= 512; id += 17) {
                    if (r == 0)
                        pool.remove(first);
                    dm_->getNode(id);
                }
        });
    for (std::int64_t round = 1; round <= 300; ++round) {
        // Rounds 1 to 300 write nodes 2 to 301, each with its own negative value, so a stale slot
        // differs from the file.
        saveNode(store_, *dm_, 1 + round % 512, -round);
        expectPageMatchesFile(store_, pool, first);
    }
    // The flag must be set before joining or the readers would not end. A failed ASSERT in the
    // helper returns from the helper alone, so this point is still reached.
    done = true;
    for (auto &reader : readers)
        reader.join();
    expectPageMatchesFile(store_, pool, first);
}

TEST_F(DataManagerTest, PendingChangesShadowStoredRecords) {
    storeNodes(3);
    Node changed = dm_->getNode(2);
    changed.propertyEntityId = 77;
    // Neither this update nor the delete below touches the file: node 2 reads 77 over the stored
    // 20, and node 3 reads as missing though its slot is still there.
    dm_->updateNode(changed);
    Node gone = dm_->getNode(3);
    dm_->deleteNode(gone);
    EXPECT_EQ(dm_->getNode(2).propertyEntityId, 77);
    EXPECT_EQ(dm_->getNode(3).id, 0);
    EXPECT_EQ(dm_->getNode(1).propertyEntityId, 10);
}

TEST_F(DataManagerTest, AReadOnlySnapshotHidesLaterPendingChanges) {
    storeNodes(3);
    auto snapshot = std::make_shared<CommittedSnapshot>();
    // The snapshot alone says that node 3 is deleted; the store and the pending changes still have
    // it, so it is visible again with 30 once the scope ends.
    snapshot->nodes[3] = DirtyEntry<Node>(EntityChangeType::DELETED, Node(3, 0));
    Node changed = dm_->getNode(2);
    changed.propertyEntityId = 77;
    dm_->updateNode(changed);
    {
        SnapshotScope scope(snapshot);
        EXPECT_EQ(dm_->getNode(2).propertyEntityId, 20); // not in the snapshot: from the file
        EXPECT_EQ(dm_->getNode(3).id, 0);
    }
    EXPECT_EQ(dm_->getNode(2).propertyEntityId, 77);
    EXPECT_EQ(dm_->getNode(3).propertyEntityId, 30);
}

// A map read straight from the slot must see exactly what a record read sees:
// pending changes over the file, a read snapshot over both, deleted and
// missing records as none.
TEST_F(DataManagerTest, PropertyMapReadsSeeWhatRecordReadsSee) {
    std::vector<Property> stored(5);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        stored[i].id = static_cast<std::int64_t>(i) + 1;
        stored[i].setProperties({{"v", PropertyValue(static_cast<std::int64_t>(i) + 1)}, {"w", PropertyValue("w")}});
    }
    stored[4].active = 0; // a deleted slot in the file
    store_.place(stored);
    // Record 2 gets a pending update and record 3 a pending delete, while the edited copy of
    // record 4 goes into the snapshot and is not handed to the manager. Each layer thus has a
    // value of its own to be recognised by: 22, none or 44.
    Property updated = dm_->getPropertyEntity(2);
    updated.set("v", PropertyValue(std::int64_t{22}));
    dm_->updatePropertyEntity(updated);
    Property deleted = dm_->getPropertyEntity(3);
    dm_->deletePropertyEntity(deleted);
    auto snapshot = std::make_shared<CommittedSnapshot>();
    Property inSnapshot = dm_->getPropertyEntity(4);
    inSnapshot.set("v", PropertyValue(std::int64_t{44}));
    snapshot->properties[4] = DirtyEntry<Property>(EntityChangeType::UPDATED, inSnapshot);
    // The entry carries an empty Property, so the DELETED change type has to decide the answer.
    snapshot->properties[1] = DirtyEntry<Property>(EntityChangeType::DELETED, Property());

    // Reads one id three ways, as a map, as a record and with chosen keys, and requires them to
    // agree before returning "v". A missing record is id 0 in one form and no value in the other.
    const auto valueOf = [&](std::int64_t id) -> std::optional<PropertyValue> {
        const auto map = dm_->getPropertyMap(id);
        const Property record = dm_->getPropertyEntity(id);
        EXPECT_EQ(map.has_value(), record.id != 0) << id;
        if (!map)
            return std::nullopt;
        EXPECT_EQ(*map, record.map()) << id;
        // A read of chosen keys sees the same view.
        const std::vector<std::string> onlyV{"v"};
        EXPECT_EQ(dm_->getPropertyMap(id, &onlyV), std::optional<PropertyMap>({{"v", map->at("v")}})) << id;
        return map->at("v");
    };
    struct Case {
        const char *name;
        bool inSnapshot;
        std::int64_t id;
        std::optional<PropertyValue> value;
    };
    const Case cases[] = {
        {"stored", false, 1, PropertyValue(std::int64_t{1})},
        {"pending update", false, 2, PropertyValue(std::int64_t{22})},
        {"pending delete", false, 3, std::nullopt},
        {"deleted slot", false, 5, std::nullopt},
        {"beyond every segment", false, 9, std::nullopt},
        {"snapshot delete", true, 1, std::nullopt},
        {"snapshot hides pending update", true, 2, PropertyValue(std::int64_t{2})},
        {"snapshot hides pending delete", true, 3, PropertyValue(std::int64_t{3})},
        {"snapshot update", true, 4, PropertyValue(std::int64_t{44})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The optional installs the snapshot just for the rows that ask for it and drops it at the
        // end of each turn, so the next row starts without one.
        std::optional<SnapshotScope> scope;
        if (c.inSnapshot)
            scope.emplace(snapshot);
        EXPECT_EQ(valueOf(c.id), c.value);
    }
}

TEST_F(DataManagerTest, RangeReadsMergePendingAndStoredEntities) {
    std::vector<Node> stored(4);
    for (std::size_t i = 0; i < stored.size(); ++i)
        stored[i].id = static_cast<std::int64_t>(i) + 1;
    // Node 1 occupies a slot but is inactive, so a range read must pass over it without using up
    // the limit.
    stored[0].active = 0; // a deleted slot in the file
    store_.place(stored);
    storeNodes(1200, 5); // 5..1204 across three segments
    Node updated = dm_->getNode(3);
    updated.propertyEntityId = 33;
    dm_->updateNode(updated);
    Node deleted = dm_->getNode(6);
    dm_->deleteNode(deleted);
    Node added(2000, 0);
    dm_->addNode(added);

    struct Case {
        const char *name;
        std::int64_t start, end;
        std::uint64_t limit;
        std::vector<std::int64_t> ids;
    };
    // Pending records come ahead of stored ones, so the range 1 to 8 starts with 3, then runs
    // through the file without repeating 3 and without the deleted 6. With a limit of 2 over ids 1
    // to 3, the pending 3 takes one place, the inactive 1 takes none and 2 fills the other.
    const Case cases[] = {
        {"reversed", 10, 5, 10, {}},
        {"zero limit", 1, 10, 0, {}},
        {"pending first, each id once, deleted hidden", 1, 8, 100, {3, 2, 4, 5, 7, 8}},
        {"limit skips the deleted slot", 1, 3, 2, {3, 2}},
        {"pending beyond every segment", 1999, 2001, 10, {2000}},
        {"limit counts stored records", 500, 1204, 3, {500, 501, 502}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(idsOf(dm_->getNodesInRange(c.start, c.end, c.limit)), c.ids) << c.name;
    // Ids 2 to 1204 are 1203 active slots; the pending delete of 6 takes one away and the pending
    // node 2000 adds one, which gives 1203 again.
    EXPECT_EQ(dm_->getNodesInRange(1, INT64_MAX, 5000).size(), 1203u);
    EXPECT_EQ(dm_->getNodesInRange(3, 3, 1).front().propertyEntityId, 33);
}

TEST_F(DataManagerTest, DamagedSegmentDataIsReportedNotDecoded) {
    storeNodes(3);
    saveAndReopen();
    // Slot index 1 belongs to node 2. The reopened manager has read no page yet, so the altered
    // byte is met on the first load.
    flipByte(store_.path(), slotOffset(store_.header.chainHeads[kNodeType], 1) + 8);
    EXPECT_THAT([&] { dm_->getNode(2); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("Segment data corruption")));
    // The range read must fail as well, so the failed read before it may not leave a page behind
    // that is taken as good.
    EXPECT_THAT([&] { dm_->getNodesInRange(1, 3, 3); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("Segment data corruption")));
}

TEST_F(DataManagerTest, ReadersRunningBesideSavesAlwaysFindTheEntity) {
    storeNodes(600);
    std::atomic<bool> done{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&, r] {
            while (!done.load())
                for (std::int64_t id = 1 + r; id <= 600; id += 37)
                    if (dm_->getNode(id).id != id)
                        ++misses;
        });
    for (int round = 0; round < 200; ++round) {
        Node node = dm_->getNode(1 + round % 600);
        node.propertyEntityId = -round;
        dm_->updateNode(node);
        FlushSnapshot snapshot;
        // The steps follow a save: pending changes move into the flush snapshot, pages are
        // invalidated, then the flushed entries are dropped. Between any two of them a reader must
        // still find the node in one of the layers, or it would get id 0 and count a miss.
        dm_->collectFlushSnapshot(snapshot);
        dm_->invalidateSavedPages(snapshot);
        dm_->clearFlushedEntities();
        // Emptying the cache in rounds 0, 50, 100 and 150 sends the readers back to the file in
        // the middle of the run.
        if (round % 50 == 0)
            dm_->clearCache();
    }
    done = true;
    for (auto &reader : readers)
        reader.join();
    EXPECT_EQ(misses.load(), 0);
}

TEST_F(DataManagerTest, RawReadsUseThePositionalHandle) {
    storeNodes(1);
    std::vector<char> bytes(8, 0);
    // The return value is the number of bytes read, and offset 0 is the start of the file, where
    // its eight-byte signature stands.
    EXPECT_EQ(dm_->readRawBytes(bytes.data(), 8, 0), 8);
    EXPECT_EQ(std::string(bytes.data(), 8), "<QOB-DB>");
}

TEST(EntityDecodingTest, FixedSizeImagesReadBackToBack) {
    std::ostringstream out;
    serializeFixedSize(out, Node(1, 4), kSlotSize);
    // The two images follow each other without a separator, so the second node decodes correctly
    // only if writing and reading both advance by exactly kSlotSize.
    serializeFixedSize(out, Node(2, 5), kSlotSize);
    std::istringstream in(out.str());
    const Node first = deserializeFixedSize<Node>(in, kSlotSize);
    const Node second = deserializeFixedSize<Node>(in, kSlotSize);
    EXPECT_EQ(first.id, 1);
    EXPECT_EQ(second.id, 2);
    EXPECT_TRUE(second.hasLabel(5));
}

TEST(EntityDecodingTest, APageDecodesOnlyTheSlotsOfItsOwnIdentifiers) {
    std::vector<std::uint8_t> page(kSegmentSize, 0);
    // With a startId of 10 the page covers ids 10 to 521, and node 11 belongs in slot 1. Passing 0
    // as the segment offset turns slotOffset into a position within the page.
    putLE<std::int64_t>(page, 24, 10); // startId
    const auto image = imageOf(Node(11, 3));
    std::copy(image.begin(), image.end(), page.begin() + static_cast<std::ptrdiff_t>(slotOffset(0, 1)));
    EXPECT_TRUE(deserializeEntityFromPage<Node>(page, 11).hasLabel(3));
    EXPECT_EQ(deserializeEntityFromPage<Node>(page, 12).id, 0); // free slot
    // Ids 9 and 522 lie just outside on either side; without a range check they would point before
    // the first slot or past the last.
    for (std::int64_t outside : {9, 10 + 512})
        EXPECT_FALSE(deserializeEntityFromPage<Node>(page, outside).active) << outside;
    // A buffer shorter than a segment yields the empty entity, although 11 is within the page's id
    // range.
    page.resize(100);
    EXPECT_FALSE(deserializeEntityFromPage<Node>(page, 11).active);
}

} // namespace
} // namespace graph::storage::testing
