#pragma once

#include <string>

#include "support/QueryHook.hpp"

struct qob_driver_db;

namespace graph::testing {

// Runs statements the way a host does: through qob_driver_db_execute on a
// database handle (implicit transactions, transaction statements, the plan
// cache), reading cells as the result set holds them for the host. reopen
// closes the handle (which must succeed) and opens the file again.
class CApiQueryHook : public QueryHook {
public:
    explicit CApiQueryHook(std::string path);
    ~CApiQueryHook() override;
    CApiQueryHook(const CApiQueryHook &) = delete;
    CApiQueryHook &operator=(const CApiQueryHook &) = delete;

    QueryOutcome run(const std::string &statement, const QueryParameters &parameters) override;
    QueryOutcome runReadOnly(const std::string &statement, const QueryParameters &parameters) override;
    void reopen() override;

private:
    void open();

    std::string path_;
    qob_driver_db *db_ = nullptr;
};

} // namespace graph::testing
