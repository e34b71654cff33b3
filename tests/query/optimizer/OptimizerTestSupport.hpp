#pragma once

#include <memory>
#include <string>

#include "logical/PlanText.hpp"
#include "parser/cypher/CypherParserImpl.hpp"
#include "query/logical/LogicalOperator.hpp"

namespace graph::query::testing {

// The plan the front end builds for text, not optimized.
inline logical::LogicalPlan unoptimizedPlan(const std::string &text) {
    static parser::cypher::CypherParserImpl parser;
    return parser.parseToLogicalPlan(text).root;
}

inline std::string planOf(const std::string &text) { return planText(unoptimizedPlan(text).get()); }

} // namespace graph::query::testing
