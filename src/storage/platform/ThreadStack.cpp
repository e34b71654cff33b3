#include "storage/platform/ThreadStack.hpp"

#include <cstdint>
#include <limits>
#include <pthread.h>

namespace graph::storage::platform {

namespace {

// Lowest usable address of this thread's stack (stacks grow down), 0 when
// unknown. The guard page lies below it and is excluded by the reported size.
std::uintptr_t lowestAddress() noexcept {
    thread_local std::uintptr_t low = 0;
    thread_local bool known = false;
    if (known)
        return low;
    known = true;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return low;
    void *address = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0)
        low = reinterpret_cast<std::uintptr_t>(address);
    pthread_attr_destroy(&attributes);
    return low;
}

} // namespace

std::size_t ThreadStack::bytesLeft() noexcept {
    const std::uintptr_t low = lowestAddress();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (low == 0)
        return std::numeric_limits<std::size_t>::max();
    return here > low ? here - low : 0;
}

} // namespace graph::storage::platform
