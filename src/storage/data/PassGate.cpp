#include "storage/data/PassGate.hpp"

#include <algorithm>
#include <vector>

namespace graph::storage {

namespace {

// Per thread, the gates it is inside (one per database it works on, so nearly
// always one) with their depth; a gate this thread's pass holds closed counts
// as entered for good.
struct Entered {
    const PassGate *gate;
    int depth;
};
thread_local std::vector<Entered> tlsEntered;

Entered *enteredOf(const PassGate *gate) {
    auto it = std::find_if(tlsEntered.begin(), tlsEntered.end(), [&](const Entered &e) { return e.gate == gate; });
    return it == tlsEntered.end() ? nullptr : &*it;
}

void leave(const PassGate *gate) {
    Entered *entered = enteredOf(gate);
    if (entered && --entered->depth == 0)
        tlsEntered.erase(tlsEntered.begin() + (entered - tlsEntered.data()));
}

} // namespace

PassGate::Operation::Operation(PassGate &gate) : gate_(gate) {
    if (Entered *entered = enteredOf(&gate)) {
        ++entered->depth;
        return;
    }
    gate.mutex_.lock_shared();
    try {
        tlsEntered.push_back({&gate, 1});
    } catch (...) {
        gate.mutex_.unlock_shared();
        throw;
    }
    locked_ = true;
}

PassGate::Operation::~Operation() {
    leave(&gate_);
    if (locked_)
        gate_.mutex_.unlock_shared();
}

bool PassGate::tryClose() {
    // A thread inside an operation of its own would wait for itself.
    if (enteredOf(this) || !mutex_.try_lock())
        return false;
    tlsEntered.push_back({this, 1});
    return true;
}

void PassGate::open() {
    leave(this);
    mutex_.unlock();
}

} // namespace graph::storage
