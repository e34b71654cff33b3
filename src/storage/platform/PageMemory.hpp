#pragma once

#include <cstddef>

namespace graph::storage::platform {

// Memory for the page pool's cached segments, mapped from the system apart
// from the heap. Pages live long and are many (a loaded graph keeps thousands
// of 128 KiB pages); taken from the heap while a load's short-lived objects
// come and go, they would leave the heap cut into small free runs between them,
// and every later allocation of the process would pay for searching those.
// Thread-safe.
class PageMemory {
public:
    // Zeroed memory of size bytes; throws std::bad_alloc when none is left.
    static void *map(std::size_t size);
    // Returns memory map gave, with the same size.
    static void unmap(void *at, std::size_t size) noexcept;
};

} // namespace graph::storage::platform
