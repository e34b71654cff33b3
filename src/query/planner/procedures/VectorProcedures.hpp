#pragma once

#include "storage/records/Node.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace graph::storage {
class DataManager;
}
namespace graph::query::indexes {
class IndexManager;
}

namespace graph::query::planner::procedures {

// The work of the two vector CALL procedures, apart from their operators.

// Rows of "db.index.vector.queryNodes": the topK indexed nodes nearest to the
// query, nearest first, each with its labels and property map (only the
// entries of keys when not null, else the whole map) and the
// index's distance as score (squared L2; the negated dot product for IP; the
// negated cosine similarity for Cosine). Nodes gone from the graph are left
// out. Throws std::runtime_error "Vector index not found: <name>", "topK must
// not be negative, got <k>", and the index's refusal of the query's length.
std::vector<std::pair<Node, double>> queryVectorNodes(storage::DataManager &data, indexes::IndexManager &indexes,
                                                      const std::string &indexName, std::int64_t topK,
                                                      const std::vector<float> &query,
                                                      const std::vector<std::string> *keys = nullptr);

// "db.index.vector.train": trains the index's quantizer on up to 5000 of its
// stored vectors and returns the status "Success", or "Skipped (Empty Data)"
// when it holds none. Throws "Vector index not found: <name>".
std::string trainVectorIndex(indexes::IndexManager &indexes, const std::string &indexName);

} // namespace graph::query::planner::procedures
