/*
 * Implements the operators with two inputs: join, optional match and union. The first two list the
 * names of both sides, left before right, while the union's names come from its left side alone. A
 * clone copies both subtrees along with the settings that change which rows come out. Child access
 * goes through the shared pair helpers, with left passed before right as in getChildren.
 */
#include "query/logical/LogicalJoinOperators.hpp"

#include <stdexcept>

namespace graph::query::logical {

namespace {

// Names found on both sides are kept twice: a, b joined with b, c gives a, b, b, c.
std::vector<std::string> concatenated(const LogicalPlan &left, const LogicalPlan &right) {
    std::vector<std::string> names = outputsOf(left);
    for (std::string &name : outputsOf(right))
        names.push_back(std::move(name));
    return names;
}

// Each message serves both setChild and detachChild of its class, so the two report a bad index in
// the same words.
constexpr const char *kJoinIndex = "LogicalJoin has only two children (index 0 or 1)";
constexpr const char *kOptionalIndex = "LogicalOptionalMatch has only two children (index 0 or 1)";
constexpr const char *kUnionIndex = "LogicalUnion has only two children (index 0 or 1)";

} // namespace

std::vector<std::string> LogicalJoin::getOutputVariables() const { return concatenated(left, right); }

LogicalPlan LogicalJoin::clone() const { return std::make_unique<LogicalJoin>(cloneInput(left), cloneInput(right)); }

void LogicalJoin::setChild(uint64_t index, LogicalPlan child) {
    setPairSlot<std::out_of_range>(left, right, index, std::move(child), kJoinIndex);
}

LogicalPlan LogicalJoin::detachChild(uint64_t index) {
    return detachPairSlot<std::out_of_range>(left, right, index, kJoinIndex);
}

std::vector<std::string> LogicalOptionalMatch::getOutputVariables() const { return concatenated(left, right); }

LogicalPlan LogicalOptionalMatch::clone() const {
    // requiredVars goes with the copy because it names what is left unbound when a left row has no
    // match.
    return std::make_unique<LogicalOptionalMatch>(cloneInput(left), cloneInput(right), requiredVars);
}

void LogicalOptionalMatch::setChild(uint64_t index, LogicalPlan child) {
    setPairSlot<std::out_of_range>(left, right, index, std::move(child), kOptionalIndex);
}

LogicalPlan LogicalOptionalMatch::detachChild(uint64_t index) {
    return detachPairSlot<std::out_of_range>(left, right, index, kOptionalIndex);
}

LogicalPlan LogicalUnion::clone() const {
    return std::make_unique<LogicalUnion>(cloneInput(left), cloneInput(right), all);
}

void LogicalUnion::setChild(uint64_t index, LogicalPlan child) {
    setPairSlot<std::out_of_range>(left, right, index, std::move(child), kUnionIndex);
}

LogicalPlan LogicalUnion::detachChild(uint64_t index) {
    return detachPairSlot<std::out_of_range>(left, right, index, kUnionIndex);
}

} // namespace graph::query::logical
