#pragma once

#include "query/indexes/IndexManager.hpp"
#include "storage/data/DataManager.hpp"

#include <string>
#include <utility>
#include <vector>

namespace graph::query::indexes::testing {

// The lookups an index-versus-scan comparison makes: names asked of the label
// and edge-type indexes, and the values probed in the property indexes.
struct ScanProbes {
    struct Range {
        std::string key;
        PropertyValue low, high; // null: open
    };
    struct Composite {
        std::vector<std::string> keys;
        std::vector<PropertyValue> values;
    };

    std::vector<std::string> labels;
    std::vector<std::string> types;
    std::vector<std::pair<std::string, PropertyValue>> nodeValues;
    std::vector<Range> nodeRanges;
    std::vector<Composite> composites;
    std::vector<std::pair<std::string, PropertyValue>> edgeValues;
};

// Every probe's index answer against a scan of the live nodes and edges (pending
// ones included), as a failed expectation per differing lookup. Equality
// follows the index: null matches nothing, 1 and 1.0 are equal, 1 and "1" not.
void expectIndexesEqualScan(storage::DataManager &data, const IndexManager &indexes, const ScanProbes &probes);

} // namespace graph::query::indexes::testing
