/*
 * Tests the index manager through its commands, its lookups and the entries it keeps in system
 * state. Most tests create indexes, write nodes or edges through the data manager, and compare
 * lookups with the ids returned by those writes, often again after a reopen that has to restore
 * the indexes from the file. Others check refused commands, rollbacks and the drop guard. The
 * tests on files of older builds open the database without indexes, edit the stored state by hand
 * and reopen it with indexes, which has to rebuild the affected trees. References taken from the
 * manager belong to one opening, so they are fetched again after a reopen.
 */
#include "IndexManagerFixture.hpp"
#include "support/IndexScanCheck.hpp"

#include "query/indexes/IndexMetadata.hpp"
#include "query/indexes/IndexTreeManager.hpp"
#include "query/indexes/PropertyIndex.hpp"
#include "query/indexes/VectorIndexManager.hpp"
#include "vector/DiskANNIndex.hpp"

#include <cmath>
#include <functional>
#include <stdexcept>

namespace graph::query::indexes::testing {
namespace {

using Ids = std::vector<std::int64_t>;

// The stored value is split at the bars into entity, type, label and properties, and the name
// comes from the entry's key. Two fields or fewer make the entry corrupt: the name is kept, entity
// and type become "unknown", and one line goes to stderr. The field count in that line is 2 for
// "a|" but 0 for an empty value.
TEST(IndexMetadataTest, ParsesFieldsLikeALineReader) {
    struct Case {
        const char *name;
        std::string value;
        IndexMetadata expected;
        std::string error;
    };
    const Case cases[] = {
        {"label", "node|label||", {"i", "node", "label", "", ""}, ""},
        {"property", "node|property|Person|age", {"i", "node", "property", "Person", "age"}, ""},
        {"trailing empty field", "a|b|c|", {"i", "a", "b", "c", ""}, ""},
        {"fifth field ignored", "a|b|c|d|e", {"i", "a", "b", "c", "d"}, ""},
        {"two fields", "a|b", {"i", "unknown", "unknown", "", ""}, "[Error] Corrupt Metadata: a|b size: 2\n"},
        {"a| has two", "a|", {"i", "unknown", "unknown", "", ""}, "[Error] Corrupt Metadata: a| size: 2\n"},
        {"empty", "", {"i", "unknown", "unknown", "", ""}, "[Error] Corrupt Metadata:  size: 0\n"},
    };
    for (const Case &c : cases) {
        ::testing::internal::CaptureStderr();
        // Only the parse runs under the capture, and the text is compared exactly, so a valid
        // value that printed anything would fail.
        const IndexMetadata m = parseIndexMetadata("i", c.value);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error) << c.name;
        EXPECT_EQ(
            std::tie(m.name, m.entity, m.type, m.label, m.properties),
            std::tie(c.expected.name, c.expected.entity, c.expected.type, c.expected.label, c.expected.properties))
            << c.name;
    }
}

TEST_F(IndexManagerTest, FreshDatabaseHasNoEntriesUntilALabelIndexIsCreated) {
    EXPECT_TRUE(indexes().listIndexes().empty());
    EXPECT_FALSE(indexes().hasLabelIndex("node"));
    // The node exists before the index, so the lookup below finds it only if creating the index
    // also fills it.
    const std::int64_t a = addNode("Person");

    // With label and property both empty, this is a label index over all labels, recorded with two
    // empty fields.
    EXPECT_TRUE(indexes().createIndex("node_label_idx", "node", "", ""));
    EXPECT_FALSE(indexes().createIndex("node_label_idx", "node", "", "")) << "existing name";
    EXPECT_EQ(metadataValue("node_label_idx"), "node|label||");
    EXPECT_TRUE(indexes().hasLabelIndex("node"));
    EXPECT_FALSE(indexes().hasLabelIndex("edge"));
    EXPECT_EQ(indexes().findNodeIdsByLabel("Person"), Ids{a});

    reopen();
    EXPECT_TRUE(indexes().hasLabelIndex("node"));
    EXPECT_EQ(indexes().findNodeIdsByLabel("Person"), Ids{a});
    ASSERT_EQ(indexes().listIndexes().size(), 1u);
    // Were the index registered for writes a second time, the next node could be entered twice;
    // the exact list below would show it.
    indexes().initialize();
    const std::int64_t b = addNode("Person");
    EXPECT_EQ(indexes().findNodeIdsByLabel("Person"), (Ids{a, b})) << "a second initialize registers nothing again";

    EXPECT_TRUE(indexes().dropIndexByName("node_label_idx"));
    EXPECT_FALSE(indexes().hasLabelIndex("node"));
    EXPECT_EQ(metadataValue("node_label_idx"), "<none>");
    // The second reopen shows that the drop reached the file and that opening does not bring the
    // index back.
    reopen();
    EXPECT_FALSE(indexes().hasLabelIndex("node"));
    EXPECT_TRUE(indexes().listIndexes().empty());
}

// An empty name is replaced by one built from entity, label and keys. For a composite index the
// name joins the keys with underscores, while the recorded value joins them with commas. These
// names and values are stored in the file, so a change to either would no longer match existing
// databases.
TEST_F(IndexManagerTest, DefaultNamesAndRecordedValues) {
    EXPECT_TRUE(indexes().createIndex("", "node", "Person", ""));
    EXPECT_TRUE(indexes().createIndex("", "node", "Person", "age"));
    EXPECT_TRUE(indexes().createIndex("", "edge", "KNOWS", "since"));
    EXPECT_TRUE(indexes().createCompositeIndex("", "node", "Person", {"name", "age"}));
    EXPECT_TRUE(indexes().createVectorIndex("", "Doc", "embedding", 3, "Cosine"));

    EXPECT_EQ(metadataValue("index_node_Person_LABEL"), "node|label|Person|");
    EXPECT_EQ(metadataValue("index_node_Person_age"), "node|property|Person|age");
    EXPECT_EQ(metadataValue("index_edge_KNOWS_since"), "edge|property|KNOWS|since");
    EXPECT_EQ(metadataValue("index_node_Person_composite_name_age"), "node|composite|Person|name,age");
    EXPECT_EQ(metadataValue("vec_Doc_embedding"), "node|vector|Doc|embedding");
    EXPECT_EQ(indexes().listIndexes().size(), 5u);

    EXPECT_TRUE(indexes().hasPropertyIndex("node", "age"));
    // The entity is compared with its case, so "Node" is not "node".
    EXPECT_FALSE(indexes().hasPropertyIndex("Node", "age"));
    EXPECT_TRUE(indexes().hasPropertyIndex("edge", "since"));
    EXPECT_TRUE(indexes().hasCompositeIndex("node", {"name", "age"}));
    // Key order is part of a composite index: name, age does not answer for age, name.
    EXPECT_FALSE(indexes().hasCompositeIndex("node", {"age", "name"}));
    EXPECT_FALSE(indexes().hasCompositeIndex("edge", {"name", "age"}));

    // Dimension and metric are not in the recorded entry; they are kept in a state of their own
    // under the index name.
    const PropertyMap vectorState = state().getProperties("sys.vector.idx.vec_Doc_embedding");
    EXPECT_EQ(vectorState.at("dim"), PropertyValue(std::int64_t{3}));
    EXPECT_EQ(vectorState.at("metric"), PropertyValue(std::int64_t{2})) << "Cosine has its own code";
}

// Commands are refused in two ways. An unsupported entity, a repeat of an existing definition, or
// an unnamed index on covered keys returns false, while a named command that conflicts with an
// existing index throws and names that index. Neither may change the recorded entries.
TEST_F(IndexManagerTest, RefusedCommandsChangeNothing) {
    ASSERT_TRUE(indexes().createIndex("by_age", "node", "Person", "age"));
    ASSERT_TRUE(indexes().createCompositeIndex("comp", "node", "Person", {"a", "b"}));
    ASSERT_TRUE(indexes().createVectorIndex("vec", "Doc", "v", 2, "L2"));
    const auto before = indexes().listIndexes().size();

    struct Case {
        const char *name;
        bool result;
    };
    // The commands run while this array is initialized, from top to bottom, and the loop below
    // only looks at their results. An exception here would end the test.
    const Case cases[] = {
        {"entity relationship", indexes().createIndex("x1", "relationship", "R", "p")},
        {"entity Node", indexes().createIndex("x2", "Node", "Person", "")},
        {"same property, other label, unnamed", indexes().createIndex("", "node", "Dog", "age")},
        {"same name and definition", indexes().createIndex("by_age", "node", "Person", "age")},
        {"composite on edges", indexes().createCompositeIndex("x4", "edge", "R", {"a", "b"})},
        {"same keys, other label, unnamed", indexes().createCompositeIndex("", "node", "Dog", {"a", "b"})},
        {"vector, same name and definition", indexes().createVectorIndex("vec", "Doc", "v", 2, "L2")},
        {"drop missing", indexes().dropIndexByName("nope")},
        {"drop by unmatched label", indexes().dropIndexByLabel("Dog", "age")},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(c.result) << c.name;
    // A taken name with another definition, or a new name for a covered key,
    // is an error naming the existing index.
    const struct {
        const char *name;
        // These commands are held as functions because each has to run inside the try block of the
        // loop.
        std::function<bool()> command;
        const char *error;
    } errors[] = {
        {"same property, other label, named", [&] { return indexes().createIndex("x3", "node", "Dog", "age"); },
         "Cannot create index 'x3': the property index 'by_age' on :Person(age) already covers the key age under "
         "every label"},
        {"same keys, other label, named",
         [&] {
             return indexes().createCompositeIndex("x5", "node", "Dog", {"a", "b"});
         },
         "Cannot create index 'x5': the composite index 'comp' on :Person(a, b) already covers the keys a, b under "
         "every label"},
        {"same keys and label, new name",
         [&] {
             return indexes().createCompositeIndex("x5", "node", "Person", {"a", "b"});
         },
         "Cannot create index 'x5': the composite index 'comp' on :Person(a, b) already covers the keys a, b under "
         "every label"},
        {"composite, existing name", [&] { return indexes().createCompositeIndex("by_age", "node", "P", {"c"}); },
         "Cannot create index 'by_age': the name is taken by the property index 'by_age' on :Person(age)"},
        {"property, existing composite name", [&] { return indexes().createIndex("comp", "node", "Person", "a"); },
         "Cannot create index 'comp': the name is taken by the composite index 'comp' on :Person(a, b)"},
        {"vector, existing name on another key",
         [&] { return indexes().createVectorIndex("vec", "Doc", "w", 2, "L2"); },
         "Cannot create vector index 'vec': the name is taken by the vector index 'vec' on :Doc(v)"},
        {"vector, name of a property index", [&] { return indexes().createVectorIndex("by_age", "Doc", "w", 2, "L2"); },
         "Cannot create vector index 'by_age': the name is taken by the property index 'by_age' on :Person(age)"},
        {"property, name of a vector index", [&] { return indexes().createIndex("vec", "node", "Doc", "v"); },
         "Cannot create index 'vec': the name is taken by the vector index 'vec' on :Doc(v)"},
    };
    for (const auto &e : errors) {
        try {
            e.command();
            // A command that returns without throwing is reported, and the loop goes on to the
            // next case.
            ADD_FAILURE() << e.name << ": no error";
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), e.error) << e.name;
        }
    }
    EXPECT_EQ(indexes().listIndexes().size(), before);
    EXPECT_EQ(metadataValue("x3"), "<none>");
    EXPECT_EQ(metadataValue("x5"), "<none>");
    // This is the default name the refused unnamed composite index on Dog would have been given.
    EXPECT_EQ(metadataValue("index_node_Dog_composite_a_b"), "<none>");
    EXPECT_TRUE(indexes().hasCompositeIndex("node", {"a", "b"}));
}

