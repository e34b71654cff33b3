/*
 * Creates nodes and edges through the driver's direct calls and reads them back with Cypher
 * statements, so that both ways in are held to the same rules for labels, names and properties.
 * Accepted input must be readable by a query, and refused input must leave no node or edge. Three
 * tests look again after a reopen, which tells stored data from data merely held in memory. Two
 * tests also reach through the engine to the DataManager, to look up label names or to delete a
 * node.
 */
#include "DriverDatabase.hpp"

#include "storage/FileStorage.hpp"
#include "storage/data/DataManager.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qob::testing {
namespace {

// Scans all nodes and keeps the labels of the one with this id, in the order the driver lists
// them. An id that matches no node gives an empty list, just as a node without labels does.
std::vector<std::string> labelsOf(DriverDatabase &database, std::uint64_t id) {
    qob_driver_result *result = nullptr;
    EXPECT_EQ(qob_driver_db_execute(database.get(), "MATCH (n) RETURN n", nullptr, &result, nullptr), 0);
    std::vector<std::string> labels;
    while (qob_driver_result_next(result, nullptr) == QOB_DRIVER_ROW) {
        int64_t nodeId = 0;
        qob_driver_result_get_node_id(result, 0, &nodeId, nullptr);
        if (static_cast<std::uint64_t>(nodeId) != id)
            continue;
        int count = 0;
        qob_driver_result_get_node_label_count(result, 0, &count, nullptr);
        for (int i = 0; i < count; ++i) {
            const char *label = nullptr;
            qob_driver_result_get_node_label(result, 0, static_cast<std::uint32_t>(i), &label, nullptr);
            // The string copies the text, so the list stays valid after the result is freed below.
            labels.emplace_back(label);
        }
    }
    qob_driver_result_free(result);
    return labels;
}

// Labels are taken as a CREATE statement takes them: repeats once, at most
// six distinct, no empty name. A refused call stores nothing, not even the
// names of its labels, also after a reopen.
TEST(DirectCreateTest, NodeLabels) {
    const std::vector<std::string> six{"A", "B", "C", "D", "E", "F"};
    const Outcome tooMany = failed(100, "Cannot create a node with more than 6 labels");
    const Outcome empty = failed(100, "labels must not contain empty names");
    // The stored field lists distinct labels in order of first appearance: A, B, A gives A, B.
    // Refused rows leave it empty, and it is not read for them. G7 and E0 occur in refused rows
    // alone, so the lookup at the end can tell whether a refusal left a name behind.
    const struct {
        const char *name;
        std::vector<const char *> labels;
        Outcome expected;
        std::vector<std::string> stored;
    } rows[] = {
        {"one label", {"A"}, ok(), {"A"}},
        {"a repeated label is stored once", {"A", "B", "A"}, ok(), {"A", "B"}},
        {"six labels", {"A", "B", "C", "D", "E", "F"}, ok(), six},
        {"seven names, six distinct", {"A", "B", "C", "D", "E", "F", "B"}, ok(), six},
        {"seven labels", {"A", "B", "C", "D", "E", "F", "G7"}, tooMany, {}},
        {"the seventh label carries a constraint", {"A", "B", "C", "D", "E", "F", "U"}, tooMany, {}},
        {"the empty label", {""}, empty, {}},
        {"an empty label among others", {"A", "", "E0"}, empty, {}},
    };
    DriverDatabase database;
    ASSERT_EQ(database.run("CREATE CONSTRAINT u FOR (n:U) REQUIRE n.k IS UNIQUE").outcome, ok());
    ParamsPtr props = newParams();
    // Each row passes k = 1. The constraint covers U alone, so the repeated value is no conflict
    // for the accepted rows, none of which has that label.
    ASSERT_EQ(qob_driver_params_set_int64(props.get(), "k", 1, nullptr), 0);
    std::size_t created = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::uint64_t id = 0;
        ASSERT_EQ(outcomeOf([&](auto e) {
                      return qob_driver_db_create_node_with_labels(database.get(), row.labels.data(),
                                                                   static_cast<uint32_t>(row.labels.size()),
                                                                   props.get(), &id, e);
                  }),
                  row.expected);
        if (row.expected == ok()) {
            ++created;
            EXPECT_EQ(labelsOf(database, id), row.stored);
        }
    }
    // The null follows a valid name, so checking just the first entry would not be enough.
    const char *withNull[] = {"A", nullptr};
    std::uint64_t id = 0;
    EXPECT_EQ(outcomeOf([&](auto e) {
                  return qob_driver_db_create_node_with_labels(database.get(), withNull, 2, nullptr, &id, e);
              }),
              failed(100, "labels must not contain null values"));
    // The reopen ends the first pass, so the second repeats the same checks on the reopened
    // database.
    for (const char *pass : {"before a reopen", "after a reopen"}) {
        SCOPED_TRACE(pass);
        // Four rows of the table are accepted, so the count is 4 in both passes.
        EXPECT_EQ(database.run("MATCH (n) RETURN count(n) AS c").rows,
                  (std::vector<std::vector<std::string>>{{std::to_string(created)}}));
        auto data = database.engine().getStorage()->getDataManager();
        EXPECT_EQ(data->getTokenId("G7"), 0);
        EXPECT_EQ(data->getTokenId("E0"), 0);
        database.reopen();
    }
}

