#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "parser/IQueryParser.hpp"

namespace graph::query::optimizer {
class Optimizer;
}
namespace graph::query {
class QueryGuard;
}

namespace graph::parser::cypher {

// The Cypher front end: checks the text, parses it (SLL prediction first,
// full LL only when SLL fails), walks the tree into a logical plan and, when
// given an optimizer, has it rewrite the plan. One instance keeps one set of
// recognizers reused by every parse; parses on one instance are serialized
// by an internal mutex, so any thread may call it.
//
// Failures: "Syntax Error at line L:C - ..." (std::runtime_error) for text
// the grammar rejects; "UTF-8 string contains an illegal byte sequence" for
// malformed text; "Query is too long: its text has S bytes (limit: N bytes)",
// "Query is too long: a pattern has too many relationships (...)" and "Query
// is nested too deeply (limit: N levels)" before anything is parsed (see
// query/QueryLimits.hpp); "Plan generation failed: " + message for every
// error raised while the tree becomes a plan; the guard's time-out and memory
// errors, unwrapped. An instance stays usable after any failure.
class CypherParserImpl : public IQueryParser {
public:
    // The plan is handed out as built when no rewrite hook is set.
    using Rewrite = query::logical::LogicalPlan (*)(void *state, query::logical::LogicalPlan plan);

    CypherParserImpl();
    ~CypherParserImpl() override;
    CypherParserImpl(const CypherParserImpl &) = delete;
    CypherParserImpl &operator=(const CypherParserImpl &) = delete;

    query::PreparedPlan parseToLogicalPlan(const std::string &query) override;
    // The same under a run's guard (may be null): the parse ticks it per
    // rule, and its limits are checked between the stages.
    query::PreparedPlan parseToLogicalPlan(const std::string &query, query::QueryGuard *guard);

    // Installs the optimizer step run at hand-out on cacheable plans and on
    // EXPLAIN and PROFILE roots (whose statement the hook optimizes); its
    // failures reach the caller unwrapped. The engine wires this up.
    void setRewrite(Rewrite rewrite, void *state);

    // How many parses needed the full-LL second stage (for tests and tuning).
    uint64_t fullContextParses() const;

private:
    struct Recognizers;
    std::unique_ptr<Recognizers> recognizers_;
    mutable std::mutex mutex_;
    Rewrite rewrite_ = nullptr;
    void *rewriteState_ = nullptr;
    uint64_t fullContextParses_ = 0;
};

} // namespace graph::parser::cypher