TEST_F(IndexManagerTest, CorruptEntriesAreListedAsUnknownAndCannotBeDropped) {
    // The entry is written straight into system state, since createIndex would not record a value
    // of two fields.
    state().setString("sys.indexes", "broken", "a|b");
    ::testing::internal::CaptureStderr();
    // The damaged entry still gives a row, so a listing shows that it exists instead of hiding it.
    const std::vector<IndexInfo> rows = indexes().listIndexes();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Error] Corrupt Metadata: a|b size: 2\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], IndexInfo("broken", "unknown", "unknown", "", ""));
    ::testing::internal::CaptureStderr();
    // The unknown type does not say which index to remove, so the drop returns false and the entry
    // stays as it was.
    EXPECT_FALSE(indexes().dropIndexByName("broken"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(metadataValue("broken"), "a|b");
}

// Label entries of one entity kind share a single index. Dropping any of them turns off label
// lookups for all labels, although the other entries stay listed.
TEST_F(IndexManagerTest, OneLabelIndexPerKindServesEveryLabelEntry) {
    const std::int64_t p = addNode("Person");
    const std::int64_t d = addNode("Dog");
    ASSERT_TRUE(indexes().createIndex("", "node", "Person", ""));
    ASSERT_TRUE(indexes().createIndex("", "node", "Dog", ""));
    EXPECT_EQ(indexes().findNodeIdsByLabel("Dog"), Ids{d});

    EXPECT_TRUE(indexes().dropIndexByLabel("Person", ""));
    EXPECT_FALSE(indexes().hasLabelIndex("node"));
    EXPECT_EQ(metadataValue("index_node_Dog_LABEL"), "node|label|Dog|") << "the other entry stays listed";
    // The node still exists; the lookup is empty because the index is off, so an empty answer
    // alone does not mean that no node has the label.
    EXPECT_TRUE(indexes().findNodeIdsByLabel("Person").empty());

    // The new index is filled from the stored nodes, so it finds a node added long before it.
    ASSERT_TRUE(indexes().createIndex("again", "node", "", ""));
    EXPECT_EQ(indexes().findNodeIdsByLabel("Person"), Ids{p});
}

TEST_F(IndexManagerTest, BootstrapFillsAnEnabledLabelIndexThatNeverHadATree) {
    // An enabled label index without a root: the flag alone in system state.
    reopen(false);
    // The database is open without an index manager, so no index sees this write and only a build
    // at initialization can find the node.
    const std::int64_t a = addNode("Person");
    state().setBool("node.index.label.config", "enabled", true);
    storage_->save();
    reopen(false);
    // The manager is made by hand so that the output of its initialization alone can be captured.
    // indexes_ refers to the member of db_, so the fixture's helpers use this manager too.
    indexes_ = std::make_shared<IndexManager>(storage_);
    ::testing::internal::CaptureStdout();
    indexes_->initialize();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Bootstrapping Node Label Index..."), std::string::npos);
    EXPECT_NE(out.find("Registered system index metadata: node_label_idx"), std::string::npos);
    EXPECT_EQ(indexes().findNodeIdsByLabel("Person"), Ids{a});
    EXPECT_EQ(metadataValue("node_label_idx"), "node|label||");
    // Only the node flag was set, so initialization must not record an index for edges.
    EXPECT_EQ(metadataValue("edge_type_idx"), "<none>");
}

// A lookup is counted whether or not an index exists for it, and a hit only when it returns at
// least one id.
TEST_F(IndexManagerTest, LookupCountersCountEveryLookupAndNonEmptyHits) {
    ASSERT_TRUE(indexes().createIndex("", "node", "Person", ""));
    ASSERT_TRUE(indexes().createIndex("", "node", "Person", "age"));
    addNode("Person", {{"age", PropertyValue(std::int64_t{30})}});
    // The counts restart here, so nothing done while creating the indexes or adding the node is
    // included.
    indexes().resetStatistics();

    EXPECT_TRUE(indexes().findNodeIdsByLabel("Nobody").empty());
    EXPECT_EQ(indexes().lookupCount.load(), 1u);
    EXPECT_EQ(indexes().hitCount.load(), 0u);
    EXPECT_EQ(indexes().findNodeIdsByProperty("age", PropertyValue(std::int64_t{30})).size(), 1u);
    EXPECT_TRUE(indexes().findNodeIdsByProperty("missing", PropertyValue(std::int64_t{30})).empty());
    EXPECT_EQ(indexes().findNodeIdsByPropertyRange("age", PropertyValue(), PropertyValue()).size(), 1u);
    EXPECT_TRUE(indexes().findNodeIdsByCompositeIndex({"a"}, {PropertyValue(std::int64_t{1})}).empty());
    // The five are the label lookup, two property lookups, the range and the composite lookup.
    // Only the lookup of age 30 and the range returned ids, which gives two hits.
    EXPECT_EQ(indexes().lookupCount.load(), 5u);
    EXPECT_EQ(indexes().hitCount.load(), 2u);
    indexes().resetStatistics();
    // Both counters are unsigned, so a sum of zero means both are zero.
    EXPECT_EQ(indexes().lookupCount.load() + indexes().hitCount.load(), 0u);
}

// A null bound leaves its side open, and a bound that is given is inclusive. The values 1 to 5
// belong to ids[0] to ids[4], so a range up to 2 gives the first two ids.
TEST_F(IndexManagerTest, RangeBoundsThatAreNullAreOpen) {
    ASSERT_TRUE(indexes().createIndex("", "node", "P", "n"));
    Ids ids;
    for (std::int64_t v = 1; v <= 5; ++v)
        ids.push_back(addNode("P", {{"n", PropertyValue(v)}}));
    const PropertyValue none;
    EXPECT_EQ(sorted(indexes().findNodeIdsByPropertyRange("n", none, PropertyValue(std::int64_t{2}))),
              (Ids{ids[0], ids[1]}));
    EXPECT_EQ(sorted(indexes().findNodeIdsByPropertyRange("n", PropertyValue(std::int64_t{4}), none)),
              (Ids{ids[3], ids[4]}));
    // Double bounds are compared with the integers by value: 1.5 to 3.5 holds 2 and 3, which are
    // ids[1] and ids[2].
    EXPECT_EQ(sorted(indexes().findNodeIdsByPropertyRange("n", PropertyValue(1.5), PropertyValue(3.5))),
              (Ids{ids[1], ids[2]}));
    EXPECT_EQ(sorted(indexes().findNodeIdsByPropertyRange("n", none, none)), ids);
}

// A property index is an access path: values its tree cannot hold are not
// indexed, but lookups still find them, later writes of the key still work,
// and this survives a reopen.
TEST_F(IndexManagerTest, ValuesOutsideTheKeysTreeStayFindable) {
    ASSERT_TRUE(indexes().createIndex("", "node", "P", "v"));
    // The integer comes first, and the later nodes give the same key a string, a list, a double
    // and a null.
    const std::int64_t i = addNode("P", {{"v", PropertyValue(std::int64_t{7})}});
    const std::int64_t s = addNode("P", {{"v", PropertyValue(std::string("seven"))}});
    const std::int64_t l = addNode("P", {{"v", PropertyValue(PropertyList{PropertyValue(std::int64_t{7})})}});
    const std::int64_t d = addNode("P", {{"v", PropertyValue(7.5)}});
    const std::int64_t n = addNode("P", {{"v", PropertyValue()}});
    (void)n;

    // The same answers are expected after the inserts, after a reopen and after a rebuild, so the
    // writes between the calls must restore the original values.
    auto check = [&](const char *when) {
        // The exact lookup of 7 must not return the string, the list that contains 7, or 7.5.
        EXPECT_EQ(indexes().findNodeIdsByProperty("v", PropertyValue(std::int64_t{7})), Ids{i}) << when;
        EXPECT_EQ(indexes().findNodeIdsByProperty("v", PropertyValue(std::string("seven"))), Ids{s}) << when;
        EXPECT_EQ(indexes().findNodeIdsByProperty("v", PropertyValue(PropertyList{PropertyValue(std::int64_t{7})})),
                  Ids{l})
            << when;
        // One node does hold a null under this key, yet a lookup for null finds nothing.
        EXPECT_TRUE(indexes().findNodeIdsByProperty("v", PropertyValue()).empty()) << when;
        // Numbers are compared across integer and double, so 7 to 8 holds 7 and 7.5; the string
        // and the list are in no numeric range.
        EXPECT_EQ(sorted(indexes().findNodeIdsByPropertyRange("v", PropertyValue(std::int64_t{7}),
                                                              PropertyValue(std::int64_t{8}))),
                  (Ids{i, d}))
            << when;
        // A string bound selects strings only, even with the other end open.
        EXPECT_EQ(indexes().findNodeIdsByPropertyRange("v", PropertyValue(std::string("a")), PropertyValue()), Ids{s})
            << when;
    };
    check("after insert");
    // The node moves from a string to an integer and back. The new value must be found at once,
    // and the old one must return before the next check.
    data().addNodeProperties(s, {{"v", PropertyValue(std::int64_t{8})}});
    EXPECT_EQ(indexes().findNodeIdsByProperty("v", PropertyValue(std::int64_t{8})), Ids{s});
    data().addNodeProperties(s, {{"v", PropertyValue(std::string("seven"))}});
    reopen();
    check("after reopen");

    // Building over existing mixed values marks the key too.
    ASSERT_TRUE(indexes().dropIndexByName("index_node_P_v"));
    // This time the index is built from nodes that already hold the mixed values, instead of
    // receiving them one write at a time.
    ASSERT_TRUE(indexes().createIndex("", "node", "P", "v"));
    check("after rebuild");
}

TEST_F(IndexManagerTest, EdgePropertyLookupIsExactToo) {
    ASSERT_TRUE(indexes().createIndex("", "edge", "R", "w"));
    const std::int64_t a = addNode("P"), b = addNode("P");
    // The two edges have the same ends, type and key and differ only in the value, so a lookup
    // that ignored the value's type or content would return the wrong edge.
    auto edge = [&](const PropertyValue &w) { return addEdge(a, b, "R", {{"w", w}}); };
    const std::int64_t e1 = edge(PropertyValue(true));
    const std::int64_t e2 = edge(PropertyValue(std::string("x")));
    EXPECT_EQ(indexes().findEdgeIdsByProperty("w", PropertyValue(true)), Ids{e1});
    EXPECT_EQ(indexes().findEdgeIdsByProperty("w", PropertyValue(std::string("x"))), Ids{e2});
}

TEST_F(IndexManagerTest, DropGuardRefusalKeepsTheIndex) {
    ASSERT_TRUE(indexes().createIndex("u_idx", "node", "P", "email"));
    // The guard receives the entry of the index to be dropped and refuses by throwing. It has to
    // run before anything is removed, because the test expects both index and entry to be intact
    // afterwards.
    indexes().setDropGuard([](const IndexMetadata &m) {
        if (m.type == "property" && m.properties == "email")
            throw std::runtime_error("Cannot drop index '" + m.name + "': constraint 'u' depends on it");
    });
    try {
        // The index is named here by label and property, so this shows that the guard also covers
        // that way of dropping; the error still carries the recorded name.
        indexes().dropIndexByLabel("P", "email");
        FAIL() << "drop was not refused";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Cannot drop index 'u_idx': constraint 'u' depends on it");
    }
    EXPECT_TRUE(indexes().hasPropertyIndex("node", "email"));
    EXPECT_EQ(metadataValue("u_idx"), "node|property|P|email");
    // A null guard lifts the refusal, and the same index can then be dropped.
    indexes().setDropGuard(nullptr);
    EXPECT_TRUE(indexes().dropIndexByName("u_idx"));
}

// Creating an index inside a write transaction must not save the transaction's
// uncommitted changes into the file: a rollback has to remove them for good.
TEST_F(IndexManagerTest, CreateIndexInsideATransactionDoesNotSaveUncommittedData) {
    // Everything so far is saved first, so the node added below is the transaction's own change.
    storage_->save();
    auto txn = transactions_->beginTransaction();
    const std::int64_t a = addNode("Person", {{"age", PropertyValue(std::int64_t{1})}});
    // Two kinds of index are created, since a save made by either build would put the pending node
    // into the file.
    ASSERT_TRUE(indexes().createIndex("", "node", "Person", "age"));
    ASSERT_TRUE(indexes().createIndex("", "node", "Person", ""));
    EXPECT_EQ(indexes().findNodeIdsByProperty("age", PropertyValue(std::int64_t{1})), Ids{a})
        << "the build reads the transaction's pending nodes";
    EXPECT_EQ(indexes().findNodeIdsByLabel("Person"), Ids{a});
    txn.rollback();

    // The check has to read the file, because after the rollback alone memory could look right
    // while the file still held the node.
    reopen();
    const Node node = data().getNode(a);
    // A missing record may come back with id 0 or as inactive; either counts as gone.
    EXPECT_FALSE(node.id != 0 && node.active) << "a rolled-back node reached the file";
    EXPECT_TRUE(indexes().findNodeIdsByLabel("Person").empty());
}

// A rollback discards every unsaved change, also those made before the
// transaction began; a command that reported success must not be among them.
TEST_F(IndexManagerTest, ACommandOutsideATransactionSurvivesALaterRollback) {
    // The node is written outside any transaction and the test never saves it itself, so it lasts
    // through the rollback only if the index commands save.
    const std::int64_t a = addNode("P", {{"x", PropertyValue(std::int64_t{1})}, {"y", PropertyValue(std::int64_t{2})}});
    ASSERT_TRUE(indexes().createIndex("by_x", "node", "P", "x"));
    ASSERT_TRUE(indexes().createCompositeIndex("xy", "node", "P", {"x", "y"}));
    ASSERT_TRUE(indexes().createVectorIndex("vec", "P", "v", 2, "L2"));
    {
        auto txn = transactions_->beginTransaction();
        // This node has the same x as the first, so if it survived the rollback the lookup of x =
        // 1 would return two ids.
        addNode("P", {{"x", PropertyValue(std::int64_t{1})}});
        txn.rollback();
    }

    EXPECT_EQ(indexes().listIndexes().size(), 3u);
    EXPECT_TRUE(indexes().hasCompositeIndex("node", {"x", "y"}));
    EXPECT_EQ(indexes().findNodeIdsByProperty("x", PropertyValue(std::int64_t{1})), Ids{a});
    EXPECT_EQ(indexes().findNodeIdsByCompositeIndex({"x", "y"},
                                                    {PropertyValue(std::int64_t{1}), PropertyValue(std::int64_t{2})}),
              Ids{a});
    // Dropping must be just as lasting: the empty transaction on the next line is rolled back, and
    // the index must not return.
    ASSERT_TRUE(indexes().dropIndexByName("by_x"));
    transactions_->beginTransaction().rollback();
    EXPECT_FALSE(indexes().hasPropertyIndex("node", "x"));
    EXPECT_EQ(metadataValue("by_x"), "<none>");
}

// A node is entered only when it has a value that is not null for all keys. The label given at
// creation does not limit this: the node labelled Q below is found through the index created for
// P.
TEST_F(IndexManagerTest, CompositeIndexHoldsOnlyNodesWithEveryValue) {
    // This node is older than the index, so it is entered by the build and not by a later write.
    const std::int64_t before =
        addNode("P", {{"name", PropertyValue(std::string("x"))}, {"age", PropertyValue(std::int64_t{1})}});
    ASSERT_TRUE(indexes().createCompositeIndex("", "node", "P", {"name", "age"}));
    const std::int64_t textAge =
        addNode("Q", {{"name", PropertyValue(std::string("x"))}, {"age", PropertyValue(std::string("1"))}});
    // This node lacks age and the next one holds a null for it; neither may appear in a lookup
    // below.
    addNode("P", {{"name", PropertyValue(std::string("x"))}});
    addNode("P", {{"name", PropertyValue(std::string("x"))}, {"age", PropertyValue()}});
    // The batch call is a separate way to add nodes. The properties are only set on the node, with
    // no addNodeProperties call, and the new id is read back from the vector.
    std::vector<Node> batch(1, Node(0, label("P")));
    batch[0].setProperties({{"name", PropertyValue(std::string("x"))}, {"age", PropertyValue(std::int64_t{1})}});
    data().addNodes(batch);

    const std::vector<std::string> keys{"name", "age"};
    EXPECT_EQ(sorted(indexes().findNodeIdsByCompositeIndex(
                  keys, {PropertyValue(std::string("x")), PropertyValue(std::int64_t{1})})),
              (Ids{before, batch[0].id}))
        << "existing and batch-added nodes are entered; the text '1' is not the integer 1";
    EXPECT_EQ(
        indexes().findNodeIdsByCompositeIndex(keys, {PropertyValue(std::string("x")), PropertyValue(std::string("1"))}),
        Ids{textAge});

    // Only age is passed, so the index must combine the new value with the stored name. The node
    // moves from the key (x, 1) to (x, 2) and leaves the old one.
    data().addNodeProperties(before, {{"age", PropertyValue(std::int64_t{2})}});
    EXPECT_EQ(sorted(indexes().findNodeIdsByCompositeIndex(
                  keys, {PropertyValue(std::string("x")), PropertyValue(std::int64_t{1})})),
              Ids{batch[0].id});
    // The last node under (x, 1) is deleted, and the lookup has to become empty.
    deleteNode(batch[0].id);
    EXPECT_TRUE(
        indexes()
            .findNodeIdsByCompositeIndex(keys, {PropertyValue(std::string("x")), PropertyValue(std::int64_t{1})})
            .empty());
}

// Two entries over the same names share one tree: dropping the first keeps
// the tree for the second, dropping the second removes it for good.
TEST_F(IndexManagerTest, CompositeIndexesDropByName) {
    const std::vector<std::string> keys{"x", "y"};
    const std::vector<PropertyValue> values{PropertyValue(std::int64_t{1}), PropertyValue(std::int64_t{2})};
    const std::int64_t a = addNode("P", {{"x", values[0]}, {"y", values[1]}});
    ASSERT_TRUE(indexes().createCompositeIndex("p_xy", "node", "P", keys));
    // A second name for the same keys is refused now; a file of an older
    // build may still hold two entries over one tree.
    EXPECT_THROW(indexes().createCompositeIndex("q_xy", "node", "Q", keys), std::runtime_error);
    // The second entry is written by hand. It uses the same keys in the same order, x,y, which is
    // what makes it share the tree.
    state().setString("sys.indexes", "q_xy", "node|composite|Q|x,y");

    EXPECT_TRUE(indexes().dropIndexByName("p_xy"));
    EXPECT_EQ(metadataValue("p_xy"), "<none>");
    // The tree is still there and still filled, because q_xy refers to it.
    EXPECT_TRUE(indexes().hasCompositeIndex("node", keys));
    EXPECT_EQ(indexes().findNodeIdsByCompositeIndex(keys, values), Ids{a});

    EXPECT_TRUE(indexes().dropIndexByName("q_xy"));
    // The entry went with the first drop, so a repeat finds no such name and returns false.
    EXPECT_FALSE(indexes().dropIndexByName("q_xy"));
    EXPECT_FALSE(indexes().hasCompositeIndex("node", keys));
    // After the last entry is gone, opening the file must not restore the tree.
    reopen();
    EXPECT_TRUE(indexes().listIndexes().empty());
    EXPECT_FALSE(indexes().hasCompositeIndex("node", keys));
    // A new index over the same names starts from the nodes stored now.
    ASSERT_TRUE(indexes().createCompositeIndex("", "node", "P", keys));
    EXPECT_EQ(indexes().findNodeIdsByCompositeIndex(keys, values), Ids{a});
}

// Older builds keyed a map in its hash order: such a tree is built again when
// the file is opened, so every order of the map finds the node, once.
TEST_F(IndexManagerTest, CompositeTreesKeyedByAnOlderBuildAreBuiltAgainWhenOpened) {
    const std::vector<std::string> keys{"k", "j"};
    const PropertyValue map(PropertyMap{{"a", PropertyValue(std::int64_t{1})},
                                        {"b", PropertyValue(std::int64_t{2})},
                                        {"c", PropertyValue(std::int64_t{3})}});
    const PropertyValue one(std::int64_t{1});
    // The composite key is made of the map under k and the integer under j, so the text form of
    // the map is part of the tree's key.
    const std::int64_t id = addNode("A", {{"k", map}, {"j", one}});
    ASSERT_TRUE(indexes().createCompositeIndex("c", "node", "A", keys));

    // The file as an older build left it: the key in another entry order and
    // no key form recorded.
    reopen(false);
    const std::string prefix = "node.index.property";
    // The roots are stored under the key names joined by a comma, in index order.
    std::int64_t root = state().getIntMap(prefix + ".composite_roots").at("k,j");
    {
        // The tree is opened directly over the stored root, without an index manager. Its type is
        // string because a composite key is stored as one string.
        auto tree = std::make_shared<IndexTreeManager>(storage_->getDataManager(), 7, PropertyType::STRING);
        const std::int64_t before = root;
        ASSERT_TRUE(tree->remove(root, PropertyIndex::makeCompositeKey({map, one}), id));
        // The first part is 18 characters long, and the zero byte and the digit make 20. The
        // length is given because a constructor from a plain literal would stop at the zero byte,
        // and the literal is split so that the 1 is not read as part of the octal escape.
        root = tree->insert(root, PropertyValue(std::string("{c: 3, a: 1, b: 2}\0" "1", 20)), id);
        // The recorded root is not rewritten here, so the edit works only while the root keeps its
        // id.
        ASSERT_EQ(root, before) << "a one-leaf tree keeps its root";
        // The changes to the tree have to be written out here, before the tree object goes out of
        // scope and the database is reopened.
        tree->writePending();
    }
    ASSERT_EQ(state().getIntMap(prefix + ".composite_key_forms").size(), 1u);
    // Without a recorded key form the tree counts as one to build again at the next opening with
    // indexes.
    state().removeState(prefix + ".composite_key_forms");
    reopen();

    EXPECT_EQ(indexes().findNodeIdsByCompositeIndex(keys, {map, one}), Ids{id});
    // This map equals the first one but is filled in reverse order, and the lookup has to build
    // the same key from it.
    const PropertyValue reordered(PropertyMap{{"c", PropertyValue(std::int64_t{3})},
                                              {"b", PropertyValue(std::int64_t{2})},
                                              {"a", PropertyValue(std::int64_t{1})}});
    EXPECT_EQ(indexes().findNodeIdsByCompositeIndex(keys, {reordered, one}), Ids{id});
    EXPECT_EQ(indexes().getNodeIndexes()->getPropertyIndex()->compositeIndexesToRebuild().size(), 0u);
    reopen();
    // The form is checked after another reopen, so it must have been stored; otherwise the tree
    // would be rebuilt at each opening.
    EXPECT_EQ(state().getIntMap(prefix + ".composite_key_forms").size(), 1u) << "the new form is recorded";
    EXPECT_EQ(indexes().findNodeIdsByCompositeIndex(keys, {reordered, one}), Ids{id});
}

// A key that held dates, date-times and durations is answered from its trees,
// as a scan answers, while they live, after they are deleted, after a reopen
// and when the index is built over them: nothing sends it to scans.
TEST_F(IndexManagerTest, KeysThatHeldTemporalValuesAreAnsweredByTheirTrees) {
    // The values cover a date, a date-time and two durations. The date-time is built from the same
    // day number as the date, so the two would be confused if only the day were compared.
    const PropertyValue values[] = {PropertyValue(Date{18262}), PropertyValue(DateTime{18262LL * 86400000}),
                                    PropertyValue(Duration{1, 0, 0}), PropertyValue(Duration{0, 30, 0})};
    ASSERT_TRUE(indexes().createIndex("", "node", "P", "a"));
    // The forty integers give the key a numeric tree beside the temporal values, and the probe for
    // 7 below must find its node.
    for (std::int64_t i = 0; i < 40; ++i)
        addNode("P", {{"a", PropertyValue(i)}});
    Ids temporal;
    ScanProbes probes;
    for (const PropertyValue &value : values) {
        temporal.push_back(addNode("P", {{"a", value}}));
        probes.nodeValues.emplace_back("a", value);
    }
    probes.nodeValues.emplace_back("a", PropertyValue(std::int64_t{7}));
    // No node holds this integer. It is the number inside the date, so a match would mean that a
    // date was found by its bare number.
    probes.nodeValues.emplace_back("a", PropertyValue(std::int64_t{18262}));
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        // This flag would send lookups of the key to scans. The comparison below would then pass
        // without using the trees, so the flag has to be checked separately.
        EXPECT_FALSE(indexes().getNodeIndexes()->getPropertyIndex()->holdsUnindexedValues("a"));
        expectIndexesEqualScan(data(), indexes(), probes);
    };
    check("held");
    // findExact asks the property index itself. Only the first duration may match: one built from
    // 1, 0, 0 is a different value from one built from 0, 30, 0.
    EXPECT_EQ(indexes().getNodeIndexes()->getPropertyIndex()->findExact("a", values[2]), Ids{temporal[2]});
    reopen();
    check("reopened");
    ASSERT_TRUE(indexes().dropIndexByName("index_node_P_a"));
    ASSERT_TRUE(indexes().createIndex("", "node", "P", "a"));
    check("built over them");
    // The probes stay the same after the deletes, so the temporal lookups must now agree with a
    // scan that finds nothing.
    for (const std::int64_t id : temporal)
        deleteNode(id);
    check("deleted");
    reopen();
    check("deleted and reopened");
}

