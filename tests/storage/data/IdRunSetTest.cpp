/*
 * Inserts identifiers into an IdRunSet in orders that extend, join or repeat runs, then compares
 * its answers with a linear search of the same list.
 */
#include "storage/data/TransactionContext.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace graph::storage {
namespace {

TEST(IdRunSetTest, HoldsExactlyTheInsertedIdentifiers) {
    const struct {
        const char *name;
        std::vector<std::int64_t> inserted;
    } rows[] = {
        {"ascending run", {5, 6, 7, 8}},
        {"gaps", {1, 3, 5, 100}},
        {"descending", {9, 8, 7, 2, 1}},
        {"fills a gap between two runs", {1, 2, 4, 5, 3}},
        {"joins the next run from below", {10, 11, 9, 20}},
        {"repeats", {4, 4, 5, 4, 3}},
        {"reused low ids after high ones", {1000, 1001, 2, 7, 1002, 3}},
    };
    for (const auto &row : rows) {
        IdRunSet set;
        for (std::int64_t id : row.inserted)
            set.insert(id);
        // Probes from below the smallest inserted id to one past the largest, 1002, so a run that
        // grew too far or swallowed a gap is caught.
        for (std::int64_t probe = 0; probe <= 1003; ++probe) {
            const bool expected = std::find(row.inserted.begin(), row.inserted.end(), probe) != row.inserted.end();
            ASSERT_EQ(set.contains(probe), expected) << row.name << ", id " << probe;
        }
        set.clear();
        EXPECT_FALSE(set.contains(row.inserted.front())) << row.name;
    }
}

} // namespace
} // namespace graph::storage
