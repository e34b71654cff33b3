#pragma once

#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"

#include "query/indexes/IndexManager.hpp"
#include "query/indexes/VectorIndexManager.hpp"
#include "storage/Transaction.hpp"
#include "storage/TransactionManager.hpp"
#include "storage/data/DataManager.hpp"
#include "storage/state/SystemStateManager.hpp"
#include "vector/DiskANNIndex.hpp"
#include "vector/VectorMetric.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace graph::vector::testing {

using Vectors = std::vector<std::vector<float>>;

inline PropertyValue listOf(const std::vector<float> &vector) {
    PropertyList list;
    for (float x : vector)
        list.emplace_back(static_cast<double>(x));
    return PropertyValue(std::move(list));
}

// n vectors of dim components in [-1, 1), already cut to what the index
// stores, so brute force and the index rank the same numbers.
inline Vectors randomVectors(std::size_t n, std::size_t dim, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    Vectors out(n, std::vector<float>(dim));
    for (auto &vector : out) {
        for (float &x : vector)
            x = uniform(generator);
        vector = fromBFloat16(toBFloat16(vector));
    }
    return out;
}

// A database opened as the engine opens it, with the index manager and its
// vector indexes; reopen() brings everything back from the file.
class VectorDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { db_.open(); }
    void TearDown() override { db_.close(); }
    void reopen() { db_.reopen(); }

    storage::DataManager &data() { return db_.data(); }
    storage::state::SystemStateManager &state() { return *db_.storage->getSystemStateManager(); }
    query::indexes::IndexManager &indexes() { return *db_.indexes; }
    query::indexes::VectorIndexManager &vectors() { return *db_.indexes->getVectorIndexManager(); }
    std::shared_ptr<DiskANNIndex> index(const std::string &name) { return vectors().getIndex(name); }
    storage::Transaction begin() { return db_.transactions->beginTransaction(); }

    // As the engine creates a node: the map announced with the node, then stored.
    std::int64_t addNode(const std::string &label, const PropertyMap &properties) {
        Node node(0, data().getOrCreateTokenId(label));
        node.setProperties(properties);
        data().addNode(node);
        data().addNodeProperties(node.id, properties);
        return node.id;
    }
    std::int64_t addVectorNode(const std::string &label, const std::vector<float> &vector,
                               const std::string &property = "embedding") {
        return addNode(label, {{property, listOf(vector)}});
    }
    // One batch of nodes, the road of bulk creation.
    std::vector<std::int64_t> addVectorNodes(const std::string &label, const Vectors &vectors) {
        std::vector<Node> nodes;
        const std::int64_t token = data().getOrCreateTokenId(label);
        for (const auto &vector : vectors) {
            nodes.emplace_back(0, token);
            nodes.back().setProperties({{"embedding", listOf(vector)}});
        }
        data().addNodes(nodes);
        std::vector<std::int64_t> ids;
        for (const Node &node : nodes)
            ids.push_back(node.id);
        return ids;
    }
    void deleteNode(std::int64_t id) {
        Node node = data().getNode(id);
        data().deleteNode(node);
    }
    std::vector<std::int64_t> idsOf(const std::vector<DiskANNIndex::Candidate> &found) {
        std::vector<std::int64_t> ids;
        for (const auto &candidate : found)
            ids.push_back(candidate.first);
        return ids;
    }

    graph::testing::TempDir dir_;
    graph::testing::TestDatabase db_{dir_.file("vectors.db"), {.pages = 2000, .log = true, .indexes = true}};
};

} // namespace graph::vector::testing
