#pragma once

#include <cstddef>

namespace graph::storage::platform {

// The calling thread's stack as the thread library reports it. Recursive
// walks over query trees ask it how much room is left, so a host thread with
// a small stack gets an error instead of an overflow.
class ThreadStack {
public:
    // Bytes between the caller's frame and the end of its thread's stack;
    // SIZE_MAX when the platform cannot tell. Cheap after the first call on a
    // thread (the bounds are kept per thread).
    static std::size_t bytesLeft() noexcept;
};

} // namespace graph::storage::platform
