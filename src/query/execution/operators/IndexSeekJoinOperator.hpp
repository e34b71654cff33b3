#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/execution/PhysicalOperator.hpp"

namespace graph::storage {
class DataManager;
}

namespace graph::query::indexes {
class IndexManager;
}

namespace graph::query::expressions {
class Expression;
}

namespace graph::query::execution::operators {

// Each left row combined with the nodes carrying every label whose indexed
// property key equals value, computed from that row: one index lookup per row
// where a product with all nodes and an equality filter would read every node
// per row. The candidates may be more than the equality keeps (a value the
// index cannot key reads every node), so the converter keeps the
// written filter above. Like the product, the left input is drained before
// any lookup, unless the converter found that no write of the statement can
// change what the left yields (streamLeft): then left rows are pulled a batch
// at a time, so a large input never lives whole. Rows leave in left order,
// then in node id order. Found nodes load only propertyKeys when given, else
// every property. Owns the left input; shares the data and index managers.
class IndexSeekJoinOperator : public PhysicalOperator {
public:
    IndexSeekJoinOperator(std::shared_ptr<storage::DataManager> dataManager,
                          std::shared_ptr<indexes::IndexManager> indexManager, PhysicalPlan left, std::string variable,
                          std::vector<std::string> labels, std::string key,
                          std::shared_ptr<expressions::Expression> value, bool streamLeft = false,
                          std::optional<std::vector<std::string>> propertyKeys = std::nullopt);
    ~IndexSeekJoinOperator() override;

    void open() override;
    Batch produce() override;
    void close() override;
    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override;
    std::vector<PhysicalOperator *> getChildren() const override;

private:
    // The matching nodes' ids for one left row, ascending.
    std::vector<int64_t> candidatesFor(const Record &row) const;
    // Whether leftRows_ holds an unread row, pulling the next left batch when
    // streaming.
    bool haveLeftRow();

    std::shared_ptr<storage::DataManager> dataManager_;
    std::shared_ptr<indexes::IndexManager> indexManager_;
    PhysicalPlan left_;
    std::string variable_;
    std::vector<std::string> labels_;
    std::string key_;
    std::shared_ptr<expressions::Expression> value_;
    bool streamLeft_;
    std::optional<std::vector<std::string>> propertyKeys_;

    std::vector<Record> leftRows_;
    std::vector<int64_t> labelIds_;
    bool drained_ = false;
    bool leftDone_ = false;
    size_t leftPosition_ = 0;
};

} // namespace graph::query::execution::operators
