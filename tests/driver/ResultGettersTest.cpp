/*
 * Checks how values are read out of a driver result through the C getters: which cell types each
 * getter accepts, the status code and message of a refusal, and how long returned texts stay
 * valid. Most tests build a result from engine values with cellResult or makeResult, read it, and
 * compare an Outcome or an output value. Results from makeResult need qob_driver_result_next
 * before their first row can be read, while those from cellResult are read at once. Getters return
 * 0 on success, and the error argument may be null.
 */
#include "ChecksTable.hpp"

#include <map>

namespace qob::testing {
namespace {

using graph::PropertyList;
using graph::PropertyMap;
using graph::PropertyValue;

// What a getter said and, on success, its output as text.
struct Read {
    Outcome outcome;
    std::string value;
};

// Runs one getter inside outcomeOf, which supplies the error pointer, and turns the output into
// text so that getters of different output types fit one table. The output is looked at only when
// the status is 0, so a failed read leaves value empty. A bool goes through std::to_string as an
// integer, so true prints as "1".
template <typename Out, typename Call>
Read readWith(Call &&call) {
    Out out{};
    std::string printed;
    const Outcome outcome = outcomeOf([&](qob_driver_error **e) {
        const int status = call(&out, e);
        if (status == 0) {
            // The branch has to be chosen at compile time, because std::to_string has no overload
            // for a C string. Assigning to printed copies the characters, so the Read does not
            // depend on how long the result keeps its text.
            if constexpr (std::is_same_v<Out, const char *>)
                printed = out;
            else
                printed = std::to_string(out);
        }
        return status;
    });
    return {outcome, printed};
}

using Getter = std::function<Read(qob_driver_result *)>;

// One sample cell for each value type. The position in the array is also the type code expected
// from qob_driver_result_value_type.
struct CellCase {
    const char *type; // the type name the messages give
    graph::query::ResultValue cell;
};

// A getter with the type name its mismatch message must give. A cell type that is absent from
// accepted has to be refused with code 400.
struct GetterCase {
    const char *name;
    const char *expects;
    Getter read;
    std::map<std::string, std::string> accepted; // cell type -> output
};

TEST(ResultGettersTest, EachGetterReadsOnlyItsOwnTypeAndNamesBothTypesOtherwise) {
    // The node has id 11 and label token 1. The edge below has id 12, source 11, target 13 and
    // type token 2. All the numbers differ, so a getter that returned the wrong field would show.
    graph::Node node(11, 1);
    node.setProperty("p", PropertyValue(std::int64_t{1}));
    const CellCase cells[] = {
        {"null", PropertyValue()},
        {"bool", PropertyValue(true)},
        {"int64", PropertyValue(std::int64_t{42})},
        {"double", PropertyValue(2.5)},
        {"string", PropertyValue("s")},
        {"node", node},
        {"edge", graph::Edge(12, 11, 13, 2)},
        {"list", PropertyValue(PropertyList{PropertyValue(std::int64_t{1}), PropertyValue(std::int64_t{2})})},
        // Shaped like an entity, but only node and edge bindings are entities.
        {"map", PropertyValue(PropertyMap{{"__qob_driver_entity", PropertyValue("node")},
                                          {"id", PropertyValue(std::int64_t{99})}})},
    };
    // Fixes the parameter type of a generic lambda to a result pointer. The lambda is captured by
    // copy, since a reference to the parameter fn would dangle once this call returns.
    auto getter = [](auto fn) { return [fn](qob_driver_result *r) { return fn(r); }; };
    const GetterCase getters[] = {
        {"bool",
         "bool",
         getter([](auto r) {
             return readWith<bool>([&](bool *out, auto e) { return qob_driver_result_get_bool(r, 0, out, e); });
         }),
         {{"bool", "1"}}},
        {"int64",
         "int64",
         getter([](auto r) {
             return readWith<std::int64_t>(
                 [&](std::int64_t *out, auto e) { return qob_driver_result_get_int64(r, 0, out, e); });
         }),
         {{"int64", "42"}}},
        {"double",
         "double",
         getter([](auto r) {
             // std::to_string writes six decimals, so the expected text is built with the same
             // function instead of being spelled "2.5".
             return readWith<double>([&](double *out, auto e) { return qob_driver_result_get_double(r, 0, out, e); });
         }),
         {{"double", std::to_string(2.5)}}},
        {"string",
         "string",
         getter([](auto r) {
             return readWith<const char *>(
                 [&](const char **out, auto e) { return qob_driver_result_get_string(r, 0, out, e); });
         }),
         {{"string", "s"}}},
        {"node id",
         "node",
         getter([](auto r) {
             return readWith<std::int64_t>(
                 [&](std::int64_t *out, auto e) { return qob_driver_result_get_node_id(r, 0, out, e); });
         }),
         {{"node", "11"}}},
        {"node label count",
         "node",
         getter([](auto r) {
             return readWith<int>(
                 [&](int *out, auto e) { return qob_driver_result_get_node_label_count(r, 0, out, e); });
         }),
         {{"node", "1"}}},
        {"node label",
         "node",
         getter([](auto r) {
             // The first 0 is the column and the second the label index. The cell stores only
             // token 1, and the name comes from the token table given to cellResult.
             return readWith<const char *>(
                 [&](const char **out, auto e) { return qob_driver_result_get_node_label(r, 0, 0, out, e); });
         }),
         {{"node", "Person"}}},
        {"edge id",
         "edge",
         getter([](auto r) {
             return readWith<std::int64_t>(
                 [&](std::int64_t *out, auto e) { return qob_driver_result_get_edge_id(r, 0, out, e); });
         }),
         {{"edge", "12"}}},
        {"edge source",
         "edge",
         getter([](auto r) {
             return readWith<std::int64_t>(
                 [&](std::int64_t *out, auto e) { return qob_driver_result_get_edge_source_id(r, 0, out, e); });
         }),
         {{"edge", "11"}}},
        {"edge target",
         "edge",
         getter([](auto r) {
             return readWith<std::int64_t>(
                 [&](std::int64_t *out, auto e) { return qob_driver_result_get_edge_target_id(r, 0, out, e); });
         }),
         {{"edge", "13"}}},
        {"edge type",
         "edge",
         getter([](auto r) {
             return readWith<const char *>(
                 [&](const char **out, auto e) { return qob_driver_result_get_edge_type(r, 0, out, e); });
         }),
         {{"edge", "KNOWS"}}},
        {"properties json",
         "node or edge",
         getter([](auto r) {
             // This getter accepts two cell types, so its message names both. An entity without
             // properties yields an empty JSON object, not a null pointer or an error.
             return readWith<const char *>(
                 [&](const char **out, auto e) { return qob_driver_result_get_entity_properties_json(r, 0, out, e); });
         }),
         {{"node", R"({"p":1})"}, {"edge", "{}"}}},
        {"list count",
         "list",
         getter([](auto r) {
             // A map cell holds several entries too, but it is refused here like any other cell
             // that is not a list.
             return readWith<int>([&](int *out, auto e) { return qob_driver_result_get_list_count(r, 0, out, e); });
         }),
         {{"list", "2"}}},
    };
    // Tokens 1 and 2 are the ones used by the node and the edge above. The label and type getters
    // rely on these names.
    const TokenNames names{{1, "Person"}, {2, "KNOWS"}};
    // Crosses each cell with each getter. The index runs along with the type code, from 0 for null
    // to 8 for map, so reordering the cells breaks the check on the value type.
    for (int type = 0; type < static_cast<int>(std::size(cells)); ++type) {
        const CellCase &cell = cells[type];
        ResultPtr result = cellResult(cell.cell, names);
        EXPECT_EQ(qob_driver_result_value_type(result.get(), 0), type) << cell.type;
        for (const GetterCase &g : getters) {
            SCOPED_TRACE(std::string(g.name) + " on " + cell.type);
            const Read read = g.read(result.get());
            // A pair found in accepted must succeed with exactly that text. For any other pair the
            // message has to name both types: the bool getter on the int64 cell gives "type
            // mismatch: expected bool, got int64". A null cell is refused the same way, with "got
            // null".
            const auto accepted = g.accepted.find(cell.type);
            if (accepted != g.accepted.end()) {
                EXPECT_EQ(read.outcome, ok());
                EXPECT_EQ(read.value, accepted->second);
            } else {
                EXPECT_EQ(read.outcome,
                          failed(400, std::string("type mismatch: expected ") + g.expects + ", got " + cell.type));
            }
        }
    }
}

TEST(ResultGettersTest, ArgumentChecksRunInOrder) {
    // Label token 0 stands for no label, so even label index 0 is out of range on this node.
    ResultPtr result = cellResult(graph::Node(1, 0));
    qob_driver_result *r = result.get();
    std::int64_t id = 0;
    const char *text = nullptr;
    // When several arguments are bad, the first check decides the message: with both the result
    // and the output null, the output is reported. UINT32_MAX is -1 when taken as a signed 32-bit
    // number, so it is reported as negative with code 100, while an index that is merely too large
    // gets 401.
    runChecks({
        {"output before result", [](auto e) { return qob_driver_result_get_int64(nullptr, 0, nullptr, e); },
         failed(100, "out_value must not be null")},
        {"result", [&](auto e) { return qob_driver_result_get_node_id(nullptr, 0, &id, e); },
         failed(100, "result must not be null")},
        {"column past the end", [&](auto e) { return qob_driver_result_get_node_id(r, 1, &id, e); },
         failed(401, "column index is out of range")},
        {"negative column", [&](auto e) { return qob_driver_result_get_node_id(r, UINT32_MAX, &id, e); },
         failed(100, "column must not be negative")},
        {"label of a node without labels", [&](auto e) { return qob_driver_result_get_node_label(r, 0, 0, &text, e); },
         failed(401, "node label index is out of range")},
        {"negative label index", [&](auto e) { return qob_driver_result_get_node_label(r, 0, UINT32_MAX, &text, e); },
         failed(100, "label_index must not be negative")},
        {"value reference output", [&](auto e) { return qob_driver_result_get_value(r, 0, nullptr, e); },
         failed(100, "out_value must not be null")},
        {"value reference column",
         [&](auto e) {
             // The reference starts with nonzero fields so that clearing it can be seen. If the
             // failed call left owner_id set, the lambda returns -1, which does not match the
             // expected 401.
             qob_driver_value_ref ref{1, 1, 1, 1};
             const int status = qob_driver_result_get_value(r, 3, &ref, e);
             return ref.owner_id == 0 ? status : -1;
         },
         failed(401, "column index is out of range")},
    });
    EXPECT_EQ(id, 0) << "a failed getter leaves its output alone";
    // This function has no way to report an error, so a column past the end and a null result both
    // read as the null type.
    EXPECT_EQ(qob_driver_result_value_type(r, 5), QOB_DRIVER_TYPE_NULL);
    EXPECT_EQ(qob_driver_result_value_type(nullptr, 0), QOB_DRIVER_TYPE_NULL);
}

TEST(ResultGettersTest, ListElementGetters) {
    // Indexes 0 to 4 hold a bool, an int64, a double, a string and a null, and index 5 is the
    // first one past the end.
    ResultPtr result = cellResult(PropertyValue(PropertyList{PropertyValue(true), PropertyValue(std::int64_t{7}),
                                                             PropertyValue(1.5), PropertyValue("t"), PropertyValue()}));
    // A cell that is not a list, for the checks that element access is refused on it.
    ResultPtr scalar = cellResult(PropertyValue(std::int64_t{1}));
    qob_driver_result *r = result.get();
    auto boolAt = [&](std::uint32_t i) {
        return readWith<bool>([&](bool *out, auto e) { return qob_driver_result_get_list_bool(r, 0, i, out, e); });
    };
    auto intAt = [&](std::uint32_t i) {
        return readWith<std::int64_t>(
            [&](std::int64_t *out, auto e) { return qob_driver_result_get_list_int64(r, 0, i, out, e); });
    };
    // Takes the result as a parameter, unlike its neighbours, because it is also used on the
    // scalar cell.
    auto doubleAt = [&](qob_driver_result *from, std::uint32_t i) {
        return readWith<double>(
            [&](double *out, auto e) { return qob_driver_result_get_list_double(from, 0, i, out, e); });
    };
    auto stringAt = [&](std::uint32_t i) {
        return readWith<const char *>(
            [&](const char **out, auto e) { return qob_driver_result_get_list_string(r, 0, i, out, e); });
    };
    // The getter has already run when a case is built, so the loop below only compares stored
    // outcomes and copied texts.
    struct Case {
        const char *name;
        Read read;
        Read expected;
    };
    // Reading as double also accepts an int64 element and widens it, so 7 comes back as 7.0. A
    // null element is not turned into a number and fails with 400. Indexes follow the column
    // rules: 5 is out of range with 401, and UINT32_MAX counts as negative with 100.
    const Case cases[] = {
        {"bool", boolAt(0), {ok(), "1"}},
        {"bool of an int64", boolAt(1), {failed(400, "type mismatch: expected bool, got int64"), ""}},
        {"int64", intAt(1), {ok(), "7"}},
        {"double", doubleAt(r, 2), {ok(), std::to_string(1.5)}},
        {"int64 read as double", doubleAt(r, 1), {ok(), std::to_string(7.0)}},
        {"null read as double", doubleAt(r, 4), {failed(400, "type mismatch: expected double, got null"), ""}},
        {"string", stringAt(3), {ok(), "t"}},
        {"past the end", intAt(5), {failed(401, "list index is out of range"), ""}},
        {"negative index", stringAt(UINT32_MAX), {failed(100, "index must not be negative"), ""}},
        {"not a list", doubleAt(scalar.get(), 0), {failed(400, "type mismatch: expected list, got int64"), ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read.outcome, c.expected.outcome);
        EXPECT_EQ(c.read.value, c.expected.value);
    }
    // The codes are those of bool, int64, double, string and null. The last entry is for index 5,
    // where an element past the end also reads as 0 instead of failing.
    const int types[] = {1, 2, 3, 4, 0, 0};
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(qob_driver_result_get_list_value_type(r, 0, i), types[i]) << i;
    EXPECT_EQ(qob_driver_result_get_list_value_type(scalar.get(), 0, 0), 0);
}

// A host reads a long list element by element, and a long map key by key:
// each read costs about one element (a read that converted the whole cell
// would take minutes here), and every row reads its own cells.
TEST(ResultGettersTest, EveryElementOfLongListsAndMapsReadsBackRowByRow) {
    constexpr std::int64_t kLength = 20000;
    std::vector<Row> rows;
    // The two rows differ by a shift of 7, so a read that served the first row's cells again would
    // be counted as wrong. Element 0 of the second row is 7, "7", 3.5 and false, and its map has
    // k0 set to 7.
    for (const std::int64_t shift : {0, 7}) {
        PropertyList ints, texts, doubles, flags;
        PropertyMap map;
        for (std::int64_t i = 0; i < kLength; ++i) {
            ints.emplace_back(i + shift);
            texts.emplace_back(std::to_string(i + shift));
            // Halves of integers this small are exact in binary, so the comparison below can use
            // equality without a tolerance.
            doubles.emplace_back(static_cast<double>(i + shift) / 2);
            flags.emplace_back((i + shift) % 3 == 0);
            map.emplace("k" + std::to_string(i), PropertyValue(i + shift));
        }
        rows.push_back(Row{{"i", PropertyValue(std::move(ints))},
                           {"t", PropertyValue(std::move(texts))},
                           {"d", PropertyValue(std::move(doubles))},
                           {"b", PropertyValue(std::move(flags))},
                           {"m", PropertyValue(std::move(map))}});
    }
    ResultPtr result = makeResult({"i", "t", "d", "b", "m"}, rows);
    qob_driver_result *r = result.get();
    // Uses the shifts in the order in which the rows were added, so each pass expects the values
    // of the row that next has just moved to.
    for (const std::int64_t shift : {0, 7}) {
        SCOPED_TRACE(shift);
        ASSERT_EQ(qob_driver_result_next(r, nullptr), QOB_DRIVER_ROW);
        int count = 0;
        ASSERT_EQ(qob_driver_result_get_list_count(r, 0, &count, nullptr), 0);
        ASSERT_EQ(count, kLength);
        // Counting the bad elements gives one failure per row, where a check on each element could
        // print thousands.
        std::int64_t wrong = 0;
        for (std::uint32_t i = 0; i < kLength; ++i) {
            const std::int64_t expected = i + shift;
            // The outputs are set again on each pass to values that cannot match the expected
            // number, text or half, so a getter that reports success without writing is noticed.
            std::int64_t number = -1;
            const char *text = nullptr;
            double half = -1;
            bool flag = false;
            // The order inside the condition matters: each output is compared only after its
            // getter returned 0. In particular text is still null if the string getter fails, and
            // comparing a null pointer with a std::string is undefined.
            if (qob_driver_result_get_list_int64(r, 0, i, &number, nullptr) != 0 || number != expected ||
                qob_driver_result_get_list_value_type(r, 0, i) != QOB_DRIVER_TYPE_INT64 ||
                qob_driver_result_get_list_string(r, 1, i, &text, nullptr) != 0 || text != std::to_string(expected) ||
                qob_driver_result_get_list_double(r, 2, i, &half, nullptr) != 0 ||
                half != static_cast<double>(expected) / 2 ||
                qob_driver_result_get_list_bool(r, 3, i, &flag, nullptr) != 0 || flag != (expected % 3 == 0))
                ++wrong;
        }
        // The reference is taken again for each row, after next, so that it names the map cell of
        // the current row.
        qob_driver_value_ref map{};
        ASSERT_EQ(qob_driver_result_get_value(r, 4, &map, nullptr), 0);
        ASSERT_EQ(qob_driver_value_ref_map_count(map, &count, nullptr), 0);
        ASSERT_EQ(count, kLength);
        for (std::uint32_t i = 0; i < kLength; ++i) {
            const char *key = nullptr;
            std::int64_t number = -1;
            // No key order is assumed. The key at position i is used for the lookup, and the
            // expected number is parsed from the key itself: "k12" in the second row must give 12
            // + 7 = 19.
            if (qob_driver_value_ref_map_key(r, map, i, &key, nullptr) != 0 ||
                qob_driver_value_ref_map_get_int64(map, key, &number, nullptr) != 0 ||
                number != std::stoll(std::string(key).substr(1)) + shift)
                ++wrong;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ResultGettersTest, TextsLiveUntilTheNextRowAndFailuresStoreNothing) {
    ResultPtr result = makeResult({"s"}, {Row{{"s", PropertyValue("one")}}, Row{{"s", PropertyValue("two")}}});
    qob_driver_result *r = result.get();
    ASSERT_EQ(qob_driver_result_next(r, nullptr), QOB_DRIVER_ROW);
    const char *first = nullptr;
    const char *second = nullptr;
    ASSERT_EQ(qob_driver_result_get_string(r, 0, &first, nullptr), 0);
    ASSERT_EQ(qob_driver_result_get_string(r, 0, &second, nullptr), 0);
    // Equal pointers, not just equal text: reading the same cell twice hands out the text stored
    // by the first read.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "one");
    bool flag = false;
    // The cell holds a string, so this read is refused. The store must still contain just the one
    // text from the successful reads.
    EXPECT_EQ(qob_driver_result_get_bool(r, 0, &flag, nullptr), 400);
    EXPECT_EQ(r->core->string_store.size(), 1u);
    // Moving to the next row empties the store, so first and second must not be read after this
    // call.
    ASSERT_EQ(qob_driver_result_next(r, nullptr), QOB_DRIVER_ROW);
    EXPECT_TRUE(r->core->string_store.empty());
}

// Values set as parameters reach the engine and come back out of a result.
TEST(ResultGettersTest, ParameterValuesRoundTripThroughAResult) {
    ParamsPtr params = newParams();
    // 0.1f is not the same number as the double 0.1, so the check further down compares with the
    // widened float.
    const float floats[] = {0.1f};
    // Two of the three texts look like numbers. The reads at the end expect "1" to be readable as
    // an int64 and "2.5" as a double, while "x" is read as a string.
    const char *const texts[] = {"1", "2.5", "x"};
    ASSERT_EQ(qob_driver_params_set_bool(params.get(), "b", true, nullptr), 0);
    // INT64_MAX has no exact double, so a detour through floating point would change it. In the
    // same way 1e-300 would become zero if it were printed with a fixed number of decimals.
    ASSERT_EQ(qob_driver_params_set_int64(params.get(), "i", INT64_MAX, nullptr), 0);
    ASSERT_EQ(qob_driver_params_set_double(params.get(), "d", 1e-300, nullptr), 0);
    ASSERT_EQ(qob_driver_params_set_string(params.get(), "s", "tab\there", nullptr), 0);
    ASSERT_EQ(qob_driver_params_set_float_list(params.get(), "f", floats, 1, nullptr), 0);
    ASSERT_EQ(qob_driver_params_set_string_list(params.get(), "t", texts, 3, nullptr), 0);
    Row row;
    std::vector<std::string> columns;
    // The row and the column list are filled in one pass, so column positions follow the iteration
    // order of the parameter map and not the order of the set calls.
    for (const auto &[name, value] : params->values) {
        row.emplace(name, toEngineValue(value));
        columns.push_back(name);
    }
    ResultPtr result = makeResult(columns, {row});
    qob_driver_result *r = result.get();
    ASSERT_EQ(qob_driver_result_next(r, nullptr), QOB_DRIVER_ROW);
    // Finds the position by name because that order is not spelled out here. An unknown name would
    // give columns.size(), one past the last column, and the getter would then fail.
    auto column = [&](const std::string &name) {
        return static_cast<std::uint32_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
    };
    bool b = false;
    std::int64_t i = 0;
    double d = 0;
    const char *s = nullptr;
    ASSERT_EQ(qob_driver_result_get_bool(r, column("b"), &b, nullptr), 0);
    EXPECT_TRUE(b);
    ASSERT_EQ(qob_driver_result_get_int64(r, column("i"), &i, nullptr), 0);
    EXPECT_EQ(i, INT64_MAX);
    ASSERT_EQ(qob_driver_result_get_double(r, column("d"), &d, nullptr), 0);
    EXPECT_EQ(d, 1e-300);
    ASSERT_EQ(qob_driver_result_get_string(r, column("s"), &s, nullptr), 0);
    EXPECT_STREQ(s, "tab\there");
    // From here on d, i and s are reused for list elements. Each ASSERT on the status stops the
    // test before an old value could be compared.
    ASSERT_EQ(qob_driver_result_get_list_double(r, column("f"), 0, &d, nullptr), 0);
    EXPECT_EQ(d, static_cast<double>(0.1f));
    ASSERT_EQ(qob_driver_result_get_list_int64(r, column("t"), 0, &i, nullptr), 0);
    EXPECT_EQ(i, 1);
    ASSERT_EQ(qob_driver_result_get_list_double(r, column("t"), 1, &d, nullptr), 0);
    EXPECT_EQ(d, 2.5);
    ASSERT_EQ(qob_driver_result_get_list_string(r, column("t"), 2, &s, nullptr), 0);
    EXPECT_STREQ(s, "x");
}

} // namespace
} // namespace qob::testing
