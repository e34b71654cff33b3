#include "storage/data/PassGate.hpp"

namespace graph::storage {

thread_local PassGate::Entry *PassGate::entered_ = nullptr;

bool PassGate::enteredHere() const {
    for (const Entry *entry = entered_; entry; entry = entry->next)
        if (entry->gate == this)
            return true;
    return false;
}

void PassGate::link(Entry &entry) {
    entry.next = entered_;
    entered_ = &entry;
}

// Nearly always the head: entries leave in the reverse order of entering.
void PassGate::unlink(Entry &entry) {
    for (Entry **at = &entered_; *at; at = &(*at)->next)
        if (*at == &entry) {
            *at = entry.next;
            break;
        }
    entry.next = nullptr;
}

PassGate::Operation::Operation(PassGate &gate) : gate_(gate) {
    if (gate.enteredHere())
        return;
    gate.mutex_.lock_shared();
    entry_.gate = &gate;
    link(entry_);
    locked_ = true;
}

PassGate::Operation::~Operation() {
    if (!locked_)
        return;
    unlink(entry_);
    gate_.mutex_.unlock_shared();
}

bool PassGate::tryClose() {
    // A thread inside an operation of its own would wait for itself.
    if (enteredHere() || !mutex_.try_lock())
        return false;
    passEntry_.gate = this;
    link(passEntry_);
    return true;
}

void PassGate::open() {
    unlink(passEntry_);
    mutex_.unlock();
}

} // namespace graph::storage
