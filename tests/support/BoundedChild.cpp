/*
 * Runs a function in a forked child and collects its text, exit state and memory use under a time
 * limit. The parent polls: it empties the pipe, tries to reap the child, then checks the deadline,
 * so the child is reaped exactly once, on its own exit or after the kill.
 */
#include "support/BoundedChild.hpp"
#include "support/KillHarness.hpp"

#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace graph::testing {

namespace {

void writeAll(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

BoundedRun runBounded(const std::function<std::string()> &body, std::chrono::milliseconds wallLimit) {
    const auto [pid, readFd] = forkWithPipe([&](int writeFd) {
        std::string report;
        try {
            report = body();
        } catch (const std::exception &e) {
            // A standard exception reaches the parent as report text that starts with "exception:
            // ".
            report = std::string("exception: ") + e.what();
        }
        writeAll(writeFd, report);
        ::close(writeFd);
    });
    ::fcntl(readFd, F_SETFL, O_NONBLOCK);
    BoundedRun run;
    const auto deadline = std::chrono::steady_clock::now() + wallLimit;
    int status = 0;
    rusage usage{};
    char buffer[4096];
    for (;;) {
        // Emptying the pipe on each turn keeps a child with a long report from blocking on a full
        // pipe until the deadline.
        for (ssize_t n; (n = ::read(readFd, buffer, sizeof buffer)) > 0;)
            run.report.append(buffer, static_cast<std::size_t>(n));
        if (::wait4(pid, &status, WNOHANG, &usage) == pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Picks up what the child wrote between the last read and its end.
    for (ssize_t n; (n = ::read(readFd, buffer, sizeof buffer)) > 0;)
        run.report.append(buffer, static_cast<std::size_t>(n));
    ::close(readFd);
    run.peakRssKb = usage.ru_maxrss;
    if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
        // A child can exit with 0 just before the kill lands, so timedOut is tested as well.
        run.finished = !run.timedOut && run.exitCode == 0;
    }
    return run;
}

} // namespace graph::testing
