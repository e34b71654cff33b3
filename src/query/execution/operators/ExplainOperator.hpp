#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"

namespace graph::query::logical {
class LogicalOperator;
}

namespace graph::query::execution::operators {

// EXPLAIN: the logical plan as rows ("operator", "details"), one per
// operator in pre-order, the kind name indented two spaces per level and the
// operator's text (for a node scan, with the access path it will take). The plan is read once when the rows are built
// and is neither converted nor run. The rows come once per open.
class ExplainOperator : public PhysicalOperator {
public:
    ExplainOperator() = default;

    // An operator's details text; its own text when none is given.
    using Describe = std::function<std::string(const logical::LogicalOperator &)>;

    // Appends the rows of node's subtree, node at the given depth.
    void addEntries(const logical::LogicalOperator *node, int depth, const Describe &describe = {});

    void open() override { emitted_ = false; }
    Batch produce() override;
    void close() override {}
    std::vector<std::string> getOutputVariables() const override { return {"operator", "details"}; }
    std::string toString() const override { return "Explain"; }
    std::vector<PhysicalOperator *> getChildren() const override { return {}; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    bool emitted_ = false;
};

} // namespace graph::query::execution::operators
