#include "storage/platform/PageMemory.hpp"

#include <sys/mman.h>

#include <new>

namespace graph::storage::platform {

void *PageMemory::map(std::size_t size) {
    void *at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        throw std::bad_alloc();
    return at;
}

void PageMemory::unmap(void *at, std::size_t size) noexcept { ::munmap(at, size); }

} // namespace graph::storage::platform
