#include "storage/platform/PageMemory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace graph::storage::platform {

namespace {

constexpr std::size_t kSlabBytes = PageMemory::kBlock * PageMemory::kBlocksPerSlab;

void *mapFresh(std::size_t size) {
    void *at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED)
        throw std::bad_alloc();
    return at;
}

class Slabs {
public:
    void *take() {
        std::lock_guard lock(mutex_);
        // The lowest slab with room (slabs are few: one per 33 MiB of pages).
        auto it = slabs_.begin();
        while (it != slabs_.end() && it->second.free.empty())
            ++it;
        if (it == slabs_.end())
            it = addSlab();
        Slab &slab = it->second;
        const std::uint32_t block = slab.free.back();
        slab.free.pop_back();
        void *at = reinterpret_cast<void *>(it->first + std::uintptr_t{block} * PageMemory::kBlock);
        // Fresh blocks come in ascending order (returned ones lie below them).
        // Their memory is made present in one call, not by a fault per 4 KiB
        // as the file's bytes are copied in; where the call is unknown the
        // faults happen as before.
        if (block >= slab.fresh) {
            slab.fresh = block + 1;
            ::madvise(at, PageMemory::kBlock, MADV_POPULATE_WRITE);
        }
        return at;
    }

    void give(void *at) noexcept {
        const auto address = reinterpret_cast<std::uintptr_t>(at);
        std::lock_guard lock(mutex_);
        auto it = std::prev(slabs_.upper_bound(address));
        const std::uintptr_t base = it->first;
        Slab &slab = it->second;
        // Never allocates: the list was reserved for every block.
        slab.free.push_back(static_cast<std::uint32_t>((address - base) / PageMemory::kBlock));
        if (slab.free.size() < PageMemory::kBlocksPerSlab)
            return;
        // No block taken: the whole slab goes back in one unmap.
        slabs_.erase(it);
        ::munmap(reinterpret_cast<void *>(base), kSlabBytes);
    }

    std::size_t count() {
        std::lock_guard lock(mutex_);
        return slabs_.size();
    }

private:
    struct Slab {
        std::vector<std::uint32_t> free; // block numbers, the next one taken last
        std::uint32_t fresh = 0;         // blocks from here on were never taken
    };

    std::map<std::uintptr_t, Slab>::iterator addSlab() {
        const auto base = reinterpret_cast<std::uintptr_t>(mapFresh(kSlabBytes));
        try {
            Slab slab;
            slab.free.reserve(PageMemory::kBlocksPerSlab);
            for (std::size_t i = PageMemory::kBlocksPerSlab; i-- > 0;)
                slab.free.push_back(static_cast<std::uint32_t>(i));
            return slabs_.emplace(base, std::move(slab)).first;
        } catch (...) {
            ::munmap(reinterpret_cast<void *>(base), kSlabBytes);
            throw;
        }
    }

    std::mutex mutex_;
    std::map<std::uintptr_t, Slab> slabs_; // by base address
};

// Never destroyed: pages may be returned while the process exits.
Slabs &slabs() {
    static Slabs *const all = new Slabs;
    return *all;
}

} // namespace

void *PageMemory::map(std::size_t size) {
    if (size <= kBlock)
        return slabs().take();
    return mapFresh(size);
}

void PageMemory::unmap(void *at, std::size_t size) noexcept {
    if (size <= kBlock)
        slabs().give(at);
    else
        ::munmap(at, size);
}

std::size_t PageMemory::slabCount() { return slabs().count(); }

} // namespace graph::storage::platform
