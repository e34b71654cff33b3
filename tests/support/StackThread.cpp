/*
 * Runs a callable on a thread with a chosen stack size; join returns before report is read, so the
 * two threads need no lock.
 */
#include "support/StackThread.hpp"

#include "storage/platform/WorkerThread.hpp"

#include <system_error>

namespace graph::testing {

std::string onThreadWithStack(const std::function<std::string()> &body, std::size_t stackBytes) {
    std::string report;
    try {
        storage::platform::WorkerThread thread([&] { report = body(); }, stackBytes);
        thread.join();
    } catch (const std::system_error &) {
        return "thread not started";
    }
    return report;
}

} // namespace graph::testing
