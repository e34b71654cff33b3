#pragma once

#include <string>
#include <vector>

#include "query/logical/LogicalOperator.hpp"

namespace graph::query::logical {

// One assignment of a SET clause.
struct SetItem {
    // variable.propertyKey = value
    static constexpr int32_t PROPERTY = 0;
    // variable:propertyKey (a label; no value)
    static constexpr int32_t LABEL = 1;
    // variable += value (the map's entries are merged into the properties)
    static constexpr int32_t MERGE_MAP = 2;
    // variable = value (the properties become the map's entries)
    static constexpr int32_t REPLACE_MAP = 3;

    SetItem(int32_t kind, std::string variable, std::string propertyKey, ExpressionPtr value)
        : kind(kind), variable(std::move(variable)), propertyKey(std::move(propertyKey)), value(std::move(value)) {}
    int32_t kind;
    std::string variable;
    std::string propertyKey;
    ExpressionPtr value;
};

// One item of a REMOVE clause: kind 0 removes property name, 1 label name.
struct RemoveItem {
    static constexpr int32_t PROPERTY = 0;
    static constexpr int32_t LABEL = 1;

    RemoveItem(int32_t kind, std::string variable, std::string name)
        : kind(kind), variable(std::move(variable)), name(std::move(name)) {}
    int32_t kind;
    std::string variable;
    std::string name;
};

// Applies items to every input row's entities.
class LogicalSet : public LogicalOperator {
public:
    LogicalSet(std::vector<SetItem> items, LogicalPlan input) : items(std::move(items)), input(std::move(input)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::Set; }
    std::vector<LogicalOperator *> getChildren() const override { return presentInputs({&input}); }
    std::vector<std::string> getOutputVariables() const override { return outputsOf(input); }
    LogicalPlan clone() const override;
    std::string toString() const override { return "Set"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    std::vector<SetItem> items;
    LogicalPlan input;
};

// Deletes, in every input row, the entities the targets give (a path: its
// nodes and relationships); variables are the targets' texts.
class LogicalDelete : public LogicalOperator {
public:
    LogicalDelete(std::vector<std::string> variables, std::vector<ExpressionPtr> targets, bool detach,
                  LogicalPlan input)
        : variables(std::move(variables)), targets(std::move(targets)), detach(detach), input(std::move(input)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::Delete; }
    std::vector<LogicalOperator *> getChildren() const override { return presentInputs({&input}); }
    std::vector<std::string> getOutputVariables() const override { return outputsOf(input); }
    LogicalPlan clone() const override;
    std::string toString() const override { return detach ? "DetachDelete" : "Delete"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    std::vector<std::string> variables;
    std::vector<ExpressionPtr> targets;
    bool detach;
    LogicalPlan input;
};

// Removes properties and labels from every input row's entities.
class LogicalRemove : public LogicalOperator {
public:
    LogicalRemove(std::vector<RemoveItem> items, LogicalPlan input)
        : items(std::move(items)), input(std::move(input)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::Remove; }
    std::vector<LogicalOperator *> getChildren() const override { return presentInputs({&input}); }
    std::vector<std::string> getOutputVariables() const override { return outputsOf(input); }
    LogicalPlan clone() const override;
    std::string toString() const override { return "Remove"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    std::vector<RemoveItem> items;
    LogicalPlan input;
};

} // namespace graph::query::logical
