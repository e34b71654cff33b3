#pragma once

#include "DriverDatabase.hpp"
#include "support/BoundedChild.hpp"

#include <cstdint>
#include <string>

namespace qob::testing {

// The limits a statement runs under in the limit tests: one of the two is
// set, the other lifted.
struct StatementLimits {
    std::int64_t timeoutMs;
    std::int64_t memoryMb;
};

// The statement with a write before its last RETURN (in each UNION branch),
// which a stopped statement must undo; t is the fixture's node. A statement
// that writes already is left as it is.
std::string withWriteBeforeLastReturn(const std::string &text);

// Runs `statement` on db under the time-out (memory false) or the memory
// limit, then lifts both and asks whether the fixture's node t was written.
// The line it returns is what expectStoppedAtLimit judges: the limit, how
// long it ran (reported, not judged), the text shown, the error's start (or
// "ok"), "undone"/"kept", "lifted"/"stuck", and the resident memory grown in
// MiB (the kernel's peak since the statement began).
std::string runUnderLimit(DriverDatabase &db, const std::string &shown, const std::string &statement,
                          const qob_driver_params *params, bool memory, const StatementLimits &limits);

// A child's line from runUnderLimit: the child ended by itself, the statement
// stopped with its limit's error and its write undone, and memory grew at most
// twice the limit. QOB_LIMIT_SWEEP=1 prints the line.
void expectStoppedAtLimit(const graph::testing::BoundedRun &run, const std::string &text, bool memory,
                          const StatementLimits &limits);

// A family's display name as a test name: letters kept, runs of anything else
// one underscore.
std::string familyTestName(const char *name);

} // namespace qob::testing
