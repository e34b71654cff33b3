/*
 * Runs the same four checks over a table of constraint kinds: a create on conforming data, a
 * create over breaking data, rollback of a create and of a drop, and a create that fails inside a
 * transaction. A table row supplies the property maps and the expected message, and the second
 * parameter decides whether an index manager exists, so index lookups and scans must give
 * identical results. The fixture turns the row into a constraint named `c` on label Person and
 * into one update that breaks it.
 */
#include "ConstraintFixture.hpp"

#include <optional>
#include <tuple>

namespace graph::storage::testing {
namespace {

// One constraint kind on label Person, with maps that pass and maps that break it.
// "{id}" in the message stands for the entity that already holds the value.
struct KindRow {
    const char *name;
    const char *type;
    std::vector<std::string> properties;
    const char *propertyType;
    PropertyMap stored;    // passes
    PropertyMap other;     // passes beside `stored`
    PropertyMap violating; // breaks it while `stored` exists
    PropertyMap patch;     // added to `other`, breaks it
    // Null selects the patch; in the NotNull row the key is set, because there the update breaks
    // the rule by taking the property away.
    const char *removeKey; // removed from `other` instead of the patch
    std::string message;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of KindRow; failures then show the row's name.
void PrintTo(const KindRow &row, std::ostream *out) { *out << row.name; }

// Fills in the entity id, e.g. 7 gives "(existing entity id: 7)". Messages without the placeholder
// come back unchanged, so the NotNull and PropertyType rows can go through the same calls.
std::string withId(std::string message, std::int64_t id) {
    const auto at = message.find("{id}");
    if (at != std::string::npos)
        message.replace(at, 4, std::to_string(id));
    return message;
}

const KindRow kKindRows[] = {
    {"Unique",
     "unique",
     {"email"},
     "",
     {{"email", PropertyValue("a")}},
     {{"email", PropertyValue("b")}},
     {{"email", PropertyValue("a")}},
     {{"email", PropertyValue("a")}},
     nullptr,
     "Constraint violation: 'c' - duplicate value 'a' for property 'email' (existing entity id: {id})"},
    {"NotNull",
     "not_null",
     {"email"},
     "",
     {{"email", PropertyValue("a")}},
     {{"email", PropertyValue("b")}},
     {{"email", PropertyValue()}},
     {},
     "email",
     "Constraint violation: 'c' - property 'email' must not be null"},
    {"PropertyType",
     "property_type",
     {"age"},
     "integer",
     {{"age", PropertyValue(int64_t{1})}},
     {{"age", PropertyValue(int64_t{2})}},
     {{"age", PropertyValue(1.5)}},
     {{"age", PropertyValue(1.5)}},
     nullptr,
     "Constraint violation: 'c' - property 'age' must be INTEGER, got DOUBLE"},
    {"NodeKey",
     "node_key",
     {"first", "last"},
     "",
     {{"first", PropertyValue("a")}, {"last", PropertyValue("b")}},
     {{"first", PropertyValue("a")}, {"last", PropertyValue("c")}},
     {{"first", PropertyValue("a")}, {"last", PropertyValue("b")}},
     {{"last", PropertyValue("b")}},
     nullptr,
     "Constraint violation: 'c' - duplicate NODE KEY (first, last) = ('a', 'b') (existing entity id: {id})"},
};

// Each row runs with the index manager and without it (every check then scans).
class ConstraintKindTest : public ConstraintTest, public ::testing::WithParamInterface<std::tuple<KindRow, bool>> {
protected:
    // Calls the SetUp of TransactionTest, not the one of ConstraintTest, so that the engine is
    // started here with the flag from the parameter.
    void SetUp() override {
        TransactionTest::SetUp();
        startEngine(std::get<1>(GetParam()));
    }
    const KindRow &row() const { return std::get<0>(GetParam()); }
    void createRow() {
        const KindRow &row = this->row();
        create("c", "node", row.type, "Person", row.properties, row.propertyType);
    }
    // Turns a passing node into a breaking one by an update. In the NodeKey row the node holds
    // ('a', 'c') and the patch sets last to 'b', which gives the stored key ('a', 'b').
    void breakOther(std::int64_t id) {
        const KindRow &row = this->row();
        if (row.removeKey)
            data().removeNodeProperty(id, row.removeKey);
        else
            data().addNodeProperties(id, row.patch);
    }
};

TEST_P(ConstraintKindTest, CreatedOnCleanDataRefusesViolatingInsertAndUpdate) {
    const KindRow &row = this->row();
    const std::int64_t stored = addLabelled("Person", row.stored);
    const std::int64_t other = addLabelled("Person", row.other);
    createRow();

    EXPECT_EQ(errorOf([&] { addLabelled("Person", row.violating); }), withId(row.message, stored));
    EXPECT_EQ(errorOf([&] { breakOther(other); }), withId(row.message, stored));
    // A refused update must leave the node's earlier map untouched, not partly patched.
    EXPECT_EQ(data().getNodeProperties(other), row.other);
    // Only Person nodes are bound by it.
    EXPECT_EQ(errorOf([&] { addLabelled("Robot", row.violating); }), "");
}

TEST_P(ConstraintKindTest, CreateOverViolatingDataFailsAndRegistersNothing) {
    const KindRow &row = this->row();
    addLabelled("Person", row.stored);
    const std::int64_t clash = addLabelled("Person", row.violating);

    // A create over existing data names the node added later, whereas a refused insert names the
    // one that was there first.
    EXPECT_EQ(errorOf([&] { createRow(); }),
              "Cannot create constraint: existing data violates constraint - " + withId(row.message, clash));
    EXPECT_TRUE(constraints_->listConstraints().empty());
    // Inserting one more breaking node must pass, which shows that the failed create left no
    // active check behind.
    EXPECT_EQ(errorOf([&] { addLabelled("Person", row.violating); }), "");
}

TEST_P(ConstraintKindTest, RollbackRestoresTheConstraintTables) {
    const KindRow &row = this->row();
    std::int64_t stored = 0;
    inCommittedTransaction([&] { stored = addLabelled("Person", row.stored); });

    inRolledBackTransaction([&] { createRow(); });
    EXPECT_TRUE(constraints_->listConstraints().empty());
    // The breaking insert is rolled back as well; if it stayed, the create that follows would fail
    // on existing data.
    inRolledBackTransaction([&] { EXPECT_EQ(errorOf([&] { addLabelled("Person", row.violating); }), ""); });

    inCommittedTransaction([&] { createRow(); });
    inRolledBackTransaction([&] {
        EXPECT_TRUE(constraints_->dropConstraint("c"));
        EXPECT_EQ(errorOf([&] { addLabelled("Person", row.violating); }), "");
    });
    ASSERT_EQ(constraints_->listConstraints().size(), 1u);
    // After the rollback the constraint binds again, and the node inserted while it was dropped is
    // gone.
    EXPECT_EQ(errorOf([&] { addLabelled("Person", row.violating); }), withId(row.message, stored));
}

TEST_P(ConstraintKindTest, CreateInsideTransactionChecksPendingDataAndWritesNothingToTheFile) {
    const KindRow &row = this->row();
    std::int64_t stored = 0;
    std::int64_t clash = 0;
    inRolledBackTransaction([&] {
        stored = addLabelled("Person", row.stored);
        clash = addLabelled("Person", row.violating);
        EXPECT_EQ(errorOf([&] { createRow(); }),
                  "Cannot create constraint: existing data violates constraint - " + withId(row.message, clash));
    });
    // Had the backing index's build flushed, the nodes would be in the file now.
    EXPECT_FALSE(data().getNode(stored).active);
    EXPECT_FALSE(data().getNode(clash).active);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConstraintKindTest,
                         ::testing::Combine(::testing::ValuesIn(kKindRows), ::testing::Bool()), [](const auto &info) {
                             // Gives names such as Unique_Indexed and Unique_Scanned; GoogleTest
                             // needs them to be unique and free of spaces and punctuation.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Indexed" : "_Scanned");
                         });

} // namespace
} // namespace graph::storage::testing