// Older builds kept dates, date-times and durations out of the trees and
// flagged the key, which was then answered by scans for good: such a key is
// built again when the file is opened, and its temporal values are then
// found in their trees.
TEST_F(IndexManagerTest, KeysAnOlderBuildLeftValuesOfOutAreBuiltAgainWhenOpened) {
    ASSERT_TRUE(indexes().createIndex("", "node", "P", "a"));
    ASSERT_TRUE(indexes().createIndex("", "edge", "R", "w"));
    // The node key gets a date and the edge key a duration, so two kinds of temporal tree are
    // rebuilt, one for each entity.
    const PropertyValue day(Date{18262});
    const PropertyValue week(Duration{0, 7, 0});
    const std::int64_t one = addNode("P", {{"a", PropertyValue(std::int64_t{1})}});
    const std::int64_t dated = addNode("P", {{"a", day}});
    const std::int64_t e1 = addEdge(one, dated, "R", {{"w", PropertyValue(std::int64_t{1})}});
    const std::int64_t e2 = addEdge(one, dated, "R", {{"w", week}});

    // The file as an older build left it: no temporal trees, the keys flagged.
    reopen(false);
    // The first letter of the prefix selects the entries: date roots and key "a" for nodes,
    // duration roots and key "w" for edges.
    for (const char *prefix : {"node.index.property", "edge.index.property"}) {
        const std::string entry = std::string(prefix) + (prefix[0] == 'n' ? ".date_roots" : ".duration_roots");
        // The state must hold exactly one root first; otherwise removing it would prove nothing.
        ASSERT_EQ(state().getIntMap(entry).size(), 1u) << entry;
        state().removeState(entry);
        // The key is flagged as having values outside its trees, which is what must cause the
        // rebuild at the next opening.
        state().setIntMap(std::string(prefix) + ".unindexed_keys", {{prefix[0] == 'n' ? "a" : "w", 1}}, false);
    }
    reopen();

    auto check = [&](const char *when) {
        PropertyIndex &nodes = *indexes().getNodeIndexes()->getPropertyIndex();
        PropertyIndex &edges = *indexes().getEdgeIndexes()->getPropertyIndex();
        EXPECT_FALSE(nodes.holdsUnindexedValues("a")) << when;
        EXPECT_FALSE(edges.holdsUnindexedValues("w")) << when;
        // The lookup goes to the property index directly, so the date must really be in a tree;
        // the manager could also have answered by a scan.
        EXPECT_EQ(nodes.findExact("a", day), Ids{dated}) << when << ": from the date's tree";
        EXPECT_EQ(edges.findExact("w", week), Ids{e2}) << when;
        // The integer was in the tree before the rebuild. It must be found exactly once, so the
        // rebuild may neither lose nor repeat it.
        EXPECT_EQ(indexes().findNodeIdsByProperty("a", PropertyValue(std::int64_t{1})), Ids{one}) << when;
        EXPECT_EQ(indexes().findEdgeIdsByProperty("w", PropertyValue(std::int64_t{1})), Ids{e1}) << when;
        // The flags must also be gone from the stored state, or the next opening would find the
        // keys flagged again.
        EXPECT_TRUE(state().getIntMap("node.index.property.unindexed_keys").empty()) << when;
        EXPECT_TRUE(state().getIntMap("edge.index.property.unindexed_keys").empty()) << when;
    };
    check("opened");
    reopen();
    check("opened again");
}

