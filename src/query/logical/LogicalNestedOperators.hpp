#pragma once

#include <string>
#include <vector>

#include "query/logical/LogicalOperator.hpp"

namespace graph::query::logical {

// CALL { ... }: runs subquery (built over its own LogicalSingleRow leaf) for
// every input row and adds its rows. Slots: 0 input, 1 subquery; either may
// be empty and getChildren lists only the present ones.
class LogicalCallSubquery : public LogicalOperator {
public:
    LogicalCallSubquery(LogicalPlan input, LogicalPlan subquery, std::vector<std::string> importedVariables,
                        std::vector<std::string> returnedVariables, bool inTransactions, int64_t batchSize)
        : input(std::move(input)), subquery(std::move(subquery)), importedVariables(std::move(importedVariables)),
          returnedVariables(std::move(returnedVariables)), inTransactions(inTransactions), batchSize(batchSize) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::CallSubquery; }
    std::vector<LogicalOperator *> getChildren() const override { return presentInputs({&input, &subquery}); }
    std::vector<std::string> getOutputVariables() const override;
    LogicalPlan clone() const override;
    std::string toString() const override;
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan input;
    LogicalPlan subquery;
    std::vector<std::string> importedVariables;
    std::vector<std::string> returnedVariables;
    bool inTransactions;
    int64_t batchSize;
};

// FOREACH: runs body (built over its own LogicalSingleRow leaf) once per
// element of listExpression, bound to variable, for every input row. Slots:
// 0 input, 1 body. Adds no output variable.
class LogicalForeach : public LogicalOperator {
public:
    LogicalForeach(LogicalPlan input, std::string variable, ExpressionPtr listExpression, LogicalPlan body)
        : input(std::move(input)), variable(std::move(variable)), listExpression(std::move(listExpression)),
          body(std::move(body)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::Foreach; }
    std::vector<LogicalOperator *> getChildren() const override { return presentInputs({&input, &body}); }
    std::vector<std::string> getOutputVariables() const override { return outputsOf(input); }
    LogicalPlan clone() const override;
    std::string toString() const override { return "Foreach(" + variable + ")"; }
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan input;
    std::string variable;
    ExpressionPtr listExpression;
    LogicalPlan body;
};

// LOAD CSV: one row per CSV record of the file urlExpression names, bound to
// variable (a list, or a map by header with withHeaders).
class LogicalLoadCsv : public LogicalOperator {
public:
    LogicalLoadCsv(LogicalPlan input, ExpressionPtr urlExpression, std::string variable, bool withHeaders,
                   std::string fieldTerminator)
        : input(std::move(input)), urlExpression(std::move(urlExpression)), variable(std::move(variable)),
          withHeaders(withHeaders), fieldTerminator(std::move(fieldTerminator)) {}
    LogicalOperatorType getType() const override { return LogicalOperatorType::LoadCsv; }
    std::vector<LogicalOperator *> getChildren() const override { return presentInputs({&input}); }
    std::vector<std::string> getOutputVariables() const override;
    LogicalPlan clone() const override;
    std::string toString() const override;
    void setChild(uint64_t index, LogicalPlan child) override;
    LogicalPlan detachChild(uint64_t index) override;

    LogicalPlan input;
    ExpressionPtr urlExpression;
    std::string variable;
    bool withHeaders;
    std::string fieldTerminator;
};

} // namespace graph::query::logical
