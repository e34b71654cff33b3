/*
 * Turns named bindings of a row into comparable keys and indexes rows by them for joins.
 * bindingKey strings the parts together in the order of the names, so two keys can be compared
 * only when both came from the same name list. SharedKeyIndex therefore keeps the list given to
 * build and uses it again in partnersOf, which answers with positions in the indexed vector, not
 * with rows.
 */
#include "query/execution/operators/RowKeys.hpp"

#include <algorithm>

namespace graph::query::execution::operators {

namespace {

bool hasNullPart(const RowKey &key) {
    return std::any_of(key.begin(), key.end(),
                       [](const KeyPart &part) { return part.kind == KeyPart::VALUE && part.value.isNull(); });
}

} // namespace

KeyPart bindingKeyPart(const Record &row, const std::string &name) {
    KeyPart part;
    // Nodes are tried before edges and edges before values; bindKeyPart follows the same order, so
    // a name resolves to the same binding in both.
    if (const auto node = row.nodes().find(name); node != row.nodes().end()) {
        part.kind = KeyPart::NODE;
        part.id = node->second.id;
    } else if (const auto edge = row.edges().find(name); edge != row.edges().end()) {
        part.kind = KeyPart::EDGE;
        part.id = edge->second.id;
    } else if (const auto value = row.values().find(name); value != row.values().end()) {
        part.value = value->second;
    }
    return part;
}

RowKey bindingKey(const Record &row, const std::vector<std::string> &names) {
    RowKey key;
    key.reserve(names.size());
    for (const std::string &name : names)
        key.push_back(bindingKeyPart(row, name));
    return key;
}

void bindKeyPart(Record &row, const std::string &name, const Record &source, const std::string &sourceName) {
    if (const auto node = source.nodes().find(sourceName); node != source.nodes().end())
        row.setNode(name, node->second);
    else if (const auto edge = source.edges().find(sourceName); edge != source.edges().end())
        row.setEdge(name, edge->second);
    else if (const auto value = source.values().find(sourceName); value != source.values().end())
        row.setValue(name, value->second);
    else
        row.setValue(name, PropertyValue());
}

void SharedKeyIndex::build(const std::vector<Record> &rows, std::vector<std::string> sharedNames) {
    clear();
    names_ = std::move(sharedNames);
    if (names_.empty()) {
        // Without shared names every row is a partner, so the positions are listed once instead of
        // being hashed under an empty key.
        all_.resize(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            all_[i] = i;
        return;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        RowKey key = bindingKey(rows[i], names_);
        // Leaving null keys out here and testing for them in partnersOf keeps a null from meeting
        // another null in a bucket.
        if (!hasNullPart(key))
            buckets_[std::move(key)].push_back(i);
    }
}

// The reference points into the index, so the next build or clear invalidates it.
const std::vector<size_t> &SharedKeyIndex::partnersOf(const Record &row) const {
    if (names_.empty())
        return all_;
    const RowKey key = bindingKey(row, names_);
    if (hasNullPart(key))
        return none_;
    const auto found = buckets_.find(key);
    return found == buckets_.end() ? none_ : found->second;
}

void SharedKeyIndex::clear() {
    names_.clear();
    all_.clear();
    buckets_.clear();
}

std::vector<std::string> sharedNames(const std::vector<std::string> &first, const std::vector<std::string> &second) {
    std::vector<std::string> shared;
    // The second search drops repeats: a, b, a against a, c gives a single a.
    for (const std::string &name : first)
        if (std::find(second.begin(), second.end(), name) != second.end() &&
            std::find(shared.begin(), shared.end(), name) == shared.end())
            shared.push_back(name);
    return shared;
}

} // namespace graph::query::execution::operators