// Older builds kept NaN out of the trees, so a numeric range missed its
// holders (a NaN is at least and at most any number): a key they wrote,
// which lacks the NaN mark, is built again when the file is opened.
TEST_F(IndexManagerTest, KeysWrittenWithoutNaNEntriesAreBuiltAgainWhenOpened) {
    ASSERT_TRUE(indexes().createIndex("", "node", "P", "a"));
    ASSERT_TRUE(indexes().createIndex("", "edge", "R", "w"));
    const PropertyValue nan(std::nan(""));
    const std::int64_t nine = addNode("P", {{"a", PropertyValue(std::int64_t{9})}});
    const std::int64_t holder = addNode("P", {{"a", nan}});
    const std::int64_t edge = addEdge(nine, holder, "R", {{"w", nan}});
    // These references belong to the current opening and are not used after the reopen below;
    // check fetches its own.
    PropertyIndex &nodes = *indexes().getNodeIndexes()->getPropertyIndex();
    PropertyIndex &edges = *indexes().getEdgeIndexes()->getPropertyIndex();
    // Nine is at least 8, and so is NaN in this ordering, so both nodes are returned before the
    // file is changed.
    ASSERT_EQ(sorted(indexes().findNodeIdsByPropertyRange("a", PropertyValue(8.0), PropertyValue())),
              (Ids{nine, holder}));

    // The file as an older build left it: no NaN entries, no mark.
    nodes.remove(holder, "a", nan);
    // Only the index entries are removed; the node and the edge keep their NaN property, from
    // which the rebuild can enter it again.
    edges.remove(edge, "w", nan);
    reopen(false);
    for (const char *prefix : {"node.index.property", "edge.index.property"}) {
        const std::string entry = std::string(prefix) + ".key_types";
        auto types = state().getIntMap(entry);
        ASSERT_EQ(types.size(), 1u) << entry;
        // This keeps the low eight bits of the stored number and clears the NaN mark, the bit
        // 0x100 tested at the end of check.
        for (auto &[key, stored] : types)
            stored &= 0xFF;
        state().setIntMap(entry, types, false);
    }
    reopen();

    auto check = [&](const char *when) {
        PropertyIndex &nodes = *indexes().getNodeIndexes()->getPropertyIndex();
        PropertyIndex &edges = *indexes().getEdgeIndexes()->getPropertyIndex();
        EXPECT_TRUE(nodes.keysToRebuild().empty()) << when;
        // findRange reads the property index without the manager, so the NaN holder has to be in
        // the tree again.
        EXPECT_EQ(sorted(nodes.findRange("a", PropertyValue(std::int64_t{8}), PropertyValue())), (Ids{nine, holder}))
            << when << ": from the trees";
        // Nine is above 1, so only the NaN holder is left in this range.
        EXPECT_EQ(sorted(nodes.findRange("a", PropertyValue(), PropertyValue(std::int64_t{1}))), Ids{holder}) << when;
        EXPECT_EQ(edges.findRange("w", PropertyValue(std::int64_t{1}), PropertyValue(std::int64_t{1})), Ids{edge})
            << when;
        // Ranges include NaN but equality does not, so an exact lookup for NaN stays empty
        // although a node holds it.
        EXPECT_TRUE(indexes().findNodeIdsByProperty("a", nan).empty()) << when << ": NaN equals nothing";
        EXPECT_NE(state().getIntMap("node.index.property.key_types").at("a") & 0x100, 0) << when;
    };
    check("opened");
    reopen();
    check("opened again");
}

