/*
 * Runs an update body for each element of a list, once per input row, and then returns the same
 * batch of rows. For every element, runBody puts a copy of the row with the element bound into the
 * injector and drives the body through open, next and close. After a row's body runs,
 * refreshEntities reads its nodes and relationships back from storage. Without an input the
 * operator works on one empty row, once per open.
 */
#include "query/execution/operators/ForeachOperator.hpp"

#include "query/StackRoom.hpp"

#include "query/execution/operators/OperatorSupport.hpp"
#include "query/execution/operators/RecordInjectorOperator.hpp"
#include "query/expressions/Coercion.hpp"
#include "query/expressions/ExpressionEvaluator.hpp"
#include "storage/data/DataManager.hpp"

#include <stdexcept>

namespace graph::query::execution::operators {

ForeachOperator::ForeachOperator(PhysicalPlan input, std::string variable,
                                 std::shared_ptr<expressions::Expression> listExpression, PhysicalPlan body,
                                 RecordInjectorOperator *injector, storage::DataManager *dataManager)
    : input_(std::move(input)), variable_(std::move(variable)), listExpression_(std::move(listExpression)),
      body_(std::move(body)), injector_(injector), dataManager_(dataManager) {}

ForeachOperator::~ForeachOperator() = default;

void ForeachOperator::open() {
    requireStackRoom();
    // Lets an operator without input run again after a reopen. The body is not opened here,
    // because runBody opens it for each element.
    ranWithoutInput_ = false;
    if (input_)
        input_->open();
}

void ForeachOperator::close() {
    if (input_)
        input_->close();
}

std::vector<std::string> ForeachOperator::getOutputVariables() const { return inputOutputs(input_); }

std::vector<PhysicalOperator *> ForeachOperator::getChildren() const {
    std::vector<PhysicalOperator *> children = inputList(input_);
    if (body_)
        children.push_back(body_.get());
    return children;
}

void ForeachOperator::runBody(const Record &row) {
    // The list is evaluated once per row, before the first body run, against the outer row without
    // the loop variable.
    const PropertyValue list = expressions::evaluateExpression(
        listExpression_.get(), row, dataManager_, parametersOf(executionContext), guardOf(executionContext));
    if (list.isNull())
        return;
    // Null has already returned as nothing to do; any other value that is not a list, such as a
    // number, ends the statement with this error.
    if (list.getType() != PropertyType::LIST)
        throw std::runtime_error("FOREACH expects a list, got " + expressions::kindName(list));
    // Worked out once, since each element copies the same row, and charged in the loop before the
    // copy is made.
    const RowCopyCost cost = body_ && injector_ != nullptr ? RowCopyCost::of(row) : RowCopyCost();
    for (const PropertyValue &element : list.asList()) {
        cost.charge(executionContext);
        if (!body_ || injector_ == nullptr)
            continue;
        // Each element starts from a fresh copy, so bindings do not leak between elements: a list
        // of 1, 2, 3 gives three copies and three runs of the body.
        Record scoped = row;
        // The element is the name's only binding in the body. Planning
        // refuses an outer name; one it could not see (after a procedure of
        // unknown columns) must not stay behind as a node or relationship.
        scoped.takeNode(variable_);
        scoped.takeEdge(variable_);
        scoped.setValue(variable_, element);
        injector_->setRecord(std::move(scoped));
        body_->open();
        // The body's rows are thrown away; it is pulled to its end because one batch does not mean
        // that its writes are finished.
        while (body_->next()) {
        }
        body_->close();
    }
}

// The body wrote through its own copy of the row, so the outer row's entities
// are read again: a later RETURN must see what the body set.
void ForeachOperator::refreshEntities(Record &row) const {
    if (dataManager_ == nullptr)
        return;
    // The loop walks a copy of the map because setNode changes the row's own map on the way.
    for (const auto &[name, node] : Record::NodeMap(row.nodes())) {
        Node stored = dataManager_->getNode(node.id);
        // An entity stored as inactive is not copied in, so the row keeps the values it already
        // had.
        if (stored.active == 0)
            continue;
        stored.setProperties(dataManager_->getNodeProperties(node.id));
        row.setNode(name, stored);
    }
    for (const auto &[name, edge] : Record::EdgeMap(row.edges())) {
        Edge stored = dataManager_->getEdge(edge.id);
        if (stored.active == 0)
            continue;
        stored.setProperties(dataManager_->getEdgeProperties(edge.id));
        row.setEdge(name, stored);
    }
}

Batch ForeachOperator::produce() {
    requireStackRoom();
    Batch batch;
    if (input_) {
        batch = input_->next();
        if (!batch)
            return std::nullopt;
    } else {
        if (ranWithoutInput_)
            return std::nullopt;
        ranWithoutInput_ = true;
        // A batch of one record without bindings, so the body still runs for a FOREACH that has
        // nothing before it.
        batch = RecordBatch(1);
    }
    for (Record &row : *batch) {
        runBody(row);
        refreshEntities(row);
    }
    return batch;
}

} // namespace graph::query::execution::operators
