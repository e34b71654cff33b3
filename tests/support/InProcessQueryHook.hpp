#pragma once

#include <memory>
#include <string>

#include "support/QueryHook.hpp"

namespace graph {
class Database;
}

namespace graph::testing {

// Runs statements inside this process through the engine's C++ surface:
// graph::Database owns the files, its QueryEngine prepares (plan cache,
// optimizer) and runs each statement inside one transaction (read-only unless
// the plan writes or changes the schema), committed after the last row and
// rolled back on any failure. The C API hook runs the same files through the
// driver on top of this. One thread at a time.
class InProcessQueryHook : public QueryHook {
public:
    explicit InProcessQueryHook(const std::string &path);
    ~InProcessQueryHook() override;

    QueryOutcome run(const std::string &statement, const QueryParameters &parameters) override;
    QueryOutcome runReadOnly(const std::string &statement, const QueryParameters &parameters) override;
    void reopen() override;

private:
    QueryOutcome execute(const std::string &statement, const QueryParameters &parameters, bool forceReadOnly);

    std::unique_ptr<Database> database_;
};

} // namespace graph::testing
