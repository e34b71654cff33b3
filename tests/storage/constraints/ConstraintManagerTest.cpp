/*
 * Exercises the constraint manager together with the index manager and the data manager on one
 * database per test. Constraints are created by name, then inserts, label changes, property
 * updates and batches are tried against them, and the exact error text shows which constraint
 * refused and which entity it clashed with. Other tests follow the stored form of the constraints
 * through a reopen, a last drop and damaged descriptions, and the tie between a constraint and the
 * index behind it. Setup calls stand outside errorOf, so an unexpected refusal there fails the
 * test.
 */
#include "ConstraintFixture.hpp"

#include "storage/segments/IDAllocator.hpp"

#include <algorithm>

namespace graph::storage::testing {
namespace {

using constraints::ConstraintInfo;

PropertyValue text(const char *value) { return PropertyValue(std::string(value)); }

// Sorts by name so that lists taken before and after a reopen can be compared without relying on
// the order the manager returns.
std::vector<ConstraintInfo> sortedList(constraints::ConstraintManager &manager) {
    auto infos = manager.listConstraints();
    std::sort(infos.begin(), infos.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
    return infos;
}

TEST_F(ConstraintTest, UniquenessIsScopedToTheLabel) {
    struct Row {
        const char *type;
        std::vector<std::string> properties;
        PropertyMap map;
        std::string message; // {id} is the earlier Person
    };
    const Row rows[] = {
        {"unique",
         {"email"},
         {{"email", text("x@y")}},
         "Constraint violation: 'c_unique' - duplicate value 'x@y' for property 'email' (existing entity id: {id})"},
        {"node_key",
         {"email"},
         {{"email", text("x@y")}},
         "Constraint violation: 'c_node_key' - duplicate NODE KEY (email) = ('x@y') (existing entity id: {id})"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        // Both rows share one database, so each gets its own constraint name and labels; otherwise
        // the first row's constraint would also bind the second row's nodes.
        const std::string name = std::string("c_") + row.type;
        const std::string person = std::string("Person_") + row.type;
        const std::string company = std::string("Company_") + row.type;
        // Stored data of another label does not block the create...
        addLabelled(company, row.map);
        create(name, "node", row.type, person, row.properties);
        // ...nor an insert or an update.
        const std::int64_t first = addLabelled(person, row.map);
        const std::int64_t renamed = addLabelled(person, {{"email", text("other")}});
        std::string message = row.message;
        message.replace(message.find("{id}"), 4, std::to_string(first));
        // A Company node has held the same value for longer, yet the message must name the Person,
        // so a match on the value alone is not enough.
        EXPECT_EQ(errorOf([&] { addLabelled(person, row.map); }), message);
        // This node was stored with a different value, so here the clash arises through an update
        // rather than an insert.
        EXPECT_EQ(errorOf([&] { data().addNodeProperties(renamed, row.map); }), message);
        EXPECT_EQ(errorOf([&] { addLabelled(company, row.map); }), "");
    }
}

TEST_F(ConstraintTest, ConstraintsSurviveReopenAndTheLastDropRemovesTheirState) {
    create("u", "node", "unique", "Person", {"email"});
    create("n", "node", "not_null", "Person", {"name"});
    create("t", "node", "property_type", "Person", {"age"}, "Double");
    create("k", "node", "node_key", "Person", {"first", "last"});
    create("e", "edge", "unique", "KNOWS", {"since"});
    // Alice has no age, and the property type constraint accepts that: it judges a value only when
    // there is one.
    const std::int64_t alice =
        addLabelled("Person", {{"email", text("a")}, {"name", text("A")}, {"first", text("a")}, {"last", text("b")}});
    storage_->save();
    const auto before = sortedList(*constraints_);

    reopen();
    EXPECT_EQ(sortedList(*constraints_), before);
    // Sorted by name the list is e, k, n, t, u, so index 3 is `t`. The type is kept as it was
    // spelled in the request, although the violation message below calls it FLOAT.
    EXPECT_EQ(before[3].propertyType, "Double");
    // Name and key are valid and new here, so `u` is the one constraint that can refuse.
    EXPECT_EQ(errorOf([&] {
                  addLabelled("Person",
                              {{"name", text("B")}, {"first", text("x")}, {"last", text("y")}, {"email", text("a")}});
              }),
              "Constraint violation: 'u' - duplicate value 'a' for property 'email' (existing entity id: " +
                  std::to_string(alice) + ")");
    // The missing email does not trouble `u`, since uniqueness allows an absent value, while a
    // node key requires each of its properties.
    EXPECT_EQ(errorOf([&] {
                  addLabelled("Person", {{"name", text("B")}, {"first", text("x")}});
              }),
              "Constraint violation: 'k' - NODE KEY property 'last' must not be null");
    // An integer is not widened to fit a floating-point constraint.
    EXPECT_EQ(errorOf([&] {
                  data().addNodeProperties(alice, {{"age", PropertyValue(int64_t{3})}});
              }),
              "Constraint violation: 't' - property 'age' must be FLOAT, got INTEGER");

    for (const char *name : {"u", "n", "t", "k", "e"})
        EXPECT_TRUE(constraints_->dropConstraint(name));
    EXPECT_FALSE(constraints_->dropConstraint("u"));
    // With the last constraint gone the state entry must be empty as well, or a later load would
    // bring constraints back.
    EXPECT_TRUE(data().getStateProperties("sys.constraints").empty());
    // The backing indexes stay.
    EXPECT_TRUE(indexes_->hasPropertyIndex("node", "email"));
    storage_->save();
    reopen();
    EXPECT_TRUE(constraints_->listConstraints().empty());
}

TEST_F(ConstraintTest, BackingIndexCannotBeDroppedWhileItsConstraintExists) {
    // Created before the constraint, and for another label, so that `u` finds the key email
    // already covered and relies on this index instead of making its own.
    indexes_->createIndex("email_idx", "node", "Company", "email");
    create("u", "node", "unique", "Person", {"email"});
    create("k", "node", "node_key", "Person", {"first", "last"});
    // Without a name the request returns false when the key is covered; with a name, as in the
    // next call, it throws.
    EXPECT_FALSE(indexes_->createIndex("", "node", "Person", "email")); // reused, not duplicated
    EXPECT_EQ(errorOf([&] { indexes_->createIndex("again", "node", "Person", "email"); }),
              "Cannot create index 'again': the property index 'email_idx' on :Company(email) already covers the key "
              "email under every label");

    EXPECT_EQ(errorOf([&] { indexes_->dropIndexByName("email_idx"); }),
              "Cannot drop index 'email_idx': constraint 'u' depends on it");
    // A node key depends on an index for each of its properties, so the index of the second one is
    // protected too.
    EXPECT_EQ(errorOf([&] { indexes_->dropIndexByName("k_last_idx"); }),
              "Cannot drop index 'k_last_idx': constraint 'k' depends on it");
    EXPECT_TRUE(indexes_->hasPropertyIndex("node", "email"));

    EXPECT_TRUE(constraints_->dropConstraint("u"));
    // Succeeds only because `u` is gone; dropping the constraint released the index but did not
    // remove it.
    EXPECT_TRUE(indexes_->dropIndexByName("email_idx"));
}

// The property index holds one value type per key; values of other types, and
// values no tree holds, must still be found.
TEST_F(ConstraintTest, UniqueHoldsForValuesTheIndexTreeCannotHold) {
    create("u", "node", "unique", "Person", {"email"});
    addLabelled("Person", {{"email", text("first fixes the tree type")}});
    const PropertyValue values[] = {PropertyValue(int64_t{5}), PropertyValue(PropertyList{text("a"), text("b")}),
                                    PropertyValue(true)};
    for (const PropertyValue &value : values) {
        SCOPED_TRACE(valueToString(value));
        const std::int64_t first = addLabelled("Person", {{"email", value}});
        EXPECT_EQ(errorOf([&] {
                      addLabelled("Person", {{"email", value}});
                  }),
                  "Constraint violation: 'u' - duplicate value '" + valueToString(value) +
                      "' for property 'email' (existing entity id: " + std::to_string(first) + ")");
    }
    // Same text, other type: not a duplicate.
    EXPECT_EQ(errorOf([&] { addLabelled("Person", {{"email", text("5")}}); }), "");
}

TEST_F(ConstraintTest, BatchInsertChecksItsNodesAgainstEachOther) {
    create("u", "node", "unique", "Person", {"email"});
    create("k", "node", "node_key", "Person", {"first", "last"});
    // Hands all maps to a single addNodes call, so the nodes must be checked against each other
    // before any of them is stored.
    const auto batch = [&](std::vector<PropertyMap> maps) {
        std::vector<Node> nodes;
        for (auto &map : maps) {
            nodes.emplace_back(0, token("Person"));
            nodes.back().setProperties(std::move(map));
        }
        data().addNodes(nodes);
    };
    const auto maxId = [&] { return data().getIdAllocator(kNodeType)->getMaxId(); };
    const auto before = maxId();
    const PropertyMap key = {{"first", text("a")}, {"last", text("b")}};
    PropertyMap one = key, two = key;
    one["email"] = text("1");
    two["email"] = text("1");
    // The two nodes share the key as well as the email, and the message is expected to come from
    // `u`. Giving the second node email '2' then leaves the key as the sole clash.
    EXPECT_EQ(errorOf([&] {
                  batch({one, two});
              }),
              "Constraint violation: 'u' - duplicate value '1' for property 'email' (same batch)");
    two["email"] = text("2");
    EXPECT_EQ(errorOf([&] {
                  batch({one, two});
              }),
              "Constraint violation: 'k' - duplicate NODE KEY (first, last) = ('a', 'b') (same batch)");
    // A refused batch must not use up node ids, so the check has to come before ids are allocated.
    EXPECT_EQ(maxId(), before);
    two["last"] = text("c");
    // Email '1' and key ('a', 'b') are accepted now, which also shows that the refused batches
    // left no trace of their values.
    EXPECT_EQ(errorOf([&] { batch({one, two}); }), "");
}

TEST_F(ConstraintTest, AddingALabelBringsItsConstraints) {
    create("u", "node", "unique", "Person", {"email"});
    create("n", "node", "not_null", "Person", {"name"});
    const std::int64_t person = addLabelled("Person", {{"email", text("a")}, {"name", text("A")}});
    const std::int64_t robot = addLabelled("Robot", {{"email", text("a")}, {"name", text("R")}});
    const std::int64_t nameless = addLabelled("Robot", {{"email", text("b")}});
    // Adds the label to a copy of the node and writes it back, so the constraints of Person meet
    // properties that were stored when they did not apply.
    const auto addPerson = [&](std::int64_t id) {
        Node node = data().getNode(id);
        node.addLabel(token("Person"));
        data().updateNode(node);
    };
    EXPECT_EQ(errorOf([&] { addPerson(robot); }),
              "Constraint violation: 'u' - duplicate value 'a' for property 'email' (existing entity id: " +
                  std::to_string(person) + ")");
    EXPECT_EQ(errorOf([&] { addPerson(nameless); }), "Constraint violation: 'n' - property 'name' must not be null");
    // The label was set on the copy only; the stored node must still be without it after the
    // refusal.
    EXPECT_FALSE(data().getNode(robot).hasLabel(token("Person")));
    // The name has to be added first, while the node is still just a Robot; after that the label
    // change meets both constraints.
    data().addNodeProperties(nameless, {{"name", text("N")}});
    EXPECT_EQ(errorOf([&] { addPerson(nameless); }), "");
}

// Display texts alike, values not: the integer 1 and the string "1".
TEST_F(ConstraintTest, NodeKeyUpdateToAValueWithTheSameTextIsChecked) {
    create("k", "node", "node_key", "Person", {"x"});
    const std::int64_t text1 = addLabelled("Person", {{"x", text("1")}});
    const std::int64_t int1 = addLabelled("Person", {{"x", PropertyValue(int64_t{1})}});
    // A check that compared old and new value by their text would see '1' and '1', take the update
    // for no change and miss the duplicate.
    EXPECT_EQ(errorOf([&] {
                  data().addNodeProperties(int1, {{"x", text("1")}});
              }),
              "Constraint violation: 'k' - duplicate NODE KEY (x) = ('1') (existing entity id: " +
                  std::to_string(text1) + ")");
}

TEST_F(ConstraintTest, EdgeConstraintsBindTheirTypeOnly) {
    const std::int64_t a = addLabelled("Person", {});
    const std::int64_t b = addLabelled("Person", {});
    const std::int64_t first = addTyped("KNOWS", a, b, {{"since", PropertyValue(int64_t{2000})}});
    addTyped("KNOWS", a, b, {{"since", PropertyValue(int64_t{2000})}});
    // Tests the prefix alone: rfind with position 0 returns 0 only when the message starts with
    // this text.
    EXPECT_EQ(errorOf([&] {
                  create("e", "edge", "unique", "KNOWS", {"since"});
              }).rfind("Cannot create constraint: existing data violates constraint - ", 0),
              0u);
    // The name `e` can be used again because the refused create did not register it.
    create("e", "edge", "unique", "LIKES", {"since"});
    create("t", "edge", "property_type", "LIKES", {"since"}, "integer");
    const std::int64_t liked = addTyped("LIKES", a, b, {{"since", PropertyValue(int64_t{2000})}});
    // The ends are swapped compared with the first LIKES edge, so the duplicate is judged by the
    // property value and not by the nodes it joins.
    EXPECT_EQ(errorOf([&] {
                  addTyped("LIKES", b, a, {{"since", PropertyValue(int64_t{2000})}});
              }),
              "Constraint violation: 'e' - duplicate value '2000' for property 'since' (existing entity id: " +
                  std::to_string(liked) + ")");
    EXPECT_EQ(errorOf([&] {
                  data().addEdgeProperties(liked, {{"since", text("long ago")}});
              }),
              "Constraint violation: 't' - property 'since' must be INTEGER, got STRING");
    // KNOWS has no constraint, so its edge may take the string that the LIKES edge was just
    // refused.
    EXPECT_EQ(errorOf([&] { data().addEdgeProperties(first, {{"since", text("long ago")}}); }), "");
}

TEST_F(ConstraintTest, CreateRefusesBadRequests) {
    create("taken", "node", "not_null", "Person", {"name"});
    struct Row {
        const char *name;
        const char *entity;
        const char *type;
        std::vector<std::string> properties;
        const char *propertyType;
        std::string message;
    };
    // Each row is meant to break one rule; the first, for example, is a valid request apart from
    // its name, which is already in use.
    const Row rows[] = {
        {"taken", "node", "unique", {"x"}, "", "Constraint 'taken' already exists"},
        {"u2", "node", "unique", {"a", "b"}, "", "UNIQUE constraint requires exactly one property"},
        {"n2", "node", "not_null", {}, "", "NOT NULL constraint requires exactly one property"},
        {"t2", "node", "property_type", {"a", "b"}, "STRING", "Property type constraint requires exactly one property"},
        {"t3", "node", "property_type", {"a"}, "text", "Unknown property type: text"},
        {"k2", "node", "node_key", {}, "", "NODE KEY constraint requires at least one property"},
        {"x2", "node", "check", {"a"}, "", "Unknown constraint type: check"},
        {"x3", "relationship", "unique", {"a"}, "", "Unknown constraint entity: relationship"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf([&] { create(row.name, row.entity, row.type, "Person", row.properties, row.propertyType); }),
                  row.message);
    }
    ASSERT_EQ(constraints_->listConstraints().size(), 1u);
    // The refused two-property UNIQUE still made the index for its first property.
    EXPECT_TRUE(indexes_->hasPropertyIndex("node", "a"));
    EXPECT_FALSE(indexes_->hasPropertyIndex("node", "b"));
}

TEST_F(ConstraintTest, LoadSkipsDescriptionsThatCannotBecomeConstraints) {
    // Written straight into the state, past the checks of a create. The fields are entity, type,
    // label, properties and property type, separated by bars.
    data().setStateProperties("sys.constraints",
                              {{"ok", text("node|property_type|Person|age|integer")},
                               {"short", text("node|unique")},
                               {"kind", text("node|check|Person|age|")},
                               {"number", PropertyValue(int64_t{7})}},
                              false);
    ::testing::internal::CaptureStderr();
    // Descriptions are read when the managers start, so a restart is needed for the entries to
    // take effect; stderr is captured beforehand to catch the messages of that load.
    stopEngine();
    startEngine();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // "node|unique" splits into 2 fields. It is reported here as corrupt and then again below, as
    // a constraint of type unknown.
    EXPECT_NE(errors.find("[Error] Corrupt Constraint Metadata: node|unique size: 2"), std::string::npos);
    EXPECT_NE(errors.find("[ConstraintManager] Failed to load constraint 'short': Unknown constraint type: unknown"),
              std::string::npos);
    EXPECT_NE(errors.find("[ConstraintManager] Failed to load constraint 'kind': Unknown constraint type: check"),
              std::string::npos);
    const auto infos = constraints_->listConstraints();
    // The entry holding an integer instead of a string is left out too, and the bad entries do not
    // keep the good one from loading.
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0], (ConstraintInfo{"ok", "node", "property_type", "Person", "age", "integer"}));
}

} // namespace
} // namespace graph::storage::testing
