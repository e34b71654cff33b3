/*
 * Tests the index from property values to entity ids, where a key has to be registered before
 * values are kept for it. Each kind of value under a key goes to a tree of its own, and a range
 * search with numeric bounds consults both the INTEGER and the DOUBLE tree. Roots and key types
 * live in state entries whose names start with kPropertyPrefix; saveState writes them and a new
 * index reads them back. The tests compare lookups with a full scan or with fixed tables, mostly
 * before and after a reopen, and also cover composite keys and entries in the form of older files.
 */
#include "IndexFixture.hpp"

#include "query/indexes/PropertyIndex.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>

namespace graph::query::indexes::testing {
namespace {

constexpr char kPropertyPrefix[] = "node.index.property";
using Ids = std::vector<std::int64_t>;

class PropertyIndexTest : public IndexFileTest {
protected:
    void SetUp() override {
        IndexFileTest::SetUp();
        make();
    }
    void make() { index_ = std::make_unique<PropertyIndex>(data(), state(), 2, kPropertyPrefix); }
    void dropIndexes() override { index_.reset(); }
    void saveIndexes() override {
        // One test drops the index before it reopens, so there may be nothing to save.
        if (index_)
            index_->saveState();
    }
    void reopenIndex() {
        reopen();
        make();
    }

