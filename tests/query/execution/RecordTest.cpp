/*
 * Checks that Record keeps nodes, edges and values in separate maps, and what merging, copying and
 * moving do to them.
 */
#include <gtest/gtest.h>

#include "query/execution/Record.hpp"

using graph::Edge;
using graph::Node;
using graph::PropertyValue;
using graph::query::execution::Record;

namespace {

TEST(RecordTest, MapsAreIndependent) {
    Record row;
    row.setValue("x", PropertyValue(1));
    EXPECT_FALSE(row.getNode("x").has_value());
    EXPECT_FALSE(row.getEdge("x").has_value());
    // The same name can be bound in two maps at once, and binding the node must leave the value 1
    // in place.
    row.setNode("x", Node(5, 0));
    EXPECT_EQ(row.getNode("x")->id, 5);
    EXPECT_EQ(row.getValue("x")->asInteger(), 1);
}

TEST(RecordTest, MergeOverwritesAndKeeps) {
    Record row;
    row.setNode("a", Node(1, 0));
    row.setNode("mine", Node(2, 0));
    Record other;
    other.setNode("a", Node(3, 0));
    other.setEdge("r", Edge(9, 1, 3, 0));
    other.setValue("v", PropertyValue("x"));
    row.merge(other);
    // On a clash the merged-in record wins, so "a" changes from node 1 to node 3.
    EXPECT_EQ(row.getNode("a")->id, 3);
    EXPECT_EQ(row.getNode("mine")->id, 2);
    EXPECT_EQ(row.getEdge("r")->id, 9);
    EXPECT_EQ(row.getValue("v")->asString(), "x");

    // Merging a record into itself must neither lose nor duplicate entries.
    row.merge(row);
    EXPECT_EQ(row.nodes().size(), 2u);
    EXPECT_EQ(row.getNode("a")->id, 3);
}

TEST(RecordTest, CopiesAreDeepAndMovesEmptyTheSource) {
    Node node(1, 0);
    node.setProperty("k", PropertyValue(1));
    Record row;
    row.setNode("n", node);
    Record copy = row;
    // Rebinding the original after the copy shows that they share no storage: the copy still has
    // node 1 with its property.
    row.setNode("n", Node(2, 0));
    EXPECT_EQ(copy.getNode("n")->getProperties().at("k").asInteger(), 1);

    Record moved = std::move(copy);
    EXPECT_TRUE(moved.getNode("n").has_value());
    EXPECT_FALSE(copy.getNode("n").has_value()); // NOLINT(bugprone-use-after-move)
    // A moved-from record must accept new bindings, not merely look empty.
    copy.setValue("again", PropertyValue(true));
    EXPECT_TRUE(copy.getValue("again").has_value());
}

} // namespace
