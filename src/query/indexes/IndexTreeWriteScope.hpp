#pragma once

#include "query/indexes/IndexTreeManager.hpp"
#include "query/indexes/IndexWriteScope.hpp"

#include <memory>
#include <optional>

namespace graph::query::indexes {

// Everything one tree write holds: an index write scope over the manager's lock
// (live reads, deferred automatic flush, exclusive lock). On exit it trims the
// cache while the lock is still held, then the scope releases the lock and runs
// the flush check it deferred.
class IndexTreeManager::WriteScope {
public:
    explicit WriteScope(IndexTreeManager &manager);
    ~WriteScope();
    WriteScope(const WriteScope &) = delete;
    WriteScope &operator=(const WriteScope &) = delete;

private:
    IndexTreeManager &manager_;
    std::optional<IndexWriteScope> scope_;
};

} // namespace graph::query::indexes