TEST_F(IndexManagerTest, VectorIndexHoldsTheVectorsOfItsLabel) {
    // The list mixes doubles with an integer, so a vector may hold both kinds of number.
    const PropertyValue vec{PropertyList{PropertyValue(1.0), PropertyValue(std::int64_t{2}), PropertyValue(3.0)}};
    const std::int64_t early = addNode("Doc", {{"embedding", vec}});
    ASSERT_TRUE(indexes().createVectorIndex("", "Doc", "embedding", 3, "L2"));
    VectorIndexManager &vectors = *indexes().getVectorIndexManager();
    auto index = vectors.getIndex("vec_Doc_embedding");
    ASSERT_TRUE(index);
    // The search asks for the one nearest vector. The query equals the stored vector, so the
    // distance is exactly 0, and the node older than the index is found.
    EXPECT_EQ(index->search({1, 2, 3}, 1), (std::vector<std::pair<std::int64_t, float>>{{early, 0.0f}}));

    const std::int64_t late = addNode("Doc", {{"embedding", vec}});
    // This node has the right property under another label, so it must not be counted.
    addNode("Other", {{"embedding", vec}});
    ::testing::internal::CaptureStdout();
    // The node itself may be stored with such a value; the index skips it and reports the mismatch
    // on stdout.
    addNode("Doc", {{"embedding", PropertyValue(std::string("not a vector"))}});
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Type mismatch for embedding: Expected LIST, got STRING"),
              std::string::npos);
    EXPECT_EQ(index->size(), 2u) << "wrong label and text are left out";

    // The size falls from 2 to 1 through the same index object, so the delete reaches the index
    // that is already in use.
    deleteNode(late);
    EXPECT_EQ(index->size(), 1u);
}

