/*
 * Folds input rows into one accumulator per aggregate call and group, then turns the groups into
 * output rows. open evaluates the percentile arguments and resets the run. The first produce pulls
 * the child dry through consume, which finds or creates the row's group and passes it to update;
 * that call and later ones emit groups from emitted_ onward. groupIndex_ maps a key to a position
 * in groups_, so the two must be filled and cleared together. Accumulators, percentiles_ and
 * calls_ share one index per call, which is why open has to run before a group is made.
 */
#include "query/execution/operators/AggregateOperator.hpp"

#include "query/StackRoom.hpp"
#include "query/execution/StatementWrites.hpp"
#include "query/execution/operators/OperatorSupport.hpp"
#include "query/execution/operators/RowKeys.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "query/expressions/PathElement.hpp"
#include "query/expressions/VariableReferenceExpression.hpp"

#include <cmath>
#include <stdexcept>

namespace graph::query::execution::operators {

namespace {

// The variable a grouping item names when it is a bare variable reference.
const std::string *bareVariable(const expressions::Expression *expression) {
    if (expression == nullptr || expression->getType() != expressions::ExpressionType::VARIABLE)
        return nullptr;
    // The type check above has to come first, since static_cast verifies nothing. The returned
    // pointer refers to the expression's own name and lives as long as the expression.
    return &static_cast<const expressions::VariableReferenceExpression *>(expression)->getVariableName();
}

// The value of v.key where the row holds node v with key loaded; null
// otherwise, and then the evaluator decides. Spares a grouping on a node
// property one evaluator per row.
const PropertyValue *loadedNodeProperty(const expressions::Expression *expression, const Record &row) {
    if (expression == nullptr || expression->getType() != expressions::ExpressionType::PROPERTY_ACCESS)
        return nullptr;
    // A property access uses the same class as a bare variable, with a property name beside the
    // variable name.
    const auto *access = static_cast<const expressions::VariableReferenceExpression *>(expression);
    // Only nodes take this shortcut; a property of a relationship or of a map value is not found
    // here and goes to the evaluator.
    const auto node = row.nodes().find(access->getVariableName());
    if (node == row.nodes().end())
        return nullptr;
    // Written or deleted by the statement: the evaluator reads it, or refuses.
    if (StatementWrites::nodeProperties(node->second.id) != nullptr || StatementWrites::deletedNode(node->second.id))
        return nullptr;
    const PropertyMap &properties = node->second.getProperties();
    const auto value = properties.find(access->getPropertyName());
    // A missing key gives a null pointer, not a null value, because this lookup alone cannot tell
    // an absent property from one that was not loaded. The pointer reaches into the row's node, so
    // the caller must copy the value before the row goes away.
    return value == properties.end() ? nullptr : &value->second;
}

// The text includes the opening parenthesis, so a caller has to add the closing one.
// AGG_PERCENTILE_CONT has no case of its own and is served by the default, as is a number outside
// the enum.
const char *functionPrefix(int32_t kind) {
    switch (kind) {
    case AGG_COUNT:
        return "count(";
    case AGG_SUM:
        return "sum(";
    case AGG_AVG:
        return "avg(";
    case AGG_MIN:
        return "min(";
    case AGG_MAX:
        return "max(";
    case AGG_COLLECT:
        return "collect(";
    case AGG_STDEV:
        return "stDev(";
    case AGG_STDEVP:
        return "stDevP(";
    case AGG_PERCENTILE_DISC:
        return "percentileDisc(";
    default:
        return "percentileCont(";
    }
}

// A percentile must name a position among the sorted values; anything else
// would read outside them.
double checkedPercentile(int32_t kind, const PropertyValue &value) {
    // Not a number (a string, null) is refused like an out-of-range one, not
    // read as the median.
    double p = std::nan("");
    // An integer is accepted so that 0 and 1 work as bounds: 1 becomes 1.0 and passes, while 2
    // becomes 2.0 and is refused.
    if (value.getType() == PropertyType::INTEGER)
        p = static_cast<double>(value.asInteger());
    else if (value.getType() == PropertyType::DOUBLE)
        p = value.asDouble();
    // NaN needs its own test, because it compares false with both bounds and would otherwise slip
    // through.
    if (std::isnan(p) || p < 0.0 || p > 1.0)
        throw std::runtime_error(std::string(functionPrefix(kind)) +
                                 "): the percentile must be a number between 0.0 and 1.0, got " + valueToString(value));
    return p;
}

} // namespace

AggregateOperator::AggregateOperator(PhysicalPlan child, std::vector<AggregateCall> calls,
                                     std::vector<ProjectItem> groupItems, storage::DataManager *dataManager)
    : child_(std::move(child)), calls_(std::move(calls)), groupItems_(std::move(groupItems)),
      dataManager_(dataManager) {
    groupIndex_.max_load_factor(1.0f);
}

AggregateOperator::~AggregateOperator() = default;

void AggregateOperator::open() {
    requireStackRoom();
    groups_.clear();
    groupIndex_.clear();
    probe_.clear();
    consumed_ = false;
    emitted_ = 0;
    // Each call gets a slot, percentile or not, so that freshAccumulators can index this vector by
    // call number.
    percentiles_.assign(calls_.size(), 0.5);
    // No input row exists yet, so percentile arguments are evaluated against an empty one and
    // cannot depend on a row's bindings.
    const Record empty;
    for (size_t i = 0; i < calls_.size(); ++i) {
        const AggregateCall &call = calls_[i];
        if ((call.kind == AGG_PERCENTILE_DISC || call.kind == AGG_PERCENTILE_CONT) && call.percentile)
            percentiles_[i] = checkedPercentile(
                call.kind, expressions::evaluateExpression(call.percentile.get(), empty, dataManager_,
                                                           parametersOf(executionContext), guardOf(executionContext)));
    }
    // The child is opened last, so a refused percentile throws before the input has started.
    if (child_)
        child_->open();
}

// Frees the groups together with the index that points into them. consumed_, emitted_ and the
// percentiles keep their values until the next open resets them.
void AggregateOperator::close() {
    groups_.clear();
    groupIndex_.clear();
    if (child_)
        child_->close();
}

// Grouping names come first and call names second, the same order in which outputOf binds them.
std::vector<std::string> AggregateOperator::getOutputVariables() const {
    std::vector<std::string> names;
    for (const ProjectItem &item : groupItems_)
        names.push_back(item.alias);
    for (const AggregateCall &call : calls_)
        names.push_back(call.outputName);
    return names;
}

std::vector<PhysicalOperator *> AggregateOperator::getChildren() const { return inputList(child_); }

std::string AggregateOperator::toString() const {
    std::string text = "Aggregate(";
    for (size_t i = 0; i < calls_.size(); ++i) {
        const AggregateCall &call = calls_[i];
        // A call without an argument prints with empty parentheses and no AS part, so count(*)
        // shows as count().
        const std::string argument = call.argument ? call.argument->toString() : std::string();
        text += (i == 0 ? "" : ", ") + std::string(functionPrefix(call.kind)) + (call.distinct ? "DISTINCT " : "") +
                argument + ")";
        if (call.argument && !call.outputName.empty() && call.outputName != argument)
            text += " AS " + call.outputName;
    }
    return text + ")";
}

// Builds one empty accumulator per call, in call order; update and outputOf rely on
// accumulators[i] belonging to calls_[i].
std::vector<std::unique_ptr<AggregateAccumulator>> AggregateOperator::freshAccumulators() const {
    std::vector<std::unique_ptr<AggregateAccumulator>> accumulators;
    accumulators.reserve(calls_.size());
    for (size_t i = 0; i < calls_.size(); ++i)
        accumulators.push_back(makeAccumulator(calls_[i].kind, calls_[i].distinct, percentiles_[i]));
    return accumulators;
}

PropertyValue AggregateOperator::evaluate(const expressions::Expression *expression, const Record &row) const {
    return expressions::evaluateExpression(expression, row, dataManager_, parametersOf(executionContext),
                                           guardOf(executionContext));
}

// Feeds one row to each call of the group. Without an argument, a count receives a constant 1:
// accumulators skip nulls, so a non-null value is needed for the row to be counted. Another kind
// without an argument receives nothing.
void AggregateOperator::update(GroupState &group, const Record &row) const {
    for (size_t i = 0; i < calls_.size(); ++i) {
        const AggregateCall &call = calls_[i];
        if (call.argument)
            group.accumulators[i]->update(expressions::PathElement::unmark(evaluate(call.argument.get(), row)));
        else if (call.kind == AGG_COUNT)
            group.accumulators[i]->update(PropertyValue(int64_t{1}));
    }
}

void AggregateOperator::consume(const Record &row) {
    // Without grouping items all rows share groups_[0], and the key index stays unused.
    if (groupItems_.empty()) {
        if (groups_.empty())
            groups_.push_back(GroupState{Record(), freshAccumulators()});
        update(groups_.front(), row);
        return;
    }
    // The key is built in place of the last one: most rows join a group
    // already seen, and those need no key of their own.
    probe_.resize(groupItems_.size());
    // A CASE or coalesce key that chose a row entity keys (and binds) as that entity.
    chosenNodes_.assign(groupItems_.size(), nullptr);
    chosenEdges_.assign(groupItems_.size(), nullptr);
    for (size_t i = 0; i < groupItems_.size(); ++i) {
        const ProjectItem &item = groupItems_[i];
        const std::string *variable = bareVariable(item.expression.get());
        KeyPart &part = probe_[i];
        // probe_ still holds the previous row's key, so the part is overwritten even when the item
        // is not a bare variable.
        part = variable != nullptr ? bindingKeyPart(row, *variable) : KeyPart{};
        // A variable bound to an entity is settled here. One that comes back as VALUE goes on to
        // the evaluator like other expressions.
        if (part.kind != KeyPart::VALUE)
            continue;
        if (const PropertyValue *loaded = loadedNodeProperty(item.expression.get(), row)) {
            part.value = *loaded;
            continue;
        }
        expressions::EvaluatedCell cell = expressions::evaluateCell(
            item.expression.get(), row, dataManager_, parametersOf(executionContext), guardOf(executionContext));
        // An entity result is keyed by id, not by its properties. If coalesce(a, b) picks b and b
        // is node 7, the part becomes NODE with id 7. The pointer is kept just long enough to bind
        // the node if this row starts a new group.
        if (cell.node != nullptr) {
            part.kind = KeyPart::NODE;
            part.id = cell.node->id;
            chosenNodes_[i] = cell.node;
        } else if (cell.edge != nullptr) {
            part.kind = KeyPart::EDGE;
            part.id = cell.edge->id;
            chosenEdges_[i] = cell.edge;
        } else {
            part.value = std::move(cell.value);
        }
    }
    auto found = groupIndex_.find(probe_);
    if (found == groupIndex_.end()) {
        // The new group's position is the current size of groups_: 0 for the first key, 1 for the
        // second. Nothing may be added to groups_ between here and the push_back below, or the
        // index would name the wrong group. The key is copied, leaving probe_ free for the next
        // row.
        found = groupIndex_.emplace(probe_, groups_.size()).first;
        GroupState group{Record(), freshAccumulators()};
        for (size_t i = 0; i < groupItems_.size(); ++i) {
            // A part that is not a VALUE and has no chosen entity can only have come from
            // bindingKeyPart, which is called for bare variables alone. That is why the last
            // branch may dereference bareVariable without a check.
            const KeyPart &part = found->first[i];
            if (part.kind == KeyPart::VALUE)
                group.keys.setValue(groupItems_[i].alias, part.value);
            else if (chosenNodes_[i] != nullptr)
                group.keys.setNode(groupItems_[i].alias, *chosenNodes_[i]);
            else if (chosenEdges_[i] != nullptr)
                group.keys.setEdge(groupItems_[i].alias, *chosenEdges_[i]);
            else
                bindKeyPart(group.keys, groupItems_[i].alias, row, *bareVariable(groupItems_[i].expression.get()));
        }
        groups_.push_back(std::move(group));
    }
    // The group is reached by position, not by a stored pointer, because push_back may move the
    // elements of groups_.
    update(groups_[found->second], row);
}

// Call this once per group: takeResult may move the state out, so a second call could yield a
// different row.
Record AggregateOperator::outputOf(GroupState &group) const {
    Record out = group.keys;
    for (size_t i = 0; i < calls_.size(); ++i)
        out.setValue(calls_[i].outputName, group.accumulators[i]->takeResult());
    return out;
}

Batch AggregateOperator::produce() {
    requireStackRoom();
    // The whole input must be read before the first row can leave, since the last input row may
    // still change the first group.
    if (!consumed_) {
        if (child_) {
            for (;;) {
                tick(executionContext);
                Batch input = child_->next();
                if (!input)
                    break;
                for (const Record &row : *input)
                    consume(row);
            }
        }
        // Set once the child has ended, so later calls go straight to emitting and do not pull it
        // again.
        consumed_ = true;
        // A global aggregate answers even when no row came in.
        if (groupItems_.empty() && groups_.empty())
            groups_.push_back(GroupState{Record(), freshAccumulators()});
    }
    if (emitted_ >= groups_.size())
        return std::nullopt;
    RecordBatch output;
    // The last batch may be smaller: with kBatchRows at 1000, 2500 groups leave as 1000, 1000 and
    // 500 rows.
    output.reserve(std::min(kBatchRows, groups_.size() - emitted_));
    while (emitted_ < groups_.size() && output.size() < kBatchRows) {
        // The row has to be built before the accumulators are cleared. The group's entry itself
        // stays in groups_, so emitted_ and the size remain comparable.
        output.push_back(outputOf(groups_[emitted_]));
        // The group is spent; freeing it now keeps the peak near one copy.
        groups_[emitted_++].accumulators.clear();
    }
    return output;
}

} // namespace graph::query::execution::operators
