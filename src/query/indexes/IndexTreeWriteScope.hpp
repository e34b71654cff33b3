#pragma once

#include "query/indexes/IndexTreeManager.hpp"
#include "storage/AutoFlushDeferral.hpp"
#include "storage/LiveReadScope.hpp"

#include <memory>
#include <optional>
#include <shared_mutex>

namespace graph::query::indexes {

// Everything one tree write holds: live reads (not a read-only snapshot), the
// deferred automatic flush and the manager's exclusive lock. On exit it trims
// the cache, releases the lock and then runs the flush check it deferred.
class IndexTreeManager::WriteScope {
public:
    explicit WriteScope(IndexTreeManager &manager);
    ~WriteScope();
    WriteScope(const WriteScope &) = delete;
    WriteScope &operator=(const WriteScope &) = delete;

private:
    struct Held {
        explicit Held(std::shared_mutex &lock) : exclusive(lock) {}
        storage::LiveReadScope live;
        storage::AutoFlushDeferral deferral;
        std::unique_lock<std::shared_mutex> exclusive;
    };

    IndexTreeManager &manager_;
    std::shared_ptr<storage::DataManager> data_;
    std::optional<Held> held_;
};

} // namespace graph::query::indexes
