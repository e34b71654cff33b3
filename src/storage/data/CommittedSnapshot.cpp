/*
 * Holds each thread's read-only transaction state and clears it lazily, when an accessor finds the
 * ticket marked as ended.
 */
#include "storage/data/CommittedSnapshot.hpp"

namespace graph::storage {

thread_local bool tlsReadOnlyTransaction = false;
thread_local std::shared_ptr<const CommittedSnapshot> tlsReadSnapshot;
thread_local std::shared_ptr<ReadOnlyTicket> tlsReadOnlyTicket;

namespace {

void dropEndedTransaction() {
    if (tlsReadOnlyTicket && tlsReadOnlyTicket->ended.load(std::memory_order_acquire)) {
        tlsReadOnlyTicket.reset();
        tlsReadSnapshot.reset();
        tlsReadOnlyTransaction = false;
    }
}

} // namespace

const std::shared_ptr<const CommittedSnapshot> &currentReadSnapshot() {
    dropEndedTransaction();
    // Refers to the thread's own variable, which a later check may reset; copy the pointer to keep
    // the snapshot.
    return tlsReadSnapshot;
}

bool inReadOnlyTransaction() {
    dropEndedTransaction();
    return tlsReadOnlyTransaction;
}

} // namespace graph::storage
