#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace graph::testing {

// How a child run by runBounded ended.
struct BoundedRun {
    bool finished = false; // returned from body and exited normally
    bool timedOut = false; // killed at the wall-clock bound
    int signal = 0;        // the signal that ended it, when one did
    int exitCode = 0;
    std::string report;    // what body returned
    long peakRssKb = 0;    // the child's peak resident set
};

// Runs body in a forked child, so a crash, a hang or a runaway allocation
// ends only the child: it is killed once wallLimit has passed, and its peak
// memory is read from the kernel's accounting when it is reaped. body's
// text is sent back through a pipe; the child ends with _exit.
BoundedRun runBounded(const std::function<std::string()> &body, std::chrono::milliseconds wallLimit);

} // namespace graph::testing