// Dropping frees the node records, the id map and the settings: the name is
// free again, the next index of that name starts empty, and the drop outlives
// a reopen.
TEST_F(IndexManagerTest, DroppedVectorIndexLeavesNothingBehind) {
    const PropertyValue vec{PropertyList{PropertyValue(1.0), PropertyValue(2.0)}};
    const std::int64_t a = addNode("Doc", {{"v", vec}});
    addNode("Doc", {{"v", vec}});
    ASSERT_TRUE(indexes().createVectorIndex("vec", "Doc", "v", 2, "L2"));
    VectorIndexManager &vectors = *indexes().getVectorIndexManager();
    ASSERT_EQ(vectors.getIndex("vec")->size(), 2u);

    EXPECT_TRUE(indexes().dropIndexByName("vec"));
    EXPECT_EQ(metadataValue("vec"), "<none>");
    // The settings are kept apart from the metadata entry, so their removal is checked separately.
    EXPECT_TRUE(state().getProperties("sys.vector.idx.vec").empty());
    EXPECT_FALSE(vectors.hasIndex("vec"));
    EXPECT_EQ(vectors.indexFor("Doc", "v"), "");
    // The delete comes after the drop, so it must work without the index. It also leaves one of
    // the two Doc nodes for the new index below.
    deleteNode(a);
    reopen();
    EXPECT_FALSE(indexes().getVectorIndexManager()->hasIndex("vec"));
    EXPECT_TRUE(indexes().listIndexes().empty());

    ASSERT_TRUE(indexes().createVectorIndex("vec", "Doc", "v", 2, "L2"));
    // The count is 1, the node that remains. A count of 2 would mean that something of the dropped
    // index had been taken over.
    EXPECT_EQ(indexes().getVectorIndexManager()->getIndex("vec")->size(), 1u);
}

