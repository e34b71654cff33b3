#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace graph::testing {

// A forked child and the read end of the pipe it writes to.
struct ForkedChild {
    int pid;
    int readFd;
};

// Forks; the child runs body with the pipe's write end and then _exits, so
// it never returns into the test.
ForkedChild forkWithPipe(const std::function<void(int writeFd)> &body);

// Runs `child` in a forked process and kills it with SIGKILL once it has sent
// `reportsBeforeKill` reports plus `delay`. The child writes one int32 per
// report to the descriptor it is given and must end with _exit (it never
// returns into the test). `reports` counts every report read, also those sent
// between the last read and the kill.
struct KilledChild {
    std::uint64_t reports = 0;
    // False when the child ended by itself before the kill (a failure in it).
    bool killed = false;
    int exitCode = 0;
};

KilledChild runAndKill(const std::function<void(int reportFd)> &child, std::uint64_t reportsBeforeKill,
                       std::chrono::microseconds delay);

} // namespace graph::testing
