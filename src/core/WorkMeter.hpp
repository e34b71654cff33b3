#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>

#include "core/HeldMemory.hpp"

namespace graph {

// Counts the work of the statement a thread runs and checks that statement's
// limits as the count grows. The query layer's guard is a meter and installs
// itself on the threads that run its statement (ThreadScope); values and
// storage charge the meter of their thread through the static functions
// below, without knowing what stands above them. Counting is thread-safe; the
// installed meter and the deferral are per thread.
//
// How often the limits are read follows the cost of the work, not the count
// of calls: a tick is one unit of small work (a row handed on, an element
// visited), while work that builds or copies bytes charges a unit per KiB, so
// every 1024 units, about a MiB built or a thousand rows, meet a check
// wherever they are spent.
//
// A limit's error is never thrown from a destructor, from noexcept code or
// while an exception unwinds: a check that falls due there (while a Deferral
// lives on the thread, with an exception in flight or inside a handler) is
// handed on, and the next unit counted on the meter meets it.
class WorkMeter {
public:
    // What a check throws when a limit has passed. Code that wraps other
    // failures in its own message (a damaged record, a failed index insert)
    // or swallows them lets this pass unchanged, so the host gets the
    // limit's error code.
    class LimitError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    WorkMeter(const WorkMeter &) = delete;
    WorkMeter &operator=(const WorkMeter &) = delete;

    // One unit of work: every 1024th meets a check.
    void tick() {
        const uint32_t count = ticks_.fetch_add(1, std::memory_order_relaxed) + 1;
        if ((count & 1023u) == 0)
            checkDue(0);
    }

    // Work as costly as units ticks (a write of a map of units entries): a
    // check as soon as the count passes a multiple of 1024.
    void tickMany(uint64_t units) {
        if (units != 0)
            count(units, 0);
    }

    // Work that builds a value of about bytes bytes: a unit per KiB (a tick
    // below a KiB). A value that alone would lift the statement's memory
    // above its limit is refused when its check falls due, before it is made.
    void chargeBytes(uint64_t bytes) {
        if (bytes < 1024)
            tick();
        else
            count(bytes >> 10, bytes);
    }

    // Work counted without a check, for destructors and noexcept code: when
    // it passes a multiple of 1024 the next unit counted meets the check.
    void defer(uint64_t units) noexcept;

    uint32_t ticks() const { return ticks_.load(std::memory_order_relaxed); }

    // The meter of the statement this thread plans or runs, or null.
    static WorkMeter *current() { return current_; }
    static void tickCurrent() {
        if (WorkMeter *meter = current_)
            meter->tick();
    }
    static void tickManyCurrent(uint64_t units) {
        if (WorkMeter *meter = current_)
            meter->tickMany(units);
    }
    // Bytes about to be built, as chargeBytes. Values make and copy their
    // texts through this, so every place that makes a long text pays for it
    // whichever operator or function asked for it.
    static void chargeCurrent(uint64_t bytes) {
        if (WorkMeter *meter = current_)
            meter->chargeBytes(bytes);
    }
    // Work over bytes bytes of a value already held (reading, encoding,
    // compressing): a unit per KiB. Its memory is resident, so it is not
    // charged again.
    static void workCurrent(uint64_t bytes) {
        if (WorkMeter *meter = current_)
            meter->tickMany(bytes >> 10);
    }
    static void deferCurrent(uint64_t units) noexcept {
        if (WorkMeter *meter = current_)
            meter->defer(units);
    }

    // Makes meter (null: none) this thread's meter for the scope, and its
    // count of held memory (if it keeps one) the one the thread's
    // allocations go to.
    class ThreadScope {
    public:
        explicit ThreadScope(WorkMeter *meter) noexcept
            : saved_(current_), heldScope_(meter != nullptr ? meter->held_ : nullptr) {
            current_ = meter;
        }
        ~ThreadScope() { current_ = saved_; }
        ThreadScope(const ThreadScope &) = delete;
        ThreadScope &operator=(const ThreadScope &) = delete;

    private:
        WorkMeter *saved_;
        HeldMemory::Scope heldScope_;
    };

    // The count of held memory this meter keeps, or null.
    HeldMemory *heldMemory() const { return held_; }

    // While one lives on this thread, checks that fall due on it are handed
    // on rather than run: for destructors and cleanup whose work is counted
    // but must not end in a limit's error. Scopes nest.
    class Deferral {
    public:
        Deferral() noexcept { ++deferring_; }
        ~Deferral() { --deferring_; }
        Deferral(const Deferral &) = delete;
        Deferral &operator=(const Deferral &) = delete;
    };

    // Whether a limit's error may not be thrown on this thread now (a
    // Deferral lives, an exception unwinds or a handler runs).
    static bool mustDefer() noexcept;

protected:
    WorkMeter() = default;
    ~WorkMeter() = default;

    // Throws a LimitError when a limit is passed, counting extraBytes about
    // to be built. Called only where throwing is allowed.
    virtual void checkLimits(uint64_t extraBytes) const = 0;

    // A check now: runs checkLimits, or hands it on where it may not throw.
    void checkNow(uint64_t extraBytes) const;

    // The count of memory the statement's threads hold, or null when the
    // meter does not keep one. Set once, before the meter is installed.
    HeldMemory *held_ = nullptr;

private:
    void count(uint64_t units, uint64_t extraBytes);
    void checkDue(uint64_t extraBytes) const { checkNow(extraBytes); }
    // Makes the next unit counted pass a multiple of 1024.
    void owe() const noexcept;

    mutable std::atomic<uint32_t> ticks_{0};
    static inline thread_local WorkMeter *current_ = nullptr;
    static inline thread_local uint32_t deferring_ = 0;
};

} // namespace graph
