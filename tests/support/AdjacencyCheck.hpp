#pragma once

namespace graph::storage {
class DataManager;
}

namespace graph::testing {

// Walks every node's outgoing and incoming edge lists and expects each edge in
// exactly one list of each kind, owned by that node, with matching back links.
void expectAdjacencyConsistent(storage::DataManager &data);

} // namespace graph::testing
