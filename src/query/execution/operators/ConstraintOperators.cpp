/*
 * Runs the schema statements for constraints against a shared ConstraintManager and turns the
 * outcome into at most one batch of rows. The constructors just store the statement's parts; the
 * manager is not called until run(). Creating and dropping report success through resultRow and
 * set changed_, while listing builds its rows itself and leaves changed_ alone. An outcome without
 * rows is std::nullopt, not an empty batch.
 */
#include "query/execution/operators/ConstraintOperators.hpp"

#include "storage/constraints/ConstraintManager.hpp"

#include <stdexcept>

namespace graph::query::execution::operators {

CreateConstraintOperator::CreateConstraintOperator(
    std::shared_ptr<storage::constraints::ConstraintManager> constraintManager, std::string constraintName,
    std::string entityType, std::string constraintKind, std::string label, std::vector<std::string> properties,
    std::string propertyType)
    : constraintManager_(std::move(constraintManager)), constraintName_(std::move(constraintName)),
      entityType_(std::move(entityType)), constraintKind_(std::move(constraintKind)), label_(std::move(label)),
      properties_(std::move(properties)), propertyType_(std::move(propertyType)) {}

CreateConstraintOperator::~CreateConstraintOperator() = default;

std::string CreateConstraintOperator::toString() const {
    return "CreateConstraint(name=" + constraintName_ + ", type=" + constraintKind_ + ")";
}

Batch CreateConstraintOperator::run() {
    // If the manager throws, control leaves before changed_ is set, so a refused statement does
    // not count as a change.
    constraintManager_->createConstraint(constraintName_, entityType_, constraintKind_, label_, properties_,
                                         propertyType_);
    changed_ = true;
    return resultRow("Constraint created");
}

DropConstraintOperator::DropConstraintOperator(
    std::shared_ptr<storage::constraints::ConstraintManager> constraintManager, std::string constraintName,
    bool ifExists)
    : constraintManager_(std::move(constraintManager)), constraintName_(std::move(constraintName)),
      ifExists_(ifExists) {}

DropConstraintOperator::~DropConstraintOperator() = default;

Batch DropConstraintOperator::run() {
    // The returned bool tells a drop from a name that was not found; changed_ is set for a real
    // drop alone, so IF EXISTS on a missing name reports no change.
    if (constraintManager_->dropConstraint(constraintName_)) {
        changed_ = true;
        return resultRow("Constraint dropped");
    }
    if (ifExists_)
        return std::nullopt;
    throw std::runtime_error("Constraint '" + constraintName_ + "' does not exist");
}

ShowConstraintsOperator::ShowConstraintsOperator(
    std::shared_ptr<storage::constraints::ConstraintManager> constraintManager)
    : constraintManager_(std::move(constraintManager)) {}

ShowConstraintsOperator::~ShowConstraintsOperator() = default;

// These names must match the keys run() sets on each row, or a column would have no value behind
// it.
std::vector<std::string> ShowConstraintsOperator::getOutputVariables() const {
    return {"name", "type", "entity", "label", "properties"};
}

Batch ShowConstraintsOperator::run() {
    RecordBatch rows;
    for (const storage::constraints::ConstraintInfo &info : constraintManager_->listConstraints()) {
        Record row;
        row.setValue("name", PropertyValue(info.name));
        row.setValue("type", PropertyValue(info.type));
        row.setValue("entity", PropertyValue(info.entity));
        row.setValue("label", PropertyValue(info.label));
        row.setValue("properties", PropertyValue(info.properties));
        rows.push_back(std::move(row));
    }
    // Without constraints the loop adds nothing, and the empty batch becomes std::nullopt, as in
    // the drop with IF EXISTS.
    if (rows.empty())
        return std::nullopt;
    return rows;
}

} // namespace graph::query::execution::operators
