#pragma once

#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"

namespace graph::query::execution::operators {

// Base of the schema statements (index and constraint commands, SHOW): a leaf
// that acts on the first next() after open and reports the end afterwards.
// schemaChanged() tells whether the last run created or dropped an index or a
// constraint, so the engine knows to drop plans it has cached.
class SchemaOperator : public PhysicalOperator {
public:
    void open() override {
        done_ = false;
        changed_ = false;
    }
    Batch produce() final;
    void close() override {}
    std::vector<PhysicalOperator *> getChildren() const final { return {}; }

    bool schemaChanged() const { return changed_; }

protected:
    // The single result batch, or the end.
    virtual Batch run() = 0;
    // A batch of one row binding "result" to text.
    static Batch resultRow(const std::string &text);

    bool done_ = false;
    bool changed_ = false;
};

// Whether any schema operator of the tree changed the schema in its last run.
bool schemaChangedBy(const PhysicalOperator &root);

} // namespace graph::query::execution::operators