// An empty label, edge type or property name is refused by every creation
// call, as the same CREATE statement refuses it, and nothing is created.
TEST(DirectCreateTest, EmptyNamesAreRefused) {
    DriverDatabase database;
    const std::uint64_t a = database.createNode("A");
    const std::uint64_t b = database.createNode("B");
    EXPECT_EQ(database.run("CREATE (:``)").outcome.status, QOB_DRIVER_EXECUTION_ERROR);
    EXPECT_EQ(database.run("CREATE ()-[:``]->()").outcome.status, QOB_DRIVER_EXECUTION_ERROR);
    // A property named '' could never be read or removed by a statement.
    const ParamsPtr unnamed = newParams();
    // The parameter set itself accepts an empty key; the refusal comes when a create call receives
    // it as properties.
    ASSERT_EQ(qob_driver_params_set_int64(unnamed.get(), "", 1, nullptr), QOB_DRIVER_OK);
    std::uint64_t id = 0;
    const struct {
        const char *name;
        std::function<int(qob_driver_error **)> call;
        Outcome expected;
    } rows[] = {
        {"edge", [&](auto e) { return qob_driver_db_create_edge(database.get(), a, b, "", nullptr, &id, e); },
         failed(100, "edge_type must not be empty")},
        {"edge, self-loop",
         [&](auto e) { return qob_driver_db_create_edge(database.get(), a, a, "", nullptr, &id, e); },
         failed(100, "edge_type must not be empty")},
        {"node property", [&](auto e) { return qob_driver_db_create_node(database.get(), "C", unnamed.get(), &id, e); },
         failed(100, "property names must not be empty")},
        {"edge property",
         [&](auto e) { return qob_driver_db_create_edge(database.get(), a, b, "R", unnamed.get(), &id, e); },
         failed(100, "property names must not be empty")},
    };
    for (const auto &row : rows)
        EXPECT_EQ(outcomeOf(row.call), row.expected) << row.name;
    // The one-label call's empty label is no label: its way to a node without labels.
    ASSERT_EQ(qob_driver_db_create_node(database.get(), "", nullptr, &id, nullptr), QOB_DRIVER_OK);
    for (const char *pass : {"before a reopen", "after a reopen"}) {
        SCOPED_TRACE(pass);
        // The three are a, b and the node without labels. The refused CREATE with an empty edge
        // type must not have left its two end nodes, nor the refused direct call its C node.
        EXPECT_EQ(database.run("MATCH (n) RETURN count(n) AS c").rows, (std::vector<std::vector<std::string>>{{"3"}}));
        EXPECT_EQ(database.run("MATCH (n) WHERE size(labels(n)) = 0 RETURN id(n) AS i").rows,
                  (std::vector<std::vector<std::string>>{{std::to_string(id)}}));
        // Without a direction the pattern finds an edge from either end, so 0 rules out a stored
        // edge whichever way it points.
        EXPECT_EQ(database.run("MATCH ()-[r]-() RETURN count(r) AS c").rows,
                  (std::vector<std::vector<std::string>>{{"0"}}));
        database.reopen();
    }
}

