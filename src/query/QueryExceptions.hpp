#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/WorkMeter.hpp"

namespace graph::query {

// A statement stopped by its time-out or memory limit. Code that wraps other
// failures in its own message lets these pass unchanged: hosts tell them
// apart by the start of the message.
class QueryLimitException : public WorkMeter::LimitError {
public:
    using WorkMeter::LimitError::LimitError;
};

// Thrown by QueryGuard::check when a run passes its deadline.
class QueryTimeoutException : public QueryLimitException {
public:
    explicit QueryTimeoutException(int64_t timeoutMs)
        : QueryLimitException("Query exceeded timeout of " + std::to_string(timeoutMs) + "ms") {}
};

// Thrown by QueryGuard::check when the working set has grown by more than the
// limit while the query ran; names the growth and the whole working set. A
// value refused before it was built, because it would have lifted the growth
// above the limit, is named with its size beside what was used.
class QueryMemoryExceededException : public QueryLimitException {
public:
    QueryMemoryExceededException(int64_t maxMemoryMb, uint64_t queryBytes, uint64_t residentBytes,
                                 uint64_t refusedBytes = 0)
        : QueryLimitException("Query exceeded memory limit of " + std::to_string(maxMemoryMb) +
                              "MB (query used: " + std::to_string(queryBytes / 1048576) +
                              "MB, current RSS: " + std::to_string(residentBytes / 1048576) + "MB" +
                              (refusedBytes == 0
                                   ? std::string()
                                   : ", refused a value of " + std::to_string(refusedBytes / 1048576) + "MB more") +
                              ")") {}
};

// Thrown when query text nests deeper than the bound, or when a walk over its
// trees would need more stack than the calling thread has left.
class QueryNestingException : public std::runtime_error {
public:
    explicit QueryNestingException(std::size_t limit)
        : std::runtime_error("Query is nested too deeply (limit: " + std::to_string(limit) + " levels)") {}

    // The calling thread's stack ran short before the text's nesting reached
    // the limit: the same statement may run on a thread with more stack.
    static QueryNestingException stackShort(std::size_t limit) {
        return QueryNestingException("Query is nested too deeply for the stack left on this thread (the stack ran "
                                     "short before the limit of " +
                                     std::to_string(limit) + " levels)");
    }

private:
    explicit QueryNestingException(const std::string &message) : std::runtime_error(message) {}
};

// Thrown when one MATCH or MERGE clause has more relationships in its
// pattern than the bound: each keeps the relationships before it distinct
// from its own, so the planning work grows with the square of their number.
// Starts as the text-length bound's error does: a host tells the statement's
// size bounds from errors of its data by that start.
class QueryPatternTooLongException : public std::runtime_error {
public:
    explicit QueryPatternTooLongException(std::size_t limit)
        : std::runtime_error("Query is too long: a pattern has too many relationships (limit: " +
                             std::to_string(limit) + " per MATCH or MERGE clause)") {}
};

} // namespace graph::query
