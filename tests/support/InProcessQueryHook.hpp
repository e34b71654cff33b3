#pragma once

#include <memory>
#include <string>

#include "support/QueryHook.hpp"
#include "support/TestDatabase.hpp"

namespace graph::parser::cypher {
class CypherParserImpl;
}
namespace graph::query::algorithm {
class GraphProjectionManager;
}

namespace graph::testing {

// Runs statements inside this process, the way the engine will: Cypher text
// to a logical plan (CypherParserImpl), to physical operators
// (PhysicalPlanConverter), pulled to the end inside one transaction of the
// database's TransactionManager (read-only unless the plan writes or changes
// the schema), committed after the last row and rolled back on any failure.
// Owns its database (with log and indexes); one thread at a time.
class InProcessQueryHook : public QueryHook {
public:
    explicit InProcessQueryHook(const std::string &path);
    ~InProcessQueryHook() override;

    QueryOutcome run(const std::string &statement, const QueryParameters &parameters) override;
    void reopen() override;

private:
    TestDatabase database_;
    std::unique_ptr<parser::cypher::CypherParserImpl> parser_;
    // Named graph projections live as long as the open database.
    std::shared_ptr<query::algorithm::GraphProjectionManager> projections_;
};

} // namespace graph::testing
