#pragma once

#include <cstddef>

namespace graph::storage::platform {

// Memory for the page pool's cached segments, mapped from the system apart
// from the heap. Pages live long and are many (a loaded graph keeps thousands
// of 128 KiB pages); taken from the heap while a load's short-lived objects
// come and go, they would leave the heap cut into small free runs between them,
// and every later allocation of the process would pay for searching those.
//
// Blocks of up to kBlock bytes come from slabs of many blocks, mapped whole and
// unmapped whole once none of their blocks is taken: unmapping costs about the
// same for one block as for a slab (every thread's address translations are
// flushed), so a pool that drops thousands of pages at close pays that a few
// times, not once per page. A freed block goes back to its slab's free list and
// is handed out again before a new slab is mapped; blocks are taken from the
// lowest slab with room, so the higher ones empty and go. Larger sizes are
// mapped and unmapped on their own. Thread-safe.
class PageMemory {
public:
    // A segment's bytes with its header (128 KiB and a little) in whole 4 KiB pages.
    static constexpr std::size_t kBlock = 33 * 4096;
    static constexpr std::size_t kBlocksPerSlab = 256;

    // size bytes of unspecified content (a reused block keeps what it held);
    // throws std::bad_alloc when none is left.
    static void *map(std::size_t size);
    // Returns memory map gave, with the same size.
    static void unmap(void *at, std::size_t size) noexcept;

    // Slabs mapped now, for tests.
    static std::size_t slabCount();
};

} // namespace graph::storage::platform
