/*
 * Carries out vector search and quantizer training against a named index. Both entry points
 * resolve the name first, so an unknown index is reported before anything else is checked or
 * logged. A search gets candidate ids and distances from the index, then loads each node from the
 * data manager, while training samples stored vectors and feeds them back to the same index.
 */
#include "query/planner/procedures/VectorProcedures.hpp"

#include "core/Logger.hpp"
#include "query/indexes/IndexManager.hpp"
#include "query/indexes/VectorIndexManager.hpp"
#include "storage/data/DataManager.hpp"
#include "vector/DiskANNIndex.hpp"

#include <chrono>
#include <stdexcept>

namespace graph::query::planner::procedures {

namespace {

constexpr std::uint64_t kTrainingSampleSize = 5000;

// Turns a null lookup result into an exception, so callers can use the returned pointer without
// checking it.
std::shared_ptr<vector::DiskANNIndex> findVectorIndex(indexes::IndexManager &indexes, const std::string &name) {
    auto index = indexes.getVectorIndexManager()->getIndex(name);
    if (!index)
        throw std::runtime_error("Vector index not found: " + name);
    return index;
}

} // namespace

std::vector<std::pair<Node, double>> queryVectorNodes(storage::DataManager &data, indexes::IndexManager &indexes,
                                                      const std::string &indexName, std::int64_t topK,
                                                      const std::vector<float> &query,
                                                      const std::vector<std::string> *keys) {
    auto index = findVectorIndex(indexes, indexName);
    // Must come before the cast to unsigned below: -1 would turn into 18446744073709551615. Zero
    // is let through to the index.
    if (topK < 0)
        throw std::runtime_error("topK must not be negative, got " + std::to_string(topK));
    std::vector<vector::DiskANNIndex::Candidate> found;
    try {
        found = index->search(query, static_cast<std::uint64_t>(topK));
    } catch (const std::invalid_argument &e) {
        // std::invalid_argument derives from std::logic_error, so a handler for std::runtime_error
        // would not catch it; rethrowing keeps one error type with the same message.
        throw std::runtime_error(e.what());
    }
    std::vector<std::pair<Node, double>> rows;
    rows.reserve(found.size());
    for (const auto &[id, distance] : found) {
        Node node = data.getNode(id);
        // Dropped candidates are not replaced: if the search finds 10 and 2 are gone, 8 rows come
        // back.
        if (node.id == 0 || !node.active)
            continue;
        // Properties are loaded after the check, so no lookup is spent on a dropped node.
        node.setProperties(data.propertiesOfNode(node, keys));
        rows.emplace_back(std::move(node), static_cast<double>(distance));
    }
    return rows;
}

std::string trainVectorIndex(indexes::IndexManager &indexes, const std::string &indexName) {
    auto index = findVectorIndex(indexes, indexName);
    Logger::info("Sampling {} vectors for training index '{}'...", kTrainingSampleSize, indexName);
    const auto samples = index->sampleTrainingVectors(kTrainingSampleSize);
    // Returns before trainQuantizer(), which therefore never receives an empty sample.
    if (samples.empty()) {
        Logger::warn("Index '{}' has no data. Training skipped.", indexName);
        return "Skipped (Empty Data)";
    }
    Logger::info("Starting training on {} samples...", samples.size());
    // A steady clock keeps the measured time right even if the system time is changed during
    // training.
    const auto start = std::chrono::steady_clock::now();
    index->trainQuantizer(samples);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    Logger::info("Training completed in {} ms.", elapsed.count());
    return "Success";
}

} // namespace graph::query::planner::procedures
