#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace graph::query {

// Thrown by QueryGuard::check when a run passes its deadline.
class QueryTimeoutException : public std::runtime_error {
public:
    explicit QueryTimeoutException(int64_t timeoutMs)
        : std::runtime_error("Query exceeded timeout of " + std::to_string(timeoutMs) + "ms") {}
};

// Thrown by QueryGuard::check when the process's working set is above the limit.
class QueryMemoryExceededException : public std::runtime_error {
public:
    QueryMemoryExceededException(int64_t maxMemoryMb, uint64_t currentBytes)
        : std::runtime_error("Query exceeded memory limit of " + std::to_string(maxMemoryMb) +
                             "MB (current RSS: " + std::to_string(currentBytes / 1048576) + "MB)") {}
};

} // namespace graph::query