// A second index on one label and property, or one whose dimension the
// stored vectors contradict, is refused before anything is written.
TEST_F(IndexManagerTest, VectorIndexThatCouldNotBeFilledIsRefused) {
    addNode("Doc", {{"v", PropertyValue(PropertyList{PropertyValue(1.0), PropertyValue(2.0)})}});
    // The list holds one string, so it fails a dimension of 2 by its length, and a dimension of 1
    // by its content.
    const std::int64_t text = addNode("Txt", {{"v", PropertyValue(PropertyList{PropertyValue(std::string("x"))})}});
    ASSERT_TRUE(indexes().createVectorIndex("first", "Doc", "v", 2, "L2"));
    struct Case {
        const char *name;
        std::string label;
        std::int32_t dimension;
        std::string message;
    };
    // The last two cases share a label and differ only in dimension: with 2 the length is
    // reported, and with 1 the length fits, so the check for numbers is reached.
    const Case cases[] = {
        {"same label and property", "Doc", 2, "Vector index 'first' already indexes :Doc(v)"},
        {"other label, other dimension", "Txt", 2,
         "Vector index dimension 2 does not match the data: node " + std::to_string(text) + " has 1 values in :Txt(v)"},
        {"values that are not numbers", "Txt", 1, "Vector index requires numeric values only"},
    };
    for (const Case &c : cases) {
        try {
            indexes().createVectorIndex("second", c.label, "v", c.dimension, "L2");
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(e.what(), c.message) << c.name;
        }
        // A refused index may leave neither an entry nor settings, since either could make the
        // name look taken later.
        EXPECT_EQ(metadataValue("second"), "<none>") << c.name;
        EXPECT_TRUE(state().getProperties("sys.vector.idx.second").empty()) << c.name;
    }
}

TEST_F(IndexManagerTest, BadVectorIndexSettingsAreClearErrors) {
    struct Case {
        const char *name;
        std::string indexName;
        std::int32_t dimension;
        std::string message;
    };
    // The settings are checked even though no node holds a vector, so the errors do not depend on
    // the data.
    const Case cases[] = {
        {"zero dimension", "v0", 0, "Vector index dimension must be positive, got 0"},
        {"name too long", std::string(40, 'n'), 4,
         "Vector index name '" + std::string(40, 'n') + "' is too long (at most 39 characters)"},
    };
    for (const Case &c : cases) {
        try {
            indexes().createVectorIndex(c.indexName, "Doc", "v", c.dimension, "L2");
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(e.what(), c.message) << c.name;
        }
        // The name must stay unused after the error, also when it is the name itself that was
        // refused.
        EXPECT_EQ(metadataValue(c.indexName), "<none>") << c.name;
    }
    // Thirty-nine characters is the longest name accepted, one fewer than in the refused case
    // above.
    EXPECT_TRUE(indexes().createVectorIndex(std::string(39, 'n'), "Doc", "v", 4, "L2"));
}

} // namespace
} // namespace graph::query::indexes::testing
