#pragma once

#include <memory>
#include <string>
#include <vector>

#include "query/execution/operators/SchemaOperator.hpp"

namespace graph::storage::constraints {
class ConstraintManager;
}

namespace graph::query::execution::operators {

// The constraint statements, each one ConstraintManager call per run; the
// manager's refusals pass out unchanged.

// CREATE CONSTRAINT: "Constraint created" in the column "result".
class CreateConstraintOperator : public SchemaOperator {
public:
    CreateConstraintOperator(std::shared_ptr<storage::constraints::ConstraintManager> constraintManager,
                             std::string constraintName, std::string entityType, std::string constraintKind,
                             std::string label, std::vector<std::string> properties, std::string propertyType);
    ~CreateConstraintOperator() override;

    std::vector<std::string> getOutputVariables() const override { return {"result"}; }
    std::string toString() const override;

private:
    Batch run() override;

    std::shared_ptr<storage::constraints::ConstraintManager> constraintManager_;
    std::string constraintName_;
    std::string entityType_;
    std::string constraintKind_;
    std::string label_;
    std::vector<std::string> properties_;
    std::string propertyType_;
};

// DROP CONSTRAINT: "Constraint dropped"; a missing one gives no row with IF
// EXISTS and fails otherwise: "Constraint '<name>' does not exist".
class DropConstraintOperator : public SchemaOperator {
public:
    DropConstraintOperator(std::shared_ptr<storage::constraints::ConstraintManager> constraintManager,
                           std::string constraintName, bool ifExists);
    ~DropConstraintOperator() override;

    std::vector<std::string> getOutputVariables() const override { return {"result"}; }
    std::string toString() const override { return "DropConstraint(name=" + constraintName_ + ")"; }

private:
    Batch run() override;

    std::shared_ptr<storage::constraints::ConstraintManager> constraintManager_;
    std::string constraintName_;
    bool ifExists_;
};

// SHOW CONSTRAINTS: "name", "type", "entity" (as created, lower case), "label",
// "properties" (joined with ","), one row per constraint and none without one.
class ShowConstraintsOperator : public SchemaOperator {
public:
    explicit ShowConstraintsOperator(std::shared_ptr<storage::constraints::ConstraintManager> constraintManager);
    ~ShowConstraintsOperator() override;

    std::vector<std::string> getOutputVariables() const override;
    std::string toString() const override { return "ShowConstraints()"; }

private:
    Batch run() override;

    std::shared_ptr<storage::constraints::ConstraintManager> constraintManager_;
};

} // namespace graph::query::execution::operators