// Properties given at creation are stored and survive a reopen.
TEST(DirectCreateTest, PropertiesSurviveReopen) {
    DriverDatabase database;
    ParamsPtr props = newParams();
    ASSERT_EQ(qob_driver_params_set_string(props.get(), "name", "Ada", nullptr), 0);
    ASSERT_EQ(qob_driver_params_set_int64(props.get(), "age", 36, nullptr), 0);
    const std::uint64_t ada = database.createNode("Person", props.get());
    const std::uint64_t ben = database.createNode("Person");
    std::uint64_t edge = 0;
    ParamsPtr since = newParams();
    ASSERT_EQ(qob_driver_params_set_int64(since.get(), "since", 2015, nullptr), 0);
    ASSERT_EQ(qob_driver_db_create_edge(database.get(), ada, ben, "KNOWS", since.get(), &edge, nullptr), 0);
    // Nothing is queried before this point, so the first read already runs on the reopened
    // database.
    database.reopen();
    const Ran ran =
        database.run("MATCH (a:Person)-[k:KNOWS]->(b) RETURN a.name AS name, a.age AS age, k.since AS since, b");
    EXPECT_EQ(ran.outcome, ok());
    // Integers are compared as text. b is returned as a whole node and appears as its id after
    // "node:", which shows that the edge still ends at ben.
    EXPECT_EQ(ran.rows, (std::vector<std::vector<std::string>>{{"Ada", "36", "2015", "node:" + std::to_string(ben)}}));
}

// Names that need back-quotes in a query (spaces, a keyword) reach what direct
// creation stored under the same text.
TEST(DirectCreateTest, BackQuotedNamesReachDirectlyCreatedNames) {
    DriverDatabase database;
    ParamsPtr props = newParams();
    ASSERT_EQ(qob_driver_params_set_string(props.get(), "full name", "Ada", nullptr), 0);
    const std::uint64_t ada = database.createNode("My Label", props.get());
    const std::uint64_t ben = database.createNode("MATCH");
    std::uint64_t edge = 0;
    ASSERT_EQ(qob_driver_db_create_edge(database.get(), ada, ben, "WORKS WITH", nullptr, &edge, nullptr), 0);
    const Ran ran = database.run(
        "MATCH (a:`My Label`)-[r:`WORKS WITH`]->(b:`MATCH`) RETURN a.`full name` AS `the name`, labels(b)[0] AS l");
    EXPECT_EQ(ran.outcome, ok());
    EXPECT_EQ(ran.columns, (std::vector<std::string>{"the name", "l"}));
    EXPECT_EQ(ran.rows, (std::vector<std::vector<std::string>>{{"Ada", "MATCH"}}));
    // Unquoted, My is a label of its own and must not match a node whose label merely starts with
    // it.
    EXPECT_EQ(database.run("MATCH (a:My) RETURN a").rows.size(), 0u);
}

// An edge needs two live end nodes; a refused edge leaves nothing behind.
TEST(DirectCreateTest, EdgeEndsMustExist) {
    DriverDatabase database;
    const std::uint64_t a = database.createNode("A");
    const std::uint64_t gone = database.createNode("A");
    {
        // The scope ends the engine's transaction before the driver calls run, since an open
        // transaction can make an edge create fail with another error.
        graph::storage::Transaction txn = database.engine().beginTransaction();
        auto data = database.engine().getStorage()->getDataManager();
        graph::Node node = data->getNode(static_cast<std::int64_t>(gone));
        data->deleteNode(node);
        txn.commit();
    }
    // In each refused row the other end is the live node a, so the message must name the end that
    // is missing.
    const struct {
        const char *name;
        std::uint64_t source, target;
        Outcome expected;
    } rows[] = {
        {"missing target", a, 99, failed(100, "target node 99 does not exist")},
        {"missing source", 0, a, failed(100, "source node 0 does not exist")},
        {"deleted target", a, gone, failed(100, "target node " + std::to_string(gone) + " does not exist")},
        {"self-loop on a live node", a, a, ok()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::uint64_t id = 0;
        EXPECT_EQ(outcomeOf([&](auto e) {
                      return qob_driver_db_create_edge(database.get(), row.source, row.target, "T", nullptr, &id, e);
                  }),
                  row.expected);
    }
    // Of the four rows, the self-loop alone may have stored an edge.
    EXPECT_EQ(database.run("MATCH ()-[r]->() RETURN r").rows.size(), 1u);
}

} // namespace
} // namespace qob::testing