    std::unique_ptr<PropertyIndex> index_;
};

// Orders by value and then by id, so a set can hold several ids for one value. Two values count as
// equal when neither is less, the same rule the scan below uses.
bool lessPair(const std::pair<PropertyValue, std::int64_t> &a, const std::pair<PropertyValue, std::int64_t> &b) {
    if (a.first < b.first)
        return true;
    if (b.first < a.first)
        return false;
    return a.second < b.second;
}

TEST_F(PropertyIndexTest, LookupsEqualAFullScanAcrossReopen) {
    using Pair = std::pair<PropertyValue, std::int64_t>;
    // A plain function pointer serves as the comparator, so each set has to be constructed with
    // &lessPair; a default-made set would call a null pointer. That is why the model is filled
    // with emplace and read with at.
    std::map<std::string, std::set<Pair, decltype(&lessPair)>> model;
    const std::vector<std::string> keys = {"age", "score", "name", "flag"};
    for (const auto &key : keys) {
        index_->addKey(key);
        model.emplace(key, std::set<Pair, decltype(&lessPair)>(&lessPair));
    }
    std::mt19937 random(11);
    // The values come from small pools so that many ids share one: ages from -10 to 49, scores
    // from -5.0 to 14.75 in quarters, a hundred names and two flags. Quarters are exact in binary,
    // so equal scores are really equal.
    auto valueFor = [&](const std::string &key) -> PropertyValue {
        if (key == "age")
            return static_cast<std::int64_t>(random() % 60) - 10;
        if (key == "score")
            return static_cast<double>(random() % 80) / 4.0 - 5.0;
        if (key == "name")
            return std::string(1, static_cast<char>('a' + random() % 20)) + std::to_string(random() % 5);
        return random() % 2 == 0;
    };
    // A null pointer leaves that side open. Both bounds are inclusive, since a value is left out
    // only when it is strictly below low or strictly above high; passing the same value twice
    // gives the exact matches.
    auto scan = [&](const std::string &key, const PropertyValue *low, const PropertyValue *high) {
        Ids ids;
        for (const auto &[value, id] : model.at(key)) {
            if ((!low || !(value < *low)) && (!high || !(*high < value)))
                ids.push_back(id);
        }
        return sorted(ids);
    };
    auto check = [&] {
        for (int probe = 0; probe < 200; ++probe) {
            const std::string &key = keys[random() % keys.size()];
            const PropertyValue value = valueFor(key);
            EXPECT_EQ(sorted(index_->findExact(key, value)), scan(key, &value, &value)) << key;
            // BOOLEAN keys answer no ranges, so only the exact lookup is compared for them.
            if (key == "flag")
                continue;
            PropertyValue low = valueFor(key), high = valueFor(key);
            if (high < low)
                std::swap(low, high);
            // A null value as a bound means that this side is open.
            const PropertyValue open;
            const int shape = probe % 4; // both bounds, open low, open high, both open
            const PropertyValue &from = (shape == 1 || shape == 3) ? open : low;
            const PropertyValue &to = (shape == 2 || shape == 3) ? open : high;
            EXPECT_EQ(sorted(index_->findRange(key, from, to)),
                      scan(key, shape == 1 || shape == 3 ? nullptr : &low, shape == 2 || shape == 3 ? nullptr : &high))
                << key << " shape " << shape;
        }
    };
    std::vector<PropertyIndexEntry> batch;
    for (std::int64_t id = 1; id <= 1500; ++id) {
        const std::string &key = keys[random() % keys.size()];
        PropertyValue value = valueFor(key);
        model.at(key).emplace(value, id);
        batch.push_back({value, key, id});
    }
    index_->insertBatch(batch);
    for (int step = 0; step < 2000; ++step) {
        const std::string &key = keys[random() % keys.size()];
        // Ids run to 2000 while the batch stopped at 1500, so some are new. An id may also gather
        // several values under one key, because an insert does not replace the earlier pair.
        const std::int64_t id = 1 + static_cast<std::int64_t>(random() % 2000);
        const PropertyValue value = valueFor(key);
        // The value is drawn afresh, so many removals name a pair that does not exist and must
        // change nothing.
        if (random() % 3 == 0) {
            index_->remove(id, key, value);
            model.at(key).erase({value, id});
        } else {
            index_->insert(id, key, value);
            model.at(key).emplace(value, id);
        }
    }
    check();
    reopenIndex();
    EXPECT_EQ(index_->getIndexedKeys().size(), keys.size());
    check();
}

TEST_F(PropertyIndexTest, EachKindHasItsTreeAndBoundsAreConverted) {
    index_->addKey("n");
    index_->insert(1, "n", PropertyValue(std::int64_t{30}));
    index_->insert(2, "n", PropertyValue(30.5)); // another kind: its own tree
    index_->insert(3, "n", PropertyValue(std::int64_t{31}));
    index_->addKey("d");
    index_->insert(4, "d", PropertyValue(1.5));
    index_->addKey("b");
    index_->insert(5, "b", PropertyValue(true));
    index_->addKey("s");
    index_->insert(6, "s", PropertyValue("x"));
    index_->addKey("t");
    index_->insert(7, "t", PropertyValue(Date{100}));
    index_->insert(8, "t", PropertyValue(Date{114}));
    // This is midnight of day 100 in milliseconds, the same moment as Date{100}, and the integer
    // 100 below is the same day number. Each still has to stay in the tree of its own kind.
    index_->insert(9, "t", PropertyValue(DateTime{100LL * 86400000}));
    index_->insert(10, "t", PropertyValue(std::int64_t{100}));
    // One NaN enters through the batch and one, with the other sign, through the single insert, so
    // both ways in are covered.
    index_->insertBatch({{PropertyValue(std::nan("")), "n", 11}});
    index_->insert(12, "d", PropertyValue(-std::nan("")));

    const PropertyValue open;
    const auto huge = std::numeric_limits<double>::infinity();
    // For the INTEGER tree a fractional bound is rounded inwards, low up and high down: 29.5 to
    // 30.5 becomes 30 to 30 and finds id 1, while 30.2 to 30.8 becomes 31 to 30 and finds nothing.
    // The expected ids are ascending because the results are sorted first.
    struct Case {
        const char *key;
        PropertyValue low, high;
        Ids expected;
    } cases[] = {
        // A NaN is neither below nor above a number: its holder, 11, is in
        // every numeric range.
        {"n", 29.5, 30.5, {1, 2, 11}},     // the INTEGER tree searched as [30, 30]
        {"n", 30.2, 30.8, {2, 11}},        // [31, 30] there
        {"n", -huge, huge, {1, 2, 3, 11}}, // beyond the int64 range on both sides
        {"n", huge, open, {11}},
        {"n", open, -1e300, {11}},
        {"n", std::nan(""), open, {}},
        {"n", open, open, {1, 2, 3, 11}},
        {"n", std::int64_t{31}, open, {3, 11}},
        {"d", std::int64_t{1}, std::int64_t{2}, {4, 12}}, // searched as [1.0, 2.0]
        {"d", open, 1.0, {12}},
        {"b", false, true, {}}, // BOOLEAN keys have no ranges
        {"s", std::int64_t{1}, std::int64_t{2}, {}},
        {"s", open, "y", {6}},
        {"t", PropertyValue(Date{100}), PropertyValue(Date{113}), {7}}, // dates among dates only
        {"t", open, PropertyValue(Date{114}), {7, 8}},
        {"t", PropertyValue(DateTime{0}), open, {9}},
        {"t", PropertyValue(Date{0}), PropertyValue(DateTime{200LL * 86400000}), {}},
        {"missing", open, open, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sorted(index_->findRange(c.key, c.low, c.high)), c.expected)
            << c.key << " [" << valueToString(c.low) << ", " << valueToString(c.high) << "]";
    }
    EXPECT_TRUE(index_->findExact("n", PropertyValue(30.0)).empty()) << "no INTEGER/DOUBLE conversion";
    EXPECT_EQ(index_->findExact("n", PropertyValue(std::int64_t{30})), Ids{1});
    EXPECT_EQ(index_->findExact("n", PropertyValue(30.5)), Ids{2});
    EXPECT_TRUE(index_->findExact("n", PropertyValue(std::nan(""))).empty()) << "NaN equals nothing";
    EXPECT_FALSE(index_->holdsUnindexedValues("n"));
    // Id 11 was stored with a positive NaN and is removed with a negative one, id 12 the other way
    // round.
    index_->remove(11, "n", PropertyValue(-std::nan("")));
    index_->remove(12, "d", PropertyValue(std::nan("")));
    EXPECT_EQ(sorted(index_->findRange("n", open, open)), (Ids{1, 2, 3})) << "any NaN removes a NaN's entry";
    EXPECT_EQ(sorted(index_->findRange("d", open, open)), Ids{4});
}

TEST_F(PropertyIndexTest, NullIsSkippedAndListsAndMapsKeyedByValue) {
    index_->addKey("k");
    const PropertyValue null;
    EXPECT_NO_THROW(index_->insert(1, "k", null));
    EXPECT_NO_THROW(index_->insertBatch({{null, "k", 2}}));
    EXPECT_NO_THROW(index_->remove(1, "k", null));
    EXPECT_TRUE(index_->findExact("k", null).empty());
    // With both sides open this asks for everything under the key, so an empty answer shows that
    // no null was stored.
    EXPECT_TRUE(index_->findRange("k", PropertyValue(), PropertyValue()).empty());
    const PropertyValue list(PropertyList{PropertyValue(std::int64_t{1}), PropertyValue("a,b")});
    index_->insert(1, "k", list);
    index_->insertBatch({{PropertyValue(PropertyMap{{"a", PropertyValue(-0.0)}}), "k", 2}});
    // Inside a list, 1 and 1.0 match, and inside a map -0.0 matches 0. A plain value is stricter:
    // an INTEGER 30 is not found by 30.0.
    EXPECT_EQ(index_->findExact("k", PropertyValue(PropertyList{PropertyValue(1.0), PropertyValue("a,b")})), Ids{1});
    EXPECT_EQ(index_->findExact("k", PropertyValue(PropertyMap{{"a", PropertyValue(std::int64_t{0})}})), Ids{2});
    // Texts are length-prefixed: separators inside them do not meet other lists.
    EXPECT_TRUE(index_->findExact("k", PropertyValue(PropertyList{PropertyValue(std::int64_t{1}), PropertyValue("a"),
                                                                  PropertyValue("b")}))
                    .empty());
    // The text "1" and the number 1 have to remain different elements.
    EXPECT_TRUE(index_->findExact("k", PropertyValue(PropertyList{PropertyValue("1"), PropertyValue("a,b")})).empty());
    index_->remove(1, "k", list);
    EXPECT_TRUE(index_->findExact("k", list).empty());
    EXPECT_FALSE(index_->holdsUnindexedValues("k"));
    // The key has held lists and maps until now and still takes a number, which is found by value
    // as usual.
    index_->insert(3, "k", PropertyValue(std::int64_t{7}));
    EXPECT_EQ(index_->findExact("k", PropertyValue(std::int64_t{7})), Ids{3});
    EXPECT_NO_THROW(index_->dropKey("k"));
    EXPECT_FALSE(index_->hasKey("k"));
}

// Dates, date-times and durations each have a tree of their own beside the
// key's other kinds: a lookup finds exactly the equal values (a day's number
// is not its date, a month is not 30 days), also after a reopen and removals.
TEST_F(PropertyIndexTest, TemporalValuesAreKeyedExactlyInTreesOfTheirOwn) {
    index_->addKey("t");
    // The number 18262, this date and its midnight below describe the same day in three kinds, so
    // an index that mixed kinds would return too many ids.
    const PropertyValue day(Date{18262});
    const PropertyValue instant(DateTime{18262LL * 86400000});
    const PropertyValue month(Duration{1, 0, 0});
    const PropertyValue thirtyDays(Duration{0, 30, 0});
    index_->insert(1, "t", PropertyValue(std::int64_t{18262}));
    index_->insert(2, "t", day);
    index_->insertBatch({{instant, "t", 3}, {month, "t", 4}, {thirtyDays, "t", 5}, {day, "t", 6}});
    // Durations that order alike in groups of 20 (20 x 30 days, as months
    // and days in every split), enough for a tree of several levels.
    std::vector<PropertyIndexEntry> spread;
    // m months and 30 * (k - m) days add up to 30 * k days for every m. With k = 5, no months and
    // 150 days order like 2 months and 90 days, yet they carry the ids 105 and 145. The 7
    // nanoseconds keep all of them apart from month and thirtyDays.
    for (std::int64_t m = 0; m < 20; ++m)
        for (std::int64_t k = 0; k < 20; ++k)
            spread.push_back({PropertyValue(Duration{m, 30 * (k - m), 7}), "t", 100 + m * 20 + k});
    index_->insertBatch(spread);

    // Only the ids of the date and the month change between calls, so they are parameters; the
    // other expectations hold at every stage.
    const auto check = [&](const char *when, const Ids &days, const Ids &months) {
        const struct {
            const char *name;
            PropertyValue value;
            Ids expected;
        } cases[] = {
            {"the date", day, days},
            {"the date-time", instant, {3}},
            {"a month", month, months},
            {"30 days", thirtyDays, {5}},
            {"the day's number", PropertyValue(std::int64_t{18262}), {1}},
            {"the next date", PropertyValue(Date{18263}), {}},
            {"a millisecond later", PropertyValue(DateTime{18262LL * 86400000 + 1}), {}},
            {"a month and a nanosecond", PropertyValue(Duration{1, 0, 1}), {}},
        };
        for (const auto &c : cases)
            EXPECT_EQ(sorted(index_->findExact("t", c.value)), c.expected) << when << ": " << c.name;
        // Each duration has to return its single id, although twenty of them order alike and only
        // the tie-break on months separates them.
        for (const PropertyIndexEntry &entry : spread)
            EXPECT_EQ(index_->findExact("t", entry.value), Ids{entry.entityId})
                << when << ": " << valueToString(entry.value);
        EXPECT_FALSE(index_->holdsUnindexedValues("t")) << when;
    };
    check("built", {2, 6}, {4});
    reopenIndex();
    check("reopened", {2, 6}, {4});
    for (const char *suffix : {".date_roots", ".datetime_roots", ".duration_roots"})
        EXPECT_EQ(state()->getIntMap(std::string(kPropertyPrefix) + suffix).count("t"), 1u) << suffix;
    // The low byte of a key's entry is its type. It says INTEGER here although most values under
    // the key are temporal; those are found through their own root entries.
    EXPECT_EQ(state()->getIntMap(std::string(kPropertyPrefix) + ".key_types").at("t") & 0xFF,
              static_cast<std::int64_t>(PropertyType::INTEGER));

    // Id 6 shares the date and has to stay, and the removal of the month must not touch the 30
    // days.
    index_->remove(2, "t", day);
    index_->remove(4, "t", month);
    check("after removals", {6}, {});
    index_->dropIndex("t");
    // No saveState follows the drop, so dropIndex has cleared the stored roots itself.
    for (const char *suffix : {".date_roots", ".datetime_roots", ".duration_roots"})
        EXPECT_TRUE(state()->getIntMap(std::string(kPropertyPrefix) + suffix).empty()) << suffix;
}

TEST_F(PropertyIndexTest, KeyRegistrationAndStateEntries) {
    index_->addKey("untyped");
    index_->saveState();
    // A key without values has type 0 in the low byte, and a lookup on it finds nothing instead of
    // failing.
    EXPECT_EQ(state()->getIntMap(std::string(kPropertyPrefix) + ".key_types").at("untyped") & 0xFF, 0);
    EXPECT_TRUE(index_->findExact("untyped", PropertyValue(std::int64_t{1})).empty());

    // Values for a key that was not added are passed over; the batch does not register it.
    index_->insertBatch({{PropertyValue(std::int64_t{1}), "unregistered", 9}});
    EXPECT_FALSE(index_->hasKey("unregistered"));

    index_->addKey("a");
    index_->insert(1, "a", PropertyValue(std::int64_t{5}));
    // Clearing removes the values and the type but keeps the registration, so the key can be
    // filled again without addKey.
    index_->clearKey("a");
    EXPECT_TRUE(index_->hasKey("a"));
    EXPECT_TRUE(index_->findExact("a", PropertyValue(std::int64_t{5})).empty());
    index_->insert(1, "a", PropertyValue("now a string")); // clearKey reset the type
    EXPECT_EQ(index_->findExact("a", PropertyValue("now a string")), Ids{1});
    index_->saveState();
    EXPECT_FALSE(state()->getIntMap(std::string(kPropertyPrefix) + ".string_roots").empty());

    index_->dropIndex("a");
    EXPECT_TRUE(state()->getIntMap(std::string(kPropertyPrefix) + ".string_roots").empty());
    // The other key, untyped, is still registered, so the shared type entry has to survive the
    // drop of a.
    EXPECT_FALSE(state()->getIntMap(std::string(kPropertyPrefix) + ".key_types").empty());
    index_->dropKey("untyped");
    index_->addKey("untyped");
    EXPECT_EQ(index_->getIndexedKeys(), std::vector<std::string>{"untyped"});
    index_->dropIndex("untyped");
    // With the last key gone the index counts as empty and the type entry disappears as well.
    EXPECT_TRUE(index_->isEmpty());
    EXPECT_TRUE(state()->getIntMap(std::string(kPropertyPrefix) + ".key_types").empty());
}

// Keys of older files have no NaN entries in their trees: such a key is
// answered by scans and built again, and a key this build writes is marked.
TEST_F(PropertyIndexTest, KeysWithoutNaNEntriesAreToBeBuiltAgain) {
    index_->addKey("new");
    index_->saveState();
    const std::string types = std::string(kPropertyPrefix) + ".key_types";
    // The mark lies above the low byte that holds the type, which is why the type checks mask the
    // entry with 0xFF.
    EXPECT_EQ(state()->getIntMap(types).at("new"), 0x100);
    // The state as an older build wrote it.
    index_.reset();
    // The index is already gone, so the save during the reopen has nothing to write over these
    // entries. Neither of them has the mark.
    state()->setIntMap(types, {{"new", 0}, {"old", static_cast<std::int64_t>(PropertyType::INTEGER)}}, false, false);
    reopenIndex();
    EXPECT_EQ(index_->keysToRebuild(), (std::vector<std::string>{"new", "old"}));
    EXPECT_TRUE(index_->holdsUnindexedValues("old"));
    // Clearing the key starts it afresh, so the following save writes it with the mark and only
    // new is left to rebuild.
    index_->clearKey("old");
    index_->saveState();
    reopenIndex();
    EXPECT_EQ(index_->keysToRebuild(), std::vector<std::string>{"new"});
    EXPECT_EQ(state()->getIntMap(types).at("old") & 0xFF, 0) << "the type reset by the rebuild";
}

TEST_F(PropertyIndexTest, CompositeKeysAndDefinitionsPersist) {
    const std::vector<std::string> props = {"a", "b"};
    // No such index exists yet and one value is missing, and the answer is simply empty.
    EXPECT_TRUE(index_->findComposite(props, {PropertyValue(std::int64_t{1})}).empty());
    index_->createCompositeIndex(props);
    EXPECT_TRUE(index_->hasCompositeIndex(props));
    // The order of the properties is part of the definition, because the values are joined in that
    // order.
    EXPECT_FALSE(index_->hasCompositeIndex({"b", "a"}));
    index_->insertComposite(1, props, {PropertyValue(std::int64_t{2}), PropertyValue("x")});
    index_->insertComposite(2, props, {PropertyValue(std::int64_t{3}), PropertyValue("x")});
    EXPECT_EQ(index_->findComposite(props, {PropertyValue(2.0), PropertyValue("x")}), Ids{1})
        << "2 and 2.0 have the same text form";
    index_->createCompositeIndex({"p,q"});
    reopenIndex();
    EXPECT_TRUE(index_->hasCompositeIndex(props));
    EXPECT_TRUE(index_->hasCompositeIndex({"p", "q"})) << "a stored name is split at every comma";
    EXPECT_EQ(index_->findComposite(props, {PropertyValue(std::int64_t{3}), PropertyValue("x")}), Ids{2});
    index_->removeComposite(2, props, {PropertyValue(std::int64_t{3}), PropertyValue("x")});
    EXPECT_TRUE(index_->findComposite(props, {PropertyValue(std::int64_t{3}), PropertyValue("x")}).empty());
    // The parts are joined by a zero byte and a null is written as the text null: 1 + 1 + 4 bytes.
    // The length is passed explicitly since the literal contains a zero.
    EXPECT_EQ(PropertyIndex::makeCompositeKey({PropertyValue("a"), PropertyValue()}).asString(),
              std::string("a\0null", 6));
}

// Files written before -0.0 was keyed as 0 hold the text "-0": such a key is
// still found by every zero and removed by the value it was written for.
TEST_F(PropertyIndexTest, CompositeKeysOfNegativeZeroFromOlderFilesStillMatch) {
    const std::vector<std::string> props = {"a", "b"};
    const PropertyValue two(std::int64_t{2});
    index_->createCompositeIndex(props);
    index_->insertComposite(1, props, {PropertyValue(-0.0), two});
    reopenIndex();
    // The root comes from the state entry, which the save during the reopen has brought up to
    // date; composite roots are stored under the property names joined by commas.
    std::int64_t root = state()->getIntMap(std::string(kPropertyPrefix) + ".composite_roots").at("a,b");
    {
        // A separate tree manager plants the entry below the index, because the index itself would
        // key the value as 0 and never as -0.
        auto tree = std::make_shared<IndexTreeManager>(data(), 7, PropertyType::STRING);
        const std::int64_t before = root;
        // The literal is split after the zero byte, since \02 would be read as a single octal
        // escape. The four bytes are the minus sign, 0, the zero byte and 2.
        root = tree->insert(root, PropertyValue(std::string("-0\0" "2", 4)), 2);
        // The state still names the old root, so the index would not find the entry if the insert
        // had moved it.
        ASSERT_EQ(root, before) << "a one-leaf tree keeps its root";
        tree->writePending();
    }
    // The new index reads the leaf from storage and so sees the entry written past its
    // predecessor.
    reopenIndex();
    for (const PropertyValue &zero : {PropertyValue(std::int64_t{0}), PropertyValue(0.0), PropertyValue(-0.0)})
        EXPECT_EQ(sorted(index_->findComposite(props, {zero, two})), (Ids{1, 2})) << valueToString(zero);
    // Id 2 sits under the old text and goes with -0.0. Id 1 was inserted as -0.0 but keyed as 0,
    // so it goes with 0.0.
    index_->removeComposite(2, props, {PropertyValue(-0.0), two});
    index_->removeComposite(1, props, {PropertyValue(0.0), two});
    EXPECT_TRUE(index_->findComposite(props, {PropertyValue(std::int64_t{0}), two}).empty());
}

} // namespace
} // namespace graph::query::indexes::testing
