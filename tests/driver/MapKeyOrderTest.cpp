/*
 * Runs statements through the C driver API and checks in which order the keys of returned maps
 * come back, and whose values they hold. Two helpers turn a row into plain strings: firstRow walks
 * the cells of the first row and hands each map it meets to keysOf. The first test compares those
 * strings with expected key lists. The second skips the helpers and reads single entries by key,
 * comparing them with ids that another statement returned.
 */
#include "DriverDatabase.hpp"

#include <string>
#include <vector>

namespace qob::testing {
namespace {

// The keys of a referenced map in the order qob_driver_value_ref_map_key
// numbers them, joined by commas.
std::string keysOf(qob_driver_result *result, qob_driver_value_ref map) {
    int count = 0;
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so
    // can't stand in a function that returns a string.
    EXPECT_EQ(qob_driver_value_ref_map_count(map, &count, nullptr), QOB_DRIVER_OK);
    std::string keys;
    for (int i = 0; i < count; ++i) {
        const char *key = nullptr;
        EXPECT_EQ(qob_driver_value_ref_map_key(result, map, static_cast<std::uint32_t>(i), &key, nullptr),
                  QOB_DRIVER_OK);
        // The separator goes before every key but the first, so _type and _id give "_type,_id". A
        // null key becomes "?", since building a std::string from null is undefined; the
        // comparison in the test then shows where it was.
        keys += (i > 0 ? "," : "") + std::string(key ? key : "?");
    }
    return keys;
}

// One row's cells as the host walks them: a map as its keys, a list as its
// elements' keys; an entity cell as its properties' JSON text.
std::vector<std::string> firstRow(qob_driver_db *db, const std::string &text, const qob_driver_params *params = nullptr) {
    qob_driver_result *result = nullptr;
    EXPECT_EQ(qob_driver_db_execute(db, text.c_str(), params, &result, nullptr), QOB_DRIVER_OK) << text;
    std::vector<std::string> cells;
    // The null test must come first, so that a failed execute never reaches the call that steps to
    // the row. Only one step is made, so later rows are not looked at.
    if (result == nullptr || qob_driver_result_next(result, nullptr) != QOB_DRIVER_ROW) {
        ADD_FAILURE() << "no row: " << text;
        qob_driver_result_free(result);
        return cells;
    }
    for (std::uint32_t column = 0; column < static_cast<std::uint32_t>(qob_driver_result_column_count(result));
         ++column) {
        const int type = qob_driver_result_value_type(result, column);
        // Whole nodes and relationships are told apart before the generic value path, because the
        // tests expect them as property JSON, without naming entries.
        if (type == QOB_DRIVER_TYPE_NODE || type == QOB_DRIVER_TYPE_EDGE) {
            const char *json = nullptr;
            EXPECT_EQ(qob_driver_result_get_entity_properties_json(result, column, &json, nullptr), QOB_DRIVER_OK);
            cells.emplace_back(json ? json : "?");
            continue;
        }
        qob_driver_value_ref cell{};
        EXPECT_EQ(qob_driver_result_get_value(result, column, &cell, nullptr), QOB_DRIVER_OK);
        if (qob_driver_value_ref_type(cell) == QOB_DRIVER_TYPE_MAP) {
            cells.push_back(keysOf(result, cell));
            continue;
        }
        // Whatever is neither an entity nor a map is read as a list of maps, which is how a path
        // arrives: node, relationship, node. A scalar column would fail the expectation here, so
        // queries passed to this helper must not return one.
        int count = 0;
        EXPECT_EQ(qob_driver_value_ref_list_count(cell, &count, nullptr), QOB_DRIVER_OK) << text;
        std::string elements;
        for (int i = 0; i < count; ++i) {
            qob_driver_value_ref element{};
            EXPECT_EQ(qob_driver_value_ref_list_get(cell, static_cast<std::uint32_t>(i), &element, nullptr),
                      QOB_DRIVER_OK);
            elements += (i > 0 ? " | " : "") + keysOf(result, element);
        }
        cells.push_back(elements);
    }
    qob_driver_result_free(result);
    return cells;
}

// A path element's map names it first (_type, _id, for a relationship then
// _reltype, _start, _end), then gives its properties in key order, leaving out
// properties that share a naming entry's name; a single element taken from a
// path has the same form. Other maps and property JSON follow the same order.
TEST(MapKeyOrderTest, ElementMapsNameTheElementFirstThenItsPropertiesInKeyOrder) {
    DriverDatabase db;
    // The properties are written out of order, and _id: 77 and _start: 9 clash with naming entries
    // on purpose.
    ASSERT_EQ(db.run("CREATE (:A {q: 1, _id: 77, b: 2, Z: 0})-[:R {m: 3, z: 1, a: 2, _start: 9}]->(:B {z: 0, a: 1})")
                  .outcome,
              ok());
    // Z precedes b because capitals sort before small letters in byte order. The stored _id: 77
    // adds no second _id.
    const std::string node = "_type,_id,Z,b,q";
    const std::string relationship = "_type,_id,_reltype,_start,_end,a,m,z";
    const std::string second = "_type,_id,a,z";
    // List indexes start at 0, so nodes(p)[1] is the :B node and must match the path's third
    // element.
    EXPECT_EQ(firstRow(db.get(), "MATCH p = (:A)-[:R]->(:B) RETURN p, nodes(p)[1] AS n, relationships(p)[0] AS r"),
              (std::vector<std::string>{node + " | " + relationship + " | " + second, second, relationship}));

    const ParamsPtr params = newParams();
    qob_driver_value *made = nullptr;
    ASSERT_EQ(qob_driver_value_map_create(&made, nullptr), QOB_DRIVER_OK);
    // Takes ownership at once, so a failing ASSERT below, which returns early, still releases the
    // value.
    const ValuePtr map(made);
    for (const char *key : {"z", "_end", "a", "_type"})
        ASSERT_EQ(qob_driver_value_map_set_int64(map.get(), key, 1, nullptr), QOB_DRIVER_OK);
    ASSERT_EQ(qob_driver_params_set_value(params.get(), "m", map.get(), nullptr), QOB_DRIVER_OK);
    // Plain byte order would put B before _id, as '_' lies between the capitals and the small
    // letters, and _end before _type. The expected lists show that naming names lead in their own
    // order here too, and only the rest is sorted.
    EXPECT_EQ(firstRow(db.get(), "MATCH (n:A) RETURN n, {b: 2, a: 1, _id: 5, B: 0} AS m, $m AS p", params.get()),
              (std::vector<std::string>{R"({"_id":77,"Z":0,"b":2,"q":1})", "_id,B,a,b", "_type,_end,a,z"}));
}

// The naming entries hold the element's own values, not its properties'.
TEST(MapKeyOrderTest, ASingleElementTakenFromAPathIsItsMap) {
    DriverDatabase db;
    ASSERT_EQ(db.run("CREATE (:A {_id: 77})-[:R]->(:B {_type: 'x'})").outcome, ok());
    // The ids are fetched as result text to compare with later: cell 0 is the stored _type, 1 the
    // id of b, 2 that of r, 3 that of a.
    const Ran ran = db.run("MATCH p = (a:A)-[r:R]->(b:B) RETURN nodes(p)[1]._type AS stored, id(b) AS id, "
                           "id(r) AS rid, id(a) AS aid");
    ASSERT_EQ(ran.outcome, ok());
    ASSERT_EQ(ran.rows.size(), 1u);
    qob_driver_result *result = nullptr;
    ASSERT_EQ(qob_driver_db_execute(db.get(), "MATCH p = (:A)-[:R]->(:B) RETURN nodes(p)[1] AS n, relationships(p)[0] AS r",
                                    nullptr, &result, nullptr),
              QOB_DRIVER_OK);
    ASSERT_EQ(qob_driver_result_next(result, nullptr), QOB_DRIVER_ROW);
    qob_driver_value_ref n{}, r{};
    ASSERT_EQ(qob_driver_result_get_value(result, 0, &n, nullptr), QOB_DRIVER_OK);
    ASSERT_EQ(qob_driver_result_get_value(result, 1, &r, nullptr), QOB_DRIVER_OK);
    const char *type = nullptr;
    std::int64_t id = 0;
    ASSERT_EQ(qob_driver_value_ref_map_get_string(result, n, "_type", &type, nullptr), QOB_DRIVER_OK);
    // The :B node stores _type: 'x', so reading "node" shows that the naming entry wins over the
    // property.
    EXPECT_STREQ(type, "node");
    ASSERT_EQ(qob_driver_value_ref_map_get_int64(n, "_id", &id, nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(std::to_string(id), ran.rows[0][1]);
    ASSERT_EQ(qob_driver_value_ref_map_get_int64(r, "_id", &id, nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(std::to_string(id), ran.rows[0][2]);
    ASSERT_EQ(qob_driver_value_ref_map_get_int64(r, "_start", &id, nullptr), QOB_DRIVER_OK);
    EXPECT_EQ(std::to_string(id), ran.rows[0][3]);
    ASSERT_EQ(qob_driver_value_ref_map_get_string(result, r, "_reltype", &type, nullptr), QOB_DRIVER_OK);
    EXPECT_STREQ(type, "R");
    EXPECT_EQ(ran.rows[0][0], "x") << "inside the statement the element reads its own property";
    qob_driver_result_free(result);
}

} // namespace
} // namespace qob::testing
