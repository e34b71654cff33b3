#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "query/ir/PatternAST.hpp"

namespace graph::query::ir {

// Records of the reading, updating and projection clauses, built by the
// front end and read by the plan builder. Plain values; expressions shared.

// One item of SET (also of ON CREATE SET and ON MATCH SET).
struct SetItemAST {
    // 0 variable.property = value; 1 variable:Label (no value); 2 variable +=
    // value with a map that is not a literal; 3 variable = value (replaces
    // every property). A map literal given with += arrives as kind 0 items.
    int32_t kind = 0;
    std::string variable;
    // Kind 0: the key; kind 1: the first label; kinds 2 and 3: empty.
    std::string property;
    ExpressionPtr value;
    // Kind 1: every label of variable:A:B in written order.
    std::vector<std::string> labels;
};

// One item of REMOVE: kind 0 variable.name, 1 variable:name.
struct RemoveItemAST {
    int32_t kind = 0;
    std::string variable;
    // The property key, or the first label.
    std::string name;
    // Kind 1: every label of variable:A:B in written order.
    std::vector<std::string> labels;
};

struct CreateClause {
    std::vector<PatternPartAST> patterns;
};

// MATCH and OPTIONAL MATCH.
struct MatchClause {
    std::vector<PatternPartAST> patterns;
    ExpressionPtr where;
    bool optional = false;
};

struct MergeClause {
    PatternPartAST pattern;
    std::vector<SetItemAST> onCreate;
    std::vector<SetItemAST> onMatch;
};

// DELETE and DETACH DELETE; targets are the deleted expressions' texts,
// expressions the expressions themselves (a variable, or any expression
// giving a node, a relationship, a path or null).
struct DeleteClause {
    std::vector<std::string> targets;
    std::vector<ExpressionPtr> expressions;
    bool detach = false;
};

// UNWIND: literalValues when the list is a literal, else expression.
struct UnwindClause {
    std::string variable;
    ExpressionPtr expression;
    std::vector<PropertyValue> literalValues;
};

// One item of RETURN or WITH; alias is the AS name (aliased set) or the
// expression's text as written. The two flags after it are set by the
// projection analysis.
struct ProjectionItemAST {
    ExpressionPtr expression;
    std::string alias;
    bool aliased = false;
    bool containsAggregate = false;
    bool isAggregateCall = false;
};

struct SortItemAST {
    ExpressionPtr expression;
    bool ascending = true;
};

// RETURN; items is empty when star is set. hasAggregates is set by the
// projection analysis.
struct ReturnClause {
    std::vector<ProjectionItemAST> items;
    std::vector<SortItemAST> orderBy;
    std::optional<int64_t> skip;
    std::optional<int64_t> limit;
    bool distinct = false;
    bool star = false;
    bool hasAggregates = false;
};

// WITH: the projection of RETURN followed by its WHERE.
struct WithClause : ReturnClause {
    ExpressionPtr where;
};

// field AS alias of YIELD; alias equals field when no AS is written.
struct YieldItemAST {
    std::string field;
    std::string alias;
};

// CALL procedure(arguments) [YIELD ...]. arguments holds each argument
// folded at planning time (null where it needs a parameter or a row);
// argumentExpressions holds each one as built, to evaluate when the call runs.
struct CallClause {
    std::string procedure;
    std::vector<PropertyValue> arguments;
    std::vector<ExpressionPtr> argumentExpressions;
    bool standalone = false;
    // Empty for YIELD * and for a CALL without YIELD: every column, in the
    // procedure's order.
    std::vector<YieldItemAST> yields;
    // YIELD ... WHERE, over the yielded names (and the incoming ones).
    ExpressionPtr yieldWhere;
};

// LOAD CSV [WITH HEADERS] FROM url AS variable [FIELDTERMINATOR text].
struct LoadCsvClause {
    ExpressionPtr url;
    std::string variable;
    bool withHeaders = false;
    std::string fieldTerminator = ",";
};

} // namespace graph::query::ir
