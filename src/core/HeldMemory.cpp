/*
 * Feeds the per-thread memory count from the allocator. In sanitized builds two hooks report each
 * block; otherwise the replaced global operators new and delete do, all going through one allocate
 * and one release helper. Both routes check counting() first, then move the thread's balance,
 * which settle() adds to the installed count. install() switches the count a thread reports to,
 * and observed() probes once whether reports arrive at all.
 */
#include "core/HeldMemory.hpp"

#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <new>

namespace graph {

// Moves the thread's balance into its installed count. Relaxed order is enough because the sum
// orders no other data. The balance is zeroed even with no count installed, so nothing carries
// over to the next one.
void HeldMemory::settle() noexcept {
    if (HeldMemory *count = target_)
        count->bytes_.fetch_add(balance_, std::memory_order_relaxed);
    balance_ = 0;
}

HeldMemory *HeldMemory::install(HeldMemory *count) noexcept {
    // Must run before target_ changes; otherwise bytes gathered under the old count would be added
    // to the new one.
    settle();
    HeldMemory *const previous = target_;
    target_ = count;
    // Only a change between null and non-null alters the number of counting threads. Installing A,
    // then B over it, then A again leaves the number at 1 until null is put back.
    if (previous == nullptr && count != nullptr)
        threadsCounting_.fetch_add(1, std::memory_order_relaxed);
    else if (previous != nullptr && count == nullptr)
        threadsCounting_.fetch_sub(1, std::memory_order_relaxed);
    return previous;
}

} // namespace graph

#if defined(__SANITIZE_ADDRESS__)

// The sanitizer owns operator new and malloc; it reports each block to hooks.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void *, std::size_t),
                                                         void (*onFree)(const volatile void *));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void *block);

namespace {

void onMalloc(const volatile void *, std::size_t size) {
    if (graph::HeldMemory::counting())
        graph::HeldMemory::allocated(size);
}

void onFree(const volatile void *block) {
    // The hook is given no size, so the block is asked for it.
    if (graph::HeldMemory::counting())
        graph::HeldMemory::freed(__sanitizer_get_allocated_size(block));
}

void startObserving() { __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree); }

} // namespace

#else

// The global allocation functions, exported from the shared library so every
// allocation of the process reaches the count, including those made inside
// the standard library's own code (growing strings). They are malloc and
// free as the default ones are, so blocks may pass between them and the
// standard library freely. A host that defines its own takes precedence.
namespace {

// Shared body of the operator new forms. An alignment of 0 stands for an ordinary request and
// takes the malloc branch. With throws false, failure without a new-handler returns null.
void *allocate(std::size_t size, std::size_t alignment, bool throws) {
    // malloc(0) may return null, which the loop below would take for a failure.
    if (size == 0)
        size = 1;
    for (;;) {
        void *block = nullptr;
        if (alignment <= alignof(std::max_align_t))
            block = std::malloc(size);
        else if (::posix_memalign(&block, alignment, size) != 0)
            block = nullptr;
        if (block != nullptr) {
            // Counts the usable size rather than the requested one, since release() can ask for
            // the same figure again and so subtract exactly what was added.
            if (graph::HeldMemory::counting())
                graph::HeldMemory::allocated(::malloc_usable_size(block));
            return block;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            if (throws)
                throw std::bad_alloc();
            return nullptr;
        }
        // The handler may free memory, so the allocation is tried again. The loop ends when a
        // block is found, no handler is left, or the handler throws.
        handler();
    }
}

// Even with throws false a new-handler may throw; the catch turns that into null, as the nothrow
// forms require.
void *allocateNoThrow(std::size_t size, std::size_t alignment) noexcept {
    try {
        return allocate(size, alignment, false);
    } catch (...) {
        return nullptr;
    }
}

void release(void *block) noexcept {
    if (block == nullptr)
        return;
    // The size is read before the free, because the block may not be examined afterwards.
    if (graph::HeldMemory::counting())
        graph::HeldMemory::freed(::malloc_usable_size(block));
    std::free(block);
}

// Nothing to install here: the operators below report by themselves.
void startObserving() {}

} // namespace

#define QOB_EXPORTED __attribute__((visibility("default")))
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

QOB_EXPORTED void *operator new(std::size_t size) { return allocate(size, 0, true); }
QOB_EXPORTED void *operator new[](std::size_t size) { return allocate(size, 0, true); }
QOB_EXPORTED void *operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment), true);
}
QOB_EXPORTED void *operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment), true);
}
QOB_EXPORTED void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return allocateNoThrow(size, 0);
}
QOB_EXPORTED void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return allocateNoThrow(size, 0);
}
QOB_EXPORTED void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return allocateNoThrow(size, static_cast<std::size_t>(alignment));
}
QOB_EXPORTED void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return allocateNoThrow(size, static_cast<std::size_t>(alignment));
}
QOB_EXPORTED void operator delete(void *block) noexcept { release(block); }
QOB_EXPORTED void operator delete[](void *block) noexcept { release(block); }
QOB_EXPORTED void operator delete(void *block, std::size_t) noexcept { release(block); }
QOB_EXPORTED void operator delete[](void *block, std::size_t) noexcept { release(block); }
QOB_EXPORTED void operator delete(void *block, std::align_val_t) noexcept { release(block); }
QOB_EXPORTED void operator delete[](void *block, std::align_val_t) noexcept { release(block); }
QOB_EXPORTED void operator delete(void *block, std::size_t, std::align_val_t) noexcept { release(block); }
QOB_EXPORTED void operator delete[](void *block, std::size_t, std::align_val_t) noexcept { release(block); }
QOB_EXPORTED void operator delete(void *block, const std::nothrow_t &) noexcept { release(block); }
QOB_EXPORTED void operator delete[](void *block, const std::nothrow_t &) noexcept { release(block); }
QOB_EXPORTED void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept { release(block); }
QOB_EXPORTED void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept { release(block); }

#endif

namespace graph {

bool HeldMemory::observed() {
    static const bool seen = [] {
        startObserving();
        // Allocate through whatever operator new this process resolved: the
        // pointer is read at run time, so a host's own definition is the one
        // called if it won.
        void *(*volatile allocateBlock)(std::size_t) = &::operator new;
        void (*volatile releaseBlock)(void *) noexcept = &::operator delete;
        HeldMemory probe;
        HeldMemory *const previous = install(&probe);
        // 64 bytes stay far below the 65,536-byte batch, so the report remains visible in balance_
        // instead of being settled into probe.
        void *block = allocateBlock(64);
        // Read before the release, which would bring the balance back to 0. install() had just
        // zeroed it, so a non-zero value comes from this allocation.
        const bool counted = balance_ != 0;
        releaseBlock(block);
        // Puts the old count back before probe goes out of scope, so target_ never points at a
        // dead object.
        install(previous);
        return counted;
    }();
    return seen;
}

} // namespace graph
