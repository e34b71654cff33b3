/*
 * Runs a function in a forked child, counts the fixed-size reports it writes to a pipe, then kills
 * and reaps it.
 */
#include "support/KillHarness.hpp"

#include <cstdint>
#include <stdexcept>
#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace graph::testing {

ForkedChild forkWithPipe(const std::function<void(int writeFd)> &body) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

KilledChild runAndKill(const std::function<void(int reportFd)> &child, std::uint64_t reportsBeforeKill,
                       std::chrono::microseconds delay) {
    const auto [pid, readFd] = forkWithPipe(child);
    KilledChild result;
    std::int32_t report = 0;
    // A child that exits early closes its end, so read returns 0 and the loop stops short of the
    // wanted count.
    while (result.reports < reportsBeforeKill && ::read(readFd, &report, sizeof report) == sizeof report)
        ++result.reports;
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child is gone and forkWithPipe closed the parent's write end, so read returns 0 after
    // the last buffered report instead of blocking.
    while (::read(readFd, &report, sizeof report) == sizeof report)
        ++result.reports;
    ::close(readFd);
    result.killed = WIFSIGNALED(status);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return result;
}

} // namespace graph::testing
