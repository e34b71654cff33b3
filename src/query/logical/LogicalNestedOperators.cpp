/*
 * Implements the subquery call, the FOREACH loop and the CSV load. The first two hold a second
 * plan beside their input, which is cloned with it and reached through the pair helpers; the CSV
 * load has its input as its only child. The subquery call and the CSV load add their own names
 * after those of the input.
 */
#include "query/logical/LogicalNestedOperators.hpp"

#include <stdexcept>

namespace graph::query::logical {

std::vector<std::string> LogicalCallSubquery::getOutputVariables() const {
    std::vector<std::string> names = outputsOf(input);
    // Only the returned variables are appended; the imported ones are not added here. Duplicates
    // are not filtered out.
    names.insert(names.end(), returnedVariables.begin(), returnedVariables.end());
    return names;
}

LogicalPlan LogicalCallSubquery::clone() const {
    return std::make_unique<LogicalCallSubquery>(cloneInput(input), cloneInput(subquery), importedVariables,
                                                 returnedVariables, inTransactions, batchSize);
}

std::string LogicalCallSubquery::toString() const {
    // batchSize shows up only for a call in transactions, and only when above 0: 500 prints
    // "CallSubquery(IN TRANSACTIONS OF 500 ROWS)", 0 prints "CallSubquery(IN TRANSACTIONS)".
    if (!inTransactions)
        return "CallSubquery";
    std::string text = "CallSubquery(IN TRANSACTIONS";
    if (batchSize > 0)
        text += " OF " + std::to_string(batchSize) + " ROWS";
    return text + ")";
}

void LogicalCallSubquery::setChild(uint64_t index, LogicalPlan child) {
    // input comes before subquery here and in detachChild; keep the two in the same order so that
    // an index means the same child in both.
    setPairSlot<std::logic_error>(input, subquery, index, std::move(child), "LogicalCallSubquery: invalid child index");
}

LogicalPlan LogicalCallSubquery::detachChild(uint64_t index) {
    return detachPairSlot<std::logic_error>(input, subquery, index, "LogicalCallSubquery: invalid child index");
}

LogicalPlan LogicalForeach::clone() const {
    // The list expression is cloned too, though it is not a child and can't be reached by index.
    return std::make_unique<LogicalForeach>(cloneInput(input), variable, cloneExpression(listExpression),
                                            cloneInput(body));
}

void LogicalForeach::setChild(uint64_t index, LogicalPlan child) {
    setPairSlot<std::logic_error>(input, body, index, std::move(child), "LogicalForeach: invalid child index");
}

LogicalPlan LogicalForeach::detachChild(uint64_t index) {
    return detachPairSlot<std::logic_error>(input, body, index, "LogicalForeach: invalid child index");
}

std::vector<std::string> LogicalLoadCsv::getOutputVariables() const {
    std::vector<std::string> names = outputsOf(input);
    // Added even when the input already has a column of that name.
    names.push_back(variable);
    return names;
}

LogicalPlan LogicalLoadCsv::clone() const {
    return std::make_unique<LogicalLoadCsv>(cloneInput(input), cloneExpression(urlExpression), variable, withHeaders,
                                            fieldTerminator);
}

std::string LogicalLoadCsv::toString() const {
    // The URL and the field terminator are left out, so two loads that differ only in those print
    // the same text.
    return "LoadCsv(" + variable + (withHeaders ? ", WITH HEADERS" : "") + ")";
}

void LogicalLoadCsv::setChild(uint64_t index, LogicalPlan child) {
    setSingleSlot<std::logic_error>(input, index, std::move(child), "LogicalLoadCsv: invalid child index");
}

LogicalPlan LogicalLoadCsv::detachChild(uint64_t index) {
    return detachSingleSlot<std::logic_error>(input, index, "LogicalLoadCsv: invalid child index");
}

} // namespace graph::query::logical
