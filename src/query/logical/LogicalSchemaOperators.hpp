#pragma once

#include <string>
#include <vector>

#include "query/logical/LogicalOperator.hpp"
#include "values/PropertyValue.hpp"

namespace graph::query::logical {

// Base of the statements that take no input: no children, no output
// variables (the physical operators name their own columns), and every
// setChild or detachChild fails with "Leaf node".
class LogicalLeafStatement : public LogicalOperator {
public:
    std::vector<LogicalOperator *> getChildren() const override { return {}; }
    std::vector<std::string> getOutputVariables() const override { return {}; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;
};

// CREATE INDEX over one property (properties holds one key) or several
// (a composite index).
class LogicalCreateIndex : public LogicalLeafStatement {
public:
    LogicalCreateIndex(std::string indexName, std::string label, std::string property)
        : indexName(std::move(indexName)), label(std::move(label)), properties{std::move(property)} {}
    LogicalCreateIndex(std::string indexName, std::string label, std::vector<std::string> properties)
        : indexName(std::move(indexName)), label(std::move(label)), properties(std::move(properties)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::CreateIndex; }
    LogicalPlan clone() const override { return std::make_unique<LogicalCreateIndex>(indexName, label, properties); }
    std::string toString() const override { return "CreateIndex(" + indexName + ")"; }

    std::string indexName;
    std::string label;
    std::vector<std::string> properties;
};

// DROP INDEX by name, or (name empty) by label and property.
class LogicalDropIndex : public LogicalLeafStatement {
public:
    LogicalDropIndex(std::string indexName, std::string label, std::string property)
        : indexName(std::move(indexName)), label(std::move(label)), property(std::move(property)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::DropIndex; }
    LogicalPlan clone() const override { return std::make_unique<LogicalDropIndex>(indexName, label, property); }
    std::string toString() const override {
        return "DropIndex(" + (indexName.empty() ? label + "." + property : indexName) + ")";
    }

    std::string indexName;
    std::string label;
    std::string property;
};

class LogicalShowIndexes : public LogicalLeafStatement {
public:
    LogicalOperatorType getType() const override { return LogicalOperatorType::ShowIndexes; }
    LogicalPlan clone() const override { return std::make_unique<LogicalShowIndexes>(); }
    std::string toString() const override { return "ShowIndexes"; }
};

// CREATE VECTOR INDEX; metric is handed on as written.
class LogicalCreateVectorIndex : public LogicalLeafStatement {
public:
    LogicalCreateVectorIndex(std::string indexName, std::string label, std::string property, int32_t dimension,
                             std::string metric)
        : indexName(std::move(indexName)), label(std::move(label)), property(std::move(property)), dimension(dimension),
          metric(std::move(metric)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::CreateVectorIndex; }
    LogicalPlan clone() const override {
        return std::make_unique<LogicalCreateVectorIndex>(indexName, label, property, dimension, metric);
    }
    std::string toString() const override { return "CreateVectorIndex(" + indexName + ")"; }

    std::string indexName;
    std::string label;
    std::string property;
    int32_t dimension;
    std::string metric;
};

// CREATE CONSTRAINT: entityType "node" or "edge"; constraintKind "unique",
// "not_null", "property_type" or "node_key"; propertyType only for
// "property_type".
class LogicalCreateConstraint : public LogicalLeafStatement {
public:
    LogicalCreateConstraint(std::string constraintName, std::string entityType, std::string constraintKind,
                            std::string label, std::vector<std::string> properties, std::string propertyType)
        : constraintName(std::move(constraintName)), entityType(std::move(entityType)),
          constraintKind(std::move(constraintKind)), label(std::move(label)), properties(std::move(properties)),
          propertyType(std::move(propertyType)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::CreateConstraint; }
    LogicalPlan clone() const override {
        return std::make_unique<LogicalCreateConstraint>(constraintName, entityType, constraintKind, label, properties,
                                                         propertyType);
    }
    std::string toString() const override { return "CreateConstraint(" + constraintName + ")"; }

    std::string constraintName;
    std::string entityType;
    std::string constraintKind;
    std::string label;
    std::vector<std::string> properties;
    std::string propertyType;
};

class LogicalDropConstraint : public LogicalLeafStatement {
public:
    LogicalDropConstraint(std::string constraintName, bool ifExists)
        : constraintName(std::move(constraintName)), ifExists(ifExists) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::DropConstraint; }
    LogicalPlan clone() const override { return std::make_unique<LogicalDropConstraint>(constraintName, ifExists); }
    std::string toString() const override { return "DropConstraint(" + constraintName + ")"; }

    std::string constraintName;
    bool ifExists;
};

class LogicalShowConstraints : public LogicalLeafStatement {
public:
    LogicalOperatorType getType() const override { return LogicalOperatorType::ShowConstraints; }
    LogicalPlan clone() const override { return std::make_unique<LogicalShowConstraints>(); }
    std::string toString() const override { return "ShowConstraints"; }
};

enum class TransactionCommand : int32_t { BEGIN = 0, COMMIT = 1, ROLLBACK = 2 };

// BEGIN, COMMIT or ROLLBACK written inside a plan.
class LogicalTransactionControl : public LogicalLeafStatement {
public:
    explicit LogicalTransactionControl(TransactionCommand command) : command(command) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::TransactionControl; }
    LogicalPlan clone() const override { return std::make_unique<LogicalTransactionControl>(command); }
    // Any value other than BEGIN and COMMIT prints as ROLLBACK.
    std::string toString() const override;

    TransactionCommand command;
};

// CALL of a registered procedure. arguments holds the values folded when the
// plan was built; argumentExpressions, when not empty, has one entry per
// argument as written. When an argument could not be folded (a parameter,
// say), every expression is evaluated when the query runs and replaces the
// folded value. The builder projects YIELD items above.
class LogicalCallProcedure : public LogicalLeafStatement {
public:
    LogicalCallProcedure(std::string procedureName, std::vector<PropertyValue> arguments,
                         std::vector<ExpressionPtr> argumentExpressions = {})
        : procedureName(std::move(procedureName)), arguments(std::move(arguments)),
          argumentExpressions(std::move(argumentExpressions)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::CallProcedure; }
    LogicalPlan clone() const override;
    std::string toString() const override { return "CallProcedure(" + procedureName + ")"; }
    // Whether an argument must wait for the run: it folded to null and is not
    // a written literal.
    bool hasRuntimeArguments() const;

    std::string procedureName;
    std::vector<PropertyValue> arguments;
    std::vector<ExpressionPtr> argumentExpressions;
};

} // namespace graph::query::logical
