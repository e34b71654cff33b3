/*
 * Packs a constraint's five descriptive fields into one bar-separated string and unpacks them
 * again, while the name travels beside the text.
 */
#include "storage/constraints/ConstraintInfo.hpp"

#include <iostream>
#include <vector>

namespace graph::storage::constraints {

std::string serializeConstraintMetadata(const ConstraintInfo &info) {
    return info.entity + "|" + info.type + "|" + info.label + "|" + info.properties + "|" + info.propertyType;
}

ConstraintInfo parseConstraintMetadata(const std::string &name, const std::string &text) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto bar = text.find('|', start);
        if (bar == std::string::npos) {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    // The loop ends once start reaches the end, so "node|unique|User|email|" yields four fields
    // there and the empty fifth, the property type, is added here.
    if (!text.empty() && text.back() == '|')
        fields.emplace_back();
    if (fields.size() < 5) {
        std::cerr << "[Error] Corrupt Constraint Metadata: " << text << " size: " << fields.size() << std::endl;
        return {name, "unknown", "unknown", "", "", ""};
    }
    return {name, fields[0], fields[1], fields[2], fields[3], fields[4]};
}

} // namespace graph::storage::constraints
