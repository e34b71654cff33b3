#pragma once

#include "storage/data/AutoFlushDeferral.hpp"

#include <optional>

namespace graph::storage {

class DataManager;

// Brackets one public DataManager write that may record several entities (a
// node with its Property record, a deletion with its edges, a state chain): no
// automatic flush starts inside it, where it would save the operation half
// done, and when the outermost such operation (or index operation) completes
// normally it runs the flush check. An operation that fails leaves its pending
// changes to the next flush. Thread-local through AutoFlushDeferral; takes no lock.
class WriteOperationScope {
public:
    explicit WriteOperationScope(DataManager &dataManager);
    ~WriteOperationScope();
    WriteOperationScope(const WriteOperationScope &) = delete;
    WriteOperationScope &operator=(const WriteOperationScope &) = delete;

private:
    DataManager &dataManager_;
    int uncaught_;
    std::optional<AutoFlushDeferral> deferral_;
};

} // namespace graph::storage
