#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/records/Node.hpp"
#include "values/PropertyValue.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query {
class GraphReader;
}

namespace graph::query::indexes {
class IndexManager;
}

namespace graph::query::execution::operators {

// Helpers of the MERGE operators; not part of any operator's interface.

// Fails with "Cannot merge <what> using null property value for '<key>'" for
// the first null value of key: a null never matches, so MERGE would create
// again on every run.
void refuseNullKey(const PropertyMap &key, const char *what);

// Every key entry is stored with an equal value (numbers by value).
bool keyMatches(const PropertyMap &stored, const PropertyMap &key);

// Node ids that may match labels and key, ascending: from a property index on
// a key (keys in name order), else the label index, else every node id.
std::vector<int64_t> mergeNodeCandidates(storage::DataManager &data, indexes::IndexManager *indexes,
                                         const std::vector<std::string> &labels, const PropertyMap &key);

// The node with id, with its properties, when it is active, carries every
// label of labelIds and matches key.
std::optional<Node> matchingNode(const GraphReader &reader, int64_t id, const std::vector<int64_t> &labelIds,
                                 const PropertyMap &key);

} // namespace graph::query::execution::operators
