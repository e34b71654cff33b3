#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace graph::query::optimizer {

struct PropertyStatistics {
    int64_t distinctValues = 0;
};

struct LabelStatistics {
    std::string label;
    int64_t nodeCount = 0;
    std::unordered_map<std::string, PropertyStatistics> propertyStatistics;
};

// The figures every rule is handed for one optimization. All zero means "no
// statistics": the rules then fall back to fixed preferences.
struct QueryStatistics {
    int64_t nodeCount = 0;
    int64_t edgeCount = 0;
    std::unordered_map<std::string, LabelStatistics> labelStatistics;

    // The label's node count, or nodeCount when the label has no entry.
    int64_t getLabelCount(const std::string &label) const {
        const auto it = labelStatistics.find(label);
        return it == labelStatistics.end() ? nodeCount : it->second.nodeCount;
    }
};

} // namespace graph::query::optimizer
