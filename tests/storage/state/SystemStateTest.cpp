/*
 * Checks how maps of typed properties are kept under string keys, and when writing them counts as
 * a change. The fixture's tests write through the manager that the open storage hands out, then
 * read back, some after a reopen, or ask the data layer whether anything is unsaved. The last test
 * needs no storage: it runs the comparison function by itself on pairs of values with a known
 * answer.
 */
#include "BlobChainFixture.hpp"

#include "query/indexes/PropertyValuesDiffer.hpp"
#include "storage/data/StateManager.hpp"
#include "storage/state/SystemStateManager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace graph::storage::testing {
namespace {

using state::SystemStateManager;

class SystemStateTest : public OpenStorageTest {
protected:
    SystemStateManager &sys() { return *db_.storage->getSystemStateManager(); }
    // Gives the id of the state found under the key; the replace test reads 0 once the key's map
    // has been emptied.
    std::int64_t headOf(const std::string &key) { return dm().getStateManager()->findStateByKey(key).id; }
    // Saves, runs the write, and tells whether it left anything to save.
    template <typename F>
    bool dirties(F &&write) {
        // Clears what earlier steps left unsaved, so that the answer depends on write() alone.
        save();
        write();
        return dm().hasUnsavedChanges();
    }
};

TEST_F(SystemStateTest, TypedFieldsReadBackOrGiveTheDefault) {
    sys().setString("sys.config", "log.level", "DEBUG");
    sys().setInt("sys.config", "query.timeout_ms", 1234);
    sys().setBool("sys.config", "query.slow_log.enabled", true);
    sys().setDouble("sys.config", "ratio", 0.25);
    sys().setInt("sys.config", "zero", 0);
    sys().setInt("sys.config", "seven", 7);
    save();
    reopen();

    EXPECT_EQ(sys().getString("sys.config", "log.level", "INFO"), "DEBUG");
    EXPECT_EQ(sys().getInt("sys.config", "query.timeout_ms", 30000), 1234);
    EXPECT_TRUE(sys().getBool("sys.config", "query.slow_log.enabled", false));
    EXPECT_EQ(sys().getProperties("sys.config").at("ratio"), PropertyValue(0.25));
    // Absent fields, fields of another type and absent keys give the default;
    // an INTEGER reads as a boolean.
    EXPECT_EQ(sys().getInt("sys.config", "log.level", -1), -1);
    EXPECT_EQ(sys().getString("sys.config", "query.timeout_ms", "d"), "d");
    EXPECT_EQ(sys().getInt("sys.config", "ratio", -1), -1);
    // The defaults here are the opposite of the expected answers: 0 must read as false against a
    // default of true, and 7 as true against false, so a returned default would fail.
    EXPECT_FALSE(sys().getBool("sys.config", "zero", true));
    EXPECT_TRUE(sys().getBool("sys.config", "seven", false));
    EXPECT_TRUE(sys().getBool("sys.config", "log.level", true));
    EXPECT_EQ(sys().getInt("no.such.key", "x", 50), 50);
    EXPECT_EQ(sys().getStringMap("sys.config"), (std::unordered_map<std::string, std::string>{{"log.level", "DEBUG"}}));
    // These are query.timeout_ms, zero and seven; the boolean, the double and the string are left
    // out.
    EXPECT_EQ(sys().getIntMap("sys.config").size(), 3u);
}

TEST_F(SystemStateTest, OnlyRealChangesAreWritten) {
    sys().setInt("k", "a", 5);
    EXPECT_FALSE(dirties([&] { sys().setInt("k", "a", 5); }));
    EXPECT_TRUE(dirties([&] { sys().setDouble("k", "a", 5.0); })) << "another type is a change";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(dirties([&] { sys().setDouble("k", "n", nan); }));
    EXPECT_TRUE(dirties([&] { sys().setDouble("k", "n", nan); })) << "NaN never equals the stored value";

    sys().setProperties("m", {{"a", PropertyValue(1)}, {"b", PropertyValue(2)}}, false);
    // With true the map is merged: b is not named but stays, and a already holds 1, so nothing is
    // left to save.
    EXPECT_FALSE(dirties([&] { sys().setProperties("m", {{"a", PropertyValue(1)}}, true); }));
    EXPECT_FALSE(dirties([&] { sys().setProperties("m", {}, true); }));
    EXPECT_TRUE(dirties([&] { sys().setProperties("m", {{"a", PropertyValue(3)}}, true); }));
    EXPECT_EQ(sys().getProperties("m"), (PropertyMap{{"a", PropertyValue(3)}, {"b", PropertyValue(2)}}));
    // With false the map replaces the stored one, but a = 3 and b = 2 is what the merge above
    // left, so this changes nothing either.
    EXPECT_FALSE(dirties([&] { sys().setIntMap("m", {{"a", 3}, {"b", 2}}, false); }));
}

TEST_F(SystemStateTest, ReplaceSwapsTheWholeMapUnderANewHead) {
    sys().setStringMap("sys.indexes", {{"i1", "node|label|A"}, {"i2", "node|label|B"}}, false);
    const std::int64_t head = headOf("sys.indexes");
    save();
    sys().setStringMap("sys.indexes", {{"i1", "node|label|A"}}, false);
    EXPECT_EQ(sys().getStringMap("sys.indexes"),
              (std::unordered_map<std::string, std::string>{{"i1", "node|label|A"}}));
    // A replacement gets another id, so an id taken before it no longer names the current map.
    EXPECT_NE(headOf("sys.indexes"), head);
    sys().setStringMap("sys.indexes", {}, false);
    EXPECT_EQ(headOf("sys.indexes"), 0);
    EXPECT_FALSE(dirties([&] { sys().setIntMap("sys.indexes", {}, false); }));
}

TEST_F(SystemStateTest, StorageWiresTheManagerAndReleasesTheDataLayerOnClose) {
    // Watches the data layer without owning it; a shared_ptr here would itself keep it alive and
    // fail the check after the close.
    std::weak_ptr<DataManager> data = db_.storage->getDataManager();
    EXPECT_EQ(dm().getSystemStateManager(), db_.storage->getSystemStateManager());
    sys().setString("sys.vector.idx.v.codebook", "data", std::string(20000, 'c'), true);
    // No save() comes first, so the string read back below shows that the set and the close
    // between them put it in the file.
    db_.close();
    EXPECT_TRUE(data.expired()) << "no reference cycle keeps the data layer alive";
    db_.open(FileStorage::Open);
    EXPECT_EQ(sys().getString("sys.vector.idx.v.codebook", "data", ""), std::string(20000, 'c'));
}

TEST(PropertyValuesDifferTest, ChangeTestByType) {
    using query::indexes::propertyValuesDiffer;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        PropertyValue a, b;
        bool differ;
    };
    // The type counts as well as the value: 5 and 5.0 differ, and so do null and false. Lists are
    // compared in order, and NaN differs even from itself.
    const Row rows[] = {
        {PropertyValue(5), PropertyValue(5), false},
        {PropertyValue(5), PropertyValue(5.0), true},
        {PropertyValue(nan), PropertyValue(nan), true},
        {PropertyValue(1.5), PropertyValue(1.5), false},
        {PropertyValue("ab"), PropertyValue("abc"), true},
        {PropertyValue(PropertyList{PropertyValue(1), PropertyValue(2)}),
         PropertyValue(PropertyList{PropertyValue(1), PropertyValue(2)}), false},
        {PropertyValue(PropertyList{PropertyValue(1), PropertyValue(2)}),
         PropertyValue(PropertyList{PropertyValue(2), PropertyValue(1)}), true},
        {PropertyValue(), PropertyValue(), false},
        {PropertyValue(), PropertyValue(false), true},
        {PropertyValue(Date{3}), PropertyValue(Date{3}), false},
        {PropertyValue(Duration{1, 2, 3}), PropertyValue(Duration{1, 2, 4}), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(valueToString(row.a) + " vs " + valueToString(row.b));
        EXPECT_EQ(propertyValuesDiffer(row.a, row.b), row.differ);
        EXPECT_EQ(propertyValuesDiffer(row.b, row.a), row.differ);
    }
}

} // namespace
} // namespace graph::storage::testing
