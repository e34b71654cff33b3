#pragma once

#include <cstdint>

namespace graph {

// The platform layer for reading this process's memory use; nothing else in
// the engine asks the operating system about it.
class ProcessMemory {
public:
    // Resident set (working set) of the current process in bytes; 0 when it
    // cannot be read. Thread-safe.
    static uint64_t residentBytes();
};

} // namespace graph
