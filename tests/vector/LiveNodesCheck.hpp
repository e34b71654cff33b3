#pragma once

#include "query/QueryResult.hpp"
#include "vector/DiskANNIndex.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace graph::vector::testing {

// The vectors of rows (id(n), n.emb), by node id.
inline std::map<std::int64_t, std::vector<float>> vectorsById(const std::vector<query::ResultRow> &rows) {
    std::map<std::int64_t, std::vector<float>> live;
    for (const query::ResultRow &row : rows) {
        std::vector<float> &vector = live[std::get<PropertyValue>(row[0]).asInteger()];
        for (const PropertyValue &x : std::get<PropertyValue>(row[1]).asList())
            vector.push_back(static_cast<float>(x.asDouble()));
    }
    return live;
}

// The index holds exactly the live nodes, and a search for a topK above
// their count returns every one of them.
inline void expectSearchReturnsEveryLiveNode(DiskANNIndex &index,
                                             const std::map<std::int64_t, std::vector<float>> &live) {
    ASSERT_EQ(index.size(), live.size());
    std::set<std::int64_t> all, expected;
    for (const auto &[id, distance] : index.search(live.begin()->second, live.size() + 10))
        all.insert(id);
    for (const auto &[id, vector] : live)
        expected.insert(id);
    EXPECT_EQ(all, expected) << "a topK above the count returns every live node";
}

} // namespace graph::vector::testing
