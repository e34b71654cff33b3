#pragma once

#include <shared_mutex>

namespace graph::storage {

// Lets many operations on the stored data run together and one pass that
// moves records (compaction) run alone. Operations enter it shared for their
// whole length, on any thread, inside transactions or not; a pass only tries
// to close it, and starts only when no operation is inside, so it never waits
// on one. An operation that arrives during a pass waits for its end.
//
// Re-entrant per thread: an operation nested in another (or in the pass, on
// the pass's thread) passes straight through. Whoever waits at the gate must
// hold no lock a pass takes (index, tree, vector-index and constraint locks,
// the storage's flush locks): the gate is taken first, before any of them. So
// every public entry point of the index layer enters it before its own lock
// (query::indexes::enterDataGate), and the data layer's reads and writes made
// under that lock nest and take nothing.
class PassGate {
    // One gate this thread is inside, linked from the thread's list. The
    // entries live in the operations and the gate themselves, so the list
    // needs no per-thread storage with a destructor and stays usable while a
    // thread (or the process) is ending, e.g. a database closed from a static
    // destructor.
    struct Entry {
        const PassGate *gate = nullptr;
        Entry *next = nullptr;
    };

public:
    PassGate() = default;
    PassGate(const PassGate &) = delete;
    PassGate &operator=(const PassGate &) = delete;

    // Entered for its whole lifetime, on the thread that made it.
    class Operation {
    public:
        explicit Operation(PassGate &gate);
        ~Operation();
        Operation(const Operation &) = delete;
        Operation &operator=(const Operation &) = delete;

    private:
        PassGate &gate_;
        Entry entry_;
        bool locked_ = false;
    };

    // True when the gate is now closed to every other thread, until open().
    bool tryClose();
    void open();

private:
    bool enteredHere() const;
    static void link(Entry &entry);
    static void unlink(Entry &entry);

    // This thread's gates, innermost first (one per database it works on, so
    // nearly always one); a gate its pass holds closed counts as entered.
    static thread_local Entry *entered_;

    std::shared_mutex mutex_;
    Entry passEntry_; // while a pass holds the gate closed
};

} // namespace graph::storage
