#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "query/execution/Record.hpp"
#include "query/execution/operators/ProjectOperator.hpp"

namespace graph::query::execution::operators {

// Typed keys over named bindings of a row, shared by grouping, UNION and the
// joins. They reuse the DISTINCT key of the projection, so every operator
// that compares rows agrees on what "the same" means.

// The key part of one binding: a node or edge by kind and id, a value as
// itself; a name the row does not bind counts as null.
KeyPart bindingKeyPart(const Record &row, const std::string &name);

RowKey bindingKey(const Record &row, const std::vector<std::string> &names);

// Binds part under name in row (an entity part needs the entity itself, so
// entity parts are bound from source, the row the key was taken from).
void bindKeyPart(Record &row, const std::string &name, const Record &source, const std::string &sourceName);

// Rows of one side of a join grouped by their key over the shared names, so
// each row of the other side finds its partners by one hash look-up. A row
// with a null part matches nothing (null is no entity and equals nothing).
class SharedKeyIndex {
public:
    SharedKeyIndex() = default;
    void build(const std::vector<Record> &rows, std::vector<std::string> sharedNames);
    // Positions of the indexed rows that agree with row on every shared name,
    // in their original order; every row when there are no shared names.
    const std::vector<size_t> &partnersOf(const Record &row) const;
    void clear();

private:
    std::vector<std::string> names_;
    std::vector<size_t> all_;
    std::unordered_map<RowKey, std::vector<size_t>, RowKeyHash, RowKeyEqual> buckets_;
    std::vector<size_t> none_;
};

// Names present in both lists, in the order of the first.
std::vector<std::string> sharedNames(const std::vector<std::string> &first, const std::vector<std::string> &second);

} // namespace graph::query::execution::operators
