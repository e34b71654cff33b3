/*
 * Checks value references: small handles made of an owner id, a slot, a token and a generation,
 * through which a host reads a result's current row without holding pointers into it. The tests
 * take a reference to a cell, step from it into lists, maps, nodes and edges, and compare status
 * codes and messages when a handle is forged, outdated or used for the wrong type. A reference is
 * good only for the row it was taken on, so the order of next, reference and read matters
 * throughout. Text can be read into a second result, the holder, to outlive that row.
 */
#include "ChecksTable.hpp"

#include <set>

namespace qob::testing {
namespace {

using graph::PropertyList;
using graph::PropertyMap;
using graph::PropertyValue;

// A plain map whose keys imitate an entity. It has four entries, a count the last test relies on.
PropertyValue entityShapedMap() {
    return PropertyValue(PropertyMap{{"__qob_driver_entity", PropertyValue("node")},
                                     {"id", PropertyValue(std::int64_t{99})},
                                     {"label", PropertyValue("Admin")},
                                     {"prop:secret", PropertyValue("forged")}});
}

// A reference to a value planted in the result's current row, for list kinds
// that engine cells never produce.
qob_driver_value_ref plant(qob_driver_result *result, qob_driver_value value) {
    // One lock spans the storing and the making of the reference, so nothing else that takes this
    // mutex can come between the two.
    const std::lock_guard lock(result->core->mutex);
    return makeValueRef(*result->core, storeValue(*result->core, std::move(value)));
}

TEST(ValueRefLifetimeTest, ReferencesFailClearlyOnceTheirRowOrResultIsGone) {
    ResultPtr result = makeResult({"v"}, {Row{{"v", PropertyValue(std::int64_t{5})}}});
    // A reference can be taken before the first row; it reads as null and goes stale with the
    // first next.
    const qob_driver_value_ref beforeFirstRow = refToCell(result.get());
    EXPECT_EQ(qob_driver_value_ref_type(beforeFirstRow), QOB_DRIVER_TYPE_NULL);
    ASSERT_EQ(qob_driver_result_next(result.get(), nullptr), QOB_DRIVER_ROW);
    const qob_driver_value_ref current = refToCell(result.get());
    std::int64_t value = 0;
    ASSERT_EQ(qob_driver_value_ref_get_int64(current, &value, nullptr), 0);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(qob_driver_value_ref_type(current), QOB_DRIVER_TYPE_INT64);

    // Each copy differs from the good reference in one field, so each refusal below can be put
    // down to that field alone.
    qob_driver_value_ref forged = current;
    forged.slot = 7;
    qob_driver_value_ref wrongToken = current;
    ++wrongToken.owner_token;
    qob_driver_value_ref noGeneration = current;
    noGeneration.generation = 0;
    // The reference is captured by value, so a reader keeps testing the handle it was given, even
    // after the result is gone. The returned callable takes only the error output, the form
    // runChecks and outcomeOf call.
    auto readInt = [&value](qob_driver_value_ref ref) {
        return [ref, &value](qob_driver_error **e) { return qob_driver_value_ref_get_int64(ref, &value, e); };
    };
    // The refusals differ: a zero generation makes a reference invalid in itself, while a token or
    // generation that no longer matches its owner makes it stale.
    runChecks({
        {"stale after next", readInt(beforeFirstRow), failed(100, "value reference is stale")},
        {"forged slot", readInt(forged), failed(100, "value reference slot is invalid")},
        {"wrong token", readInt(wrongToken), failed(100, "value reference is stale")},
        {"all zero", readInt({0, 0, 0, 0}), failed(100, "value reference is invalid")},
        {"generation zero", readInt(noGeneration), failed(100, "value reference is invalid")},
    });
    // The type call has no error output, so it answers null for a bad reference; a null type alone
    // does not prove that the cell holds null.
    EXPECT_EQ(qob_driver_value_ref_type({0, 0, 0, 0}), QOB_DRIVER_TYPE_NULL);
    EXPECT_EQ(qob_driver_value_ref_type(forged), QOB_DRIVER_TYPE_NULL);

    // There is no second row, yet this call still ends the first one: the reference to it is
    // refused from here on.
    qob_driver_result_next(result.get(), nullptr);
    EXPECT_EQ(outcomeOf(readInt(current)), failed(100, "value reference is stale")) << "also when next answers done";
    // Taken after the final next, so it is not stale when the result goes; the refusal below is
    // then about the missing owner and nothing else.
    const qob_driver_value_ref last = refToCell(result.get());
    result.reset();
    EXPECT_EQ(outcomeOf(readInt(last)), failed(100, "value reference owner is no longer valid"));
}

// Several cases break two rules at once to show which check comes first. With a zero reference and
// a null output the output is reported; with a zero reference and a null key, the reference is.
TEST(ValueRefChecksTest, ArgumentChecksRunInOrder) {
    ResultPtr result = cellResult(PropertyValue(PropertyMap{{"k", PropertyValue(std::int64_t{1})}}));
    ResultPtr list = cellResult(PropertyValue(PropertyList{PropertyValue(std::int64_t{1})}));
    // Label token 0 counts as no label here, so index 0 is already past the end in the label case
    // below.
    ResultPtr node = cellResult(graph::Node(4, 0));
    const qob_driver_value_ref map = refToCell(result.get());
    const qob_driver_value_ref items = refToCell(list.get());
    const qob_driver_value_ref entity = refToCell(node.get());
    const qob_driver_value_ref invalid{0, 0, 0, 0};
    std::int64_t i = 0;
    double d = 0;
    const char *text = nullptr;
    qob_driver_value_ref out{};
    // The map and the list have one entry each, so index 1 is the first one out of range and gives
    // 401. UINT32_MAX is what a host's -1 turns into as an unsigned 32-bit index; it is refused as
    // negative with 100, not as out of range.
    runChecks({
        {"output before reference", [&](auto e) { return qob_driver_value_ref_get_int64(invalid, nullptr, e); },
         failed(100, "out_value must not be null")},
        {"map key output", [&](auto e) { return qob_driver_value_ref_map_key(nullptr, invalid, 0, nullptr, e); },
         failed(100, "out_key must not be null")},
        {"reference before key", [&](auto e) { return qob_driver_value_ref_map_get_int64(invalid, nullptr, &i, e); },
         failed(100, "value reference is invalid")},
        {"null key", [&](auto e) { return qob_driver_value_ref_map_get_int64(map, nullptr, &i, e); },
         failed(100, "key must not be null")},
        {"missing key", [&](auto e) { return qob_driver_value_ref_map_get(map, "nope", &out, e); },
         failed(101, "map key was not found")},
        {"map entry type", [&](auto e) { return qob_driver_value_ref_map_get_double(map, "k", &d, e); },
         failed(400, "type mismatch: expected double, got int64")},
        {"map call on a list", [&](auto e) { return qob_driver_value_ref_map_get_int64(items, "k", &i, e); },
         failed(400, "type mismatch: expected map, got list")},
        {"map key past the end", [&](auto e) { return qob_driver_value_ref_map_key(nullptr, map, 1, &text, e); },
         failed(401, "map key index is out of range")},
        {"negative map key index",
         [&](auto e) { return qob_driver_value_ref_map_key(nullptr, map, UINT32_MAX, &text, e); },
         failed(100, "index must not be negative")},
        {"list index past the end", [&](auto e) { return qob_driver_value_ref_list_get(items, 1, &out, e); },
         failed(401, "list index is out of range")},
        {"negative list index", [&](auto e) { return qob_driver_value_ref_list_get_int64(items, UINT32_MAX, &i, e); },
         failed(100, "index must not be negative")},
        {"int64 element read as double", [&](auto e) { return qob_driver_value_ref_list_get_double(items, 0, &d, e); },
         failed(400, "type mismatch: expected double, got int64")},
        {"list call on a map", [&](auto e) { return qob_driver_value_ref_list_get(map, 0, &out, e); },
         failed(400, "type mismatch: expected list, got map")},
        {"label past the end",
         [&](auto e) { return qob_driver_value_ref_get_node_label(nullptr, entity, 0, &text, e); },
         failed(401, "node label index is out of range")},
        {"edge call on a node", [&](auto e) { return qob_driver_value_ref_get_edge_id(entity, &i, e); },
         failed(400, "type mismatch: expected edge, got node")},
    });
    // Three of the failed calls above were given out: the missing key, the list index past the end
    // and the list call on a map.
    EXPECT_EQ(out.owner_id, 0u) << "a failed reference call leaves the all-zero reference";
}

// Scalars are read straight from their container by index or key, while a nested container first
// needs a reference of its own: root to map to scores, then the numbers inside.
TEST(ValueRefWalkTest, NestedListsAndMapsAreWalkedStepByStep) {
    ResultPtr result = cellResult(PropertyValue(PropertyList{
        PropertyValue(PropertyMap{{"name", PropertyValue("Ada")},
                                  {"scores", PropertyValue(PropertyList{PropertyValue(1.5), PropertyValue(true)})}}),
        PropertyValue(std::int64_t{3})}));
    const qob_driver_value_ref root = refToCell(result.get());
    int count = 0;
    ASSERT_EQ(qob_driver_value_ref_list_count(root, &count, nullptr), 0);
    EXPECT_EQ(count, 2);
    std::int64_t last = 0;
    ASSERT_EQ(qob_driver_value_ref_list_get_int64(root, 1, &last, nullptr), 0);
    EXPECT_EQ(last, 3);

    qob_driver_value_ref map{};
    ASSERT_EQ(qob_driver_value_ref_list_get(root, 0, &map, nullptr), 0);
    EXPECT_EQ(qob_driver_value_ref_type(map), QOB_DRIVER_TYPE_MAP);
    ASSERT_EQ(qob_driver_value_ref_map_count(map, &count, nullptr), 0);
    ASSERT_EQ(count, 2);
    // The keys are gathered in a set, so the test does not depend on the order in which the map
    // lists them.
    std::set<std::string> keys;
    for (std::uint32_t i = 0; i < 2; ++i) {
        const char *key = nullptr;
        ASSERT_EQ(qob_driver_value_ref_map_key(nullptr, map, i, &key, nullptr), 0);
        // The set stores its own copy of the text, so nothing here relies on how long the key
        // pointer stays good.
        keys.insert(key);
    }
    EXPECT_EQ(keys, (std::set<std::string>{"name", "scores"}));
    const char *name = nullptr;
    ASSERT_EQ(qob_driver_value_ref_map_get_string(nullptr, map, "name", &name, nullptr), 0);
    EXPECT_STREQ(name, "Ada");

    qob_driver_value_ref scores{};
    ASSERT_EQ(qob_driver_value_ref_map_get(map, "scores", &scores, nullptr), 0);
    double score = 0;
    ASSERT_EQ(qob_driver_value_ref_list_get_double(scores, 0, &score, nullptr), 0);
    EXPECT_EQ(score, 1.5);
    bool flag = false;
    ASSERT_EQ(qob_driver_value_ref_list_get_bool(scores, 1, &flag, nullptr), 0);
    EXPECT_TRUE(flag);
    // A reference reached through another carries the same owner and generation, so the next row
    // makes the whole chain stale together, not just the root.
    EXPECT_EQ(scores.owner_id, root.owner_id);
    EXPECT_EQ(scores.generation, root.generation);
}

TEST(ValueRefWalkTest, FloatAndStringListElementsBecomeScalarReferences) {
    // The null cell is not read; the result only supplies a current row to plant values in.
    ResultPtr result = cellResult(PropertyValue());
    const qob_driver_value_ref floats = plant(result.get(), makeValue(std::vector<float>{0.5f}));
    // The second value is planted while the first reference is in use; both are read below, so
    // planting must not make earlier references of the row stale.
    const qob_driver_value_ref texts = plant(result.get(), makeValue(std::vector<std::string>{"a", "b"}));
    qob_driver_value_ref element{};
    ASSERT_EQ(qob_driver_value_ref_list_get(floats, 0, &element, nullptr), 0);
    // There is no float type for a single element: it is shown as a double. 0.5 is exact in both
    // widths, so the equality check below needs no tolerance.
    EXPECT_EQ(qob_driver_value_ref_type(element), QOB_DRIVER_TYPE_DOUBLE);
    ASSERT_EQ(qob_driver_value_ref_list_get(texts, 1, &element, nullptr), 0);
    EXPECT_EQ(qob_driver_value_ref_type(element), QOB_DRIVER_TYPE_STRING);
    double d = 0;
    ASSERT_EQ(qob_driver_value_ref_list_get_double(floats, 0, &d, nullptr), 0);
    EXPECT_EQ(d, 0.5);
    const char *text = nullptr;
    ASSERT_EQ(qob_driver_value_ref_list_get_string(nullptr, texts, 0, &text, nullptr), 0);
    EXPECT_STREQ(text, "a");
    // The list has one element, so index 1 fails; the status comes back even though no error
    // output is given.
    EXPECT_EQ(qob_driver_value_ref_list_get(floats, 1, &element, nullptr), 401);
}

TEST(ValueRefEntityTest, NodesAndEdgesReadThroughReferences) {
    // The node gets id 21 with label tokens 1 and 2. The edge below has id 5, runs from 21 to 22
    // and has type token 3, so a mix-up of source, target and own id gives a wrong number.
    graph::Node node(21, 1);
    node.addLabel(2);
    ResultPtr result = makeResult({"n", "e"}, {Row{{"n", node}, {"e", graph::Edge(5, 21, 22, 3)}}});
    // Nodes and edges carry only tokens; these names are what the label and type calls answer
    // with.
    setTokenNames(result.get(), {{1, "Person"}, {2, "Admin"}, {3, "KNOWS"}});
    ASSERT_EQ(qob_driver_result_next(result.get(), nullptr), QOB_DRIVER_ROW);
    const qob_driver_value_ref n = refToCell(result.get(), 0);
    const qob_driver_value_ref e = refToCell(result.get(), 1);
    EXPECT_EQ(qob_driver_value_ref_type(n), QOB_DRIVER_TYPE_NODE);
    EXPECT_EQ(qob_driver_value_ref_type(e), QOB_DRIVER_TYPE_EDGE);
    std::int64_t id = 0;
    int count = 0;
    const char *text = nullptr;
    ASSERT_EQ(qob_driver_value_ref_get_node_id(n, &id, nullptr), 0);
    EXPECT_EQ(id, 21);
    ASSERT_EQ(qob_driver_value_ref_get_node_label_count(n, &count, nullptr), 0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(qob_driver_value_ref_get_edge_source_id(e, &id, nullptr), 0);
    EXPECT_EQ(id, 21);
    ASSERT_EQ(qob_driver_value_ref_get_edge_target_id(e, &id, nullptr), 0);
    EXPECT_EQ(id, 22);
    ASSERT_EQ(qob_driver_value_ref_get_edge_id(e, &id, nullptr), 0);
    EXPECT_EQ(id, 5);
    // An entity without properties gives an empty JSON object, not a null pointer.
    ASSERT_EQ(qob_driver_value_ref_get_entity_properties_json(nullptr, e, &text, nullptr), 0);
    EXPECT_STREQ(text, "{}");

    // Text read into another result (the holder) outlives the owner's row.
    ResultPtr holder = makeResult({"x"}, {});
    const char *label = nullptr;
    const char *type = nullptr;
    // Label indexes follow the order in which labels were added: index 1 is token 2, so "Admin".
    ASSERT_EQ(qob_driver_value_ref_get_node_label(holder.get(), n, 1, &label, nullptr), 0);
    ASSERT_EQ(qob_driver_value_ref_get_edge_type(holder.get(), e, &type, nullptr), 0);
    // This ends the row that n and e refer to. The two pointers are still readable because their
    // text is kept by holder, which must itself stay alive until the checks are done.
    qob_driver_result_next(result.get(), nullptr);
    EXPECT_STREQ(label, "Admin");
    EXPECT_STREQ(type, "KNOWS");
}

// A map that merely carries the entity marker key, written by any query or
// host, is never shown as a node: its id, labels and properties are not the
// database's.
TEST(ValueRefEntityTest, AnEntityShapedMapStaysAMap) {
    // The map sits inside a list, so it is reached as an element by reference rather than as a
    // cell of its own.
    ResultPtr result = cellResult(PropertyValue(PropertyList{entityShapedMap()}));
    const qob_driver_value_ref list = refToCell(result.get());
    qob_driver_value_ref map{};
    ASSERT_EQ(qob_driver_value_ref_list_get(list, 0, &map, nullptr), 0);
    EXPECT_EQ(qob_driver_value_ref_type(map), QOB_DRIVER_TYPE_MAP);
    std::int64_t id = 0;
    const char *text = nullptr;
    // The type check comes before any look at the entries, so the map's "id" of 99 is not handed
    // out as a node id.
    EXPECT_EQ(outcomeOf([&](auto e) { return qob_driver_value_ref_get_node_id(map, &id, e); }),
              failed(400, "type mismatch: expected node, got map"));
    // This call serves both nodes and edges, so its message names the two; a map is refused all
    // the same.
    EXPECT_EQ(
        outcomeOf([&](auto e) { return qob_driver_value_ref_get_entity_properties_json(nullptr, map, &text, e); }),
        failed(400, "type mismatch: expected node or edge, got map"));
    int count = 0;
    // All four entries are still there, the marker key among them: it is ordinary data and is not
    // stripped.
    ASSERT_EQ(qob_driver_value_ref_map_count(map, &count, nullptr), 0);
    EXPECT_EQ(count, 4);
}

} // namespace
} // namespace qob::testing
