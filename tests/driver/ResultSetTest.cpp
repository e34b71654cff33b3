/*
 * Checks the life of a driver result as a whole: the row cursor, the column names, the registry
 * that finds a result by id, and reading after the storage behind it is gone. Results are built
 * with makeResult, advanced with qob_driver_result_next and read through the C getters. The cursor
 * starts before the first row, so a cell reads as null until next has returned a row. Some tests
 * look into the result's core for its id, token and generation.
 */
#include "DriverTestSupport.hpp"

#include "storage/data/DataManager.hpp"
#include "support/OpenStorage.hpp"
#include "support/TempDir.hpp"

#include <set>

namespace qob::testing {
namespace {

using graph::PropertyValue;

Row intRow(const char *column, std::int64_t value) { return Row{{column, PropertyValue(value)}}; }

// A failed read is recorded as a test failure but does not stop the caller. The value then stays
// at -1, which no test here expects.
std::int64_t readInt(qob_driver_result *result, std::uint32_t column = 0) {
    std::int64_t value = -1;
    EXPECT_EQ(qob_driver_result_get_int64(result, column, &value, nullptr), 0);
    return value;
}

TEST(ResultCursorTest, WalksEveryRowThenStaysOnTheLast) {
    ResultPtr result = makeResult({"n"}, {intRow("n", 10), intRow("n", 20)});
    EXPECT_EQ(qob_driver_result_value_type(result.get(), 0), QOB_DRIVER_TYPE_NULL) << "no row before the first next";
    ASSERT_EQ(qob_driver_result_next(result.get(), nullptr), QOB_DRIVER_ROW);
    EXPECT_EQ(readInt(result.get()), 10);
    ASSERT_EQ(qob_driver_result_next(result.get(), nullptr), QOB_DRIVER_ROW);
    EXPECT_EQ(readInt(result.get()), 20);
    // The end can be asked for repeatedly and gives the same answer each time. The cursor does not
    // move off the last row, so its cells can still be read afterwards.
    EXPECT_EQ(qob_driver_result_next(result.get(), nullptr), QOB_DRIVER_DONE);
    EXPECT_EQ(qob_driver_result_next(result.get(), nullptr), QOB_DRIVER_DONE);
    EXPECT_EQ(readInt(result.get()), 20);
}

TEST(ResultCursorTest, EmptyResultKeepsItsColumnsAndNeverStarts) {
    ResultPtr result = makeResult({"a", "b"}, {});
    EXPECT_EQ(qob_driver_result_column_count(result.get()), 2);
    // With no rows the first next already reports the end. The cell read after it has no row to
    // fall back on and gives the null type.
    EXPECT_EQ(qob_driver_result_next(result.get(), nullptr), QOB_DRIVER_DONE);
    EXPECT_EQ(qob_driver_result_value_type(result.get(), 1), QOB_DRIVER_TYPE_NULL);
}

TEST(ResultCursorTest, NullResultAndMissingResultSet) {
    EXPECT_EQ(outcomeOf([](auto e) { return qob_driver_result_next(nullptr, e); }),
              failed(100, "result must not be null"));
    EXPECT_EQ(qob_driver_result_column_count(nullptr), 0);
    EXPECT_EQ(qob_driver_result_column_name(nullptr, 0), nullptr);
    // Freeing null has to be harmless, so a host can free without checking first.
    qob_driver_result_free(nullptr);

    // A result object with no result set behind it. It acts like an empty one for columns and
    // next, which reports the end and not an error. Only the success flag and the error text tell
    // it apart from a query that returned nothing.
    ResultPtr bare(newResult(nullptr));
    EXPECT_EQ(qob_driver_result_column_count(bare.get()), 0);
    EXPECT_EQ(qob_driver_result_next(bare.get(), nullptr), QOB_DRIVER_DONE);
    EXPECT_FALSE(resultSucceeded(bare.get()));
    EXPECT_EQ(resultErrorText(bare.get()), "Result not initialized");
}

TEST(ResultSetTest, ColumnsComeFromTheEngine) {
    // The columns are given as b, a, and the row holds only a. The names must therefore come from
    // the column list in its own order, and not from the keys of the row.
    ResultPtr result = makeResult({"b", "a"}, {Row{{"a", PropertyValue(std::int64_t{1})}}});
    ASSERT_EQ(qob_driver_result_column_count(result.get()), 2);
    const char *first = qob_driver_result_column_name(result.get(), 0);
    const char *again = qob_driver_result_column_name(result.get(), 0);
    EXPECT_STREQ(first, "b");
    EXPECT_EQ(first, again) << "a repeated call hands out the stored text";
    EXPECT_STREQ(qob_driver_result_column_name(result.get(), 1), "a");
    // A bad index gives a null pointer, since this function has no error argument. UINT32_MAX
    // covers an index that would be negative if read as signed.
    EXPECT_EQ(qob_driver_result_column_name(result.get(), 2), nullptr);
    EXPECT_EQ(qob_driver_result_column_name(result.get(), UINT32_MAX), nullptr);

    ASSERT_EQ(qob_driver_result_next(result.get(), nullptr), QOB_DRIVER_ROW);
    EXPECT_EQ(qob_driver_result_value_type(result.get(), 0), QOB_DRIVER_TYPE_NULL) << "a column the row lacks";
    EXPECT_EQ(readInt(result.get(), 1), 1);
}

TEST(ResultRegistryTest, IdsAreUniqueAndNeverZero) {
    std::set<std::uint64_t> ids;
    // Keeps all five results alive together, so their ids are compared while all of them are
    // registered.
    std::vector<ResultPtr> results;
    for (int i = 0; i < 5; ++i) {
        results.push_back(makeResult({"v"}, {}));
        const std::uint64_t id = results.back()->core->id;
        EXPECT_NE(id, 0u);
        EXPECT_NE(results.back()->core->token, 0u);
        EXPECT_TRUE(ids.insert(id).second);
        // The registry must hand back the very same core the result holds, not a copy.
        EXPECT_EQ(findRegisteredResult(id), results.back()->core);
    }
    const std::uint64_t firstId = results.front()->core->id;
    // Destroying the result also has to remove it from the registry, so a lookup with its old id
    // finds nothing.
    results.front().reset();
    EXPECT_EQ(findRegisteredResult(firstId), nullptr);
    // The set is ordered, so rbegin is the largest id given out so far. A new result must go
    // beyond it even though the smallest id has just been freed.
    EXPECT_GT(makeResult({"v"}, {})->core->id, *ids.rbegin()) << "a freed id is not reused";
}

TEST(ResultRegistryTest, GenerationWrapsToOneNotZero) {
    ResultPtr result = makeResult({"v"}, {});
    // Starts the counter at its largest value so that a single step overflows it. A plain
    // increment would give 0, and the expected 1 shows that 0 is skipped. The result has no rows,
    // so next advances the generation even when it only reports the end.
    result->core->generation = UINT64_MAX;
    qob_driver_result_next(result.get(), nullptr);
    EXPECT_EQ(result->core->generation, 1u);
}

// The host may keep a result after the database is closed: every cell kind
// must still read, without touching the storage (AddressSanitizer reports
// any read of the freed data manager or token registry).
TEST(ResultSetTest, ResultsStayReadableAfterTheirStorageIsClosed) {
    // Declared before the storage so that it is destroyed after it.
    graph::testing::TempDir dir;
    auto storage = graph::testing::openStorage(dir.file("closed.qob"));
    graph::storage::DataManager &data = *storage->getDataManager();

    // Labels and the edge type are stored as token ids, and their names live in the data manager's
    // registry. That makes them the cells most likely to reach back into the storage.
    graph::Node node(7, data.getOrCreateTokenId("Person"));
    node.addLabel(data.getOrCreateTokenId("Admin"));
    node.setProperty("name", PropertyValue("Ada"));
    node.setProperty("tags", PropertyValue(graph::PropertyList{PropertyValue(std::int64_t{1}), PropertyValue("x")}));
    graph::Edge edge(3, 7, 8, data.getOrCreateTokenId("KNOWS"));
    edge.setProperty("since", PropertyValue(std::int64_t{1999}));
    const Row row{{"n", node},
                  {"e", edge},
                  {"s", PropertyValue("text")},
                  {"l", PropertyValue(graph::PropertyList{PropertyValue(1.5), PropertyValue("y")})},
                  {"m", PropertyValue(graph::PropertyMap{{"k", PropertyValue(true)}})},
                  {"d", PropertyValue(graph::Date::parse("2020-01-02"))}};
    // Has to come before the close, while the data manager passed here can still turn tokens into
    // names.
    ResultPtr result = makeResult({"n", "e", "s", "l", "m", "d"}, {row}, &data);

    // After the reset the reference data dangles, so nothing below may use it.
    storage->close();
    storage.reset();

    ASSERT_EQ(qob_driver_result_next(result.get(), nullptr), QOB_DRIVER_ROW);
    const char *text = nullptr;
    int count = 0;
    ASSERT_EQ(qob_driver_result_get_node_label_count(result.get(), 0, &count, nullptr), 0);
    EXPECT_EQ(count, 2);
    // Labels keep the order in which they were added: index 0 is Person from the constructor and
    // index 1 is Admin.
    ASSERT_EQ(qob_driver_result_get_node_label(result.get(), 0, 1, &text, nullptr), 0);
    EXPECT_STREQ(text, "Admin");
    ASSERT_EQ(qob_driver_result_get_entity_properties_json(result.get(), 0, &text, nullptr), 0);
    // Copied for the comparison. The two properties may be written in either order, so both
    // spellings are accepted.
    const std::string json(text);
    EXPECT_TRUE(json == R"({"name":"Ada","tags":[1,"x"]})" || json == R"({"tags":[1,"x"],"name":"Ada"})") << json;
    ASSERT_EQ(qob_driver_result_get_edge_type(result.get(), 1, &text, nullptr), 0);
    EXPECT_STREQ(text, "KNOWS");
    ASSERT_EQ(qob_driver_result_get_entity_properties_json(result.get(), 1, &text, nullptr), 0);
    EXPECT_STREQ(text, R"({"since":1999})");
    ASSERT_EQ(qob_driver_result_get_string(result.get(), 2, &text, nullptr), 0);
    EXPECT_STREQ(text, "text");
    double element = 0;
    ASSERT_EQ(qob_driver_result_get_list_double(result.get(), 3, 0, &element, nullptr), 0);
    EXPECT_EQ(element, 1.5);
    bool flag = false;
    // Reads the map entry through a value reference to column 4, so this path is also exercised
    // without the storage.
    ASSERT_EQ(qob_driver_value_ref_map_get_bool(refToCell(result.get(), 4), "k", &flag, nullptr), 0);
    EXPECT_TRUE(flag);
    // A date cell is read with the string getter and comes back as its ISO text.
    ASSERT_EQ(qob_driver_result_get_string(result.get(), 5, &text, nullptr), 0);
    EXPECT_STREQ(text, "2020-01-02");
}

TEST(ResultSetTest, WithoutADataManagerNodesHaveNoLabelsAndEdgesNoType) {
    // Label token 5 here and type token 9 on the edge have nothing to resolve them, since
    // makeResult gets no data manager. Both reads still succeed: the label count is 0, and the
    // type is an empty string instead of a null pointer.
    graph::Node node(1, 5);
    ResultPtr result = makeResult({"n", "e"}, {Row{{"n", node}, {"e", graph::Edge(2, 1, 1, 9)}}});
    ASSERT_EQ(qob_driver_result_next(result.get(), nullptr), QOB_DRIVER_ROW);
    // Starts at -1 so that the expected 0 can only come from the getter.
    int count = -1;
    ASSERT_EQ(qob_driver_result_get_node_label_count(result.get(), 0, &count, nullptr), 0);
    EXPECT_EQ(count, 0);
    const char *type = nullptr;
    ASSERT_EQ(qob_driver_result_get_edge_type(result.get(), 1, &type, nullptr), 0);
    EXPECT_STREQ(type, "");
}

} // namespace
} // namespace qob::testing
