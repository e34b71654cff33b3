#include "storage/platform/ProcessIdentity.hpp"

#include <atomic>

#include <pthread.h>
#include <unistd.h>

namespace graph::storage::platform {

namespace {

std::atomic<std::int64_t> cachedId{0};

void readId() noexcept { cachedId.store(static_cast<std::int64_t>(::getpid()), std::memory_order_relaxed); }

struct ForkWatch {
    ForkWatch() {
        readId();
        // Runs in the child, on the one thread it has, before fork() returns.
        ::pthread_atfork(nullptr, nullptr, readId);
    }
};

} // namespace

std::int64_t currentProcessId() noexcept {
    static const ForkWatch watch;
    return cachedId.load(std::memory_order_relaxed);
}

} // namespace graph::storage::platform
