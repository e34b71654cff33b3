/*
 * Joins each left row with the nodes that a lookup finds for a value computed from that row. After
 * open() has reset the state, the first produce() call drains the left input, unless it is
 * streamed, and resolves the labels. Each round then takes a row through haveLeftRow(), gets ids
 * from candidatesFor(), loads and filters those nodes, and emits one combined row per node left.
 * leftRows_ and leftPosition_ form the cursor that haveLeftRow() refills and produce() advances.
 */
#include "query/execution/operators/IndexSeekJoinOperator.hpp"

#include "query/StackRoom.hpp"

#include "query/QueryExceptions.hpp"
#include "query/execution/operators/CartesianProductOperator.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "query/execution/operators/RowPredicates.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/indexes/KeyComparator.hpp"

#include <algorithm>

namespace graph::query::execution::operators {

IndexSeekJoinOperator::IndexSeekJoinOperator(std::shared_ptr<storage::DataManager> dataManager,
                                             std::shared_ptr<indexes::IndexManager> indexManager, PhysicalPlan left,
                                             std::string variable, std::vector<std::string> labels, std::string key,
                                             std::shared_ptr<expressions::Expression> value, bool streamLeft,
                                             std::optional<std::vector<std::string>> propertyKeys)
    : dataManager_(std::move(dataManager)), indexManager_(std::move(indexManager)), left_(std::move(left)),
      variable_(std::move(variable)), labels_(std::move(labels)), key_(std::move(key)), value_(std::move(value)),
      streamLeft_(streamLeft), propertyKeys_(std::move(propertyKeys)) {}

IndexSeekJoinOperator::~IndexSeekJoinOperator() = default;

void IndexSeekJoinOperator::open() {
    requireStackRoom();
    leftRows_.clear();
    // produce() appends to this list on its first call after open(), so ids left from an earlier
    // run would be doubled.
    labelIds_.clear();
    drained_ = false;
    leftDone_ = false;
    leftPosition_ = 0;
    left_->open();
}

void IndexSeekJoinOperator::close() {
    left_->close();
    leftRows_.clear();
}

std::vector<std::string> IndexSeekJoinOperator::getOutputVariables() const {
    std::vector<std::string> names = left_->getOutputVariables();
    names.push_back(variable_);
    return names;
}

std::string IndexSeekJoinOperator::toString() const {
    std::string labels;
    for (const std::string &label : labels_)
        labels += ":" + label;
    return "IndexSeekJoin(" + variable_ + labels + ", " + key_ + "=" + value_->toString() + ")";
}

std::vector<PhysicalOperator *> IndexSeekJoinOperator::getChildren() const { return {left_.get()}; }

std::vector<int64_t> IndexSeekJoinOperator::candidatesFor(const Record &row) const {
    const GraphReader reader(*dataManager_, indexManager_.get());
    PropertyValue value;
    bool evaluated = true;
    try {
        value = expressions::evaluateExpression(value_.get(), row, dataManager_.get(), parametersOf(executionContext),
                                                guardOf(executionContext));
    } catch (const QueryLimitException &) {
        // A limit that was reached has to end the query, so it must not be taken for a failed
        // evaluation and answered with a scan of all nodes.
        throw;
    } catch (const std::exception &) {
        // The product would raise this only when a candidate node exists and
        // the filter gets to it: offer every node and let the filter decide.
        evaluated = false;
    }
    // x = null holds for no node.
    if (evaluated && value.isNull())
        return {};
    std::vector<int64_t> ids;
    if (evaluated && indexes::isIndexKeyed(value)) {
        // One lookup runs per form of the value, and the results are pooled, so the same id may
        // come in more than once.
        for (const PropertyValue &form : numericForms(value)) {
            std::vector<int64_t> found = reader.nodeIdsByProperty(key_, form);
            ids.insert(ids.end(), found.begin(), found.end());
        }
    } else {
        // Every node: a label index may not exist; next() checks the labels.
        ids = reader.nodeScanIds();
    }
    // unique() drops only neighbouring duplicates, so the sort must come first: 7, 3 from one form
    // and 3 from another become 3, 7. Without this a node would be joined twice to the same row.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

bool IndexSeekJoinOperator::haveLeftRow() {
    if (leftPosition_ < leftRows_.size())
        return true;
    // A drained input is already complete in leftRows_, so running past its end is final. For a
    // streamed one leftDone_ keeps later calls from pulling an input that has ended.
    if (!streamLeft_ || leftDone_)
        return false;
    leftRows_.clear();
    leftPosition_ = 0;
    // An empty batch does not mean the end, only a missing one does, so pulling goes on until rows
    // arrive.
    while (leftRows_.empty()) {
        tick(executionContext);
        Batch batch = left_->next();
        if (!batch) {
            leftDone_ = true;
            return false;
        }
        leftRows_ = std::move(*batch);
    }
    return true;
}

Batch IndexSeekJoinOperator::produce() {
    requireStackRoom();
    // Runs once per open(), for streamed input too, where only the labels are resolved here.
    if (!drained_) {
        // Drained before the first lookup, so the lookups see what the left wrote.
        if (!streamLeft_)
            drainInto(*left_, leftRows_, executionContext);
        const GraphReader reader(*dataManager_, indexManager_.get());
        for (const std::string &label : labels_)
            labelIds_.push_back(reader.tokenId(label));
        drained_ = true;
    }
    const GraphReader reader(*dataManager_, indexManager_.get());
    const std::vector<std::string> *keys = propertyKeys_ ? &*propertyKeys_ : nullptr;
    RecordBatch output;
    std::vector<Node> nodes;
    // The size is tested between left rows only, and a row's matches are never split over two
    // batches. With room for one more row, a left row with five matches makes the batch four rows
    // larger than kBatchRows.
    while (output.size() < kBatchRows && haveLeftRow()) {
        tick(executionContext);
        // The reference points into leftRows_, which the next haveLeftRow() call may replace, so
        // it is used up within this round.
        Record &left = leftRows_[leftPosition_++];
        nodes.clear();
        for (int64_t id : candidatesFor(left))
            nodes.push_back(reader.node(id));
        // The lookup goes by property alone, so labels are tested here, before properties are
        // loaded for the nodes that remain.
        keepActiveWithLabels(nodes, labelIds_);
        if (nodes.empty())
            continue;
        reader.loadNodeProperties(nodes, keys);
        // The left row is read once: the last match takes it over.
        const RowCopyCost cost = nodes.size() > 1 ? RowCopyCost::of(left) : RowCopyCost();
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (i + 1 < nodes.size())
                cost.charge(executionContext);
            // With three matches the first two rows are charged copies and the third is the moved
            // original, so left must not be read after the last round.
            Record combined = i + 1 == nodes.size() ? std::move(left) : left;
            combined.setNode(variable_, nodes[i]);
            output.push_back(std::move(combined));
        }
    }
    // Reached with no rows only when the left side is used up, so this signals the end.
    if (output.empty())
        return std::nullopt;
    return output;
}

} // namespace graph::query::execution::operators
