#pragma once

#include <cstdint>

namespace graph::storage::platform {

// The id of the calling process, read without a system call: cached, and set
// again in the child of every fork(). What a process opened (a file lock, a
// driver handle) remembers it, so that a forked child, which copies them but
// owns none of them, is told apart. Thread-safe.
std::int64_t currentProcessId() noexcept;

} // namespace graph::storage::platform
