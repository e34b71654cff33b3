#pragma once

#include <string>

#include "query/PreparedPlan.hpp"

namespace graph::parser {

// A query language front end: text in, logical plan out. The conversion of
// the plan into physical operators belongs to the engine that runs it.
class IQueryParser {
public:
    virtual ~IQueryParser() = default;
    virtual query::PreparedPlan parseToLogicalPlan(const std::string &query) = 0;
};

} // namespace graph::parser
